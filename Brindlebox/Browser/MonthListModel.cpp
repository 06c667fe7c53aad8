#include "Browser/MonthListModel.h"

#include <algorithm>

namespace bx {

MonthListModel::MonthListModel(QObject* parent)
    : QAbstractListModel(parent), groups_(std::make_shared<const std::vector<MonthGroup>>()) {}

bool MonthListModel::setGroups(const std::vector<MonthGroup>& groups, int version) {
  return setGroups(std::make_shared<const std::vector<MonthGroup>>(groups), version);
}

bool MonthListModel::setGroups(std::shared_ptr<const std::vector<MonthGroup>> groups, int version) {
  if (!groups) groups = std::make_shared<const std::vector<MonthGroup>>();
  // A rescan that changed nothing, or a key that did not change what a
  // search finds, regroups into the same rows: laying out a list of the
  // whole vault again would cost a frame many times over.
  const bool same = groups == groups_ ||
                    (groups->size() == groups_->size() &&
                     std::equal(groups->begin(), groups->end(), groups_->begin(),
                                [](const MonthGroup& a, const MonthGroup& b) {
                                  return a.key == b.key && a.records == b.records;
                                }));
  if (same) {
    // Held all the same: the rows it shares are the ones the store keeps.
    groups_ = std::move(groups);
    version_ = version;
    byPath_.clear();
    if (rowCount_ > 0) emit dataChanged(index(0), index(rowCount_ - 1));
    return false;
  }
  beginResetModel();
  groups_ = std::move(groups);
  version_ = version;
  headerRows_.clear();
  byPath_.clear();
  headerRows_.reserve(groups_->size());
  int row = 0;
  for (const MonthGroup& g : *groups_) {
    headerRows_.push_back(row);
    row += 1 + int(g.records.size());
  }
  rowCount_ = row;
  endResetModel();
  return true;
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
