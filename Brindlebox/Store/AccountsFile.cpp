// The accounts file: reading accounts.json, writing it, and which vault folder is whose.
#include "Store/AccountsFile.h"

#include "Util/AtomicFile.h"
#include "Util/Json.h"

#include <system_error>

namespace bx {

std::vector<MailAccount> AccountsFile::read(const std::filesystem::path& file,
                                           std::optional<FriendlyError::Message>& problem) {
  problem.reset();
  std::error_code ec;
  // Only a file that is not there means no accounts; one that cannot even
  // be looked for (a state folder without permission) is a problem too.
  if (!std::filesystem::exists(file, ec) && !ec) return {};
  std::string why;
  try {
    return decodeJSON<std::vector<MailAccount>>(parseJSON(readFileOrThrow(file)));
  } catch (const std::system_error& e) {
    why = e.code().message();
  } catch (const std::exception&) {
    why = "it is not a valid account list";
  }
  problem = FriendlyError::Message{
      "The account list can\u2019t be read",
      file.string() + " could not be read (" + why +
          "), so no accounts are shown. Brindlebox leaves the file as it is and will not write over it: "
          "repair it, or move it aside, then open Brindlebox again. The mail in the vault is untouched."};
  return {};
}

void AccountsFile::write(const ArchiveLayout& layout, const std::vector<MailAccount>& accounts) {
  try {
    layout.ensure();
  } catch (...) {
    // The write below says whether the folder is usable.
  }
  writeFileAtomically(layout.accountsURL(), encodeJSON(accounts).dump());
}

QString AccountsFile::writeFailure(const QString& what, const std::exception& e) {
  std::string why = e.what();
  if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) why = sys->code().message();
  return what + QStringLiteral(" — the account list couldn’t be saved (") + QString::fromStdString(why) +
         QStringLiteral(")");
}

QHash<QString, QString> AccountsFile::foldersById(const ArchiveLayout& layout, const std::vector<MailAccount>& accounts) {
  QHash<QString, QString> folders;
  for (const MailAccount& a : accounts)
    folders.insert(QString::fromStdString(a.id.string()), QString::fromStdString(layout.accountFolder(a)));
  return folders;
}

}  // namespace bx
