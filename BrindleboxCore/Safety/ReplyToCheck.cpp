#include "Safety/ReplyToCheck.h"

#include "Safety/Domains.h"

namespace bx {

std::optional<MailAddress> ReplyToCheck::mismatch(const std::vector<MailAddress>& from,
                                                  const std::vector<MailAddress>& replyTo) {
    if (from.empty()) return std::nullopt;
    // A sender that gives a name but no address claims no domain at all:
    // replies going anywhere go somewhere it never said it was.
    const std::string senderDomain = from.front().domain();
    const std::string sender = senderDomain.empty() ? std::string() : Domains::registrable(Domains::ace(senderDomain));
    for (const auto& r : replyTo) {
        const std::string d = r.domain();
        if (d.empty()) continue;
        if (sender.empty() || Domains::registrable(Domains::ace(d)) != sender) return r;
    }
    return std::nullopt;
}

}  // namespace bx
