#include "Reader/PageScripts.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>

// The resources live in a static library: nothing would pull them into the
// executable unless they are named here.
static void initReaderScripts() { Q_INIT_RESOURCE(reader_scripts); }

namespace bx {

QString PageScripts::source(const QString& name) {
  static QMutex lock;
  static QHash<QString, QString> loaded;
  QMutexLocker hold(&lock);
  const auto it = loaded.constFind(name);
  if (it != loaded.constEnd()) return *it;
  static const bool init = (initReaderScripts(), true);
  (void)init;
  QFile f(QStringLiteral(":/reader/") + name);
  QString text;
  if (f.open(QIODevice::ReadOnly)) text = QString::fromUtf8(f.readAll()).trimmed();
  loaded.insert(name, text);
  return text;
}

QString PageScripts::call(const QString& name, const QJsonArray& arguments) {
  QString args = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
  // "[a,b]" without its brackets is the argument list.
  args = args.mid(1, args.size() - 2);
  return source(name) + QLatin1Char('(') + args + QLatin1Char(')');
}

} // namespace bx
