// The in-app preview picks what it can draw, never lays out a huge text, and
// decodes images and PDFs in its helper process, so a hostile file costs the
// helper, not the application.

#include "Platform/PreviewDialog.h"
#include "Platform/PreviewFrames.h"
#include "Isolation/HelperLockdown.h"
#include "ReaderTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <zlib.h>
#include <unistd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include "support/Patience.h"

using namespace bx;
using bx::test::waitUntil;

namespace {

// Each test gets a fresh temporary directory. write fills it, open builds a dialog and spins the
// event loop until the dialog is ready, and pictures and expectSaveFallback inspect what the
// dialog ended up showing.
class PreviewDialogTest : public ::testing::Test {
protected:
  // Creates or replaces the named file in the test's directory and returns its full path, so a
  // case list can make a file and name it in one expression.
  QString write(const QString& name, const QByteArray& data) {
    QFile f(dir_.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return dir_.filePath(name);
  }
  // Opens a preview and waits until its content is in place.
  PreviewDialog* open(const QString& path, int* saved = nullptr, PreviewDecoder::Limits limits = {}) {
    // The save callback counts into *saved only when the caller passed a counter. A caller that
    // gives no limits passes an empty Limits.
    auto* dialog = new PreviewDialog(path, [saved] { if (saved) ++*saved; }, nullptr, limits);
    bool ready = false;
    QObject::connect(dialog, &PreviewDialog::ready, [&ready] { ready = true; });
    // waitUntil runs the event loop, so the dialog's asynchronous decoding can report back. On a
    // timeout the failure names the path, and the dialog is still returned so the caller's checks
    // report what it shows. Each caller deletes the dialog itself.
    EXPECT_TRUE(waitUntil([&] { return ready; }, bx::test::patienceMs())) << path.toStdString();
    return dialog;
  }
  // One pixmap per label named previewPicture: one for an image, one per drawn PDF page, and none
  // when nothing was drawn.
  static QList<QPixmap> pictures(PreviewDialog* dialog) {
    QList<QPixmap> out;
    for (auto* label : dialog->findChildren<QLabel*>("previewPicture")) out << label->pixmap();
    return out;
  }
  // The fallback state is kind Other, no pictures, and a button labelled "Save…" whose click runs
  // the save callback exactly once. Comparing with the count before the click lets one counter
  // serve every case in a loop.
  static void expectSaveFallback(PreviewDialog* dialog, int& saved) {
    EXPECT_EQ(dialog->kind(), PreviewDialog::Kind::Other);
    EXPECT_TRUE(pictures(dialog).isEmpty());
    auto* button = dialog->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Save…");
    const int before = saved;
    button->click();
    EXPECT_EQ(saved, before + 1);
  }

  // Removed with all its files when the fixture is destroyed.
  QTemporaryDir dir_;
};

// A PNG whose header declares `side` × `side` grey pixels and whose data
// really inflates to all of them: a few hundred kilobytes on disk.
QByteArray decompressionBomb(quint32 side) {
  // Builds a PNG chunk: the body's length as 4 big-endian bytes, the type, the body, then a CRC-32
  // over type and body only. An empty IEND comes out as 12 bytes.
  auto chunk = [](const char* type, const QByteArray& body) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    QByteArray typed = QByteArray(type) + body;
    out += typed;
    QByteArray crc(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))),
                          crc.data());
    return out + crc;
  };
  // The 13 IHDR bytes are width, height, depth, colour type, compression, filter and interlace.
  // The zeros left after the depth select deflate, standard filtering and no interlacing.
  QByteArray header(13, '\0');
  qToBigEndian<quint32>(side, header.data());
  qToBigEndian<quint32>(side, header.data() + 4);
  header[8] = 8;  // bit depth; colour type 0 (grey)
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  // A 1 MiB block of zeros is fed again and again. Zeros deflate to very little, so the file stays
  // small while the declared data is huge.
  const QByteArray zeros(1 << 20, '\0');
  QByteArray data;
  char out[1 << 16];
  // For side 20000 this is 20000 × 20001 = 400,020,000 bytes: 381 full blocks, then one of 512,544
  // bytes.
  qint64 left = qint64(side) * (side + 1);  // a filter byte per row
  while (left > 0) {
    const uInt n = uInt(std::min<qint64>(left, zeros.size()));
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
    z.avail_in = n;
    // Z_FINISH goes only with the last block, so the stream is closed once, after all of its
    // input.
    const int flush = left > 0 ? Z_NO_FLUSH : Z_FINISH;
    // When deflate fills all 64 KiB of out, more output may be waiting, so it is called again
    // until it leaves room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      data.append(out, int(sizeof out - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  // The PNG signature, then IHDR, a single IDAT holding the whole stream, and an empty IEND.
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", {});
}

// Every previewed attachment goes to the helper: the environment of the
// application never chooses which program that is.
TEST(PreviewHelper, TheEnvironmentDoesNotChooseTheHelper) {
  // The configured path is restored at the end, because later tests in the same program use it.
  const QString set = PreviewDecoder::helperPath();
  // With no override, helperPath falls back to its default. The check expects that default next to
  // the test executable even while the variable names another program.
  PreviewDecoder::setHelperPathForTesting(QString());
  qputenv("BRINDLEBOX_PREVIEW_HELPER", "/tmp/not-the-helper");
  EXPECT_EQ(PreviewDecoder::helperPath(),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("brindlebox-preview")));
  // EXPECT rather than ASSERT above, so this clean-up runs even when the check fails.
  qunsetenv("BRINDLEBOX_PREVIEW_HELPER");
  PreviewDecoder::setHelperPathForTesting(set);
}

// A known extension with fitting content gives its kind. A 2 MiB file of one letter, and a
// nameless file that starts with the ELF magic, both come out Other.
TEST_F(PreviewDialogTest, KindsByNameThenContent) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  image.save(dir_.filePath("red.png"));
  struct Case {
    QString path;
    PreviewDialog::Kind kind;
  };
  const std::vector<Case> cases = {
      {dir_.filePath("red.png"), PreviewDialog::Kind::Image},
      {write("notes.txt", "hello\n"), PreviewDialog::Kind::Text},
      {write("doc.pdf", "%PDF-1.4\n"), PreviewDialog::Kind::Pdf},
      {write("big.bin", QByteArray(2 * 1024 * 1024, 'z')), PreviewDialog::Kind::Other},
      {write("noname", QByteArray("\x7f" "ELF\x02\x01", 6)), PreviewDialog::Kind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(PreviewDialog::kindOf(c.path), c.kind) << c.path.toStdString();
}

// The helper loads its decoders before it locks itself down and can load
// none after: a picture of every format the dialog takes for an image, and
// PDFs with embedded and with system fonts, come back drawn.
TEST_F(PreviewDialogTest, ImagesAndPdfPagesComeBackFromTheHelper) {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(QColor(10, 200, 30));
  struct Picture {
    QString path;
    bool exactColours;
  };
  std::vector<Picture> files;
  // The list follows the image plug-ins this Qt build has: only formats that save and that kindOf
  // takes for an image are kept. Exact colours are checked only for the lossless formats named.
  for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
    const QString path = dir_.filePath("green." + QString::fromLatin1(format));
    if (image.save(path, format.constData()) && PreviewDialog::kindOf(path) == PreviewDialog::Kind::Image)
      files.push_back({path, format == "png" || format == "bmp" || format == "ppm" || format == "xpm"});
  }
  // Formats read here but not written.
  files.push_back({write("dot.gif", QByteArray::fromHex("47494638396101000100800000000000ffffff21f904010000000"
                                                        "02c00000000010001000002024401003b")),
                   false});
  // Its fill #0ac81e is the same (10, 200, 30) green, so it is checked exactly too.
  files.push_back({write("box.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'>"
                                    "<rect width='40' height='30' fill='#0ac81e'/></svg>"),
                   true});
  for (const auto& [path, exactColours] : files) {
    SCOPED_TRACE(path.toStdString());
    auto* shown = open(path);
    EXPECT_EQ(shown->kind(), PreviewDialog::Kind::Image);
    const auto images = pictures(shown);
    ASSERT_EQ(images.size(), 1);
    // The GIF is expected at 1 × 1, and every other file at the 40 × 30 it was made at.
    if (path.endsWith(".gif")) {
      EXPECT_EQ(images[0].size(), QSize(1, 1));
    } else {
      EXPECT_EQ(images[0].size(), QSize(40, 30));
    }
    // (20, 15) is the centre of the 40 × 30 picture.
    if (exactColours) EXPECT_EQ(images[0].toImage().pixelColor(20, 15), QColor(10, 200, 30));
    delete shown;
  }
  {
    // Wider than the dialog draws: scaled down, on the image workers.
    QImage wide(3 * PreviewFrames::maxSide / 2, 300, QImage::Format_ARGB32);
    wide.fill(QColor(10, 200, 30, 128));
    wide.save(dir_.filePath("wide.png"));
    auto* shown = open(dir_.filePath("wide.png"));
    const auto images = pictures(shown);
    ASSERT_EQ(images.size(), 1);
    // A width of 1.5 × maxSide comes back at exactly maxSide.
    EXPECT_EQ(images[0].width(), PreviewFrames::maxSide);
    delete shown;
  }

  {
    // The painter is destroyed before the writer at the closing brace, which ends the document
    // before the file is opened.
    QPdfWriter pdf(dir_.filePath("two.pdf"));
    QPainter p(&pdf);
    p.drawText(100, 100, "one");
    pdf.newPage();
    p.drawText(100, 100, "two");
  }
  // A font the file names but does not carry: the engine looks among the
  // system's.
  QByteArray text = "BT /F1 24 Tf 20 100 Td (Hello) Tj ET";
  // A hand-made PDF of five objects numbered 1 to 5 in order. The font object names a font the
  // file does not embed.
  QByteArray pdf = "%PDF-1.4\n";
  QList<qsizetype> at;
  for (const QByteArray& object :
       {QByteArray("<< /Type /Catalog /Pages 2 0 R >>"), QByteArray("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        QByteArray("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
                   "/Resources << /Font << /F1 5 0 R >> >> >>"),
        "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream",
        QByteArray("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSerif-Bold /Encoding /WinAnsiEncoding >>")}) {
    // Each object's byte offset is recorded before it is appended. at.size() right after is that
    // object's number.
    at << pdf.size();
    pdf += QByteArray::number(at.size()) + " 0 obj\n" + object + "\nendobj\n";
  }
  const qsizetype xref = pdf.size();
  // Six entries: the free entry 0, then one per object. Each entry is 20 bytes: a ten-digit
  // offset, a space, a five-digit generation, a space, the letter, a space and a newline.
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (const qsizetype offset : at) pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  // startxref gives the offset where "xref" begins, recorded before the table was written.
  pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  const std::vector<std::pair<QString, int>> documents = {{dir_.filePath("two.pdf"), 2},
                                                          {write("system-font.pdf", pdf), 1}};
  for (const auto& [path, count] : documents) {
    SCOPED_TRACE(path.toStdString());
    auto* pages = open(path);
    EXPECT_EQ(pages->kind(), PreviewDialog::Kind::Pdf);
    const auto drawn = pictures(pages);
    ASSERT_EQ(drawn.size(), count);
    // Something was written on the first page.
    const QImage first = drawn[0].toImage();
    // Stops at the first pixel with lightness under 128, so a page left white fails.
    bool inked = false;
    for (int y = 0; y < first.height() && !inked; ++y)
      for (int x = 0; x < first.width() && !inked; ++x) inked = first.pixelColor(x, y).lightness() < 128;
    EXPECT_TRUE(inked);
    delete pages;
  }
}

// A PNG signature followed by junk, the bomb, and a PDF whose catalogue points at a missing object
// with an empty xref. Each must end at the Save… fallback, never a crash or a hang.
TEST_F(PreviewDialogTest, HostileFilesFallBackToNameSizeAndSave) {
  int saved = 0;
  struct Case {
    const char* what;
    QString path;
  };
  const std::vector<Case> cases = {
      {"corrupt image", write("broken.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, '\xff'))},
      {"decompression bomb", write("bomb.png", decompressionBomb(20000))},
      {"corrupt PDF", write("broken.pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\nxref\ntrailer\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto* dialog = open(c.path, &saved);
    expectSaveFallback(dialog, saved);
    delete dialog;
  }
}

TEST_F(PreviewDialogTest, TheHelperRunsUnderItsLimits) {
  QImage image(400, 300, QImage::Format_RGB32);
  image.fill(Qt::blue);
  image.save(dir_.filePath("blue.png"));
  int saved = 0;
#if !defined(__SANITIZE_ADDRESS__)
  {
    SCOPED_TRACE("memory: the helper cannot even start in 16 MB");
    // Left out when built with AddressSanitizer.
    auto* dialog = open(dir_.filePath("blue.png"), &saved, {15, 16ll * 1024 * 1024});
    expectSaveFallback(dialog, saved);
    delete dialog;
  }
#endif

  const QString helper = PreviewDecoder::helperPath();
  auto script = [&](const QString& name, const QByteArray& body) {
    // Owner-only permissions with the execute bit, so the dialog can start the script as its
    // helper.
    const QString path = write(name, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  };
  struct Case {
    const char* what;
    QString helper;
  };
  const std::vector<Case> cases = {
      {"a helper that hangs is killed", script("hang.sh", "exec sleep 60")},
      {"garbage on stdout", script("junk.sh", "cat >/dev/null; printf 'BXPF\\377\\377\\377\\377'; exit 0")},
      {"a crashing helper", script("crash.sh", "cat >/dev/null; kill -SEGV $$")},
      {"no helper", dir_.filePath("missing")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PreviewDecoder::setHelperPathForTesting(c.helper);
    auto* dialog = open(dir_.filePath("blue.png"), &saved, {1, 2048ll * 1024 * 1024});
    expectSaveFallback(dialog, saved);
    delete dialog;
  }
  // Reached even after a failed expectation, because ASSERT inside expectSaveFallback returns only
  // from that function.
  PreviewDecoder::setHelperPathForTesting(helper);
}

// Stand-ins for the helper that say they are locked down (or not) and then
// answer as told; the bytes they send are made here. A picture comes back
// only from one that said its lockdown is complete and then gave the one
// answer to the request, numbered as the request was.
TEST_F(PreviewDialogTest, TheHelperIsBelievedOnlyInItsOneNumberedAnswer) {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::blue);
  image.save(dir_.filePath("blue.png"));
  // complete reports all three lockdown steps. withoutFilter differs from it only in the
  // system-call filter.
  helperlockdown::Applied complete;
  complete.noNewPrivileges = complete.noFileOpens = complete.filter = true;
  auto withoutFilter = complete;
  withoutFilter.filter = false;
  QImage red(1, 1, QImage::Format_ARGB32_Premultiplied);
  red.fill(Qt::red);
  const QByteArray frame = PreviewFrames::encode(red);
  // Bytes as printf(1) writes them, so that a stand-in writes an answer in
  // one go (and no file: a helper may write none).
  auto octal = [](const QByteArray& bytes) {
    QByteArray out;
    // Each byte becomes a backslash and three octal digits: 0x0a gives \012, and 0xff gives \377.
    for (const char c : bytes) out += "\\" + QByteArray::number(quint8(c), 8).rightJustified(3, '0');
    return out;
  };
  const QByteArray answer = PreviewFrames::answer(0, PreviewFrames::Status::pictures, frame);
  const QByteArray length = octal(answer.left(8));
  const QByteArray tail = octal(answer.mid(16));
  QByteArray huge(8, '\0');
  // 2^31 = 2,147,483,648, sent where the length belongs.
  qToLittleEndian<quint64>(quint64(1) << 31, huge.data());
  QByteArray other(8, '\0');
  // A number no request was given.
  qToLittleEndian<quint64>(424242, other.data());
  const QByteArray ready = "printf '" + octal(QByteArray::fromStdString(helperlockdown::readyMessage(complete))) + "'\n";
  // Reads the request's length and keeps its number, as printf would write it.
  const QByteArray hear =
      "n=$(dd bs=1 count=16 status=none | tail -c 8 | od -An -v -to1 | tr -d '\\n' | sed 's/ /\\\\/g')\n";
  // Length, the number just read and the tail, joined by shell quoting into one printf format
  // argument.
  const QByteArray reply = "'" + length + "'\"$n\"'" + tail + "'";
  auto script = [&](const QString& name, const QByteArray& body) {
    // Helpers start with an empty environment.
    const QString path = write(name, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "exec sleep 60\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  };
  // What a helper that should be sent nothing was sent, through a pipe.
  const QString received = dir_.filePath("received");
  ASSERT_EQ(::mkfifo(QFile::encodeName(received).constData(), 0600), 0);
  // Non-blocking, so the open returns at once without waiting for a writer.
  const int fifo = ::open(QFile::encodeName(received).constData(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  const QByteArray keep = "exec cat > '" + received.toUtf8() + "'\n";
  struct Case {
    const char* what;
    QString helper;
    bool shown;
    bool sentNothing = false;
  };
  const std::vector<Case> cases = {
      {"locked down, its one answer", script("honest.sh", ready + hear + "printf " + reply + "\n"), true},
      {"not a word of its lockdown", script("silent.sh", keep), false, true},
      {"no system-call filter",
       script("unfiltered.sh",
              "printf '" + octal(QByteArray::fromStdString(helperlockdown::readyMessage(withoutFilter))) + "'\n" + keep),
       false, true},
      {"another request's number",
       script("other.sh", ready + hear + "printf '" + length + octal(other) + tail + "'\n"), false},
      // Both in one write, so that the second is there with the first.
      {"answers twice", script("twice.sh", ready + hear + "printf " + reply + reply + "\n"), false},
      {"announces 2 GB", script("huge.sh", ready + hear + "printf '" + octal(huge) + "'\n"), false},
      {"answers before it is asked",
       script("early.sh", ready + "printf '" + length + octal(QByteArray(8, '\0')) + tail + "'\n"), false},
  };
  const QString helper = PreviewDecoder::helperPath();
  int saved = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PreviewDecoder::setHelperPathForTesting(c.helper);
    auto* dialog = open(dir_.filePath("blue.png"), &saved, {5, 2048ll * 1024 * 1024});
    if (c.shown) {
      const auto shown = pictures(dialog);
      ASSERT_EQ(shown.size(), 1);
      EXPECT_EQ(shown[0].toImage().pixelColor(0, 0), QColor(Qt::red));
    } else {
      expectSaveFallback(dialog, saved);
    }
    delete dialog;
    char byte;
    // Zero (no writer left) or -1 (nothing to read) both mean no byte of the request arrived.
    if (c.sentNothing) EXPECT_LE(::read(fifo, &byte, 1), 0);
  }
  ::close(fifo);
  PreviewDecoder::setHelperPathForTesting(helper);
}

TEST_F(PreviewDialogTest, Screenshots) {
  const QString shots = qEnvironmentVariable("BX_READER_SHOTS");
  // Runs only when BX_READER_SHOTS names a folder, which is created if missing.
  if (shots.isEmpty()) GTEST_SKIP() << "BX_READER_SHOTS not set";
  QDir().mkpath(shots);
  QImage image(300, 200, QImage::Format_RGB32);
  image.fill(QColor(240, 200, 80));
  {
    QPainter p(&image);
    p.setPen(Qt::black);
    p.drawText(image.rect(), Qt::AlignCenter, "photo.png");
  }
  image.save(dir_.filePath("photo.png"));
  {
    QPdfWriter pdf(dir_.filePath("letter.pdf"));
    QPainter p(&pdf);
    QFont f = p.font();
    f.setPointSize(24);
    p.setFont(f);
    p.drawText(QRect(0, 0, pdf.width(), 2000), Qt::AlignCenter, "Page one");
  }
  const std::vector<std::pair<QString, QString>> cases = {
      {dir_.filePath("photo.png"), "preview-image.png"},
      {dir_.filePath("letter.pdf"), "preview-pdf.png"},
      {write("broken.png", "not a png"), "preview-failed.png"},
  };
  for (const auto& [path, name] : cases) {
    auto* dialog = open(path);
    // Shown and given one event pass, so the grab has a laid-out dialog.
    dialog->show();
    QApplication::processEvents();
    EXPECT_TRUE(dialog->grab().save(QDir(shots).filePath(name)));
    delete dialog;
  }
}

TEST(PreviewFramesTest, MalformedFramesAreRejected) {
  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(QColor(200, 100, 50));
  const QByteArray good = PreviewFrames::encode(image);
  // Two frames placed back to back decode as two pictures.
  ASSERT_TRUE(PreviewFrames::decode(good + good).has_value());
  EXPECT_EQ(PreviewFrames::decode(good + good)->size(), 2);
  EXPECT_EQ(PreviewFrames::decode(good)->front().pixelColor(2, 1), QColor(200, 100, 50));

  // Going by the case names, bytes 4–7 hold a side (set past the cap) and bytes 8–11 the height
  // (set to zero).
  QByteArray huge = good;
  qToBigEndian<quint32>(100000, huge.data() + 4);
  QByteArray zero = good;
  qToBigEndian<quint32>(0, zero.data() + 8);
  const std::vector<std::pair<const char*, QByteArray>> bad = {
      {"empty", {}},
      {"truncated pixels", good.left(good.size() - 1)},
      {"a trailing partial frame", good + good.left(5)},
      {"wrong magic", QByteArray("XXXX") + good.mid(4)},
      {"side over the cap", huge},
      {"zero height", zero},
  };
  // Every bad input must give an empty optional, never a partial list.
  for (const auto& [what, bytes] : bad) EXPECT_FALSE(PreviewFrames::decode(bytes).has_value()) << what;
}

} // namespace
