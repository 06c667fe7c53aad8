#pragma once
// The mail providers the add-account flow offers, with their server and the
// steps for making an app-specific password. The last preset ("custom") is
// the fallback for any unknown id.

#include <QString>
#include <QStringList>
#include <QUrl>

#include "Safety/AuthservTrust.h"
#include "Vault/MailAccount.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace bx {

struct ProviderPreset {
  QString id;
  QString name;
  QString symbol;
  QString host;
  std::uint16_t port = 993;
  QStringList steps;
  std::optional<QUrl> helpURL;
  std::optional<QString> note;
  // The authserv-ids the provider's receiving servers write into
  // Authentication-Results: the only such fields an account of it believes.
  AuthservTrust authserv;

  friend bool operator==(const ProviderPreset&, const ProviderPreset&) = default;

  static const std::vector<ProviderPreset>& all();
  // The preset with exactly this id, else the custom one.
  static const ProviderPreset& named(const QString& id);
  // The requirement line of the provider card.
  QString needs() const;

  // What an account believes: its preset's ids and the domain of its IMAP host.
  static AuthservTrust trustFor(const MailAccount& account);
  // The same for every account's vault folder. A folder that accounts
  // trusting differently share trusts nothing: which one's server wrote
  // a message's fields cannot be told.
  static AuthservTrustByFolder trustByFolder(const std::vector<MailAccount>& accounts);
};

size_t qHash(const ProviderPreset& preset, size_t seed = 0);

}  // namespace bx
