/*
 * Gives the name shown for a folder: the display name of a known mailbox matched by raw name or by
 * vault directory, else the name passed in, unchanged.
 */
#include "Store/FolderTitle.h"

#include "Vault/FileNames.h"

namespace bx {

QString FolderTitle::of(const IMAPMailbox& mailbox) { return QString::fromStdString(mailbox.displayName); }

QString FolderTitle::of(const MailAccount& account, const std::string& mailbox) {
  for (const auto& k : account.knownFolders)
    if (k.name == mailbox) return of(k);
  return QString::fromStdString(mailbox);
}

QString FolderTitle::ofDirectory(const std::vector<const MailAccount*>& accounts, const QString& folderDirectory) {
  const std::string dir = folderDirectory.toStdString();
  // Accounts and their folders are searched in the order given, so the first known folder that
  // files under this directory names it.
  for (const MailAccount* a : accounts)
    for (const auto& k : a->knownFolders)
      if (FileNames::folderDirectory(k) == dir) return of(k);
  return folderDirectory;
}

} // namespace bx
