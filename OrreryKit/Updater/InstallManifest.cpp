/*
 * Builds and reads the record of what an install laid down. describe walks each layer without
 * following links, merges every relative path, escaped, into one sorted set and puts the header
 * line first; write stores that text through Bundle::writeRecord. strangers reads the record back
 * and walks the live folder for the paths it does not name. Both sides skip the top-level record
 * file and escape names the same way, so a folder unchanged since the record was written yields no
 * strangers.
 */
#include "InstallManifest.h"

#include "Bundle.h"
#include "CodeSeal.h"

#include <QFile>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace orrery::InstallManifest {
namespace {

constexpr char header[] = "orrery-manifest 1\n";
// 16 MiB; strangers reads one byte past it, so a longer record is seen and refused rather than cut
// short.
constexpr qint64 maxRecordBytes = 16LL << 20;

// Visits every entry below `root` by its relative path, never following a
// link. `visit` answers false to stop. A folder that cannot be listed is
// handed to `unreadable` (which also answers whether to go on).
void walk(const fs::path& root, const std::function<bool(const std::string&)>& visit,
          const std::function<bool(const std::string&)>& unreadable) {
  std::function<bool(const fs::path&)> folder = [&](const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return unreadable(dir.lexically_relative(root).native());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& p = it->path();
      const std::string rel = p.lexically_relative(root).native();
      // For anything deeper, rel carries its folder, so only the top-level record file is skipped.
      if (rel == Bundle::manifestFileName) continue;
      if (!visit(rel)) return false;
      struct stat st {};
      // lstat rather than the iterator's status, so a link to a folder is listed as one entry and
      // never entered.
      if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !folder(p)) return false;
    }
    if (ec) return unreadable(dir.lexically_relative(root).native());
    return true;
  };
  folder(root);
}

fs::path pathOf(const QString& folder) { return fs::path(QFile::encodeName(folder).toStdString()); }

} // namespace

QByteArray describe(const QStringList& layers, QString* error) {
  std::set<QByteArray> names;
  QString failed;
  for (const QString& layer : layers) {
    walk(
        pathOf(layer),
        [&](const std::string& rel) {
          names.insert(CodeSeal::escapeName(rel));
          return true;
        },
        [&](const std::string& rel) {
          failed = QStringLiteral("cannot read %1/%2").arg(layer, QFile::decodeName(rel.c_str()));
          return false;
        });
    if (!failed.isEmpty()) {
      if (error) *error = failed;
      return {};
    }
  }
  QByteArray out(header);
  for (const QByteArray& n : names) out += n + '\n';
  return out;
}

bool write(const QString& target, const QStringList& layers, QString* error) {
  const QByteArray record = describe(layers, error);
  // The header makes every successful record non-empty, so empty can only mean describe failed.
  if (record.isEmpty()) return false;
  return Bundle::writeRecord(target + u'/' + QLatin1String(Bundle::manifestFileName), record, error);
}

std::optional<QStringList> strangers(const QString& folder, int limit) {
  QFile file(folder + u'/' + QLatin1String(Bundle::manifestFileName));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray record = file.read(maxRecordBytes + 1);
  if (record.size() > maxRecordBytes || !record.startsWith(header) || !record.endsWith('\n')) return std::nullopt;
  std::set<QByteArray> listed;
  for (const QByteArray& line : record.mid(sizeof(header) - 1).split('\n'))
    if (!line.isEmpty()) listed.insert(line);

  QStringList found;
  auto note = [&](const std::string& rel) {
    found << QFile::decodeName(rel.c_str());
    return found.size() < limit;
  };
  walk(
      pathOf(folder), [&](const std::string& rel) { return listed.count(CodeSeal::escapeName(rel)) ? true : note(rel); },
      [&](const std::string& rel) { return note(rel.empty() ? std::string(".") : rel); });
  return found;
}

} // namespace orrery::InstallManifest
