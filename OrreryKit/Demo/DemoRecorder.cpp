#include "Demo/DemoRecorder.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "Demo/DemoAnchors.h"
#include "Demo/MovieWriter.h"
#include "Orrery/Bands.h"
#include "Orrery/WindowPixels.h"


namespace orrery {

namespace {

void writeJSON(const QString& path, const QJsonDocument& doc) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::system_error(std::make_error_code(std::errc::io_error), "cannot write " + path.toStdString());
    const QByteArray bytes = doc.toJson(QJsonDocument::Indented);
    if (f.write(bytes) != bytes.size())
        throw std::system_error(std::make_error_code(std::errc::io_error), "cannot write " + path.toStdString());
}

QJsonArray samples(const std::vector<std::array<double, 3>>& list) {
    QJsonArray out;
    for (const auto& s : list) out.append(QJsonArray{s[0], s[1], s[2]});
    return out;
}

}  // namespace

const char* DemoRecorder::presetFor(QSize pixels) {
    return qint64(pixels.width()) * pixels.height() > 1600 * 1000 ? "ultrafast" : "superfast";
}

double DemoRecorder::scaleFor(const QRectF& region) {
    double factor = 2.0;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (QRectF(screen->geometry()).intersects(region)) {
            factor = screen->devicePixelRatio();
            break;
        }
    }
    return std::min(2560.0 / std::max(region.width(), 1.0), factor);
}

QSize DemoRecorder::pixelSizeFor(const QRect& region, double scale) {
    return QSize(2 * static_cast<int>(std::round(scale * region.width() / 2.0)),
                 2 * static_cast<int>(std::round(scale * region.height() / 2.0)));
}

DemoRecorder::DemoRecorder(const QString& folder, const QRectF& region, int fps, const QList<QColor>& backdrop,
                           QObject* parent)
    : QObject(parent), folder_(folder), region_(region.toAlignedRect()), fps_(std::max(fps, 1)), backdrop_(backdrop) {
    if (region.width() <= 0 || region.height() <= 0 || region_.isEmpty())
        throw Failure::writer("the recorded region has no area");
    scale_ = scaleFor(region);
    pixelSize_ = pixelSizeFor(region_, scale_);
    if (pixelSize_.isEmpty()) throw Failure::writer("the recorded region has no area");
    if (!QDir().mkpath(folder))
        throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                "cannot create " + folder.toStdString());
    QFile::remove(QDir(folder).filePath("raw.mov"));
    encoder_ = std::make_unique<MovieWriter>(QDir(folder).filePath("raw.mov").toStdString());
    encoder_->open(pixelSize_, fps_, presetFor(pixelSize_));
    cursor_ = QRectF(region_).center();

    backdropImage_ = QImage(pixelSize_, QImage::Format_ARGB32_Premultiplied);
    backdropImage_.fill(Qt::transparent);
    if (!backdrop_.isEmpty()) {
        QPainter p(&backdropImage_);
        QLinearGradient g(0, 0, 0, backdropImage_.height());
        if (backdrop_.size() == 1) {
            g.setColorAt(0, backdrop_[0]);
            g.setColorAt(1, backdrop_[0]);
        } else {
            for (int i = 0; i < backdrop_.size(); ++i) g.setColorAt(double(i) / (backdrop_.size() - 1), backdrop_[i]);
        }
        p.fillRect(backdropImage_.rect(), g);
    }
}

// Ticks come from a thread of their own as posted events of high priority,
// not from a timer. Qt runs the events already posted before any timer, and
// work on this thread posts more (a widget's show, the paint it asks for):
// a timer's tick due in the middle of it waited for the whole chain. A
// posted tick goes ahead of every event posted after it became due; what
// was already running, or queued before, still comes first. One tick waits
// at a time: ticks missed while the thread was busy come as one.
struct DemoRecorder::Ticker {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::atomic<bool> pending{false};
    std::thread thread;

    Ticker(DemoRecorder* recorder, std::chrono::milliseconds interval) {
        thread = std::thread([this, recorder, interval] {
            auto due = std::chrono::steady_clock::now() + interval;
            std::unique_lock lock(mutex);
            while (!wake.wait_until(lock, due, [this] { return stopping; })) {
                if (!pending.exchange(true))
                    QCoreApplication::postEvent(recorder, new QEvent(tickEvent()), Qt::HighEventPriority);
                // The next tick keeps to the cadence; ticks already missed are skipped.
                due += interval;
                const auto now = std::chrono::steady_clock::now();
                if (due <= now) due += interval * ((now - due) / interval + 1);
            }
        });
    }
    ~Ticker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
};

QEvent::Type DemoRecorder::tickEvent() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool DemoRecorder::event(QEvent* e) {
    if (e->type() != tickEvent()) return QObject::event(e);
    if (ticker_) {
        ticker_->pending = false;
        captureFrame();
    }
    return true;
}

void DemoRecorder::stopTicks() {
    ticker_.reset();
    QCoreApplication::removePostedEvents(this, tickEvent());
}

DemoRecorder::~DemoRecorder() {
    stopTicks();
    if (encoder_ && encoder_->writing()) encoder_->cancel();
}

double DemoRecorder::elapsed() const { return started_ ? clock_.nsecsElapsed() / 1e9 : 0.0; }

void DemoRecorder::start() {
    if (started_) return;
    encoder_->begin();
    // The first picture of a window allocates what every later one reuses;
    // made on the clock, it would hold the second frame back. So do the
    // buffers the frames are drawn into.
    {
        std::vector<QImage> held;
        QImage spare;
        for (int i = 0; i < 6; ++i) held.push_back(frameBuffer(spare, false));
    }
    (void)composite();
    clock_.start();
    started_ = true;
    logSample(cursorLog_);
    captureFrame();
    ticker_ = std::make_unique<Ticker>(this, std::chrono::milliseconds(std::max(1L, std::lround(1000.0 / fps_))));
}

void DemoRecorder::setRegion(const QRectF& rect) {
    const QRect r = rect.toAlignedRect();
    if (rect.width() <= 0 || rect.height() <= 0 || r.isEmpty())
        throw Failure::writer("the recorded region has no area");
    region_ = r;
}

namespace {

// How a sheet looks over its window: the window dimmed, a soft shadow
// falling mostly below the sheet, and a hairline edge.
constexpr double kDim = 0.18;
constexpr int kShadowBlur = 18;
constexpr int kShadowDrop = 6;
const QColor kEdge(0, 0, 0, 56);

}  // namespace

QImage DemoRecorder::drawnShadow(QSize size) {
    // Rings of falling strength stand in for a blur.
    const int m = kShadowBlur;
    QImage shadow(size + QSize(2 * m, 2 * m), QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    QPainter s(&shadow);
    s.setRenderHint(QPainter::Antialiasing);
    s.setPen(Qt::NoPen);
    // A ring's rows hold a few runs each: low bands keep them in this thread.
    Bands::draw(s, QRectF(shadow.rect()), [&] {
        for (int i = m; i > 0; --i) {
            const double k = 1.0 - double(i) / (m + 1);
            s.setBrush(QColor::fromRgbF(0, 0, 0, 0.035 * k * k));
            s.drawRoundedRect(QRectF(m - i, m - i, size.width() + 2 * i, size.height() + 2 * i), i, i);
        }
    }, Bands::smoothRows);
    return shadow;
}

QImage DemoRecorder::shadowFor(QSize size) {
    // Every ring's corners lie within the blur (and a pixel of smoothing)
    // of the image's corners, and between them each row and column is the
    // same all along. So a shadow of any size is the small one's corners
    // with its middle row and column repeated: a sheet that changes size
    // gets its shadow without drawing every ring again, the same pixels.
    constexpr int corner = kShadowBlur + 2;
    constexpr int small = 2 * (corner - kShadowBlur) + 4;
    static const QImage model = drawnShadow(QSize(small, small));
    const QSize image = size + QSize(2 * kShadowBlur, 2 * kShadowBlur);
    if (image.width() < model.width() || image.height() < model.height()) return drawnShadow(size);
    QImage shadow(image, QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height(), mw = model.width(), mh = model.height();
    for (int y = 0; y < h; ++y) {
        const int from = y < corner ? y : y >= h - corner ? y - (h - mh) : corner;
        const auto* src = reinterpret_cast<const quint32*>(model.constScanLine(from));
        auto* dst = reinterpret_cast<quint32*>(shadow.scanLine(y));
        std::memcpy(dst, src, corner * sizeof(quint32));
        std::fill(dst + corner, dst + w - corner, src[corner]);
        std::memcpy(dst + w - corner, src + mw - corner, corner * sizeof(quint32));
    }
    return shadow;
}

void DemoRecorder::drawSheetSurroundings(QPainter& p, const QRectF& parent, const QRectF& sheet) const {
    Bands::draw(p, parent, [&] { p.fillRect(parent, QColor::fromRgbF(0, 0, 0, kDim)); });
    const QSize size = sheet.size().toSize();
    if (shadowFor_ != size) {
        shadow_ = shadowFor(size);
        shadowFor_ = size;
    }
    const QPointF at(sheet.x() - kShadowBlur, sheet.y() - kShadowBlur + kShadowDrop);
    Bands::draw(p, QRectF(at, QSizeF(shadow_.size())), [&] { p.drawImage(at, shadow_); });
}

QImage& DemoRecorder::frameBuffer(QImage& spare, bool covered) const {
    // The queue, the frame being encoded, the one it is compared with, and
    // the one drawn now; a frame a caller keeps makes one more. Only as many
    // are made as the encoder lets pile up.
    const std::size_t kept = encoder_->queueLimit() + 4;
    QImage* frame = nullptr;
    for (QImage& f : frames_)
        if (f.isDetached()) {
            frame = &f;
            break;
        }
    if (!frame && frames_.size() < kept) frame = &frames_.emplace_back(pixelSize_, QImage::Format_ARGB32_Premultiplied);
    if (!frame) frame = &(spare = QImage(pixelSize_, QImage::Format_ARGB32_Premultiplied));
    // What the encoder read of this buffer before it let go is read before
    // it is drawn over.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!covered)
        std::memcpy(frame->bits(), backdropImage_.constBits(), static_cast<std::size_t>(frame->sizeInBytes()));
    return *frame;
}

QImage DemoRecorder::composite() const {
    // Drawn in place: only a buffer nobody else holds is drawn on, so
    // painting never copies it.
    const double fx = double(pixelSize_.width()) / region_.width();
    const double fy = double(pixelSize_.height()) / region_.height();
    const QList<QWidget*> windows = recordedWindows();
    auto placed = [&](QWidget* w) {
        const QPoint at = w->mapToGlobal(QPoint(0, 0)) - region_.topLeft();
        return QRectF(at.x() * fx, at.y() * fy, w->width() * fx, w->height() * fy);
    };
    // The backdrop only where it shows: the recorded window usually fills
    // the frame, and filling it first would double what every frame writes.
    const bool covered = !windows.isEmpty() && coversFrame(windows.front(), placed(windows.front()));
    QImage spare;
    QImage& image = frameBuffer(spare, covered);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (QWidget* w : windows) {
        const QRectF target = placed(w);
        QWidget* parent = sheetParent(w);
        const bool sheet = parent && windows.contains(parent);
        if (sheet) drawSheetSurroundings(p, placed(parent), target);
        p.save();
        windowPainter()(p, w, target);
        p.restore();
        if (sheet) {
            p.setPen(QPen(kEdge, 1));
            p.setBrush(Qt::NoBrush);
            Bands::draw(p, target, [&] { p.drawRect(target.adjusted(0, 0, -1, -1)); });
        }
    }
    p.end();
    return image;
}

DemoRecorder::WindowPainter& DemoRecorder::windowPainter() {
    static WindowPainter painter = &DemoRecorder::paintScreenPixels;
    return painter;
}

namespace {

// Copies the window's pixels row by row into the painter's image where that
// is what drawing them would do: an opaque window, unscaled, on whole
// pixels, nothing clipped or faded. The painter spreads a large picture
// over its helper threads and waits for them; on a small busy machine that
// wait, not the copy, holds the frame back. False leaves the drawing to
// the painter.
bool copyOpaque(QPainter& p, const QImage& from, QSize size, const QRectF& target, QWidget* window) {
    auto* to = dynamic_cast<QImage*>(p.device());
    if (!to || window->testAttribute(Qt::WA_TranslucentBackground)) return false;
    const auto is32 = [](QImage::Format f) {
        return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32_Premultiplied;
    };
    if (!is32(to->format()) || !is32(from.format())) return false;
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxTranslate || p.hasClipping() || p.opacity() < 1.0 ||
        (p.compositionMode() != QPainter::CompositionMode_SourceOver &&
         p.compositionMode() != QPainter::CompositionMode_Source))
        return false;
    const QRectF placed = t.mapRect(target);
    const QPoint at(static_cast<int>(std::lround(placed.x())), static_cast<int>(std::lround(placed.y())));
    if (std::abs(placed.x() - at.x()) > 1e-6 || std::abs(placed.y() - at.y()) > 1e-6 ||
        std::abs(placed.width() - size.width()) > 1e-6 || std::abs(placed.height() - size.height()) > 1e-6)
        return false;
    const QRect shown = QRect(at, size) & to->rect();
    if (shown.isEmpty()) return true;
    const std::size_t bytes = static_cast<std::size_t>(shown.width()) * 4;
    for (int y = shown.top(); y <= shown.bottom(); ++y)
        std::memcpy(to->scanLine(y) + std::size_t(shown.left()) * 4,
                    from.constScanLine(y - at.y()) + std::size_t(shown.left() - at.x()) * 4, bytes);
    return true;
}

}  // namespace

bool DemoRecorder::coversFrame(QWidget* w, const QRectF& target) const {
    // Whole pixels only: a window edge inside a pixel lets the backdrop
    // show through it. And only from what the window put on screen, which
    // is there in full.
    const QRect whole = target.toRect();
    return !w->testAttribute(Qt::WA_TranslucentBackground) && sheetParent(w) == nullptr &&
           QRectF(whole) == target && whole.contains(QRect(QPoint(0, 0), pixelSize_)) &&
           WindowPixels::backing(w) != nullptr;
}

void DemoRecorder::paintScreenPixels(QPainter& p, QWidget* window, const QRectF& target) {
    const QSize size = WindowPixels::physicalSize(window);
    if (const QImage* image = WindowPixels::backing(window)) {
        if (copyOpaque(p, *image, size, target, window)) return;
        Bands::draw(p, target, [&] { p.drawImage(target, *image, QRectF(QPointF(0, 0), QSizeF(size))); });
        return;
    }
    const QImage grabbed = window->grab().toImage();
    Bands::draw(p, target, [&] { p.drawImage(target, grabbed, QRectF(grabbed.rect())); });
}

QImage DemoRecorder::screenPixels(QWidget* window) {
    const qreal dpr = window->devicePixelRatioF();
    const QSize size = WindowPixels::physicalSize(window);
    if (const QImage* image = WindowPixels::backing(window)) {
        QImage copy = image->copy(QRect(QPoint(0, 0), size));
        copy.setDevicePixelRatio(dpr);
        return copy;
    }
    return window->grab().toImage();
}

QWidget* DemoRecorder::sheetParent(QWidget* w) {
    if (!w->isWindow() || w->windowModality() != Qt::WindowModal || !w->parentWidget()) return nullptr;
    return w->parentWidget()->window();
}

QList<QWidget*> DemoRecorder::recordedWindows() {
    // Bottom to top: plain windows, then sheets and dialogs above their
    // window, then the kit's floating windows.
    QList<QWidget*> plain, dialogs, floating;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->isMinimized() || w->windowType() == Qt::Desktop ||
            w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup)
            continue;
        if (w->windowFlags() & Qt::WindowStaysOnTopHint)
            floating << w;
        else if (w->parentWidget() || w->windowType() == Qt::Dialog || w->windowType() == Qt::Sheet)
            dialogs << w;
        else
            plain << w;
    }
    return plain + dialogs + floating;
}

void DemoRecorder::captureFrame() {
    if (!encoder_ || !encoder_->writing()) return;
    const double now = elapsed();
    if (now - lastFrameTime_ < 0.5 / fps_) return;
    const QList<QWidget*> windows = recordedWindows();
    if (windows.isEmpty()) {
        lastTickTime_ = -1;
        return;
    }
    // Ticks that passed while the GUI thread was busy elsewhere come as one
    // late tick; the frames they stood for are missing from the movie.
    if (lastTickTime_ >= 0) droppedFrames_ += std::max(0L, std::lround((now - lastTickTime_) * fps_) - 1);
    lastTickTime_ = now;
    QImage frame = composite();
    if (frame.isNull()) {
        ++failedCaptures_;
        return;
    }
    if (!encoder_->push(std::move(frame), std::llround(now * 600))) {
        ++droppedFrames_;
        return;
    }
    lastFrameTime_ = now;
    ++framesWritten_;
}

void DemoRecorder::logSample(std::vector<std::array<double, 3>>& into) {
    into.push_back({elapsed(), (cursor_.x() - region_.x()) / region_.width(),
                    (cursor_.y() - region_.y()) / region_.height()});
}

void DemoRecorder::recordClick() { logSample(clicks_); }

Task<void> DemoRecorder::wait(double seconds) {
    co_await pause(static_cast<int>(std::lround(seconds * 1000)), this);
}

void DemoRecorder::closeCaption() {
    if (!openCaption_) return;
    const double end = elapsed();
    if (end - openCaption_->first > 0.2) captions_.push_back({openCaption_->first, end, openCaption_->second});
    openCaption_.reset();
}

void DemoRecorder::caption(const QString& text) {
    closeCaption();
    openCaption_ = std::make_pair(elapsed(), text);
}

void DemoRecorder::clearCaption() { closeCaption(); }

Task<void> DemoRecorder::move(QPointF to, double duration) {
    const QPointF from = cursor_;
    const int steps = std::max(static_cast<int>(duration * fps_), 1);
    const double stepTime = duration / steps;
    for (int i = 1; i <= steps; ++i) {
        const double t = double(i) / steps;
        const double eased = t < 0.5 ? 4 * t * t * t : 1 - std::pow(2 - 2 * t, 3) / 2;
        cursor_ = i == steps ? to : from + (to - from) * eased;
        logSample(cursorLog_);
        co_await pause(static_cast<int>(std::lround(stepTime * 1000)), this);
    }
}

Task<void> DemoRecorder::moveToAnchor(const QString& id, double duration) {
    const auto frame = DemoAnchors::shared().frame(id);
    if (!frame) {
        std::printf("demo: no anchor %s\n", id.toUtf8().constData());
        std::fflush(stdout);
        co_return;
    }
    auto t = move(QRectF(*frame).center(), duration);
    co_await t;
}

Task<void> DemoRecorder::click(const QString& anchor, double duration) {
    auto t = moveToAnchor(anchor, duration);
    co_await t;
    co_await pause(120, this);
    recordClick();
    co_await pause(180, this);
}

Task<void> DemoRecorder::clickAt(QPointF point, double duration) {
    auto t = move(point, duration);
    co_await t;
    co_await pause(120, this);
    recordClick();
    co_await pause(180, this);
}

Task<void> DemoRecorder::type(const QString& text, std::function<void(const QString&)> into, double perCharacter) {
    QString typed;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int from = 0;
    while (finder.toNextBoundary() != -1) {
        const QString ch = text.mid(from, finder.position() - from);
        from = finder.position();
        typed += ch;
        into(typed);
        const double sleep = ch == QLatin1String(" ") ? perCharacter * 1.6 : perCharacter;
        co_await pause(static_cast<int>(std::lround(sleep * 1000)), this);
    }
}

Task<void> DemoRecorder::finish(const QString& name) {
    closeCaption();
    stopTicks();
    captureFrame();
    const double duration = elapsed();
    if (framesWritten_ < 1) {
        encoder_->cancel();
        throw Failure::writer(QStringLiteral("No frames were captured (%1 failed). Is the window on screen inside "
                                             "the region?")
                                  .arg(failedCaptures_));
    }
    const QString error = encoder_->finish();
    if (!error.isEmpty()) throw Failure::writer(error);

    const QDir dir(folder_);
    writeJSON(dir.filePath("events.json"),
              QJsonDocument(QJsonObject{{"version", 1},
                                        {"duration", duration},
                                        {"cursor", samples(cursorLog_)},
                                        {"clicks", samples(clicks_)}}));
    QJsonArray caps;
    for (const auto& c : captions_) caps.append(QJsonObject{{"end", c.end}, {"start", c.start}, {"text", c.text}});
    writeJSON(dir.filePath("captions.json"), QJsonDocument(caps));
    writeJSON(dir.filePath("project.json"),
              QJsonDocument(QJsonObject{
                  {"name", name},
                  {"created", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                  {"duration", duration},
                  {"width", pixelSize_.width()},
                  {"height", pixelSize_.height()},
                  {"hasCamera", false},
                  {"cameraOffset", 0},
                  {"hasAudio", false},
                  {"settings", QJsonObject{}},
              }));
    co_return;
}

}  // namespace orrery
