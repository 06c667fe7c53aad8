/*
 * Turns counts, years, sidebar selections, backup progress and status flags into the texts the
 * browser window shows. Every function is static and reads only its arguments and the default
 * locale, so the functions can be called in any order and each checked on its own. Counts go
 * through count for the locale's digit grouping, while years use plain digits.
 */
#include "Browser/BrowserText.h"

#include "Store/ByteCountText.h"

#include <QLocale>

namespace bx {

namespace {
// Zero and negative counts take the "s" too, so 0 gives "results".
QString plural(long long n) { return n == 1 ? QString() : QStringLiteral("s"); }
// A line break is not in the space-separator category, so trimming stops at it.
bool isSpaceOrTab(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }
} // namespace

QString BrowserText::sidebarKey(const SidebarItem& item) {
  switch (item.kind) {
  case SidebarItem::Kind::all: return QStringLiteral("all");
  case SidebarItem::Kind::account: return QStringLiteral("account:") + item.account;
  // The account's length goes first so that names containing a slash cannot collide: account "a/b"
  // with folder "c" gives "folder:3:a/b/c", and account "a" with folder "b/c" gives
  // "folder:1:a/b/c".
  case SidebarItem::Kind::folder:
    return QStringLiteral("folder:") + QString::number(item.account.size()) + QLatin1Char(':') + item.account +
           QLatin1Char('/') + item.folder;
  case SidebarItem::Kind::smart: return QStringLiteral("smart:") + SmartFilters::rawValue(item.smart);
  case SidebarItem::Kind::saved: return QStringLiteral("saved:") + item.saved.toString(QUuid::WithoutBraces);
  }
  // Reached only for a kind outside the enumerators, which then gets an empty key.
  return {};
}

// Walks inward from both ends. An all-space query leaves a equal to b and yields an empty string.
QString BrowserText::trimmed(const QString& query) {
  qsizetype a = 0, b = query.size();
  while (a < b && isSpaceOrTab(query[a])) ++a;
  while (b > a && isSpaceOrTab(query[b - 1])) --b;
  return query.mid(a, b - a);
}

QString BrowserText::count(long long n) { return QLocale().toString(n); }

// The newest year comes first here, unlike yearSpan, yet the text reads oldest to newest: visible
// 1 with years 2024 and 2019 gives "1 message · 2019–2024".
QString BrowserText::subtitle(int visible, std::optional<int> newestYear, std::optional<int> oldestYear) {
  // If either year is missing, the span is dropped and the word stays "messages".
  if (!newestYear || !oldestYear) return count(visible) + QStringLiteral(" messages");
  const QString years = *newestYear == *oldestYear
                            ? QString::number(*newestYear)
                            : QString::number(*oldestYear) + QChar(0x2013) + QString::number(*newestYear);
  return count(visible) + QStringLiteral(" message") + plural(visible) + QStringLiteral(" · ") + years;
}

// Only the word follows the count, chosen by n: n of 1 and "tax" give "result for “tax”".
QString BrowserText::resultsText(int n, const QString& trimmedQuery) {
  return QStringLiteral("result") + plural(n) + QStringLiteral(" for “") + trimmedQuery + QStringLiteral("”");
}

QString BrowserText::emptyText(const SidebarItem& sidebar) {
  if (sidebar.kind == SidebarItem::Kind::smart) {
    switch (sidebar.smart) {
    case SmartFilter::recent: return QStringLiteral("Nothing arrived in the last 30 days. Back up to fetch new mail.");
    case SmartFilter::attachments: return QStringLiteral("No message in your vault has attachments.");
    case SmartFilter::trackers: return QStringLiteral("No message in your vault tried to track when you opened it.");
    case SmartFilter::suspicious:
      return QStringLiteral("No message failed sender checks, used a look-alike address or hid a misleading link.");
    case SmartFilter::large: return QStringLiteral("No message is larger than 5 MB.");
    }
  }
  // Every kind other than smart ends here, as does a smart value outside the switch.
  return QStringLiteral("No messages match this view.");
}

QString BrowserText::readingText(int done, int total) {
  // A zero or negative total gets the waiting text instead of a count.
  if (total < 1) return QStringLiteral("Messages appear as they’re indexed.");
  return count(done) + QStringLiteral(" of ") + count(total) + QStringLiteral(" messages indexed");
}

QString BrowserText::windowTitle(const QString& title) {
  QString t = title;
  // Qt shows "[*][*]" as a literal "[*]", so doubling each one keeps the title's own text.
  return t.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QString BrowserText::plainToolTip(const QString& text) {
  // An empty text comes back unchanged instead of as an empty "<qt></qt>" body.
  if (text.isEmpty()) return text;
  // "<qt>" makes the tooltip rich text, so the escaped characters show as
  // themselves whatever the text looks like.
  return QStringLiteral("<qt>") + text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
         QStringLiteral("</qt>");
}

std::optional<QString> BrowserText::yearSpan(std::optional<int> oldestYear, std::optional<int> newestYear) {
  if (!oldestYear || !newestYear) return std::nullopt;
  if (*oldestYear == *newestYear) return QString::number(*oldestYear);
  const QString n = QString::number(*newestYear);
  // Only the newest year's last two digits are kept: 2016 and 2024 give "2016–24".
  return QString::number(*oldestYear) + QChar(0x2013) + n.right(2);
}

QString BrowserText::headerDetail(long long totalBytes, std::optional<int> oldestYear, std::optional<int> newestYear) {
  // A negative total is shown as zero bytes.
  QString s = ByteCountText::file(std::max(0LL, totalBytes));
  if (auto span = yearSpan(oldestYear, newestYear)) s += QStringLiteral(" · ") + *span;
  return s;
}

QString BrowserText::statusTitle(bool problems, bool noAccounts, bool everBackedUp, bool stopped) {
  // Checked in this order, so problems outrank having no accounts, a stop, and a past backup.
  if (problems) return QStringLiteral("Needs attention");
  if (noAccounts) return QStringLiteral("No accounts yet");
  if (stopped) return QStringLiteral("Stopped");
  if (everBackedUp) return QStringLiteral("Backed up");
  return QStringLiteral("Not backed up yet");
}

QString BrowserText::stoppedDetail(const BackupStop& stop) {
  QString saved = count(stop.saved);
  // The found total is added only when every folder was reached and it is above zero: saved 760
  // and found 6000 give "760 of 6,000 saved" in an English locale.
  if (stop.everyFolderReached && stop.found > 0) saved += QStringLiteral(" of ") + count(stop.found);
  return saved + QStringLiteral(" saved");
}

// Parts join with " · ": no age, schedule on and hours 0 give "auto 1 h"; schedule off and one
// account give "1 acct".
QString BrowserText::statusDetail(const std::optional<QString>& ago, bool scheduleEnabled,
                                  std::optional<int> scheduleHours, std::optional<int> accountCount) {
  QStringList parts;
  if (ago) parts << *ago;
  if (scheduleEnabled) {
    // Nothing stored reads as the six hours the settings show; a stored
    // value has the scheduler's floor of one hour.
    const int h = scheduleHours ? std::max(1, *scheduleHours) : 6;
    parts << QStringLiteral("auto ") + QString::number(h) + QStringLiteral(" h");
  } else if (accountCount) {
    parts << QString::number(*accountCount) + QStringLiteral(" acct") + plural(*accountCount);
  } else {
    parts << QStringLiteral("account list unreadable");
  }
  return parts.join(QStringLiteral(" · "));
}

QString BrowserText::runningTitle(const BackupProgress& p) {
  // An empty phase shows the connecting text; otherwise the folder is appended as it is, even when
  // empty.
  if (p.phase.empty()) return QStringLiteral("Connecting…");
  return QString::fromStdString(p.phase) + QStringLiteral(" · ") + QString::fromStdString(p.folder);
}

QString BrowserText::progressLine(const BackupProgress& p) {
  // Without a message total, the line falls back to the account name.
  if (p.messagesTotal < 1) return QString::fromStdString(p.account);
  return count(p.messagesDone) + QStringLiteral(" / ") + count(p.messagesTotal) + QStringLiteral(" · ") +
         ByteCountText::file(std::max<long long>(0, p.bytesDone));
}

double BrowserText::progressFraction(const BackupProgress& p) {
  // The byte ratio, capped at 1, is preferred. Otherwise the message ratio is used, so 3 done of 4
  // gives 0.75. With neither total, the fraction is 0.
  if (p.bytesTotal >= 1) return std::min(1.0, double(p.bytesDone) / double(p.bytesTotal));
  if (p.messagesTotal > 0) return double(p.messagesDone) / double(p.messagesTotal);
  return 0;
}

QString BrowserText::indexingLine(int done, int total) {
  return QStringLiteral("Indexing ") + count(done) + QStringLiteral(" of ") + count(total);
}

} // namespace bx
