#include "Platform/PreviewDecoder.h"

#include "Isolation/HelperLockdown.h"
#include "Isolation/HelperSpawn.h"
#include "Platform/PreviewFrames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace bx {

PreviewDecoder::PreviewDecoder(QObject* parent) : QObject(parent) {
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, [this] { finish(false); });
}

PreviewDecoder::~PreviewDecoder() { stopHelper(); }

namespace {
QString& helperForTesting() {
  static QString path;
  return path;
}
}  // namespace

QString PreviewDecoder::helperPath() {
  if (!helperForTesting().isEmpty()) return helperForTesting();
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("brindlebox-preview"));
}

void PreviewDecoder::setHelperPathForTesting(const QString& path) { helperForTesting() = path; }

void PreviewDecoder::start(Kind kind, const QString& path, int width, Limits limits) {
  running_ = true;
  const auto failLater = [this] { QMetaObject::invokeMethod(this, [this] { finish(false); }, Qt::QueuedConnection); };
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > PreviewFrames::maxInputBytes) return failLater();
  // Numbered across the application's life, so that no answer meant for
  // another request can pass for this one's.
  static quint64 requests = 0;
  number_ = ++requests;
  kind_ = kind;
  request_ = PreviewFrames::request(number_, kind == Kind::Image ? PreviewFrames::Kind::image : PreviewFrames::Kind::pdf,
                                    width, file.readAll());
  const auto launched = helperspawn::launch(QFile::encodeName(helperPath()).toStdString(),
                                            {uint64_t(limits.memoryBytes), uint32_t(std::max(1, limits.seconds))});
  if (!launched) return failLater();
  pid_ = launched->pid;
  fd_ = launched->fd;
  readable_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(readable_, &QSocketNotifier::activated, this, &PreviewDecoder::receive);
  writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
  writable_->setEnabled(false);
  connect(writable_, &QSocketNotifier::activated, this, &PreviewDecoder::send);
  deadline_.start(std::max(1, limits.seconds) * 1000);
}

void PreviewDecoder::receive() {
  if (fd_ < 0) return;
  for (;;) {
    // The buffer grows by what has arrived, never by what the helper
    // announces.
    char chunk[1 << 16];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      received_.append(chunk, n);
      if (!understood()) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    return finish(false);  // gone before its answer was complete
  }
}

void PreviewDecoder::send() {
  if (fd_ < 0) return;
  while (sent_ < request_.size()) {
    const ssize_t n = ::send(fd_, request_.constData() + sent_, size_t(request_.size() - sent_),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent_ += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // on the next turn
    return finish(false);
  }
  writable_->setEnabled(false);
  request_ = {};
}

bool PreviewDecoder::understood() {
  const auto fail = [this] {
    finish(false);
    return false;
  };
  if (!lockedDown_) {
    // First its lockdown; one that could not take every power it does not
    // need away from itself is sent nothing.
    if (received_.size() < qsizetype(helperlockdown::readyBytes)) return true;
    const auto lockdown = helperlockdown::parseReady(
        std::string_view(received_.constData(), helperlockdown::readyBytes));
    if (!lockdown || !lockdown->complete()) return fail();
    received_.remove(0, qsizetype(helperlockdown::readyBytes));
    lockedDown_ = true;
    writable_->setEnabled(true);
  }
  if (received_.isEmpty()) return true;
  // Nothing is said before the whole request has been heard.
  if (sent_ < request_.size()) return fail();
  if (received_.size() < PreviewFrames::lengthBytes) return true;
  const quint64 length = PreviewFrames::frameLength(received_.constData());
  const auto kind = kind_ == Kind::Image ? PreviewFrames::Kind::image : PreviewFrames::Kind::pdf;
  if (length < quint64(PreviewFrames::answerHeadBytes) || length > PreviewFrames::maxAnswerBytes(kind)) return fail();
  const qsizetype whole = PreviewFrames::lengthBytes + qsizetype(length);
  if (received_.size() < whole) return true;
  // One answer: a byte more is not ours to read.
  char more;
  if (received_.size() > whole || ::recv(fd_, &more, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return fail();
  const char* head = received_.constData() + PreviewFrames::lengthBytes;
  if (qFromLittleEndian<quint64>(head) != number_) return fail();
  const auto status = quint8(head[8]);
  if (status != quint8(PreviewFrames::Status::pictures)) return fail();
  auto pictures = PreviewFrames::decode(received_.mid(PreviewFrames::lengthBytes + PreviewFrames::answerHeadBytes));
  if (!pictures || (kind == PreviewFrames::Kind::image && pictures->size() != 1)) return fail();
  pictures_ = std::move(*pictures);
  finish(true);
  return false;
}

void PreviewDecoder::stopHelper() {
  // Possibly from within their own signal: they go once it has returned.
  for (QSocketNotifier** notifier : {&readable_, &writable_}) {
    if (!*notifier) continue;
    (*notifier)->setEnabled(false);
    (*notifier)->deleteLater();
    *notifier = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Its work is done or failed: either way it is not asked again.
  helperspawn::end(pid_);
  pid_ = -1;
}

void PreviewDecoder::finish(bool ok) {
  if (!running_) return;
  running_ = false;
  deadline_.stop();
  stopHelper();
  if (!ok) pictures_.clear();
  request_ = {};
  received_ = {};
  emit finished(ok);
}

} // namespace bx
