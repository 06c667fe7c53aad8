// Feeds arbitrary bytes to the sender checks: the first line is the From
// field, the second a Reply-To field, the rest the Authentication-Results
// value (read once as such and once as the ARC form). Nothing may crash,
// hang or throw; a verdict comes with a results map only when it is known.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Mime/AddressParser.h"
#include "Safety/Domains.h"
#include "Safety/ReplyToCheck.h"
#include "Safety/SenderCheck.h"
#include "Safety/SenderTrust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto line = [&in] {
        const std::size_t lf = in.find('\n');
        const std::string_view first = in.substr(0, lf);
        in = lf == std::string_view::npos ? std::string_view() : in.substr(lf + 1);
        return first;
    };
    const std::string_view from = line(), replyTo = line();

    // Trusts whatever id the field names, and fields with none.
    const bx::AuthservTrust trust{{}, {"example", "com", "net", "org"}, true, false};
    for (const char* name : {"Authentication-Results", "ARC-Authentication-Results"}) {
        bx::MIMEHeaders h;
        h.add("From", from);
        h.add(name, in);
        const auto [verdict, results] = bx::SenderTrust::from(h, trust);
        if ((verdict == bx::SenderTrust::unknown) != results.empty()) std::abort();
    }

    const auto senders = bx::AddressParser::senders(from);
    (void)bx::ReplyToCheck::mismatch(senders, bx::AddressParser::parse(replyTo));
    if (!senders.empty()) (void)bx::SenderCheck::check(senders.front(), {"bank.example"}, {{"ann", "bank.example"}});
    (void)bx::Domains::registrable(in);
    (void)bx::Domains::registrable(bx::Domains::ace(in));
    return 0;
}
