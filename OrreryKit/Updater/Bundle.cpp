/*
 * Reads an install's app-info JSON into a Bundle, answers typed questions about its keys, and
 * writes the install's own records whole or not at all. `open` is the only reader of the file.
 * `main` builds the running application's bundle once through `open` and keeps it. `launcher`
 * combines `string` with the `isInnerPath` test.
 */
#include "Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace orrery {

std::optional<QString> Bundle::string(const QString& key) const {
  const auto it = info.constFind(key);
  // The type test means a number or list stored under the key gives nullopt rather than a
  // converted string.
  if (it == info.constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

bool Bundle::isInnerPath(const QString& path) {
  if (path.isEmpty()) return false;
  // Splitting on "/" makes an absolute path fail, as "/usr/bin" starts with an empty part; "a//b"
  // and a trailing "/" fail the same way, while "bin/brindlebox" passes.
  for (const QStringView part : QStringView(path).split(u'/'))
    if (part.isEmpty() || part == u"." || part == u"..") return false;
  return true;
}

QString Bundle::launcher(const QString& fallback) const {
  const auto name = string(QStringLiteral("CFBundleExecutable"));
  if (name && isInnerPath(*name)) return *name;
  return isInnerPath(fallback) ? fallback : QString();
}

std::optional<Bundle> Bundle::open(const QString& folder) {
  QFile file(QDir(folder).filePath(QLatin1String(infoFileName)));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // The app-info is a few hundred bytes; anything large is not ours.
  const QByteArray bytes = file.read(1 << 20);
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  if (!doc.isObject()) return std::nullopt;
  return Bundle{QFileInfo(folder).absoluteFilePath(), doc.object().toVariantMap()};
}

const Bundle& Bundle::main() {
  // The function-local static is built once, on the first call, and the language makes that build
  // thread-safe; every later call returns the same object even if the files change afterwards.
  static const Bundle bundle = [] {
    const QString exeDir = QCoreApplication::applicationDirPath();
    if (auto b = open(exeDir)) return *b;
    if (QFileInfo(exeDir).fileName() == u"bin")
      if (auto b = open(QFileInfo(exeDir).absolutePath())) return *b;
    // A folder without app-info still yields a bundle, with empty info, so every key lookup on it
    // gives nullopt.
    return Bundle{exeDir, {}};
  }();
  return bundle;
}

bool Bundle::writeRecord(const QString& target, const QByteArray& bytes, QString* error) {
  QSaveFile file(target);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  file.write(bytes);
  // Set on the save file before commit, so the record appears under the target name already
  // carrying these permissions.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                      QFileDevice::ReadOther);
  // If commit fails, the target keeps its previous contents, if it had any.
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

} // namespace orrery
