#pragma once
// The sender authentication verdict, read from what the receiving server
// recorded in Authentication-Results. Nothing here checks signatures or DNS.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Mime/MIMEHeaders.h"
#include "Safety/AuthservTrust.h"

namespace bx {

class SenderTrust {
public:
    enum Value { verified, failed, partial, unknown };

    constexpr SenderTrust(Value v = unknown) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // Exactly "verified", "failed", "partial" or "unknown"; nullopt otherwise.
    static std::optional<SenderTrust> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;

    // Results that count as failures: "fail", "softfail", "permerror", "hardfail".
    static bool isFailingResult(std::string_view result);

    // The verdict and the per-method results ("spf", "dkim", "dmarc" to the
    // lower-cased result word) from the Authentication-Results that the
    // account's own receiving server wrote: the topmost field whose
    // authserv-id `trust` holds (a field with no id only where the server
    // writes none, and only as the topmost field). Fields above it that
    // other ids wrote, and every field below it, may have come with the
    // message and are ignored; with no trusted field the verdict is
    // `unknown`. An ARC-Authentication-Results field counts only when that
    // field says arc=pass and names no result itself, and only the field of
    // the chain's last instance, sealed by the account's own servers.
    //
    // The field is read by its grammar: a result counts only where an
    // entry's method stands, never from a property value or a comment. A
    // DMARC pass counts only for a message with exactly one From field
    // holding exactly one address with a domain, and only when no DMARC
    // entry names another From domain or names one twice (header.from).
    // Without it, SPF and DKIM passing make `verified` only when both name
    // the From address's registrable domain (SPF smtp.mailfrom or
    // smtp.mail, DKIM header.d or header.i); otherwise the verdict is
    // `partial`.
    static std::pair<SenderTrust, std::map<std::string, std::string>> from(const MIMEHeaders& headers,
                                                                            const AuthservTrust& trust);

private:
    Value value_;
};

}  // namespace bx
