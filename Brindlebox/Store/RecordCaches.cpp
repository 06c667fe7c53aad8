// The caches derived from a list of records: path lookup, folder rows, shelf counts, learned senders, month groups.
#include "Store/RecordCaches.h"

#include "Store/MonthGrouping.h"
#include "Safety/Domains.h"

#include <QCollator>

#include <algorithm>
#include <chrono>
#include <utility>

namespace bx {

namespace {

// Seconds since the epoch as a double, the clock the recent filter is asked with; each count reads
// it once, so every record is judged against the same instant.
double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Finder-like order: runs of digits compare by their value, the rest
// without regard to case ("Archive 2" before "Archive 10").
int naturalCompare(const QString& a, const QString& b, const QCollator& collator) {
  // Digit runs compare by length once leading zeros are dropped (one zero is kept), then digit by
  // digit, so no run overflows a number: "Archive 2" against "Archive 10" sets "2" against "10",
  // shorter first, giving -1, and "file007" equals "file7".
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      qsizetype ie = i, je = j;
      while (ie < a.size() && a[ie].isDigit()) ++ie;
      while (je < b.size() && b[je].isDigit()) ++je;
      QStringView da = QStringView(a).mid(i, ie - i), db = QStringView(b).mid(j, je - j);
      while (da.size() > 1 && da[0] == QLatin1Char('0')) da = da.mid(1);
      while (db.size() > 1 && db[0] == QLatin1Char('0')) db = db.mid(1);
      if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
      if (const int c = da.compare(db); c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    qsizetype ie = i, je = j;
    while (ie < a.size() && !a[ie].isDigit()) ++ie;
    while (je < b.size() && !b[je].isDigit()) ++je;
    if (const int c = collator.compare(QStringView(a).mid(i, ie - i), QStringView(b).mid(j, je - j)); c != 0)
      return c < 0 ? -1 : 1;
    i = ie;
    j = je;
  }
  // All runs are equal, so the string with characters left over sorts after: "Box" before "Box 1".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Rows come out of the count map ordered by account, then by folder bytes, and folders counted
// zero are dropped; the stable sort puts INBOX first and keeps that byte order among folders the
// case-insensitive natural comparison calls equal.
std::map<QString, std::vector<FolderSummary>> folderRows(
    const std::map<std::pair<std::string, std::string>, int>& counts) {
  std::map<QString, std::vector<FolderSummary>> out;
  for (const auto& [key, n] : counts)
    if (n > 0)
      out[QString::fromStdString(key.first)].push_back(
          FolderSummary{QString::fromStdString(key.first), QString::fromStdString(key.second), n});
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  for (auto& [account, rows] : out) {
    std::stable_sort(rows.begin(), rows.end(), [&](const FolderSummary& a, const FolderSummary& b) {
      const bool ai = a.folder == QLatin1String("INBOX"), bi = b.folder == QLatin1String("INBOX");
      if (ai != bi) return ai;
      if (ai) return false;
      return naturalCompare(a.folder, b.folder, collator) < 0;
    });
  }
  return out;
}

}  // namespace

void SenderCounts::add(const MessageRecord& r) {
  if (r.trust != SenderTrust::verified) return;
  // The last non-empty piece after splitting at "@".
  std::string_view email = r.fromEmail;
  std::string_view last;
  size_t start = 0;
  while (start <= email.size()) {
    const size_t at = email.find('@', start);
    const std::string_view piece = email.substr(start, at == std::string_view::npos ? email.npos : at - start);
    if (!piece.empty()) last = piece;
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  // An empty address, or one made only of "@", yields no piece and is skipped.
  if (last.empty()) return;
  const std::string domain = Domains::registrable(last);
  ++domains_[domain];
  if (!r.fromName.empty()) ++nameDomains_[QString::fromStdString(r.fromName).toLower().toStdString()][domain];
}

// The recent filter is left out because its answer moves with the clock; countInto counts it from
// the list's head.
void ListCounts::add(const MessageRecord& r) {
  ++folders_[{r.account, r.folder}];
  for (SmartFilter f : SmartFilters::allCases)
    if (f != SmartFilter::recent && SmartFilters::contains(f, r, 0)) ++timeless_[f];
  accounts_.insert(r.account);
  totalBytes_ += r.size;
}

void ListCounts::countInto(RecordsWithCaches& d) const {
  const RecordList& records = *d.records;
  d.folders = folderRows(folders_);
  d.smartCounts.clear();
  // Every filter gets an entry, zero when no record matched it.
  for (SmartFilter f : SmartFilters::allCases) {
    const auto it = timeless_.find(f);
    d.smartCounts[f] = it == timeless_.end() ? 0 : it->second;
  }
  // Newest first, so the recent ones lead.
  const double now = nowSeconds();
  // partition_point needs the recent records to form a prefix, which a newest-first list gives: of
  // five records whose first two are recent, the count is 2.
  const auto recentEnd = std::partition_point(records.begin(), records.end(), [&](const MessageRecord& r) {
    return SmartFilters::contains(SmartFilter::recent, r, now);
  });
  d.smartCounts[SmartFilter::recent] = int(recentEnd - records.begin());
  d.recordAccounts.assign(accounts_.begin(), accounts_.end());
  d.totalBytes = totalBytes_;
}

// A domain is known after two verified messages. A name is known only when all its verified mail
// came from one domain, at least twice: {example.org: 3} maps it there, {example.org: 3,
// example.net: 1} leaves it out.
void SenderCounts::learnInto(RecordsWithCaches& d) const {
  d.knownDomains.clear();
  for (const auto& [domain, n] : domains_)
    if (n >= 2) d.knownDomains.insert(domain);
  d.knownNames.clear();
  for (const auto& [name, domains] : nameDomains_)
    if (domains.size() == 1 && domains.begin()->second >= 2) d.knownNames[name] = domains.begin()->first;
}

std::shared_ptr<RecordsWithCaches> withCaches(std::shared_ptr<const RecordList> sorted, const SenderCounts* senders,
                                              std::shared_ptr<const PathMap> byPath) {
  auto d = std::make_shared<RecordsWithCaches>();
  d->records = std::move(sorted);
  if (byPath) {
    d->byPath = std::move(byPath);
  } else {
    // Keys view each record's path string, so the map holds only while those records are held;
    // emplace keeps the first record of a repeated path.
    auto made = std::make_shared<PathMap>();
    made->reserve(d->records->size());
    for (const MessageRecord& r : *d->records) made->emplace(r.path, &r);
    d->byPath = std::move(made);
  }
  ListCounts counts;
  for (const MessageRecord& r : *d->records) counts.add(r);
  counts.countInto(*d);
  // The recent run at the head holds for a list that is newest first; one
  // in another order is counted one by one.
  if (!std::is_sorted(d->records->pointers().begin(), d->records->pointers().end(), newerFirst)) {
    const double now = nowSeconds();
    int n = 0;
    for (const MessageRecord& r : *d->records)
      if (SmartFilters::contains(SmartFilter::recent, r, now)) ++n;
    d->smartCounts[SmartFilter::recent] = n;
  }
  if (senders) {
    senders->learnInto(*d);
  } else {
    SenderCounts counts;
    counts.add(*d->records);
    counts.learnInto(*d);
  }
  d->allGroups = std::make_shared<const std::vector<MonthGroup>>(groupByMonth(d->records->pointers()));
  return d;
}

SlotTable slotTableOf(const SearchIndex& index, const RecordList& records) {
  SlotTable table;
  std::vector<SlotTable::Entry>& bySlot = table.entries;
  // One entry per slot of the index, each empty until a record claims it; a record whose path the
  // index lacks claims none.
  bySlot.assign(index.slotCount(), SlotTable::Entry{});
  for (const MessageRecord& r : records) {
    // A record published from the index in use carries its slot; one from a
    // scan still running was numbered by that scan's index instead.
    std::optional<SearchIndex::Slot> slot;
    const auto id = uint64_t(r.id);
    // The id is tried as a slot first and taken only when that slot's path is the record's;
    // otherwise the index is asked by path.
    if (r.id >= 0 && id < bySlot.size() && index.pathAt(SearchIndex::Slot(id)) == std::string_view(r.path))
      slot = SearchIndex::Slot(id);
    else
      slot = index.slot(r.path);
    // The first record of a path, as `byPath` keeps it.
    if (slot && *slot < bySlot.size() && !bySlot[*slot].record) bySlot[*slot] = {&r, r.date};
  }
  return table;
}

PlaceTable placeTableOf(const SearchIndex& index, const SlotTable& bySlot) {
  PlaceTable table;
  const std::vector<SearchIndex::Slot>& order = index.slotsNewestFirst();
  table.entries.resize(order.size());
  bool inOrder = true;
  // Starting at the largest date lets the first entry with a record always pass; entries without a
  // record take no part, so dates 5, none, 5, 3 count as in order, while 3, 4 does not.
  Date last = Date::max();
  for (size_t p = 0; p < order.size(); ++p) {
    const SearchIndex::Slot slot = order[p];
    PlaceTable::Entry& e = table.entries[p];
    e.slot = slot;
    if (slot < bySlot.entries.size() && bySlot.entries[slot].record) {
      e.record = bySlot.entries[slot].record;
      e.date = bySlot.entries[slot].date;
      inOrder = inOrder && e.date <= last;
      last = e.date;
    }
  }
  table.datesInOrder = inOrder;
  return table;
}

}  // namespace bx
