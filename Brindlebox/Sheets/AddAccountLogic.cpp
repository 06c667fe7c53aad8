/*
 * Turns the wizard's raw field text into the values a sign-in test and a saved account use, and
 * runs the blocking sign-in itself. The sheet uses the helpers in this order: server, user and
 * password before a test; runSignIn on a worker thread; folderOrder and preselection over the
 * mailboxes the server listed; then accountLabel, chosenFolders and sameLogin when saving. None of
 * the helpers keeps state between calls.
 */
#include "Sheets/AddAccountLogic.h"

#include "Engines/IMAPSession.h"
#include "Imap/CancellationError.h"
#include "Imap/IMAPClient.h"
#include "Util/Unicode.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>

namespace bx {

namespace {

// Uppercases ASCII letters only. Every other byte passes through unchanged, including each byte of
// a multibyte UTF-8 sequence, so "inbox" becomes "INBOX" but non-ASCII letters are never altered.
std::string upper(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// INBOX is recognised by its name in any ASCII case, such as "Inbox" or "iNbOx", whatever role the
// server reports for it.
bool isInbox(const IMAPMailbox& m) { return upper(m.name) == "INBOX"; }

} // namespace

// Walks the text one character at a time so the result follows the stated rules exactly. "+143"
// gives 143 and "-0" gives 0, while "", "+", "-5", "12a" and "99999" each fall back to 993.
std::uint16_t AddAccountLogic::parsePort(const QString& port) {
  const QString s = port;
  if (s.isEmpty()) return 993;
  int i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return 993;
  unsigned long value = 0;
  for (; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c < '0' || c > '9') return 993;
    value = value * 10 + unsigned(c.unicode() - '0');
    // Checked after every digit, so a long run of digits can never overflow: "70000" stops at its
    // fifth digit.
    if (value > 65535) return 993;
  }
  // A minus sign is accepted only in front of zero.
  if (negative && value != 0) return 993;
  return std::uint16_t(value);
}

IMAPServer AddAccountLogic::server(const QString& host, const QString& port, bool plaintext) {
  return IMAPServer(trimWhitespace(host.toStdString()), parsePort(port), plaintext && host == "127.0.0.1");
}

std::string AddAccountLogic::signInUser(const QString& username) { return trimWhitespace(username.toStdString()); }

std::string AddAccountLogic::signInPassword(const std::string& presetId, const QString& password) {
  // Only U+0020 is removed for this preset; tabs and other whitespace stay in the password.
  if (presetId != "gmail") return password.toStdString();
  QString stripped = password;
  stripped.remove(QChar(' '));
  return stripped.toStdString();
}

std::vector<IMAPMailbox> AddAccountLogic::folderOrder(std::vector<IMAPMailbox> list) {
  // The C locale has no collation rules (numbers would compare as text):
  // it sorts as English does.
  const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale();
  QCollator collator{locale};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(true);
  // The comparator puts any INBOX before every other mailbox and treats two INBOXes as equal,
  // which keeps it a strict weak order. The stable sort keeps the server's order among ties. In
  // numeric mode "Folder 9" sorts before "Folder 10".
  std::stable_sort(list.begin(), list.end(), [&](const IMAPMailbox& a, const IMAPMailbox& b) {
    if (isInbox(a)) return !isInbox(b);
    if (isInbox(b)) return false;
    return collator.compare(QString::fromStdString(a.displayName), QString::fromStdString(b.displayName)) < 0;
  });
  return list;
}

std::set<std::string> AddAccountLogic::preselection(const std::string& presetId, const std::vector<IMAPMailbox>& list,
                                                    const std::set<std::string>& held) {
  // Held folders that the server still lists win outright. Held names the server no longer lists
  // are dropped without notice.
  std::set<std::string> kept;
  for (const auto& m : list)
    if (held.count(m.name)) kept.insert(m.name);
  if (!kept.empty()) return kept;
  if (presetId == "gmail") {
    // Only the first mailbox with the "all" role is chosen; any later ones are ignored.
    for (const auto& m : list)
      if (m.role() == "all") return {m.name};
  }
  std::set<std::string> chosen;
  for (const auto& m : list) {
    const auto role = m.role();
    if (role && (*role == "inbox" || *role == "sent" || *role == "archive")) chosen.insert(m.name);
  }
  // This fallback is reached only when no mailbox has any of the three roles. The result can still
  // be empty if no mailbox is named INBOX either.
  if (chosen.empty()) {
    for (const auto& m : list)
      if (isInbox(m)) return {m.name};
  }
  return chosen;
}

bool AddAccountLogic::isBlank(const QString& text) { return trimWhitespace(text.toStdString()).empty(); }

std::string AddAccountLogic::accountLabel(const QString& label, const QString& username) {
  // The blank test trims the label, but whichever text is returned is returned untrimmed.
  return isBlank(label) ? username.toStdString() : label.toStdString();
}

std::vector<std::string> AddAccountLogic::chosenFolders(const std::vector<IMAPMailbox>& mailboxes,
                                                        const std::set<std::string>& chosen) {
  std::vector<std::string> out;
  // The output follows the order of `mailboxes`, not the set's order. Chosen names missing from
  // `mailboxes` are dropped.
  for (const auto& m : mailboxes)
    if (chosen.count(m.name)) out.push_back(m.name);
  return out;
}

SignInResult runSignIn(const IMAPServer& server, const std::string& user, const std::string& password,
                       std::stop_token stop, double timeoutSeconds) {
  SignInResult result;
  try {
    IMAPSession session(server, user, password, timeoutSeconds, stop);
    session.signIn();
    // Checked between LOGIN and LIST, so a stop that arrives during sign-in ends the script before
    // folders are listed. It is reported as cancelled, not as an error.
    if (stop.stop_requested()) throw CancellationError();
    result.mailboxes = session->list();
    session->logout();
    result.ok = true;
  } catch (const CancellationError&) {
    result.cancelled = true;
  } catch (...) {
    // Any other failure, whether during connect, LOGIN, LIST or LOGOUT, becomes a message that
    // names the host; ok stays false.
    result.error = FriendlyError::describe(std::current_exception(), server.host);
  }
  return result;
}

std::optional<MailAccount> AddAccountLogic::sameLogin(const std::vector<MailAccount>& accounts,
                                                     const IMAPServer& server, const std::string& user) {
  // The host is compared without regard to ASCII case, the user name exactly, and the port by
  // value.
  const std::string host = asciiLowercased(server.host);
  for (const MailAccount& a : accounts)
    if (a.username == user && a.server.port == server.port && asciiLowercased(a.server.host) == host) return a;
  return std::nullopt;
}

FriendlyError::Message AddAccountLogic::alreadyAdded(const MailAccount& existing) {
  // The login and server are in the fields right above. The account's name,
  // which may be long, goes in the title, which wraps as far as it needs: the
  // advice below is capped at four lines of the form column and must say
  // all of its reassurance whatever the name.
  return {"This account is already in Brindlebox as \u201C" + existing.label + "\u201D",
          "For a new password, remove it in Settings and add it again: its mail stays in the vault and "
          "isn\u2019t downloaded again."};
}

} // namespace bx
