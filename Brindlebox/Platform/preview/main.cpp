// brindlebox-preview: decodes one attachment for the preview dialog, in a
// process of its own, so that a hostile image or PDF can crash or stall only
// this process, and a parser exploit finds nothing here but its pipe. It
// loads every decoder it may need, locks itself down, says so on its pipe,
// then reads one request (PreviewFrames.h) and writes the pictures back as
// raw frames, never as an encoded format the application would have to
// decode again.

#include "Isolation/HelperLockdown.h"
#include "Isolation/HelperSpawn.h"
#include "Platform/PreviewFrames.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPdfDocument>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <string>
#include <unistd.h>

using namespace bx;

#ifdef BX_HELPER_ATTACKS
// The tests' copy of the helper: tries, once locked down, what a parser
// exploit would try, and reports what worked.
int helperAttacks();
#include <latch>
#include <thread>
#endif

namespace {

// Scales a picture down to the largest side the dialog shows.
QImage fitted(const QImage& image) {
  const int side = PreviewFrames::maxSide;
  if (image.width() <= side && image.height() <= side) return image;
  return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The picture's frame, or nothing when it cannot be decoded.
std::optional<QByteArray> decodeImage(QByteArray& data) {
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize declared = reader.size();
  if (declared.isValid() && qint64(declared.width()) * declared.height() > PreviewFrames::maxSourcePixels)
    return std::nullopt;
  const QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return PreviewFrames::encode(fitted(image));
}

// The pages' frames, as many as the budget holds, or nothing when not even
// the first page can be drawn.
std::optional<QByteArray> decodePdf(QByteArray& data, int width) {
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QPdfDocument document;
  // From a buffer the document loads at once, with no event loop.
  document.load(&buffer);
  if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) return std::nullopt;
  QByteArray out;
  const int pages = std::min(document.pageCount(), PreviewFrames::maxPages);
  for (int i = 0; i < pages; ++i) {
    const QSizeF points = document.pagePointSize(i);
    if (points.width() <= 0 || points.height() <= 0) break;
    const double scale = width / points.width();
    const QSize size(width, std::clamp(int(points.height() * scale), 1, PreviewFrames::maxSide));
    const QImage drawn = document.render(i, size);
    if (drawn.isNull()) break;
    // Pages come with a see-through ground; paper is white.
    QImage page(drawn.size(), QImage::Format_RGB32);
    page.fill(Qt::white);
    {
      QPainter painter(&page);
      painter.drawImage(0, 0, drawn);
    }
    const QByteArray frame = PreviewFrames::encode(page);
    if (out.size() + frame.size() > PreviewFrames::maxOutputBytes) break;
    out += frame;
  }
  if (out.isEmpty()) return std::nullopt;
  return out;
}

// A one-page PDF written here, so that no file is needed: text in a font
// every reader has built in and in one it must look for among the system's.
QByteArray samplePdf() {
  const QByteArray text = "BT /F1 12 Tf 10 50 Td (Warm) Tj /F2 12 Tf (up) Tj ET";
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>",
      "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding >>",
  };
  QByteArray out = "%PDF-1.4\n";
  QList<qsizetype> offsets;
  for (qsizetype i = 0; i < objects.size(); ++i) {
    offsets << out.size();
    out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const qsizetype xref = out.size();
  out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const qsizetype at : offsets) out += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
  out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         QByteArray::number(xref) + "\n%%EOF\n";
  return out;
}

// Everything the decoders load on first use (the image format plugins, the
// PDF engine and the fonts it finds on the system, the worker threads that
// convert and scale large pictures) is loaded now, while files may still be
// opened and threads started; once locked down, no thread can be started.
void warmUp() {
  QImageReader::setAllocationLimit(PreviewFrames::allocationLimitMB);
  // The workers, all of them, started now and kept: each task waits until
  // every one has a task, so that each runs on a thread of its own.
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setExpiryTimeout(-1);
  pool->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
  // (Not waited for to the end: the pool would end its threads with them.)
  static QSemaphore started, go;
  for (int i = 0; i < pool->maxThreadCount(); ++i)
    pool->start([] {
      started.release();
      go.acquire();
    });
  started.acquire(pool->maxThreadCount());
  go.release(pool->maxThreadCount());
  // The PDF engine is set up with the first document and taken down with
  // the last, the system's fonts forgotten with it: one document stays.
  static QPdfDocument* const engine = new QPdfDocument;
  (void)engine;
  // Small: what is loaded does not depend on the size, and the workers are
  // started above.
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QList<QByteArray> samples;
  for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (QImageWriter(&buffer, format).write(picture)) samples << bytes;
  }
  // Formats that are read but not written here.
  samples << QByteArray("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02"
                        "D\x01\0;",
                        43)
          << "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect width='8' height='8'/></svg>";
  // Each decoded as a request's file is: the reader asks every plugin in
  // turn whether the bytes are its format, which loads them all.
  for (QByteArray& sample : samples) (void)decodeImage(sample);
  for (const QByteArray& format : QImageReader::supportedImageFormats()) {
    QByteArray none;
    QBuffer buffer(&none);
    buffer.open(QIODevice::ReadOnly);
    (void)QImageReader(&buffer, format).canRead();
  }
  QByteArray pdf = samplePdf();
  (void)decodePdf(pdf, 16);
}

QByteArray answer(PreviewFrames::Request& request) {
  const auto frames = request.kind == PreviewFrames::Kind::image ? decodeImage(request.file)
                                                                 : decodePdf(request.file, request.width);
  if (!frames) return PreviewFrames::answer(request.number, PreviewFrames::Status::undecodable);
  return PreviewFrames::answer(request.number, PreviewFrames::Status::pictures, *frames);
}

}  // namespace

int main() {
  // Before any thread starts: the kernel gives a new user namespace only to
  // a process of one thread.
  helperlockdown::takeOwnNetwork();
  warmUp();
#ifdef BX_HELPER_ATTACKS
  // A thread that was running before the lockdown, as the image workers
  // are: the exploit runs on it.
  std::latch running(1), go(1);
  int attacked = 1;
  std::thread worker([&] {
    running.count_down();
    go.wait();
    attacked = helperAttacks();
  });
  running.wait();
#endif
  // The application sends nothing to a helper that could not lock itself
  // down, and this one reads nothing either.
  helperlockdown::Needs needs;
  needs.threads = true;
  needs.ownCPULimit = false;
  const auto lockdown = helperlockdown::apply(needs);
  const std::string ready = helperlockdown::readyMessage(lockdown);
  if (!helperspawn::writeToApp(ready) || !lockdown.complete()) ::_exit(3);
#ifdef BX_HELPER_ATTACKS
  go.count_down();
  worker.join();
  return attacked;
#endif
  char header[PreviewFrames::lengthBytes];
  if (!helperspawn::readFromApp(header, sizeof header)) return 0;  // the application closed the pipe
  const quint64 n = PreviewFrames::frameLength(header);
  if (n < quint64(PreviewFrames::requestHeadBytes) ||
      n > quint64(PreviewFrames::requestHeadBytes + PreviewFrames::maxInputBytes))
    return 2;
  QByteArray body(qsizetype(n), Qt::Uninitialized);
  if (!helperspawn::readFromApp(body.data(), size_t(body.size()))) return 0;
  auto request = PreviewFrames::parseRequest(body);
  if (!request) return 2;
  body = {};
  const QByteArray reply = answer(*request);
  return helperspawn::writeToApp(std::string_view(reply.constData(), size_t(reply.size()))) ? 0 : 4;
}
