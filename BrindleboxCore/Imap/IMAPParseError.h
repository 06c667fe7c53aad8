#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace bx {

// A response that cannot be understood. what() returns the description.
// offset() is where in the response (counted in bytes from its first byte,
// literals included) reading gave up, for logs and bug reports.
class IMAPParseError : public std::exception {
public:
    // A response the reader would not take in because it is larger than it
    // accepts; `none` for a response that is malformed.
    enum class Limit { none, literal, line, response };

    explicit IMAPParseError(std::string description, std::size_t offset = 0, Limit limit = Limit::none,
                            std::int64_t length = 0)
        : description_(std::move(description)), offset_(offset), limit_(limit), length_(length) {}

    const std::string& description() const noexcept { return description_; }
    std::size_t offset() const noexcept { return offset_; }
    Limit limit() const noexcept { return limit_; }
    // Limit::literal: the length the server announced for the literal.
    std::int64_t length() const noexcept { return length_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
    std::size_t offset_;
    Limit limit_;
    std::int64_t length_;
};

}  // namespace bx
