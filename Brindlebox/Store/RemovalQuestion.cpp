/*
 * Builds the removal confirmation from the account's label, adding its username when another
 * account has the same label, and the server host only when such an account also has the same
 * username.
 */
#include "Store/RemovalQuestion.h"

#include <algorithm>

namespace bx {

QString removalQuestion(const MailAccount& account, const std::vector<MailAccount>& accounts) {
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };
  const auto twin = [&](auto&& same) {
    return std::any_of(accounts.begin(), accounts.end(),
                       [&](const MailAccount& a) { return a.id != account.id && a.label == account.label && same(a); });
  };
  QString who = QStringLiteral("“") + q(account.label) + QStringLiteral("”");
  if (twin([](const MailAccount&) { return true; })) {
    who += QStringLiteral(" (") + q(account.username);
    // Two “Home” accounts sharing one username give “Home” (username on host).
    if (twin([&](const MailAccount& a) { return a.username == account.username; }))
      who += QStringLiteral(" on ") + q(account.server.host);
    who += QStringLiteral(")");
  }
  return QStringLiteral("Remove ") + who + QStringLiteral(" from Brindlebox?");
}

}  // namespace bx
