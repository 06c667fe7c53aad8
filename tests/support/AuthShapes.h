/*
 * Supplies test fixtures that pair each header layout with the verdict it must get under each of
 * three account kinds. authShapes builds the fixed table once. authFields turns one shape into the
 * concrete fields a given account's mailbox holds, filling in that account's receiving id and
 * sealing domain. authHost gives the IMAP host that goes with each account kind. Walking
 * authAccounts against authShapes covers every pairing, and each shape's verdict entries follow
 * the enum's order.
 */
#pragma once
// Authentication-Results shapes, forged and honest, as a phisher and the
// receiving servers write them, with the sender verdict each must get for
// three kinds of account: a provider preset's (Gmail, its receiving servers
// write "mx.google.com"), a self-hosted server's ("imap.receiver.example",
// whose "mx.receiver.example" writes the field) and one whose server writes
// no field at all ("imap.quiet.example"). For the Safety tests (through
// SenderTrust::from) and the application's scan (through the index and the
// "suspicious" shelf) alike.
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace bx::test {

// The order of these values is also the order of each AuthShape's verdict entries and of
// authAccounts, so reordering one means reordering all three.
enum class AuthAccount { preset, selfHosted, quiet };
// Lists every account kind once, in enum order, for looping over all of them.
inline constexpr std::array<AuthAccount, 3> authAccounts{AuthAccount::preset, AuthAccount::selfHosted,
                                                         AuthAccount::quiet};

// One fixture: a named layout of header fields plus the verdict it must get under each account
// kind.
struct AuthShape {
    // Readable description of the case.
    const char* name;
    // Whether the layout carries fields written to deceive. It does not fix the verdict: the
    // honest "the server's own failure" must still be judged "failed", and the forged "a field
    // with no authserv-id, alone" only "unknown".
    bool forged;
    // Top to bottom. "{own}" stands for the id the account's own receiving
    // server writes and "{seal}" for the domain it seals ARC sets with: a
    // field naming either is the account's server's, and the quiet account
    // has none of them.
    std::vector<std::pair<std::string, std::string>> fields;
    // The raw verdict for the preset, self-hosted and quiet accounts.
    std::array<const char*, 3> verdict;
};

// Maps an account kind to its IMAP host. The quiet case breaks out of the switch to the final
// return, which also covers any value outside the enum.
inline const char* authHost(AuthAccount a) {
    switch (a) {
        case AuthAccount::preset: return "imap.gmail.com";
        case AuthAccount::selfHosted: return "imap.receiver.example";
        case AuthAccount::quiet: break;
    }
    return "imap.quiet.example";
}

// The fields of `shape` as the account's mailbox holds them.
inline std::vector<std::pair<std::string, std::string>> authFields(const AuthShape& shape, AuthAccount a) {
    // The self-hosted and quiet accounts share mx.receiver.example; for the quiet account it only
    // serves to mark fields for removal below.
    const std::string own = a == AuthAccount::preset ? "mx.google.com" : "mx.receiver.example";
    // Sealing domain put in place of "{seal}" in ARC-Seal d= tags; again google.com is used only
    // for the preset.
    const std::string seal = a == AuthAccount::preset ? "google.com" : "receiver.example";
    std::vector<std::pair<std::string, std::string>> out;
    // Binding by value gives a working copy, so the replacements below leave the shared static
    // table untouched.
    for (auto [name, value] : shape.fields) {
        bool ours = false;
        // Each placeholder is replaced at every occurrence. The loop's step sets ours only after a
        // replacement has run, so ours ends true exactly when the field named the account's own id
        // or seal. For example, "i=2; {own}; dmarc=pass" under the self-hosted account becomes
        // "i=2; mx.receiver.example; dmarc=pass" with ours true.
        for (const auto& [mark, with] : {std::pair{std::string("{own}"), own}, std::pair{std::string("{seal}"), seal}})
            for (size_t at; (at = value.find(mark)) != std::string::npos; ours = true)
                value.replace(at, mark.size(), with);
        // The quiet account's server writes no such field, so any field that held a placeholder is
        // dropped, while fields with a literal id such as "mx.google.com" stay for every account.
        // Thus "the server's own pass" leaves only From under the quiet account, matching its
        // "unknown" verdict there.
        if (ours && a == AuthAccount::quiet) continue;
        // Surviving fields keep the shape's top-to-bottom order.
        out.emplace_back(name, value);
    }
    return out;
}

// Returns a table built once, on the first call, as a function-local static; later calls get the
// same vector by reference.
inline const std::vector<AuthShape>& authShapes() {
    using F = std::vector<std::pair<std::string, std::string>>;
    // The From field claiming bank.example, the domain the forged results try to pass off; every
    // shape but "a From field with no address" includes it.
    const std::pair<std::string, std::string> from{"From", "CEO <ceo@bank.example>"};
    // What the receiving server records for a phishing message sent from
    // the phisher's own servers.
    const std::pair<std::string, std::string> ownOnPhish{
        "Authentication-Results",
        "{own}; spf=softfail smtp.mailfrom=bounce@evil.example; dkim=none; dmarc=none header.from=bank.example"};
    // The honest record: SPF, DKIM and DMARC all pass and align on bank.example, under "{own}" so
    // that it counts as the account's own server's field.
    const std::pair<std::string, std::string> ownPass{
        "Authentication-Results",
        "{own}; spf=pass smtp.mailfrom=bounce@bank.example; dkim=pass header.d=bank.example; "
        "dmarc=pass (p=reject) header.from=bank.example"};
    // In every row the preset and self-hosted verdicts match and the quiet verdict is "unknown",
    // since the quiet account keeps no field its own server wrote. In the forwarded-message row
    // the i=2 ARC set is sealed with "{seal}" and recorded under "{own}", so it is the account's
    // own set, while the i=1 set from lists.example recorded a DMARC failure.
    static const std::vector<AuthShape> shapes{
        {"the sender's own field under the provider's id",
         true,
         F{ownOnPhish, {"Authentication-Results", "mx.google.com; dmarc=pass"}, from},
         {"partial", "partial", "unknown"}},
        {"the sender's own field, aligned SPF, DKIM and DMARC",
         true,
         F{ownOnPhish,
           {"Authentication-Results",
            "mx.google.com; spf=pass smtp.mailfrom=bank.example; dkim=pass header.d=bank.example; "
            "dmarc=pass header.from=bank.example"},
           from},
         {"partial", "partial", "unknown"}},
        {"the sender's own field under the self-hosted server's id",
         true,
         F{ownOnPhish, {"Authentication-Results", "mx.receiver.example; dmarc=pass header.from=bank.example"}, from},
         {"partial", "partial", "unknown"}},
        {"a field with no authserv-id",
         true,
         F{ownOnPhish, {"Authentication-Results", "dmarc=pass header.from=bank.example"}, from},
         {"partial", "partial", "unknown"}},
        {"a field with no authserv-id, alone",
         true,
         F{{"Authentication-Results", "dmarc=pass header.from=bank.example"}, from},
         {"unknown", "unknown", "unknown"}},
        {"a foreign id above the server's own failure",
         true,
         F{{"Authentication-Results", "mx.evil.example; dmarc=pass header.from=bank.example"},
           {"Authentication-Results",
            "{own}; spf=fail smtp.mailfrom=evil.example; dmarc=fail header.from=bank.example"},
           from},
         {"failed", "failed", "unknown"}},
        {"an ARC field of instance 1 that no trusted chain vouches for",
         true,
         F{ownOnPhish,
           {"ARC-Seal", "i=1; a=rsa-sha256; t=1700000000; cv=none; d=google.com; s=arc; b=AAAA"},
           {"ARC-Authentication-Results", "i=1; mx.google.com; dmarc=pass header.from=bank.example"},
           from},
         {"partial", "partial", "unknown"}},
        {"an ARC field of instance 2, alone",
         true,
         F{{"ARC-Seal", "i=2; a=rsa-sha256; cv=pass; d=receiver.example; s=arc; b=AAAA"},
           {"ARC-Authentication-Results",
            "i=2; mx.receiver.example; spf=pass smtp.mailfrom=bank.example; dkim=pass header.d=bank.example; "
            "dmarc=pass header.from=bank.example"},
           {"ARC-Seal", "i=1; a=rsa-sha256; cv=none; d=google.com; s=arc; b=AAAA"},
           {"ARC-Authentication-Results", "i=1; mx.google.com; dmarc=pass header.from=bank.example"},
           from},
         {"unknown", "unknown", "unknown"}},
        {"a passing ARC chain that the phisher sealed",
         true,
         F{{"Authentication-Results", "{own}; arc=pass"},
           {"ARC-Seal", "i=1; a=rsa-sha256; cv=none; d=evil.example; s=arc; b=AAAA"},
           {"ARC-Authentication-Results",
            "i=1; mx.google.com; dmarc=pass header.from=bank.example; "
            "spf=pass smtp.mailfrom=bank.example; dkim=pass header.d=bank.example"},
           from},
         {"unknown", "unknown", "unknown"}},
        {"two From fields with a DMARC pass that names neither",
         true,
         F{{"Authentication-Results", "{own}; dmarc=pass"}, from, {"From", "Support <help@evil.example>"}},
         {"partial", "partial", "unknown"}},
        {"a From field with no address",
         true,
         F{{"Authentication-Results", "{own}; dmarc=pass header.from=bank.example"}, {"From", "Bank Security"}},
         {"partial", "partial", "unknown"}},
        {"header.from given twice",
         true,
         F{{"Authentication-Results", "{own}; dmarc=pass header.from=evil.example header.from=bank.example"}, from},
         {"partial", "partial", "unknown"}},
        {"header.from naming another domain",
         true,
         F{{"Authentication-Results", "{own}; dmarc=pass header.from=evil.example"}, from},
         {"partial", "partial", "unknown"}},
        {"the server's own pass",
         false,
         F{ownPass, from},
         {"verified", "verified", "unknown"}},
        {"the server's own pass above a forged failure",
         false,
         F{ownPass, {"Authentication-Results", "mx.google.com; dmarc=fail header.from=bank.example"}, from},
         {"verified", "verified", "unknown"}},
        {"the server's own pass below a foreign field",
         false,
         F{{"Authentication-Results", "mx.evil.example; dmarc=fail"}, ownPass, from},
         {"verified", "verified", "unknown"}},
        {"the server's own failure",
         false,
         F{{"Authentication-Results",
            "{own}; spf=fail smtp.mailfrom=bank.example; dkim=fail header.d=bank.example; "
            "dmarc=fail header.from=bank.example"},
           from},
         {"failed", "failed", "unknown"}},
        {"the same honest pass under an id the account does not trust",
         false,
         F{{"Authentication-Results",
            "mx.untrusted.example; spf=pass smtp.mailfrom=bounce@bank.example; dkim=pass header.d=bank.example; "
            "dmarc=pass header.from=bank.example"},
           from},
         {"unknown", "unknown", "unknown"}},
        {"a forwarded message, DMARC passed on the server's own sealed ARC set",
         false,
         F{{"Authentication-Results", "{own}; arc=pass"},
           {"ARC-Seal", "i=2; a=rsa-sha256; cv=pass; d={seal}; s=arc; b=AAAA"},
           {"ARC-Authentication-Results", "i=2; {own}; dmarc=pass header.from=bank.example"},
           {"ARC-Seal", "i=1; a=rsa-sha256; cv=none; d=lists.example; s=arc; b=AAAA"},
           {"ARC-Authentication-Results", "i=1; mx.lists.example; dmarc=fail header.from=bank.example"},
           from},
         {"verified", "verified", "unknown"}},
    };
    // The reference stays valid for the rest of the program, since the table is static.
    return shapes;
}

}  // namespace bx::test
