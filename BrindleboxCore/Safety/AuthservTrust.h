#pragma once
// Whose Authentication-Results a mail account believes: the authserv-ids its
// own receiving servers write. Anyone can write such a field into a message
// before sending it, naming any id; only the field that the account's own
// server added on top says what was checked on arrival.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bx {

struct AuthservTrust {
    // Authserv-ids written exactly so (compared without regard to case).
    std::vector<std::string> ids;
    // Any id that is one of these domains or a host under one.
    std::vector<std::string> domains;
    // The server writes its field with no authserv-id at all: such a field
    // counts, and only as the topmost Authentication-Results field.
    bool idless = false;
    // The server writes one field per method, each under one of `ids`: the
    // topmost field of each of those ids is read, not just the topmost one.
    bool fieldPerMethod = false;

    bool trusts(std::string_view authservID) const;
    // Whether an ARC seal signed by `domain` was made by these servers: it
    // is one of `domains`, under one, or the registrable domain of one of `ids`.
    bool sealedBy(std::string_view domain) const;
    // Trusts nothing: every verdict is `unknown`.
    bool empty() const { return ids.empty() && domains.empty() && !idless; }

    // A provider's own ids together with the registrable domain of the
    // account's IMAP host (for a self-hosted server, "imap.receiver.example"
    // trusts "mx.receiver.example"). An IP address or a host that is itself
    // a public suffix adds nothing.
    static AuthservTrust forAccount(AuthservTrust provider, std::string_view imapHost);

    friend bool operator==(const AuthservTrust&, const AuthservTrust&) = default;
};

// Each account's folder in the vault (its first path component) to what it
// trusts. A folder that is no account's (imported mail, the vault root)
// trusts nothing.
using AuthservTrustByFolder = std::map<std::string, AuthservTrust, std::less<>>;

}  // namespace bx
