#pragma once
// Turns the bytes of a message file into the message the reader shows: parsed, checked, and its copy compared.

#include "Store/StoreTypes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace bx {

// `read` is the file's bytes, none when it could not be read; `serverSize`
// what the server reported for it; `knownDomains` and `knownNames` what the
// sender checks compare with.
OpenMessage openedMessage(const MessageRecord& record, std::optional<std::string> read,
                          std::optional<int64_t> serverSize, const std::set<std::string>& knownDomains,
                          const std::map<std::string, std::string>& knownNames);

}  // namespace bx
