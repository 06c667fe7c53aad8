#pragma once
#include <optional>
#include <vector>

#include "Mime/MailAddress.h"

namespace bx {

struct ReplyToCheck {
    // The first Reply-To address whose registrable domain differs from that
    // of the first From address (either written in Unicode or "xn--" form);
    // when that sender has a name but no domain, the first Reply-To address
    // with a domain. nullopt when there is none or no sender.
    static std::optional<MailAddress> mismatch(const std::vector<MailAddress>& from,
                                               const std::vector<MailAddress>& replyTo);
};

}  // namespace bx
