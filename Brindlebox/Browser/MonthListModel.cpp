#include "Browser/MonthListModel.h"

#include <algorithm>

namespace bx {

MonthListModel::MonthListModel(QObject* parent)
    : QAbstractListModel(parent), groups_(std::make_shared<const std::vector<MonthGroup>>()) {}

bool MonthListModel::setGroups(const std::vector<MonthGroup>& groups, int version, bool recordsReplaced) {
  return setGroups(std::make_shared<const std::vector<MonthGroup>>(groups), version, recordsReplaced);
}

namespace {

// A header row stays the same item while its month and its count do.
bool sameHeader(const MonthGroup& a, const MonthGroup& b) {
  return a.key == b.key && a.records.size() == b.records.size();
}

// How many items the two flat lists share from their first item on.
int commonPrefix(const std::vector<MonthGroup>& a, const std::vector<MonthGroup>& b) {
  int items = 0;
  for (size_t g = 0; g < a.size() && g < b.size(); ++g) {
    if (!sameHeader(a[g], b[g])) return items;
    const auto& ra = a[g].records;
    const auto& rb = b[g].records;
    const auto [ia, ib] = std::mismatch(ra.begin(), ra.end(), rb.begin());
    items += 1 + int(ia - ra.begin());
    if (ia != ra.end()) return items;
  }
  return items;
}

// How many items they share from their last item back, at most `limit`.
int commonSuffix(const std::vector<MonthGroup>& a, const std::vector<MonthGroup>& b, int limit) {
  int items = 0;
  for (size_t ga = a.size(), gb = b.size(); ga > 0 && gb > 0 && items < limit; --ga, --gb) {
    const MonthGroup& x = a[ga - 1];
    const MonthGroup& y = b[gb - 1];
    if (x.key != y.key) break;
    // The records under a header whose count changed may still end alike.
    const auto [ix, iy] = std::mismatch(x.records.rbegin(), x.records.rend(), y.records.rbegin(), y.records.rend());
    items += int(ix - x.records.rbegin());
    if (ix != x.records.rend() || !sameHeader(x, y)) break;
    items += 1;
  }
  return std::min(items, limit);
}

}  // namespace

bool MonthListModel::setGroups(std::shared_ptr<const std::vector<MonthGroup>> groups, int version,
                               bool recordsReplaced) {
  if (!groups) groups = std::make_shared<const std::vector<MonthGroup>>();
  // The table of paths points into the records of the groups held until now.
  byPath_.clear();
  version_ = version;
  // The view is told which rows changed, came or went, never that the
  // whole list did: a key typed into the search mostly keeps the rows on
  // screen, and a reset would have the view lay out and draw all of them.
  // The rows both lists begin and end with are the same; those between are
  // announced as changed as far as both lists reach, and the rest as
  // inserted or removed. Records put in place of others may lie where
  // those did, so after `recordsReplaced` no row is taken for the same.
  const int oldCount = rowCount_;
  int newCount = 0;
  for (const MonthGroup& g : *groups) newCount += 1 + int(g.records.size());
  const int shorter = std::min(oldCount, newCount);
  int prefix = 0, suffix = 0;
  if (!recordsReplaced && groups != groups_) {
    prefix = commonPrefix(*groups_, *groups);
    suffix = commonSuffix(*groups_, *groups, shorter - prefix);
  } else if (!recordsReplaced) {
    prefix = shorter;
  }
  const int changed = shorter - prefix - suffix;
  const int at = prefix + changed;  // where rows come or go
  const auto take = [&] {
    groups_ = std::move(groups);
    headerRows_.clear();
    headerRows_.reserve(groups_->size());
    int row = 0;
    for (const MonthGroup& g : *groups_) {
      headerRows_.push_back(row);
      row += 1 + int(g.records.size());
    }
    rowCount_ = row;
  };
  if (newCount > oldCount) {
    beginInsertRows({}, at, at + newCount - oldCount - 1);
    take();
    endInsertRows();
  } else if (newCount < oldCount) {
    beginRemoveRows({}, at, at + oldCount - newCount - 1);
    take();
    endRemoveRows();
  } else {
    take();
  }
  if (changed > 0) emit dataChanged(index(prefix), index(prefix + changed - 1));
  return changed > 0 || newCount != oldCount;
}

int MonthListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rowCount_; }

int MonthListModel::groupOfRow(int row) const {
  if (row < 0 || row >= rowCount_) return -1;
  return int(std::upper_bound(headerRows_.begin(), headerRows_.end(), row) - headerRows_.begin()) - 1;
}

bool MonthListModel::isHeader(int row) const {
  const int g = groupOfRow(row);
  return g >= 0 && headerRows_[size_t(g)] == row;
}

const MonthGroup* MonthListModel::groupAt(int row) const {
  const int g = groupOfRow(row);
  return g < 0 ? nullptr : &(*groups_)[size_t(g)];
}

const MessageRecord* MonthListModel::recordAt(int row) const {
  const int g = groupOfRow(row);
  if (g < 0 || headerRows_[size_t(g)] == row) return nullptr;
  return (*groups_)[size_t(g)].records[size_t(row - headerRows_[size_t(g)] - 1)];
}

int MonthListModel::monthIndexAt(int row) const {
  const MonthGroup* g = groupAt(row);
  return g ? g->key.index() : 0;
}

int MonthListModel::headerRow(int monthIndex) const {
  for (size_t i = 0; i < groups_->size(); ++i)
    if ((*groups_)[i].key.index() == monthIndex) return headerRows_[i];
  return -1;
}

int MonthListModel::rowOfRecord(const MessageRecord* record) const {
  if (!record) return -1;
  for (size_t g = 0; g < groups_->size(); ++g) {
    const auto& records = (*groups_)[g].records;
    const auto it = std::find(records.begin(), records.end(), record);
    if (it != records.end()) return headerRows_[g] + 1 + int(it - records.begin());
  }
  return -1;
}

int MonthListModel::rowOfPath(std::string_view path) const {
  if (byPath_.empty() && rowCount_ > 0) {
    byPath_.reserve(size_t(rowCount_));
    for (size_t g = 0; g < groups_->size(); ++g) {
      const auto& records = (*groups_)[g].records;
      for (size_t i = 0; i < records.size(); ++i)
        byPath_.emplace(std::string_view(records[i]->path), headerRows_[g] + 1 + int(i));
    }
  }
  const auto it = byPath_.find(path);
  return it == byPath_.end() ? -1 : it->second;
}

int MonthListModel::rowOfPath(const QString& path) const {
  const QByteArray utf8 = path.toUtf8();
  return rowOfPath(std::string_view(utf8.constData(), size_t(utf8.size())));
}

QString MonthListModel::anchorAt(int row) const {
  if (const MessageRecord* r = recordAt(row)) return QString::fromStdString(r->path);
  if (const MonthGroup* g = groupAt(row)) return monthAnchor(g->key.index());
  return {};
}

QVariant MonthListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount_) return {};
  const int row = index.row();
  const MessageRecord* r = recordAt(row);
  switch (role) {
  case KindRole: return int(r ? ItemKind::Row : ItemKind::Header);
  case PathRole: return r ? QVariant(QString::fromStdString(r->path)) : QVariant();
  case MonthIndexRole: return monthIndexAt(row);
  case AnchorRole: return anchorAt(row);
  case Qt::DisplayRole:
  case Qt::AccessibleTextRole: {
    if (!r) return groupAt(row)->key.title();
    const QString subject = r->subject.empty() ? QStringLiteral("(no subject)") : QString::fromStdString(r->subject);
    return QString::fromStdString(r->fromDisplay()) + QStringLiteral(", ") + subject + QStringLiteral(", ") +
           Fmt::rowDate(r->date);
  }
  default: return {};
  }
}

Qt::ItemFlags MonthListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Headers are not selectable: the arrow keys and clicks only land on rows.
  return isHeader(index.row()) ? Qt::ItemIsEnabled : (Qt::ItemIsEnabled | Qt::ItemIsSelectable);
}

} // namespace bx
