#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QTimer>

#include <sys/types.h>

class QSocketNotifier;

namespace bx {

// What the preview helper may spend on one file.
struct PreviewLimits {
  int seconds = 15;                            // wall clock, and CPU time
  qint64 memoryBytes = 2048ll * 1024 * 1024;  // address space of the helper
};

// Decodes an image or a PDF for the preview dialog in the helper process
// brindlebox-preview, never in the application: a hostile file can crash,
// stall or exhaust only the helper, which runs under a time and a memory
// limit and is killed when it overruns. A fresh helper for every file, sent
// nothing until it says it has locked itself down, and believed only in its
// one numbered answer of a length the request can produce; anything else
// is a failure. Asynchronous; `finished` comes once.
class PreviewDecoder : public QObject {
  Q_OBJECT
public:
  enum class Kind { Image, Pdf };
  using Limits = PreviewLimits;

  explicit PreviewDecoder(QObject* parent = nullptr);
  ~PreviewDecoder() override;

  // `width` is the width in pixels to render PDF pages at.
  void start(Kind kind, const QString& path, int width, Limits limits = {});
  bool isRunning() const { return running_; }
  // The pictures once `finished(true)`: one image, or the PDF's pages.
  const QList<QImage>& pictures() const { return pictures_; }

  // Beside the application's executable. Every previewed attachment goes
  // to it, so nothing from outside (no environment variable) may choose it;
  // only a test or benchmark, whose binary lies elsewhere, names its own.
  static QString helperPath();
  static void setHelperPathForTesting(const QString& path);

signals:
  void finished(bool ok);

private:
  void finish(bool ok);
  void receive();
  void send();
  // Whether what has arrived so far is a well-behaved start of the
  // conversation; finishes it once the answer is complete.
  bool understood();
  void stopHelper();

  pid_t pid_ = -1;
  int fd_ = -1;
  QSocketNotifier* readable_ = nullptr;
  QSocketNotifier* writable_ = nullptr;
  QTimer deadline_;
  quint64 number_ = 0;
  Kind kind_ = Kind::Image;
  QByteArray request_;
  qint64 sent_ = 0;
  bool lockedDown_ = false;
  QByteArray received_;
  QList<QImage> pictures_;
  bool running_ = false;
};

} // namespace bx
