#pragma once
// The accounts file: reading accounts.json, writing it, and which vault folder is whose.

#include "Engines/FriendlyError.h"
#include "Vault/ArchiveLayout.h"
#include "Vault/MailAccount.h"

#include <QHash>
#include <QString>

#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

namespace bx {

struct AccountsFile {
  // The accounts of accounts.json: none when there is no such file; a
  // problem to show when there is one that cannot be read or decoded (an
  // empty file included), for then the accounts are only out of sight.
  static std::vector<MailAccount> read(const std::filesystem::path& file,
                                       std::optional<FriendlyError::Message>& problem);
  // Writes the vault's accounts.json, making its folder first when it can.
  // Throws when the file cannot be written.
  static void write(const ArchiveLayout& layout, const std::vector<MailAccount>& accounts);
  // Why a write of the account list failed, for a toast:
  // "<what> — the account list couldn’t be saved (<why>)".
  static QString writeFailure(const QString& what, const std::exception& e);
  // Each account's folder in the vault (ArchiveLayout::accountFolder), by
  // the account's id text.
  static QHash<QString, QString> foldersById(const ArchiveLayout& layout, const std::vector<MailAccount>& accounts);
};

}  // namespace bx
