#pragma once

#include "Store/StoreTypes.h"

#include <QAbstractListModel>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bx {

// The message list as one flat list: each month group's header followed by
// its rows. Rows point into the store's records, which live until the store
// publishes the next groups, and the store announces that with a new
// version: the model takes the new groups at every publish, never read in
// between. It shares the store's groups rather than copying them, and finds an item
// from the rows of the headers alone, so taking a list of the whole vault
// costs no more than taking a list of one month.
class MonthListModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role {
    KindRole = Qt::UserRole + 1,  // ItemKind
    PathRole,                     // QString, rows only
    MonthIndexRole,               // int: the month of a header or a row
    AnchorRole,                   // "month:<index>" for headers, the path for rows
  };
  enum class ItemKind { Header, Row };

  explicit MonthListModel(QObject* parent = nullptr);

  // Takes the new groups and tells the views which rows changed, which came
  // and which went (never a reset); returns whether any row did.
  // `recordsReplaced`: the records the groups point to are new ones, which
  // may lie where the old ones did, so a row is not known by its record's
  // address.
  bool setGroups(std::shared_ptr<const std::vector<MonthGroup>> groups, int version, bool recordsReplaced = false);
  bool setGroups(const std::vector<MonthGroup>& groups, int version, bool recordsReplaced = false);
  int version() const { return version_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  bool isHeader(int row) const;
  const MonthGroup* groupAt(int row) const;
  const MessageRecord* recordAt(int row) const;
  int monthIndexAt(int row) const;
  // The row of a month's header, or -1.
  int headerRow(int monthIndex) const;
  // The rows of the headers, first to last.
  const std::vector<int>& headerRows() const { return headerRows_; }
  // The row of a message, or -1.
  int rowOfPath(const QString& path) const;
  int rowOfPath(std::string_view path) const;
  // The row of a record (by address, as the groups hold it), or -1: no
  // table of the paths is needed.
  int rowOfRecord(const MessageRecord* record) const;
  // The anchor of an item: "month:" and the month index, or the path.
  QString anchorAt(int row) const;
  static QString monthAnchor(int monthIndex) { return QStringLiteral("month:") + QString::number(monthIndex); }

  const std::vector<MonthGroup>& groups() const { return *groups_; }

private:
  // The group an item belongs to (its header's), or -1 outside the list.
  int groupOfRow(int row) const;

  std::shared_ptr<const std::vector<MonthGroup>> groups_;
  std::vector<int> headerRows_;
  int rowCount_ = 0;
  mutable std::unordered_map<std::string_view, int> byPath_;
  int version_ = -1;
};

} // namespace bx
