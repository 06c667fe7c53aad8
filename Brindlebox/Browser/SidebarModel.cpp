/*
 * Builds the sidebar's item tree from the store: a vault header, fixed shelves, saved searches,
 * one group per account directory with its folders as children, and an add-account row. sync()
 * compares a structure key of ids and names with the last one, and only when it differs, or the
 * model is empty, does rebuild() replace the rows; updateValues() then refreshes counts, tints and
 * problem texts in place on every sync. A rebuild compares top-level rows by row id: rows that
 * went can stay behind as inert leaving copies after their former neighbour, and are listed in
 * changes_ for the view to animate, until dropLeaving() removes them. Views turn rows into
 * selections through tag(), and selections back into rows through indexOf(), matching on KeyRole.
 */
#include "Browser/SidebarModel.h"

#include "Store/FolderTitle.h"
#include "Browser/BrowserText.h"
#include "Store/AppStore.h"
#include "Store/ProviderPreset.h"

#include <QSet>

#include <algorithm>

namespace bx {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// One group per directory, in first-seen order; the files at the vault
// root (directory "") come after every account.
QStringList uniqueDirectories(const QStringList& dirs) {
  QStringList out;
  QSet<QString> seen;
  for (const QString& d : dirs)
    if (!seen.contains(d)) {
      seen.insert(d);
      out << d;
    }
  // removeAll returns how many it removed, so the empty directory moves to the end only when it
  // was there: ["a", "", "b", "a"] gives ["a", "b", ""].
  if (out.removeAll(QString()) > 0) out << QString();
  return out;
}

// A fixed shelf row; the title and symbol are literals that are converted to QString at each
// rebuild.
struct Shelf {
  SmartFilter filter;
  const char* title;
  const char* symbol;
};
// A top-level row's identity across rebuilds: its selection key, or its
// kind and title for the rows that select nothing.
QString rowIdOf(const QStandardItem* row) {
  const QString key = row->data(SidebarModel::KeyRole).toString();
  if (!key.isEmpty()) return key;
  // Rows without a key share their kind, so the title tells them apart: the "Shelves" and
  // "Accounts" sections get "kind<n>:Shelves" and "kind<n>:Accounts".
  return QStringLiteral("kind%1:").arg(row->data(SidebarModel::KindRole).toInt()) + row->text();
}

// What a leaving row shows, without what it stands for: no key, anchor,
// saved search or folder, so nothing selects or finds it. The directory
// stays so that an open group leaves open.
QStandardItem* leavingCopy(const QStandardItem* row) {
  auto* copy = new QStandardItem(row->text());
  copy->setEditable(false);
  for (int role : {int(SidebarModel::KindRole), int(SidebarModel::SymbolRole), int(SidebarModel::TintRole),
                   int(SidebarModel::CountRole), int(SidebarModel::UsernameRole), int(SidebarModel::DirectoryRole),
                   int(SidebarModel::RowIdRole), int(Qt::AccessibleTextRole)})
    copy->setData(row->data(role), role);
  copy->setData(true, SidebarModel::LeavingRole);
  // Children are copied as well, so a leaving account group keeps its folder rows until its fade
  // ends.
  for (int r = 0; r < row->rowCount(); ++r) copy->appendRow(leavingCopy(row->child(r)));
  return copy;
}

// The shelf rows appear in this order, directly after Everything.
constexpr Shelf shelves[] = {
    {SmartFilter::recent, "Last 30 Days", "clock"},
    {SmartFilter::attachments, "With Attachments", "paperclip"},
    {SmartFilter::trackers, "Trackers Blocked", "eye.slash"},
    {SmartFilter::suspicious, "Needs a Second Look", "exclamationmark.shield"},
    {SmartFilter::large, "Over 5 MB", "scalemass"},
};
} // namespace

SidebarModel::SidebarModel(AppStore& store, QObject* parent) : QStandardItemModel(parent), store_(store) {
  // Fills the model at once, so the header row and the shelves exist before any view attaches.
  sync();
}

// Case-insensitive tests where the first match wins: "Sent Junk" gets "paperplane", not
// "xmark.bin". Only "inbox" must match the whole name; every other test matches a substring.
QString SidebarModel::folderSymbol(const QString& name) {
  const QString n = name.toLower();
  auto has = [&n](const char* s) { return n.contains(QLatin1String(s)); };
  if (n == QLatin1String("inbox")) return QStringLiteral("tray");
  if (has("sent")) return QStringLiteral("paperplane");
  if (has("draft") || has("entw")) return QStringLiteral("doc");
  if (has("trash") || has("deleted") || has("bin")) return QStringLiteral("trash");
  if (has("spam") || has("junk")) return QStringLiteral("xmark.bin");
  if (has("all mail") || has("archive")) return QStringLiteral("archivebox");
  return QStringLiteral("folder");
}

// A linear scan that can find several accounts sharing one directory, or none. The pointers stay
// valid only while the store's account list is unchanged.
std::vector<const MailAccount*> SidebarModel::accountsFor(const QString& directory) const {
  std::vector<const MailAccount*> out;
  for (const auto& a : store_.accounts())
    if (store_.accountFolder(a) == directory) out.push_back(&a);
  return out;
}

QString SidebarModel::structureKey() const {
  QString k;
  // Holds only what decides which rows exist and what they are titled; counts are left out, so a
  // count change never rebuilds. The control characters separate the fields, so "ab"+"c" and
  // "a"+"bc" give different keys.
  for (const auto& s : store_.savedSearches()) k += QStringLiteral("S") + s.id.toString() + QChar(0) + s.name + QChar(1);
  for (const QString& d : uniqueDirectories(store_.archiveAccounts())) {
    k += QStringLiteral("A") + d + QChar(0);
    for (const MailAccount* a : accountsFor(d))
      k += qs(a->username) + QChar(2) + qs(a->provider) + QChar(2) + qs(a->id.string()) + QChar(3);
    const auto it = store_.folders().find(d);
    if (it != store_.folders().end())
      for (const auto& f : it->second)
        k += QStringLiteral("F") + f.folder + QChar(0) + FolderTitle::ofDirectory(accountsFor(d), f.folder) + QChar(1);
  }
  return k;
}

// Every row starts untinted and is read aloud by its title; callers add the key, anchor and other
// roles.
QStandardItem* SidebarModel::makeRow(Kind kind, const QString& title, const QString& symbol) {
  auto* item = new QStandardItem(title);
  item->setEditable(false);
  item->setData(int(kind), KindRole);
  item->setData(symbol, SymbolRole);
  item->setData(0, TintRole);
  item->setData(title, Qt::AccessibleTextRole);
  return item;
}

void SidebarModel::setCount(QStandardItem* item, std::optional<int> count) {
  // A missing count and any count below 1 are stored as an invalid QVariant, so the row shows no
  // number rather than "0".
  const QVariant v = count && *count >= 1 ? QVariant(*count) : QVariant();
  // Writing only on change avoids a dataChanged for rows whose value stayed the same.
  if (item->data(CountRole) != v) item->setData(v, CountRole);
}

bool SidebarModel::sync(bool keepLeaving) {
  if (!keepLeaving)
    while (!leaving_.empty()) dropLeaving(leaving_.front().id);
  const QString key = structureKey();
  // An empty model is rebuilt even when the key matches; this covers the first build, when
  // structure_ still holds its initial value.
  const bool rebuilt = key != structure_ || rowCount() == 0;
  if (rebuilt) {
    structure_ = key;
    rebuild(keepLeaving);
  }
  updateValues();
  return rebuilt;
}

void SidebarModel::rebuild(bool keepLeaving) {
  std::vector<QStandardItem*> rows;
  auto* header = makeRow(Kind::VaultHeader, QString(), QString());
  // Read by its caption; the header widget in the row reads its figures.
  header->setData(QStringLiteral("The Vault"), Qt::AccessibleTextRole);
  rows.push_back(header);
  rows.push_back(makeRow(Kind::Section, QStringLiteral("Shelves"), QString()));
  auto* everything = makeRow(Kind::Everything, QStringLiteral("Everything"), QStringLiteral("archivebox"));
  everything->setData(QStringLiteral("allMessages"), AnchorRole);
  everything->setData(BrowserText::sidebarKey(SidebarItem::makeAll()), KeyRole);
  rows.push_back(everything);
  for (const Shelf& s : shelves) {
    auto* item = makeRow(Kind::Shelf, QString::fromUtf8(s.title), QString::fromUtf8(s.symbol));
    item->setData(int(s.filter), ShelfRole);
    item->setData(QStringLiteral("smart-") + SmartFilters::rawValue(s.filter), AnchorRole);
    item->setData(BrowserText::sidebarKey(SidebarItem::makeSmart(s.filter)), KeyRole);
    rows.push_back(item);
  }
  if (!store_.savedSearches().isEmpty()) {
    rows.push_back(makeRow(Kind::Section, QStringLiteral("Saved Searches"), QString()));
    for (const auto& s : store_.savedSearches()) {
      auto* item = makeRow(Kind::Saved, s.name, QStringLiteral("text.magnifyingglass"));
      item->setData(s.id.toString(QUuid::WithoutBraces), SavedIdRole);
      item->setData(BrowserText::sidebarKey(SidebarItem::makeSaved(s.id)), KeyRole);
      rows.push_back(item);
    }
  }
  rows.push_back(makeRow(Kind::Section, QStringLiteral("Accounts"), QString()));
  for (const QString& d : uniqueDirectories(store_.archiveAccounts())) {
    const auto accounts = accountsFor(d);
    QString symbol;
    if (!accounts.empty()) symbol = ProviderPreset::named(qs(accounts.front()->provider)).symbol;
    else if (d.isEmpty()) symbol = QStringLiteral("doc.text");
    else symbol = d == QLatin1String("Imported") ? QStringLiteral("square.and.arrow.down") : QStringLiteral("archivebox");
    auto* group = makeRow(Kind::Account, SidebarItem::accountTitle(d), symbol);
    group->setData(d, DirectoryRole);
    group->setData(BrowserText::sidebarKey(SidebarItem::makeAccount(d)), KeyRole);
    if (!accounts.empty()) {
      QStringList names;
      for (const MailAccount* a : accounts) names << qs(a->username);
      group->setData(names.join(QStringLiteral(", ")), UsernameRole);
    }
    // Loose files have no folders to list: the group is the whole lot.
    const auto it = d.isEmpty() ? store_.folders().end() : store_.folders().find(d);
    if (it != store_.folders().end()) {
      for (const auto& f : it->second) {
        auto* row = makeRow(Kind::Folder, FolderTitle::ofDirectory(accounts, f.folder), folderSymbol(f.folder));
        row->setData(d, DirectoryRole);
        row->setData(f.folder, FolderRole);
        row->setData(BrowserText::sidebarKey(SidebarItem::makeFolder(d, f.folder)), KeyRole);
        group->appendRow(row);
      }
    }
    rows.push_back(group);
  }
  rows.push_back(makeRow(Kind::AddAccount, QStringLiteral("Add Account…"), QStringLiteral("plus")));

  // Ids are stamped before the comparison below, so the new rows can be matched against the rows
  // standing now.
  QSet<QString> ids;
  for (QStandardItem* row : rows) {
    row->setData(rowIdOf(row), RowIdRole);
    ids.insert(row->data(RowIdRole).toString());
  }
  // Compare with the rows that stand now; the first build brings nothing in.
  changes_ = {};
  // Ids of the rows standing now that are not leaving; a new row whose id is missing here counts
  // as inserted.
  QSet<QString> stood;
  std::vector<Leaving> kept;
  for (int r = 0; r < rowCount(); ++r) {
    QStandardItem* row = item(r);
    const QString id = row->data(RowIdRole).toString();
    const bool wasLeaving = row->data(LeavingRole).toBool();
    if (!wasLeaving) stood.insert(id);
    // A row back while it was leaving is simply there again.
    if (!keepLeaving || ids.contains(id)) continue;
    // A row that was already leaving keeps its first record, with the neighbour it had when it
    // began to leave.
    if (wasLeaving) {
      const auto it = std::find_if(leaving_.begin(), leaving_.end(), [&](const Leaving& l) { return l.id == id; });
      if (it != leaving_.end()) kept.push_back(std::move(*it));
    } else {
      // The neighbour is the row directly above as the list stands now, which may itself be a
      // leaving row.
      kept.push_back({id, r > 0 ? item(r - 1)->data(RowIdRole).toString() : QString(),
                      std::unique_ptr<QStandardItem>(leavingCopy(row))});
      changes_.leaving << id;
    }
  }
  if (rowCount() > 0)
    for (QStandardItem* row : rows)
      if (!stood.contains(row->data(RowIdRole).toString())) changes_.inserted << row->data(RowIdRole).toString();

  // clear() deletes every current item, leaving copies included. Each Leaving entry owns its own
  // copy through unique_ptr, so that copy survives and a fresh copy of it is inserted below.
  clear();
  for (QStandardItem* row : rows) appendRow(row);
  leaving_.clear();
  // kept follows the old top-to-bottom order, so a leaving row whose neighbour was also leaving
  // finds that neighbour already reinserted.
  for (Leaving& l : kept) {
    const QModelIndex after = indexOfRowId(l.after);
    // A row whose neighbour has gone for good goes with it.
    if (!after.isValid()) continue;
    insertRow(after.row() + 1, leavingCopy(l.copy.get()));
    leaving_.push_back(std::move(l));
  }
}

// Forgets the entry first. The row is removed only if the row under that id is still a leaving
// copy, so a row that came back under the same id stays.
void SidebarModel::dropLeaving(const QString& rowId) {
  const auto it = std::find_if(leaving_.begin(), leaving_.end(), [&](const Leaving& l) { return l.id == rowId; });
  if (it == leaving_.end()) return;
  leaving_.erase(it);
  const QModelIndex row = indexOfRowId(rowId);
  if (row.isValid() && isLeaving(row)) removeRow(row.row());
}

QModelIndex SidebarModel::indexOfRowId(const QString& rowId) const {
  // Looks only at top-level rows; an empty id matches nothing.
  if (rowId.isEmpty()) return {};
  for (int r = 0; r < rowCount(); ++r)
    if (item(r)->data(RowIdRole).toString() == rowId) return index(r, 0);
  return {};
}

bool SidebarModel::isLeaving(const QModelIndex& index) { return index.data(LeavingRole).toBool(); }

void SidebarModel::updateValues() {
  // Leaving rows keep the values they had when they left.
  const auto smart = store_.smartCounts();
  for (int r = 0; r < rowCount(); ++r) {
    QStandardItem* it = item(r);
    if (it->data(LeavingRole).toBool()) continue;
    switch (Kind(it->data(KindRole).toInt())) {
    case Kind::Everything: setCount(it, int(store_.records().size())); break;
    case Kind::Shelf: {
      const auto f = SmartFilter(it->data(ShelfRole).toInt());
      const auto found = smart.find(f);
      const int c = found == smart.end() ? 0 : found->second;
      setCount(it, c);
      // Only the suspicious shelf can be tinted, and only while its count is above zero.
      const int tint = f == SmartFilter::suspicious && c > 0 ? 1 : 0;
      if (it->data(TintRole).toInt() != tint) it->setData(tint, TintRole);
      break;
    }
    case Kind::Account: {
      const QString d = it->data(DirectoryRole).toString();
      QStringList problems;
      for (const MailAccount* a : accountsFor(d)) {
        // Problems are keyed by the account id string; all the accounts of one directory show
        // together, one per line.
        const auto p = store_.backupProblems().find(qs(a->id.string()));
        if (p != store_.backupProblems().end()) problems << qs(p->text());
      }
      const QVariant v = problems.isEmpty() ? QVariant() : QVariant(problems.join(QLatin1Char('\n')));
      if (it->data(ProblemRole) != v) it->setData(v, ProblemRole);
      const auto folders = store_.folders().find(d);
      for (int c = 0; c < it->rowCount(); ++c) {
        QStandardItem* f = it->child(c);
        int n = 0;
        // A folder row the store no longer lists gets 0, so it shows no count.
        if (folders != store_.folders().end())
          for (const auto& s : folders->second)
            if (s.folder == f->data(FolderRole).toString()) {
              n = s.count;
              break;
            }
        setCount(f, n);
      }
      break;
    }
    default: break;
    }
  }
}

std::optional<SidebarItem> SidebarModel::tag(const QModelIndex& index) const {
  // Leaving copies, section rows, the header and the add-account row all give no selection.
  if (!index.isValid() || isLeaving(index)) return std::nullopt;
  switch (Kind(index.data(KindRole).toInt())) {
  case Kind::Everything: return SidebarItem::makeAll();
  case Kind::Shelf: return SidebarItem::makeSmart(SmartFilter(index.data(ShelfRole).toInt()));
  case Kind::Saved: return SidebarItem::makeSaved(QUuid::fromString(index.data(SavedIdRole).toString()));
  case Kind::Account: return SidebarItem::makeAccount(index.data(DirectoryRole).toString());
  case Kind::Folder:
    return SidebarItem::makeFolder(index.data(DirectoryRole).toString(), index.data(FolderRole).toString());
  default: return std::nullopt;
  }
}

QModelIndex SidebarModel::indexOf(const SidebarItem& item) const {
  const QString key = BrowserText::sidebarKey(item);
  // Recursive, so folder children are found as well; leaving copies carry no key and never match.
  const QModelIndexList hits = match(index(0, 0), KeyRole, key, 1, Qt::MatchExactly | Qt::MatchRecursive);
  return hits.isEmpty() ? QModelIndex() : hits.front();
}

QModelIndex SidebarModel::indexOfAnchor(const QString& anchor) const {
  // Only the Everything and shelf rows set AnchorRole.
  const QModelIndexList hits = match(index(0, 0), AnchorRole, anchor, 1, Qt::MatchExactly | Qt::MatchRecursive);
  return hits.isEmpty() ? QModelIndex() : hits.front();
}

QModelIndex SidebarModel::accountIndex(const QString& directory) const {
  return indexOf(SidebarItem::makeAccount(directory));
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || isLeaving(index)) return Qt::NoItemFlags;
  switch (Kind(index.data(KindRole).toInt())) {
  case Kind::VaultHeader:
  // Sections and the header are enabled but cannot be selected. The add-account row cannot be
  // selected either, so a click on it reaches the tree without changing the selection.
  case Kind::Section: return Qt::NoItemFlags | Qt::ItemIsEnabled;
  case Kind::AddAccount: return Qt::ItemIsEnabled;
  default: return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }
}

} // namespace bx
