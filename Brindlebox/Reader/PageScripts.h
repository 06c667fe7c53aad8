#pragma once

#include <QJsonArray>
#include <QString>

namespace bx {

// The scripts the reader runs in a shown page, kept as .js files in the
// resources (Reader/Scripts). Each file holds one function expression.
struct PageScripts {
  // The text of the script `name` (as in "link-probe.js"); empty when the
  // resources do not hold it.
  static QString source(const QString& name);
  // The script `name` applied to `arguments`, each written as JSON.
  static QString call(const QString& name, const QJsonArray& arguments = {});
};

} // namespace bx
