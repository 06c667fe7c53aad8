/*
 * Rewrites the desktop entries an install carries under share/applications so that their Exec,
 * TryExec and absolute Icon paths point into the folder where the install is placed. `relocate`
 * works on text alone. A first pass collects the three keys of the [Desktop Entry] group and
 * learns, from Exec's program, the folder the entry was written for. A second pass rewrites those
 * keys. `relocateAll` writes rewritten copies from a source tree into a target tree.
 * `settleInPlace` rewrites entries in their own folder, and `relinkMoved` renews dangling links to
 * them in an applications folder.
 */
#include "DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include <cstdio>

namespace orrery::DesktopEntry {
namespace {

// The entry file's string escapes (\s \n \t \r \\), undone and redone.
QString unescape(const QString& raw) {
  QString out;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const QChar c = raw[i];
    // A backslash that ends the string is kept as it is.
    if (c != u'\\' || i + 1 == raw.size()) {
      out += c;
      continue;
    }
    const QChar n = raw[++i];
    if (n == u's') out += u' ';
    else if (n == u'n') out += u'\n';
    else if (n == u't') out += u'\t';
    else if (n == u'r') out += u'\r';
    else if (n == u'\\') out += u'\\';
    else {
      // An unknown escape such as "\x" is kept as both characters.
      out += c;
      out += n;
    }
  }
  return out;
}

QString escape(const QString& value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c == u'\\') out += QStringLiteral("\\\\");
    else if (c == u'\n') out += QStringLiteral("\\n");
    else if (c == u'\t') out += QStringLiteral("\\t");
    else if (c == u'\r') out += QStringLiteral("\\r");
    else if (c == u' ' && i == 0) out += QStringLiteral("\\s");
    else out += c;
  }
  return out;
}

// One argument of Exec as the launcher reads it: in double quotes, with
// the four characters that keep a meaning there escaped, and "%" doubled
// so no path is taken for a field code.
QString quoteArgument(const QString& arg) {
  QString out(u'"');
  for (const QChar c : arg) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') out += u'\\';
    out += c;
    // For example, /opt/a b/100%/app becomes "/opt/a b/100%%/app" within its double quotes.
    if (c == u'%') out += u'%';
  }
  return out + u'"';
}

// Splits an (unescaped) Exec value into its program and the rest.
std::pair<QString, QString> splitProgram(const QString& exec) {
  QString program;
  qsizetype i = 0;
  // In a quoted program a backslash takes the next character literally. An unquoted one runs to
  // the first space. The rest starts at the separator, so `"/opt/x/app" %U` splits into /opt/x/app
  // and " %U".
  if (exec.startsWith(u'"')) {
    for (i = 1; i < exec.size(); ++i) {
      if (exec[i] == u'\\' && i + 1 < exec.size()) program += exec[++i];
      else if (exec[i] == u'"') {
        ++i;
        break;
      } else program += exec[i];
    }
  } else {
    while (i < exec.size() && exec[i] != u' ') program += exec[i++];
  }
  return {program, exec.mid(i)};
}

// An icon name's file in the folder, when it carries one.
QString iconFile(const QString& source, const QString& name) {
  for (const QString& rel : {QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg"),
                             QStringLiteral("share/pixmaps/%1.svg"), QStringLiteral("share/pixmaps/%1.png")}) {
    const QString path = rel.arg(name);
    if (QFileInfo(source + u'/' + path).isFile()) return path;
  }
  return {};
}

} // namespace

QByteArray relocate(const QByteArray& text, const QString& folder, const QString& launcher, const QString& source) {
  QStringList lines = QString::fromUtf8(text).split(u'\n');
  // First the main group's program: where it ends in the launcher, the part
  // before is the folder the entry was written for.
  QString group;
  QString oldFolder;
  struct Key {
    qsizetype line;
    QString name;
    QString value;
  };
  std::vector<Key> keys;
  for (qsizetype n = 0; n < lines.size(); ++n) {
    const QString& line = lines[n];
    if (line.startsWith(u'[')) {
      group = line.trimmed();
      continue;
    }
    if (group != u"[Desktop Entry]") continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    const QString name = line.left(eq).trimmed();
    if (name != u"Exec" && name != u"Icon" && name != u"TryExec") continue;
    keys.push_back({n, name, unescape(line.mid(eq + 1).trimmed())});
    if (name == u"Exec") {
      const QString program = splitProgram(keys.back().value).first;
      // With launcher "bin/app", a program of "/opt/old/bin/app" gives "/opt/old". If several Exec
      // lines match, the last one sets the folder.
      if (program.endsWith(u'/' + launcher)) oldFolder = program.chopped(launcher.size() + 1);
    }
  }
  auto moved = [&](const QString& path) -> QString {
    // Paths outside the old folder give empty, which leaves their line unchanged.
    if (!oldFolder.isEmpty() && path.startsWith(oldFolder + u'/')) return folder + path.mid(oldFolder.size());
    return {};
  };
  for (const Key& k : keys) {
    QString value;
    if (k.name == u"Exec") {
      // Exec is always rewritten to the new launcher, even when no old folder was found; its
      // arguments are kept as they were.
      value = quoteArgument(folder + u'/' + launcher) + splitProgram(k.value).second;
    } else if (k.value.startsWith(u'/')) {
      value = moved(k.value);
    } else if (k.name == u"Icon" && !k.value.isEmpty()) {
      const QString file = iconFile(source, k.value);
      if (!file.isEmpty()) value = folder + u'/' + file;
    }
    // Splitting and joining on '\n' keeps the line count and any final newline. Lines not
    // rewritten keep their text.
    if (!value.isEmpty()) lines[k.line] = k.name + u'=' + escape(value);
  }
  return lines.join(u'\n').toUtf8();
}

bool relocateAll(const QString& source, const QString& target, const QString& placedAt, const QString& launcher,
                 QString* error) {
  const QString rel = QStringLiteral("share/applications");
  const QDir dir(source + u'/' + rel);
  // Hidden is included so that entries whose names start with a dot are also handled.
  for (const QFileInfo& entry : dir.entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden)) {
    if (entry.isSymLink()) continue; // written by the maker as a link: not ours to rewrite
    QFile in(entry.absoluteFilePath());
    if (!in.open(QIODevice::ReadOnly)) {
      if (error) *error = in.errorString();
      return false;
    }
    // The file is written into `target`, but its paths name `placedAt`, the folder the install
    // will finally sit in; icons are looked up in `source`.
    const QByteArray text = relocate(in.read(1 << 20), placedAt, launcher, source);
    const QString out = target + u'/' + rel + u'/' + entry.fileName();
    QDir().mkpath(QFileInfo(out).absolutePath());
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
      if (error) *error = file.errorString();
      return false;
    }
    // The copy takes the source entry's permissions.
    QFile::setPermissions(out, entry.permissions());
  }
  return true;
}

bool settleInPlace(const QString& folder, const QString& launcher, QString* error) {
  const QDir dir(folder + QStringLiteral("/share/applications"));
  for (const QFileInfo& entry : dir.entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden)) {
    if (entry.isSymLink()) continue;
    QFile in(entry.absoluteFilePath());
    if (!in.open(QIODevice::ReadOnly)) {
      if (error) *error = in.errorString();
      return false;
    }
    const QByteArray text = in.read(1 << 20);
    const QByteArray placed = relocate(text, folder, launcher, folder);
    // Entries that already point here are not written again.
    if (placed == text) continue;
    QSaveFile file(entry.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(placed) != placed.size() || !file.commit()) {
      if (error) *error = file.errorString();
      return false;
    }
    QFile::setPermissions(entry.absoluteFilePath(), entry.permissions());
  }
  return true;
}

void relinkMoved(const QString& applications, const QString& folder) {
  const QDir dir(folder + QStringLiteral("/share/applications"));
  for (const QFileInfo& entry : dir.entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden)) {
    const QString link = applications + u'/' + entry.fileName();
    const QFileInfo at(link);
    // exists() follows the link, so it is false only for a link that leads nowhere.
    if (!at.isSymLink() || at.exists()) continue;  // not a link, or one that still leads somewhere
    // Made aside and renamed over the old link, so there is always one.
    const QString fresh = link + QStringLiteral(".new");
    // A leftover ".new" from an earlier attempt would make the link call fail.
    QFile::remove(fresh);
    // rename replaces the old link in one step. If creating the link fails, the old link stays; if
    // the rename fails, the new link is removed.
    if (QFile::link(entry.absoluteFilePath(), fresh) && ::rename(QFile::encodeName(fresh), QFile::encodeName(link)) != 0)
      QFile::remove(fresh);
  }
}

} // namespace orrery::DesktopEntry
