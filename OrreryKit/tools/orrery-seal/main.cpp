// orrery-seal: the maker's side of the updater's checks.
//
//   orrery-seal keygen KEYFILE          new private key (base64, mode 0600); prints the public key
//   orrery-seal public KEYFILE          prints the public key for the app-info
//   orrery-seal seal KEYFILE FOLDER     writes FOLDER's code seal
//   orrery-seal verify FOLDER           exit 0 when FOLDER is intact under its seal
//   orrery-seal zip FOLDER OUT.zip      zips FOLDER (as its top entry) keeping modes and links
//   orrery-seal sign KEYFILE FILE       prints the Ed25519 signature of FILE for the feed
//   orrery-seal claim FOLDER NAME       exit 0 when an install may lay NAME down in FOLDER
//   orrery-seal settle FOLDER [AT]      writes FOLDER's desktop entries for where it stands and its install record

#include "Updater/Bundle.h"
#include "Updater/CodeSeal.h"
#include "Updater/DesktopEntry.h"
#include "Updater/InstallManifest.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const usageLine = "usage: orrery-seal keygen KEY | public KEY | seal KEY FOLDER | verify FOLDER |"
                              " zip FOLDER OUT.zip | sign KEY FILE | claim FOLDER NAME | settle FOLDER [AT]\n";

// Exit status 2 marks a wrong invocation, apart from the 1 that fail() gives when a well-formed
// command could not be done.
int usage() {
  std::fputs(usageLine, stderr);
  return 2;
}

// Asked-for help goes to stdout and exits 0, while usage() writes the same first line to stderr.
int help() {
  std::fputs(usageLine, stdout);
  std::fputs("\n"
             "  keygen KEY          new private key (base64, mode 0600); prints the public key\n"
             "  public KEY          prints the public key for the app-info (OrreryUpdatePublicKey)\n"
             "  seal KEY FOLDER     writes FOLDER's code seal; seal after the app-info is final\n"
             "  verify FOLDER       exit 0 when FOLDER is intact under its seal\n"
             "  zip FOLDER OUT.zip  zips FOLDER (as its top entry, named NAME.app) keeping modes and links\n"
             "  sign KEY FILE       prints the Ed25519 signature of FILE for the feed's \"edSignature\"\n"
             "  claim FOLDER NAME   exit 0 when FOLDER is missing, empty or an earlier install\n"
             "                      with nothing else in it; run before an install lays NAME down\n"
             "  settle FOLDER [AT]  after an install: writes FOLDER's desktop entries with the\n"
             "                      full paths of its program and icon (in AT when the folder\n"
             "                      will stand there), and its install record\n"
             "\n"
             "The feed's \"minimumSystemVersion\" is compared with the version of the GNU C library\n"
             "on the user's system (as `ldd --version` prints it, for example 2.36 on Debian 12),\n"
             "not with a distribution or kernel version. Leave it out when any system will do.\n",
             stdout);
  return 0;
}

// Every command's error path returns through here, so status 1 always comes with one
// "orrery-seal:" line on stderr.
int fail(const QString& text) {
  std::fprintf(stderr, "orrery-seal: %s\n", qPrintable(text));
  return 1;
}

// The file's text is trimmed of its newline and base64-decoded; anything that does not decode to
// exactly 32 bytes, or an unreadable file, gives an empty array, which callers test with
// isEmpty(). A 44-character base64 line with padding decodes to 32 bytes.
QByteArray readKey(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray key = QByteArray::fromBase64(f.readAll().trimmed());
  return key.size() == 32 ? key : QByteArray();
}

int zipFolder(const QString& folder, const QString& out) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(QFile::encodeName(QFileInfo(folder).absoluteFilePath()).toStdString());
  // The root goes in first, so the folder itself is the archive's top entry and its contents
  // follow it.
  std::vector<fs::path> entries{root};
  // With default options the iterator lists links to folders as entries and does not descend into
  // them.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    entries.push_back(it->path());
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  archive_write_set_format_zip(a.get());
  if (archive_write_open_filename(a.get(), QFile::encodeName(out).constData()) != ARCHIVE_OK)
    return fail(QString::fromUtf8(archive_error_string(a.get())));
  // Names are taken relative to the folder's parent, so /build/Foo.app/bin/foo is stored as
  // Foo.app/bin/foo.
  const fs::path base = root.parent_path();
  for (const fs::path& p : entries) {
    struct stat st {};
    // lstat describes a link itself rather than what it points at, so links are kept as links.
    if (::lstat(p.c_str(), &st) != 0) return fail(QStringLiteral("cannot read %1").arg(p.c_str()));
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), &archive_entry_free);
    // Copying the stat carries mode, owner and times into the entry header.
    archive_entry_copy_stat(e.get(), &st);
    archive_entry_set_pathname(e.get(), p.lexically_relative(base).c_str());
    std::string target;
    if (S_ISLNK(st.st_mode)) {
      target = fs::read_symlink(p).native();
      archive_entry_set_symlink(e.get(), target.c_str());
      // Links and other non-regular entries declare no body, so nothing is written after their
      // header.
      archive_entry_set_size(e.get(), 0);
    } else if (!S_ISREG(st.st_mode)) {
      archive_entry_set_size(e.get(), 0);
    }
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return fail(QString::fromUtf8(archive_error_string(a.get())));
    // Only regular files carry data, streamed in 1 MiB chunks so a large file is never held whole.
    if (S_ISREG(st.st_mode)) {
      QFile f(QString::fromStdString(p.native()));
      if (!f.open(QIODevice::ReadOnly)) return fail(f.errorString());
      while (!f.atEnd()) {
        const QByteArray chunk = f.read(1 << 20);
        if (archive_write_data(a.get(), chunk.constData(), size_t(chunk.size())) < 0)
          return fail(QString::fromUtf8(archive_error_string(a.get())));
      }
    }
  }
  // Closing writes the end of the archive; a failure here leaves OUT.zip unusable and is reported.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail(QString::fromUtf8(archive_error_string(a.get())));
  return 0;
}

// An install replaces or adds to the folder it is given; it may only be a
// folder that nothing else lives in.
int claim(const QString& folder, const QString& name) {
  const QFileInfo info(folder);
  // A folder that does not exist yet may always be claimed: the install will create it.
  if (!info.exists()) return 0;
  auto refuse = [&](const QString& why) {
    std::fprintf(stderr, "%s wasn\u2019t installed: %s\n", name.toUtf8().constData(), why.toUtf8().constData());
    return 1;
  };
  // isDir() follows links, so isSymLink() is what refuses a link even when it points at a folder.
  if (!info.isDir() || info.isSymLink()) return refuse(QStringLiteral("%1 isn\u2019t a folder.").arg(folder));
  // Hidden and system entries count, so a folder holding only dot-files is not empty.
  if (QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) return 0;
  const auto strangers = orrery::InstallManifest::strangers(folder, 3);
  // No result is the refusal for a folder that is not an earlier install; a non-empty list names
  // the entries that are not part of it, joined within quotation marks.
  if (!strangers)
    return refuse(QStringLiteral("%1 already holds files that aren\u2019t an earlier install of %2. Choose an "
                                 "empty folder or one of its own.")
                      .arg(folder, name));
  if (!strangers->isEmpty())
    return refuse(QStringLiteral("%1 also holds \u201C%2\u201D, which isn\u2019t part of %3. Choose an empty "
                                 "folder or one of its own.")
                      .arg(folder, strangers->join(QStringLiteral("\u201D, \u201C")), name));
  return 0;
}

// `folder` is both the source and the destination of the desktop entries; only `placedAt` says
// where their paths should point.
int settle(const QString& folder, const QString& placedAt) {
  const auto bundle = orrery::Bundle::open(folder);
  if (!bundle) return fail(QStringLiteral("%1 holds no app-info").arg(folder));
  QString error;
  // The launcher falls back to an empty path when the app-info names none.
  if (!orrery::DesktopEntry::relocateAll(folder, folder, placedAt, bundle->launcher({}), &error)) return fail(error);
  if (!orrery::InstallManifest::write(folder, {folder}, &error)) return fail(error);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The program's own name is dropped, so args[0] is the command.
  const QStringList args = app.arguments().mid(1);
  if (args.isEmpty()) return usage();
  const QString cmd = args[0];
  if (cmd == u"--help" || cmd == u"-h" || cmd == u"help") return help();
  using namespace orrery;
  // Each command needs its exact argument count; a wrong count falls through to usage() and exit
  // status 2.
  if (cmd == u"keygen" && args.size() == 2) {
    const QByteArray key = CodeSeal::newPrivateKey();
    QFile f(args[1]);
    // NewOnly refuses to overwrite an existing key file, and the mode is narrowed to 0600 before
    // the key is written.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return fail(f.errorString());
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(key.toBase64() + "\n");
    // Only the public key is printed; the private key stays in the file.
    std::printf("%s\n", CodeSeal::publicKeyFor(key).toBase64().constData());
    return 0;
  }
  if (cmd == u"public" && args.size() == 2) {
    const QByteArray key = readKey(args[1]);
    if (key.isEmpty()) return fail(QStringLiteral("%1 holds no private key").arg(args[1]));
    std::printf("%s\n", CodeSeal::publicKeyFor(key).toBase64().constData());
    return 0;
  }
  if (cmd == u"seal" && args.size() == 3) {
    const QByteArray key = readKey(args[1]);
    if (key.isEmpty()) return fail(QStringLiteral("%1 holds no private key").arg(args[1]));
    QString error;
    if (!CodeSeal::write(args[2], key, &error)) return fail(error);
    return 0;
  }
  if (cmd == u"verify" && args.size() == 2) {
    QString why;
    if (!CodeSeal::verify(args[1], &why)) return fail(why);
    return 0;
  }
  if (cmd == u"zip" && args.size() == 3) return zipFolder(args[1], args[2]);
  // The whole file is read into memory before it is signed.
  if (cmd == u"sign" && args.size() == 3) {
    const QByteArray key = readKey(args[1]);
    if (key.isEmpty()) return fail(QStringLiteral("%1 holds no private key").arg(args[1]));
    QFile f(args[2]);
    if (!f.open(QIODevice::ReadOnly)) return fail(f.errorString());
    std::printf("%s\n", CodeSeal::sign(f.readAll(), key).toBase64().constData());
    return 0;
  }
  if (cmd == u"claim" && args.size() == 3) return claim(args[1], args[2]);
  // A staged install (DESTDIR) names where the folder will stand.
  if (cmd == u"settle" && (args.size() == 2 || args.size() == 3))
    return settle(args[1], QFileInfo(args.size() == 3 ? args[2] : args[1]).absoluteFilePath());
  // Unknown commands end here with status 2.
  return usage();
}
