/*
 * Checks the pure helpers behind adding a mail account: turning the host and port fields into a
 * server, cleaning sign-in credentials, ordering and preselecting folders, the saved label and
 * folder list, spotting a login that is already an account, and the tilde shown for the home
 * folder. Most tests walk a table of cases in a loop, with SCOPED_TRACE or a streamed message
 * naming the failing row. Two local helpers build mailboxes from a name and flatten a mailbox list
 * back to names.
 */
#include "Sheets/AddAccountLogic.h"
#include "Sheets/HomePath.h"

#include <gtest/gtest.h>

using namespace bx;

namespace {

// Passes the same name as both of the first two arguments, with "/" as delimiter, so tables only
// spell out the name and any attributes such as "\\All" or "\\Noselect".
IMAPMailbox box(const std::string& name, std::vector<std::string> attributes = {}) {
  return IMAPMailbox(name, name, "/", std::move(attributes));
}

// Reduces folderOrder's result to names so a whole order compares in one EXPECT_EQ.
std::vector<std::string> names(const std::vector<IMAPMailbox>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.name);
  return out;
}

} // namespace

TEST(AddAccountLogic, ServerFromTheFields) {
  struct Case {
    QString host, port;
    bool plaintext;
    std::string wantHost;
    int wantPort;
    bool wantPlain;
  };
  const Case cases[] = {
      {"imap.example.com", "", false, "imap.example.com", 993, false},
      {"\t imap.example.com  ", "143", false, "imap.example.com", 143, false},
      {"h", "abc", false, "h", 993, false},
      {"h", " 993", false, "h", 993, false},
      {"h", "993 ", false, "h", 993, false},
      {"h", "70000", false, "h", 993, false},
      {"h", "65535", false, "h", 65535, false},
      {"h", "+143", false, "h", 143, false},
      {"h", "-0", false, "h", 0, false},
      {"h", "-1", false, "h", 993, false},
      {"h", "+", false, "h", 993, false},
      {"h", "١٤٣", false, "h", 993, false},  // non-ASCII digits
      {"127.0.0.1", "143", true, "127.0.0.1", 143, true},
      {" 127.0.0.1", "143", true, "127.0.0.1", 143, false},
      {"127.0.0.1", "143", false, "127.0.0.1", 143, false},
      {"localhost", "143", true, "localhost", 143, false},
  };
  for (const auto& c : cases) {
    // The string is joined as QString and converted once, so the trace names the exact field texts
    // of the failing row.
    SCOPED_TRACE(("host '" + c.host + "' port '" + c.port + "'").toStdString());
    const IMAPServer s = AddAccountLogic::server(c.host, c.port, c.plaintext);
    EXPECT_EQ(s.host, c.wantHost);
    EXPECT_EQ(s.port, c.wantPort);
    EXPECT_EQ(s.plaintextLocalDev, c.wantPlain);
  }
}

TEST(AddAccountLogic, SignInCredentials) {
  // Surrounding spaces and tabs are trimmed, and an all-blank user comes back empty.
  EXPECT_EQ(AddAccountLogic::signInUser(" \tann@example.com\t "), "ann@example.com");
  EXPECT_EQ(AddAccountLogic::signInUser("   "), "");
  // Only the "gmail" preset strips ASCII spaces from inside the password; tabs stay, and other
  // presets keep the password exactly as typed, outer spaces included.
  EXPECT_EQ(AddAccountLogic::signInPassword("gmail", "abcd efgh ijkl mnop"), "abcdefghijklmnop");
  EXPECT_EQ(AddAccountLogic::signInPassword("gmail", " ab\tcd "), "ab\tcd") << "only U+0020 goes";
  EXPECT_EQ(AddAccountLogic::signInPassword("custom", " pass word "), " pass word ");
  EXPECT_EQ(AddAccountLogic::signInPassword("icloud", "abcd efgh"), "abcd efgh");
}

TEST(AddAccountLogic, FolderOrderAndPreselection) {
  struct Case {
    const char* what;
    std::string preset;
    std::vector<IMAPMailbox> list;
    std::vector<std::string> order;
    std::set<std::string> chosen;
    std::set<std::string> held = {};  // what the vault holds of this login already
  };
  // Order puts INBOX first, matched without case as "inbox" shows, then sorts the rest naturally
  // without case, so "work 9" comes before "Work 10". Preselection under "gmail" takes a "\\All"
  // folder alone; without one, and under any other preset, it takes INBOX plus the Sent and
  // Archive roles but not Trash. Folders already held are chosen only where the server still lists
  // them, and if none is listed the usual choice applies.
  const Case cases[] = {
      {"natural order, INBOX first",
       "custom",
       {box("Work 10"), box("work 9"), box("INBOX"), box("Archive")},
       {"INBOX", "Archive", "work 9", "Work 10"},
       {"INBOX"}},
      {"gmail takes \\All alone",
       "gmail",
       {box("INBOX"), box("[Gmail]/All Mail", {"\\HasNoChildren", "\\All"}), box("[Gmail]/Sent Mail", {"\\Sent"})},
       {"INBOX", "[Gmail]/All Mail", "[Gmail]/Sent Mail"},
       {"[Gmail]/All Mail"}},
      {"gmail without \\All falls back to roles",
       "gmail",
       {box("INBOX"), box("Sent", {"\\Sent"}), box("Old", {"\\Archive"}), box("Bin", {"\\Trash"})},
       {"INBOX", "Bin", "Old", "Sent"},
       {"INBOX", "Sent", "Old"}},
      {"\\All counts only for gmail",
       "fastmail",
       {box("All", {"\\All"}), box("inbox")},
       {"inbox", "All"},
       {"inbox"}},
      {"no roles, no INBOX", "custom", {box("b"), box("a")}, {"a", "b"}, {}},
      {"empty list", "custom", {}, {}, {}},
      {"the vault's folders of this login, where the server still has them",
       "gmail",
       {box("INBOX"), box("Projects"), box("All", {"\\All"}), box("Sent", {"\\Sent"})},
       {"INBOX", "All", "Projects", "Sent"},
       {"INBOX", "Projects"},
       {"INBOX", "Projects", "Gone"}},
      {"held folders all gone: the usual choice",
       "custom",
       {box("INBOX"), box("Sent", {"\\Sent"})},
       {"INBOX", "Sent"},
       {"INBOX", "Sent"},
       {"Gone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both functions receive the same unsorted list, so preselection must not rely on folderOrder
    // having run first.
    EXPECT_EQ(names(AddAccountLogic::folderOrder(c.list)), c.order);
    EXPECT_EQ(AddAccountLogic::preselection(c.preset, c.list, c.held), c.chosen);
  }
}

TEST(AddAccountLogic, SavedLabelAndFolders) {
  // An empty or blank label falls back to the user exactly as given, leading space included, and a
  // real label is kept untrimmed.
  EXPECT_EQ(AddAccountLogic::accountLabel("", "ann@example.com"), "ann@example.com");
  EXPECT_EQ(AddAccountLogic::accountLabel(" \t ", " ann@example.com"), " ann@example.com");
  EXPECT_EQ(AddAccountLogic::accountLabel(" Work ", "ann"), " Work ");
  // List order, not ticking order; unlisted names are dropped.
  const std::vector<IMAPMailbox> list = {box("INBOX"), box("A", {"\\Noselect"}), box("B")};
  // The result follows the server list's order, not the order of the chosen set; a "\\Noselect"
  // folder stays if chosen, and a name the list lacks is dropped.
  EXPECT_EQ(AddAccountLogic::chosenFolders(list, {"B", "INBOX", "A", "Gone"}),
            (std::vector<std::string>{"INBOX", "A", "B"}));
}

TEST(AddAccountLogic, ALoginIsAnAccountsOnlyOnce) {
  const MailAccount work(UUID::random(), "Work", "ann@example.com", IMAPServer("imap.example.com", 993, false),
                         "custom", {"INBOX"}, {});
  const std::vector<MailAccount> accounts{work};
  const struct {
    const char* host;
    std::uint16_t port;
    const char* user;
    bool taken;
  } cases[] = {
      {"imap.example.com", 993, "ann@example.com", true},
      {"IMAP.Example.COM", 993, "ann@example.com", true},  // host names have no case
      {"imap.example.com", 1993, "ann@example.com", false},
      {"imap.example.com", 993, "Ann@example.com", false},  // a login is taken as it is
      {"mail.example.com", 993, "ann@example.com", false},
  };
  for (const auto& c : cases) {
    // The host matches regardless of case, while port and user must match exactly, so "Ann@" and
    // port 1993 count as new logins.
    const auto found = AddAccountLogic::sameLogin(accounts, IMAPServer(c.host, c.port, false), c.user);
    EXPECT_EQ(found.has_value(), c.taken) << c.host << " " << c.port << " " << c.user;
  }
  // The title quotes the existing account's label in curly quotes.
  const auto text = AddAccountLogic::alreadyAdded(work);
  EXPECT_EQ(text.title, "This account is already in Brindlebox as \u201CWork\u201D");
  EXPECT_EQ(text.advice,
            "For a new password, remove it in Settings and add it again: its mail stays in the vault and isn\u2019t "
            "downloaded again.");
}

TEST(HomePath, OnlyALeadingHomeFolderBecomesTilde) {
  struct Case {
    QString path, home, shown;
  };
  // A tilde appears only when home is a whole leading path prefix: "/u/alice" does not match
  // "/u/al", a later repeat of home stays literal, a trailing slash on home is tolerated, and "/"
  // as home never produces one.
  const Case cases[] = {
      {"/u/al/Vault", "/u/al", "~/Vault"},
      {"/u/al", "/u/al", "~"},
      {"/u/alice/Vault", "/u/al", "/u/alice/Vault"},
      {"/data/u/al/Vault", "/u/al", "/data/u/al/Vault"},
      {"/u/al/x/u/al/y", "/u/al", "~/x/u/al/y"},
      {"/u/al/Vault", "/u/al/", "~/Vault"},
      {"/Vault", "/", "/Vault"},
  };
  for (const auto& c : cases) EXPECT_EQ(tildePath(c.path, c.home), c.shown) << c.path.toStdString();
}
