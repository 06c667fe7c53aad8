#pragma once
// Turns the bytes of a message file into the message the reader shows: parsed, checked, and its copy compared.

#include "Safety/AuthservTrust.h"
#include "Store/StoreTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace bx {

// A person waits for the first screen of a message, not for the whole of
// it: an HTML body larger than `firstPartFrom` is shown first by its opening
// `firstPartBytes`, checked as a document of their own, while the whole is
// checked.
inline constexpr size_t firstPartFrom = size_t(1) << 20;
inline constexpr size_t firstPartBytes = size_t(96) << 10;

// The opening of `html` up to about `bytes`: it ends after a tag's ">" where
// one is near the end, so that a tag is not cut in two, and never inside a
// UTF-8 sequence.
std::string_view firstPartOf(std::string_view html, size_t bytes = firstPartBytes);

// `read` is the file's bytes, none when it could not be read; `serverSize`
// what the server reported for it; `knownDomains` and `knownNames` what the
// sender checks compare with; `trust` whose authentication results the
// message's account believes. With `firstPart`, a large HTML body's first
// part is handed to it as a message of its own (`firstPartOnly`) before
// the whole is checked.
OpenMessage openedMessage(const MessageRecord& record, std::optional<std::string> read,
                          std::optional<int64_t> serverSize, const std::set<std::string>& knownDomains,
                          const std::map<std::string, std::string>& knownNames, const AuthservTrust& trust,
                          const std::function<void(OpenMessage)>& firstPart = {});

}  // namespace bx
