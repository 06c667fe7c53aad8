#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bx {

// One header line of a message or part. The value is unfolded and trimmed but
// still raw: encoded words are decoded only where a subject, display name or
// file name is read, or decoded() is asked. Name and value are views: into the
// message's bytes where the line needed no change, else into the headers' storage.
struct HeaderField {
    std::string_view name;
    std::string_view value;
    bool operator==(const HeaderField&) const = default;
};

// What a message's header fields point into besides the bytes the caller keeps:
// one arena per message for the values that had to be rewritten.
struct HeaderStorage;

// The ordered header fields of a message or part. Duplicates are kept.
// Copies share the storage, so a field stays valid while any copy lives (and,
// for a message read in place, while the caller's bytes do).
struct MIMEHeaders {
    std::vector<HeaderField> fields;
    std::shared_ptr<HeaderStorage> storage;

    // Appends a field, both texts copied into the storage.
    void add(std::string_view name, std::string_view value);

    // Value of the first field whose name matches without regard to case
    // (Unicode case folding, not a byte compare); nullopt when none does.
    std::optional<std::string> operator[](std::string_view name) const;
    std::optional<std::string> get(std::string_view name) const { return (*this)[name]; }
    // The same field's value in place (valid while the headers are); null when none matches.
    const std::string_view* find(std::string_view name) const;
    // Values of every matching field, in header order.
    std::vector<std::string> all(std::string_view name) const;
    // The field's value with its encoded words decoded (EncodedWords::decode):
    // the value itself where it has none, else decoded once into the storage.
    // `field` is one of fields. Headers put together without add() have no
    // storage and give the value as it is.
    std::string_view decoded(const HeaderField& field) const;

    // Case-insensitive comparison of two header names, as used by the lookups.
    static bool namesEqual(std::string_view a, std::string_view b);

    // The fields alike; where they are stored does not count.
    bool operator==(const MIMEHeaders& other) const { return fields == other.fields; }
};

}  // namespace bx
