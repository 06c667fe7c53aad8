/*
 * Builds, writes and checks an install folder's code seal. `describe` walks the folder and turns
 * each entry into one sorted manifest line. `write` puts the header and a "key" line before those
 * lines, signs the whole with Ed25519, appends a "signature" line and stores it through
 * `Bundle::writeRecord`. `verify` splits the stored seal back into its signed part and signature,
 * and checks the signature against the key the seal names. It then describes the folder again and
 * compares the result byte for byte with the listed entries.
 */
#include "CodeSeal.h"

#include "Bundle.h"
#include "UpdateLogic.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace orrery::CodeSeal {
namespace {

// Its length without the terminator, sizeof(header) - 1, is also the offset where `verify` expects
// the key line to begin.
constexpr char header[] = "orrery-seal 1\n";
// 64 MiB.
constexpr qint64 maxSealBytes = 64LL << 20;

bool sha256File(const std::string& path, QByteArray& hexOut, qint64& sizeOut) {
  // With O_NOFOLLOW, opening a symbolic link fails; `describe` calls this only for entries that
  // lstat reports as regular files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> buf(1 << 20);
  qint64 total = 0;
  bool ok = true;
  // An interrupted read is retried. Any other read error ends the loop with ok false, although a
  // digest and size are still written out.
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), size_t(n));
    total += n;
  }
  ::close(fd);
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  // The 32-byte digest becomes 64 lowercase hex characters.
  hexOut = QByteArray(reinterpret_cast<const char*>(md), 32).toHex();
  sizeOut = total;
  return ok;
}

struct Signing {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

Signing privateKey(const QByteArray& raw) {
  Signing s;
  // Only a 32-byte raw key is tried; any other length leaves the key null, so `sign` and
  // `publicKeyFor` return empty.
  if (raw.size() == 32)
    s.key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(raw.constData()), 32));
  return s;
}

} // namespace

QByteArray escapeName(const std::string& bytes) {
  QByteArray out;
  for (unsigned char c : bytes) {
    // Each byte is escaped on its own. For example, "my app%" becomes "my%20app%25", and every
    // byte of a non-ASCII UTF-8 name is escaped.
    if (c <= 0x20 || c >= 0x7f || c == '%') {
      static const char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

QByteArray describe(const QString& folder, QString* error) {
  const fs::path root(folder.toStdString());
  std::vector<std::pair<std::string, QByteArray>> lines;
  std::error_code ec;
  // With no options, symbolic links to folders are not entered; they are listed as links.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    if (error) *error = QStringLiteral("cannot read %1").arg(folder);
    return {};
  }
  // An iteration error stops the walk and is reported after the loop.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    const std::string rel = p.lexically_relative(root).native();
    // The comparison is with the whole relative path, so only the two records at the folder's top
    // are left out; a file of the same name in a subfolder is listed.
    if (rel == Bundle::sealFileName || rel == Bundle::manifestFileName) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      ec = std::error_code(errno, std::generic_category());
      break;
    }
    // Permission bits, including setuid, setgid and sticky, as four octal digits: 0755 gives
    // "0755" and 0644 gives "0644".
    const QByteArray mode = QByteArray::number(st.st_mode & 07777, 8).rightJustified(4, '0');
    QByteArray line;
    if (S_ISDIR(st.st_mode)) {
      line = "d " + mode + " 0 - " + escapeName(rel);
    } else if (S_ISREG(st.st_mode)) {
      QByteArray hex;
      qint64 size = 0;
      if (!sha256File(p.native(), hex, size)) {
        if (error) *error = QStringLiteral("cannot read %1").arg(QString::fromStdString(rel));
        return {};
      }
      // For example: "f 0755 1234 <64 hex> bin/app".
      line = "f " + mode + " " + QByteArray::number(size) + " " + hex + " " + escapeName(rel);
    } else if (S_ISLNK(st.st_mode)) {
      // A link's lstat size is its target's length. The buffer is one byte longer, so n reaching
      // the buffer size shows the target grew since lstat.
      std::string target(size_t(st.st_size) + 1, '\0');
      const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
      if (n < 0 || size_t(n) >= target.size()) {
        if (error) *error = QStringLiteral("cannot read link %1").arg(QString::fromStdString(rel));
        return {};
      }
      target.resize(size_t(n));
      line = "l " + mode + " 0 - " + escapeName(rel) + " " + escapeName(target);
    } else {
      if (error) *error = QStringLiteral("%1 is not a file, folder or link").arg(QString::fromStdString(rel));
      return {};
    }
    lines.emplace_back(rel, line + "\n");
  }
  if (ec) {
    if (error) *error = QStringLiteral("cannot read %1: %2").arg(folder, QString::fromStdString(ec.message()));
    return {};
  }
  // Sorting by the raw relative path makes the output independent of the order the directory walk
  // yields entries in.
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QByteArray out;
  for (const auto& l : lines) out += l.second;
  return out;
}

bool write(const QString& folder, const QByteArray& key, QString* error) {
  const QByteArray pub = publicKeyFor(key);
  if (pub.isEmpty()) {
    if (error) *error = QStringLiteral("the private key is not a 32-byte Ed25519 key");
    return false;
  }
  QString why;
  const QByteArray body = describe(folder, &why);
  // Failure is read from `why` rather than from an empty body, because an empty folder describes
  // to an empty body.
  if (!why.isEmpty()) {
    if (error) *error = why;
    return false;
  }
  // The signature covers the header and the key line as well as the entries.
  const QByteArray signedPart = QByteArray(header) + "key " + pub.toBase64() + "\n" + body;
  const QByteArray sig = sign(signedPart, key);
  return Bundle::writeRecord(folder + u'/' + QLatin1String(Bundle::sealFileName),
                             signedPart + "signature " + sig.toBase64() + "\n", error);
}

bool verify(const QString& folder, QString* why) {
  auto fail = [&](const QString& text) {
    if (why) *why = text;
    return false;
  };
  QFile file(folder + u'/' + QLatin1String(Bundle::sealFileName));
  if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("no seal"));
  // Reading one byte past the limit is how an oversized seal is told apart from one exactly at the
  // limit.
  const QByteArray seal = file.read(maxSealBytes + 1);
  if (seal.size() > maxSealBytes) return fail(QStringLiteral("seal too large"));
  if (!seal.startsWith(header)) return fail(QStringLiteral("not a seal"));
  // The last occurrence is taken, so the signature is the final line.
  const qsizetype sigAt = seal.lastIndexOf("\nsignature ");
  if (sigAt < 0 || !seal.endsWith('\n')) return fail(QStringLiteral("unsigned seal"));
  // The signed part keeps the newline that ends the last entry line, matching what `write` signed.
  const QByteArray signedPart = seal.left(sigAt + 1);
  // Skips the 11 characters of "\nsignature " and drops the final newline, hence the count size -
  // sigAt - 12.
  const QByteArray signature = seal.mid(sigAt + 11, seal.size() - sigAt - 12);
  // The key line starts right after the header and ends at the next newline.
  const qsizetype keyEnd = signedPart.indexOf('\n', qsizetype(sizeof(header) - 1));
  const QByteArray keyLine = signedPart.mid(sizeof(header) - 1, keyEnd - qsizetype(sizeof(header) - 1));
  if (keyEnd < 0 || !keyLine.startsWith("key ")) return fail(QStringLiteral("seal names no key"));
  if (!UpdateLogic::verify(signedPart, QString::fromLatin1(signature), QString::fromLatin1(keyLine.mid(4))))
    return fail(QStringLiteral("signature does not verify"));
  QString error;
  const QByteArray actual = describe(folder, &error);
  if (!error.isEmpty()) return fail(error);
  // Any added, missing or changed entry, or a changed mode, size, hash or link target, makes the
  // fresh listing differ from the signed one.
  if (actual != signedPart.mid(keyEnd + 1)) return fail(QStringLiteral("contents differ from the seal"));
  return true;
}

QByteArray sign(const QByteArray& data, const QByteArray& raw) {
  const Signing s = privateKey(raw);
  if (!s.key) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 is set up with no digest and signs the message in the single `EVP_DigestSign` call
  // below.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, s.key.get()) != 1) return {};
  QByteArray sig(64, '\0');
  size_t len = 64;
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) != 1)
    return {};
  return sig;
}

QByteArray publicKeyFor(const QByteArray& raw) {
  const Signing s = privateKey(raw);
  if (!s.key) return {};
  QByteArray pub(32, '\0');
  size_t len = 32;
  if (EVP_PKEY_get_raw_public_key(s.key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) != 1 || len != 32)
    return {};
  return pub;
}

// A failure returns empty, which `privateKey` treats as no key.
QByteArray newPrivateKey() {
  QByteArray key(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32) != 1) return {};
  return key;
}

} // namespace orrery::CodeSeal
