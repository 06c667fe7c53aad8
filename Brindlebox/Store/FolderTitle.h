#pragma once

#include "Imap/IMAPMailbox.h"
#include "Vault/MailAccount.h"

#include <QString>

#include <string>
#include <vector>

namespace bx {

// The one name every view gives a mail folder: the display name of the
// server's mailbox, decoded from modified UTF-7. The vault's folder name
// is not it: it stands " - " in place of the hierarchy delimiter and is cut
// to fit a file system, so it is shown only where no mailbox is known.
struct FolderTitle {
  static QString of(const IMAPMailbox& mailbox);
  // A chosen folder by its raw name: its known mailbox's name, else the
  // raw name.
  static QString of(const MailAccount& account, const std::string& mailbox);
  // A folder of the vault filed under one of `accounts` (the accounts
  // whose mail is in one account folder): the name of the known mailbox
  // filed there, else the vault folder's own name (imported mail, a folder
  // the server no longer lists).
  static QString ofDirectory(const std::vector<const MailAccount*>& accounts, const QString& folderDirectory);
};

} // namespace bx
