#pragma once
// Links whose visible text names another site than the one they open.
#include <optional>
#include <string>
#include <string_view>

#include "Safety/LinkWarning.h"

namespace bx::html {

// The warning for a link whose address, read as the engine reads it, is
// `target` (HTMLInspector::linkWarning without reading the address again).
std::optional<LinkWarning> warningFor(const std::optional<std::string>& target, std::string_view href,
                                      std::string_view text);

}  // namespace bx::html
