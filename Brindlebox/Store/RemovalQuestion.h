#pragma once

#include "Vault/MailAccount.h"

#include <QString>

#include <vector>

namespace bx {

// The question of the account-removal confirmation: "Remove “Home” from
// Brindlebox?". When another of `accounts` carries the same label, the
// label alone does not say which one goes: the login is named too
// ("Remove “Home” (ada@example.org) from Brindlebox?"), and its server
// when that login is also the other one's.
QString removalQuestion(const MailAccount& account, const std::vector<MailAccount>& accounts);

}  // namespace bx
