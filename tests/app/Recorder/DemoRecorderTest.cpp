// The recorder end to end: real windows, a real movie checked with ffprobe,
// and the JSON beside it.
#include "Demo/DemoRecorder.h"
#include "AppTestSupport.h"
#include "Demo/DemoAnchors.h"
#include "Demo/MovieWriter.h"
#include "Orrery/Bands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using orrery::DemoRecorder;
using orrery::Task;

namespace {

template <typename F>
void spinUntil(F done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

template <typename T>
void run(Task<T>& task) {
    spinUntil([&] { return task.done(); });
    ASSERT_TRUE(task.done());
}

void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QJsonObject probe(const QString& file) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                        "stream=codec_name,width,height,time_base,nb_read_frames:format=format_name,duration",
                        "-of", "json", file});
    p.waitForFinished(bx::test::patienceMs());
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The colour at the centre of every frame of a movie, decoded by ffmpeg
// (frame for frame: none repeated to fill a constant rate).
std::vector<QColor> frameCentres(const QString& file, QSize size) {
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", file, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    p.waitForFinished(bx::test::patienceMs());
    const QByteArray raw = p.readAllStandardOutput();
    const qsizetype frameBytes = qsizetype(size.width()) * size.height() * 3;
    std::vector<QColor> out;
    for (qsizetype at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        const qsizetype centre = at + (qsizetype(size.height() / 2) * size.width() + size.width() / 2) * 3;
        out.emplace_back(quint8(raw[centre]), quint8(raw[centre + 1]), quint8(raw[centre + 2]));
    }
    return out;
}

// Colours as far apart as the test's colours are: the encoder's rounding
// stays well within this.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

std::string names(const std::vector<QColor>& colours) {
    std::string out;
    for (const QColor& c : colours) out += c.name().toStdString() + " ";
    return out;
}

QJsonDocument readJSON(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll());
}

}  // namespace

TEST(DemoRecorder, PixelSizeIsEvenAndCapped) {
    struct Row {
        QRect region;
        double scale;
        QSize pixels;
    } rows[] = {
        {{0, 0, 1600, 1000}, 1.0, {1600, 1000}},
        {{0, 0, 1600, 1000}, 1.6, {2560, 1600}},
        {{0, 0, 801, 601}, 1.0, {802, 602}},   // halves round away from zero
        {{0, 0, 803, 599}, 1.0, {804, 600}},
        {{0, 0, 1101, 621}, 1.5, {1652, 932}},
    };
    for (const auto& r : rows) EXPECT_EQ(DemoRecorder::pixelSizeFor(r.region, r.scale), r.pixels) << r.scale;
    // Off every screen the factor is 2, capped by the 2560-pixel width.
    EXPECT_DOUBLE_EQ(DemoRecorder::scaleFor(QRectF(50000, 50000, 1600, 1000)), 1.6);
    EXPECT_DOUBLE_EQ(DemoRecorder::scaleFor(QRectF(50000, 50000, 800, 500)), 2.0);
    EXPECT_DOUBLE_EQ(DemoRecorder::scaleFor(QRectF(0, 0, 400, 300)), 1.0);  // the offscreen screen is 1x
}

TEST(DemoRecorder, RefusesARegionWithoutArea) {
    QTemporaryDir dir;
    for (QRectF r : {QRectF(0, 0, 0, 100), QRectF(0, 0, 100, 0), QRectF(0, 0, -5, 10)}) {
        try {
            DemoRecorder rec(dir.path(), r, 30, {Qt::black});
            ADD_FAILURE() << "accepted an empty region";
        } catch (const DemoRecorder::Failure& f) {
            EXPECT_EQ(f.kind, DemoRecorder::Failure::Kind::writer);
        }
    }
    DemoRecorder rec(dir.path(), QRectF(0, 0, 100, 100), 30, {Qt::black});
    EXPECT_THROW(rec.setRegion(QRectF(10, 10, 0, 50)), DemoRecorder::Failure);
    EXPECT_EQ(rec.region(), QRect(0, 0, 100, 100));
}

TEST(DemoRecorder, RecordsTheWindowsIntoAMovieWithItsJSON) {
    QTemporaryDir dir;
    QWidget window;
    window.setGeometry(40, 30, 320, 200);
    window.setStyleSheet("background: #c0392b");
    auto* button = new QPushButton("Back Up", &window);
    button->setGeometry(100, 80, 120, 40);
    orrery::demoAnchor(button, "recorderTestButton");
    window.show();
    spinFor(100);

    DemoRecorder rec(dir.path(), QRectF(40, 30, 321, 201), 30, {QColor("#1E3C72"), QColor("#2A9D8F")});
    EXPECT_EQ(rec.pixelSize(), QSize(322, 202));
    rec.start();
    rec.caption("Too short");
    rec.caption("Back up every folder");  // replaces the first at once: it is dropped
    auto click = rec.click("recorderTestButton", 0.3);
    run(click);
    auto missing = rec.click("verifyCopies", 0);  // no such anchor: the click is still logged
    run(missing);
    QStringList typed;
    auto typing = rec.type("ab 12", [&](const QString& s) { typed << s; }, 0.01);
    run(typing);
    spinFor(300);
    rec.clearCaption();
    auto done = rec.finish("test demo");
    run(done);
    ASSERT_NO_THROW(done.result());
    EXPECT_EQ(typed, QStringList({"a", "ab", "ab ", "ab 1", "ab 12"}));

    const QJsonObject info = probe(dir.filePath("raw.mov"));
    const QJsonObject stream = info["streams"].toArray().at(0).toObject();
    EXPECT_EQ(stream["codec_name"].toString(), "h264");
    EXPECT_EQ(stream["width"].toInt(), 322);
    EXPECT_EQ(stream["height"].toInt(), 202);
    EXPECT_EQ(stream["time_base"].toString(), "1/600");
    EXPECT_EQ(stream["nb_read_frames"].toString().toInt(), rec.framesWritten());
    EXPECT_GT(rec.framesWritten(), 5);
    EXPECT_TRUE(info["format"].toObject()["format_name"].toString().contains("mov"));

    const QJsonObject events = readJSON(dir.filePath("events.json")).object();
    EXPECT_EQ(events["version"].toInt(), 1);
    EXPECT_NEAR(info["format"].toObject()["duration"].toString().toDouble(), events["duration"].toDouble(), 0.2);
    // The last cursor sample is the button's centre, normalised to the region.
    const QJsonArray cursor = events["cursor"].toArray();
    const QJsonArray last = cursor.last().toArray();
    EXPECT_NEAR(last[1].toDouble(), (40 + 100 + 60 - 40) / 321.0, 0.01);
    EXPECT_NEAR(last[2].toDouble(), (30 + 80 + 20 - 30) / 201.0, 0.01);
    EXPECT_EQ(events["clicks"].toArray().size(), 2);

    const QJsonArray captions = readJSON(dir.filePath("captions.json")).array();
    ASSERT_EQ(captions.size(), 1);
    EXPECT_EQ(captions[0].toObject()["text"].toString(), "Back up every folder");
    EXPECT_GT(captions[0].toObject()["end"].toDouble(), captions[0].toObject()["start"].toDouble() + 0.2);

    const QJsonObject project = readJSON(dir.filePath("project.json")).object();
    EXPECT_EQ(project["name"].toString(), "test demo");
    EXPECT_EQ(project["width"].toInt(), 322);
    EXPECT_FALSE(project["hasCamera"].toBool());
    EXPECT_TRUE(project["created"].toString().endsWith("Z"));
}

TEST(DemoRecorder, CursorSamplesAreNormalisedToTheRegionFromTheTop) {
    QTemporaryDir dir;
    DemoRecorder rec(dir.path(), QRectF(100, 50, 200, 100), 30, {Qt::black});
    auto a = rec.move(QPointF(100, 50), 0);
    run(a);
    auto b = rec.move(QPointF(300, 150), 0);
    run(b);
    auto c = rec.move(QPointF(400, 0), 0);  // outside: not clamped
    run(c);
    const auto& log = rec.cursorLog();
    ASSERT_EQ(log.size(), 3u);  // a move of no duration is one step
    EXPECT_EQ(log[0][1], 0.0);
    EXPECT_EQ(log[0][2], 0.0);
    EXPECT_EQ(log[1][1], 1.0);
    EXPECT_EQ(log[1][2], 1.0);
    EXPECT_EQ(log[2][1], 1.5);
    EXPECT_EQ(log[2][2], -0.5);
}

TEST(DemoRecorder, NoVisibleWindowMeansNoFramesAndNoMovie) {
    QTemporaryDir dir;
    DemoRecorder rec(dir.path(), QRectF(0, 0, 200, 100), 30, {Qt::black});
    rec.start();
    spinFor(150);
    auto done = rec.finish("empty");
    run(done);
    try {
        done.result();
        ADD_FAILURE() << "finish succeeded without frames";
    } catch (const DemoRecorder::Failure& f) {
        EXPECT_EQ(f.message.toStdString(),
                  "No frames were captured (0 failed). Is the window on screen inside the region?");
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("raw.mov")));
    EXPECT_FALSE(QFile::exists(dir.filePath("events.json")));
}

TEST(DemoRecorder, TicksCloserThanHalfAnIntervalWriteOneFrame) {
    QTemporaryDir dir;
    QWidget window;
    window.setGeometry(0, 0, 100, 100);
    window.show();
    spinFor(50);
    DemoRecorder rec(dir.path(), QRectF(0, 0, 100, 100), 2, {Qt::black});  // half interval: 0.25 s
    rec.start();
    const int first = rec.framesWritten();
    rec.captureFrame();
    rec.captureFrame();
    EXPECT_EQ(rec.framesWritten(), first);
    auto done = rec.finish("pacing");
    run(done);
}

// Ticks that pass while the GUI thread is busy arrive as one late tick; the
// frames they stood for are missing from the movie and count as dropped.
TEST(DemoRecorder, TicksMissedWhileBusyCountAsDropped) {
    QTemporaryDir dir;
    QWidget window;
    window.setGeometry(0, 0, 100, 100);
    window.show();
    spinFor(50);
    DemoRecorder rec(dir.path(), QRectF(0, 0, 100, 100), 2, {Qt::black});  // a tick every 0.5 s
    rec.start();
    // How many frames a late tick must count as dropped is read off the
    // recorder's own clock on either side of the tick, so the test holds
    // however long a busy machine lets the sleeps run over.
    double lastFrom = 0, lastTo = rec.elapsed();  // when the previous frame was taken
    struct Range {
        long least, most;
    };
    auto lateTick = [&] {
        const int droppedBefore = rec.droppedFrames();
        const double from = rec.elapsed();
        rec.captureFrame();
        const double to = rec.elapsed();
        const Range expected{std::max(0L, std::lround((from - lastTo) * 2) - 1),
                             std::max(0L, std::lround((to - lastFrom) * 2) - 1)};
        lastFrom = from;
        lastTo = to;
        const long dropped = rec.droppedFrames() - droppedBefore;
        EXPECT_GE(dropped, expected.least);
        EXPECT_LE(dropped, expected.most);
        return dropped;
    };
    QThread::msleep(500);
    lateTick();  // on time, unless the machine slept past the next tick
    const int written = rec.framesWritten();
    QThread::msleep(1600);  // the ticks at 1.0 s and 1.5 s pass unseen
    EXPECT_GE(lateTick(), 2);
    EXPECT_EQ(rec.framesWritten(), written + 1);
    auto done = rec.finish("busy");
    run(done);
}

// Work on the GUI thread that posts more work as it goes (a widget shown,
// then the paint it asks for) holds back a tick due in the middle of it for
// that link alone: the tick goes ahead of what was posted after it became
// due. Each link here outlasts a tick, so a frame is taken between any two.
TEST(DemoRecorder, ATickDueDuringWorkGoesAheadOfTheWorkItPosts) {
    QTemporaryDir dir;
    QWidget window;
    window.setGeometry(0, 0, 100, 100);
    window.show();
    spinFor(50);
    struct Chain : QObject {
        DemoRecorder* rec = nullptr;
        std::vector<int> framesAtLink;
        int left = 5;
        void customEvent(QEvent*) override {
            framesAtLink.push_back(rec->framesWritten());
            QElapsedTimer busy;
            busy.start();
            while (busy.elapsed() < 100) {
            }
            if (--left > 0) QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        }
    } chain;
    DemoRecorder rec(dir.path(), QRectF(0, 0, 100, 100), 30, {Qt::black});
    chain.rec = &rec;
    rec.start();
    QCoreApplication::postEvent(&chain, new QEvent(QEvent::User));
    QElapsedTimer t;
    t.start();
    while (chain.left > 0 && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(chain.framesAtLink.size(), 5u);
    for (std::size_t i = 1; i < chain.framesAtLink.size(); ++i)
        EXPECT_GT(chain.framesAtLink[i], chain.framesAtLink[i - 1]) << "no frame between links " << i << " and " << i + 1;
    auto done = rec.finish("chain");
    run(done);
}

// A white window with a white window-modal sheet over it, both on screen.
struct WindowWithSheet {
    QWidget window;
    QWidget sheet{&window, Qt::Dialog};
    WindowWithSheet(const QRect& windowRect, const QRect& sheetRect) {
        window.setGeometry(windowRect);
        window.setStyleSheet("background: #ffffff");
        sheet.setWindowModality(Qt::WindowModal);
        sheet.setStyleSheet("background: #ffffff");
        window.show();
        sheet.setGeometry(sheetRect);
        sheet.show();
        spinFor(100);
    }
};

// A sheet is drawn as it looks on screen: the window it belongs to dimmed,
// an edge around the sheet and a shadow below it, where a plain window
// beside it gets none of these.
TEST(DemoRecorder, ASheetDimsItsWindowAndHasAnEdgeAndAShadow) {
    QTemporaryDir dir;
    WindowWithSheet shown(QRect(0, 0, 400, 300), QRect(100, 60, 200, 150));
    QWidget& window = shown.window;
    QWidget& sheet = shown.sheet;
    DemoRecorder rec(dir.path(), QRectF(0, 0, 400, 300), 30, {Qt::black});
    EXPECT_EQ(DemoRecorder::sheetParent(&sheet), &window);
    EXPECT_EQ(DemoRecorder::sheetParent(&window), nullptr);
    const QImage frame = rec.composite();
    auto grey = [&](int x, int y) { return qGray(frame.pixel(x, y)); };
    EXPECT_EQ(grey(200, 130), 255);                  // the sheet itself
    EXPECT_LT(grey(20, 20), 230);                    // its window, dimmed
    EXPECT_LT(grey(100, 130), grey(102, 130));       // the edge
    EXPECT_LT(grey(200, 60 + 150 + 4), grey(20, 20));  // the shadow below

    sheet.hide();
    spinFor(50);
    EXPECT_EQ(qGray(rec.composite().pixel(20, 20)), 255);
}

// A frame equal to the one before is not converted again; every frame, the
// repeated ones and the first changed one after them, still shows what was
// pushed.
TEST(MovieWriter, EveryFrameShowsWhatWasPushed) {
    QTemporaryDir dir;
    const QString file = dir.filePath("frames.mov");
    const QSize size(64, 48);
    orrery::MovieWriter writer(file.toStdString());
    writer.open(size, 30, "superfast");
    ASSERT_TRUE(writer.begin());
    const QColor red(220, 30, 30), blue(30, 30, 220), green(30, 200, 30);
    const std::vector<QColor> pushed = {red, red, red, blue, blue, green, red, red, blue};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (std::size_t i = 0; i < pushed.size(); ++i) {
        // The same image again where the colour repeats, a fresh one where
        // it changes.
        if (i == 0 || pushed[i] != pushed[i - 1]) {
            image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(pushed[i]);
        }
        QElapsedTimer t;
        t.start();
        while (!writer.push(image, std::int64_t(i) * 20) && t.elapsed() < 10000) QThread::msleep(1);
    }
    ASSERT_EQ(writer.finish(), QString());

    const std::vector<QColor> decoded = frameCentres(file, size);
    ASSERT_EQ(decoded.size(), pushed.size()) << names(decoded);
    for (std::size_t i = 0; i < pushed.size(); ++i)
        EXPECT_TRUE(near(decoded[i], pushed[i])) << "frame " << i << ": " << names(decoded);
}

// The recorder draws each frame into buffers it reuses: a frame still
// queued for the encoder is never drawn over, so each frame of the movie
// is the window as it was at that frame's tick.
TEST(DemoRecorder, EachFrameIsTheWindowAtItsTick) {
    QTemporaryDir dir;
    QWidget window;
    window.setGeometry(0, 0, 200, 120);
    auto paint = [&](const QColor& c) {
        window.setStyleSheet("background: " + c.name());
        window.repaint();
    };
    const QColor red(220, 30, 30), blue(30, 30, 220), green(30, 200, 30);
    paint(red);
    window.show();
    spinFor(100);
    const std::vector<QColor> shown = {red, blue, blue, blue, green, red, red, green, blue, blue};
    DemoRecorder rec(dir.path(), QRectF(0, 0, 200, 120), 30, {Qt::black});
    rec.start();  // its first frame: red
    std::vector<QColor> expected = {red};
    for (const QColor& c : shown) {
        paint(c);
        // Ticks without the event loop: only these frames are taken, far
        // enough apart that the encoder keeps up with them.
        QThread::msleep(60);
        rec.captureFrame();
        expected.push_back(c);
    }
    QThread::msleep(60);
    auto done = rec.finish("ticks");
    run(done);
    expected.push_back(shown.back());  // the closing frame
    ASSERT_EQ(rec.framesWritten(), int(expected.size())) << rec.droppedFrames() << " dropped";
    const std::vector<QColor> decoded = frameCentres(dir.filePath("raw.mov"), rec.pixelSize());
    ASSERT_EQ(decoded.size(), expected.size()) << names(decoded);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(near(decoded[i], expected[i])) << "frame " << i << ": " << names(decoded);
}

namespace {

// The presentation times of a movie's frames, in its own time scale, in the
// order they are stored.
std::vector<std::int64_t> packetTimes(const QString& file) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts", "-of", "csv=p=0",
                        file});
    p.waitForFinished(bx::test::patienceMs());
    std::vector<std::int64_t> out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) out.push_back(line.trimmed().toLongLong());
    return out;
}

// A frame the encoder takes a while over: noise converts and encodes slowly.
QImage noise(QSize size, quint32 seed) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    quint32 x = seed * 2654435761u + 1;
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int i = 0; i < image.width(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            row[i] = 0xff000000u | (x & 0xffffffu);
        }
    }
    return image;
}

}  // namespace

// A burst of frames faster than the encoder: the queue takes frames up to
// its limit and refuses the rest. Every frame it took is in the movie once,
// in order, at its own time; none it refused is; and once the worker has
// caught up it takes frames again.
TEST(MovieWriter, AFullQueueRefusesFramesAndTheTakenOnesAllArriveInOrder) {
    QTemporaryDir dir;
    const QString file = dir.filePath("burst.mov");
    const QSize size(1600, 1000);
    orrery::MovieWriter writer(file.toStdString());
    writer.open(size, 30, orrery::DemoRecorder::presetFor(size));
    ASSERT_TRUE(writer.begin());
    ASSERT_GE(writer.queueLimit(), 2u);
    const QImage a = noise(size, 1), b = noise(size, 2);
    std::vector<std::int64_t> taken, refused;
    std::int64_t pts = 0;
    auto burst = [&](int n) {
        for (int i = 0; i < n; ++i, pts += 20) (writer.push(i % 2 ? a : b, pts) ? taken : refused).push_back(pts);
    };
    burst(3 * int(writer.queueLimit()));
    ASSERT_FALSE(refused.empty()) << "the burst never filled the queue";
    EXPECT_GE(taken.size(), writer.queueLimit());
    // Caught up: the next frame is taken.
    QElapsedTimer t;
    t.start();
    while (!writer.push(a, pts) && t.elapsed() < 30000) QThread::msleep(5);
    taken.push_back(pts);
    pts += 20;
    burst(4);
    ASSERT_EQ(writer.finish(), QString());
    EXPECT_EQ(packetTimes(file), taken);
}

#if defined(__linux__)
namespace {

std::vector<int> threadIds() {
    std::vector<int> out;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(std::atoi(e->d_name));
        closedir(d);
    }
    return out;
}

int niceOf(int tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }

}  // namespace

// The encoder's threads (the worker and the encoder's own) run below the
// thread that opened the movie, and that thread keeps its priority. Being
// lower in share is not enough: a frame handed over wakes the worker, and a
// woken thread of the usual policy may take the processor from the GUI
// thread that woke it, for milliseconds, whatever its nice. On the batch
// policy they wait for their turn instead.
TEST(MovieWriter, EncodesAtALowerPriorityThanItsCaller) {
    QTemporaryDir dir;
    const int caller = niceOf(gettid());
    const std::vector<int> before = threadIds();
    orrery::MovieWriter writer(dir.filePath("low.mov").toStdString());
    writer.open(QSize(640, 480), 30, "superfast");
    ASSERT_TRUE(writer.begin());
    std::vector<int> started;
    for (int tid : threadIds())
        if (std::find(before.begin(), before.end(), tid) == before.end()) started.push_back(tid);
    EXPECT_EQ(niceOf(gettid()), caller);
    ASSERT_GE(started.size(), 2u) << "the worker and at least one encoder thread";
    const int lowered = std::min(caller + orrery::MovieWriter::lowerPriority, 19);
    for (int tid : started) EXPECT_EQ(niceOf(tid), lowered) << "thread " << tid;
    const int callerPolicy = sched_getscheduler(0);
    EXPECT_NE(callerPolicy, SCHED_BATCH);
    for (int tid : started) EXPECT_EQ(sched_getscheduler(tid), SCHED_BATCH) << "thread " << tid;
    QImage image(640, 480, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    ASSERT_TRUE(writer.push(image, 0));
    EXPECT_EQ(writer.finish(), QString());
}
#endif

// A window's pixels land where the window is in the region, cut at the
// frame's edges: a window reaching past the region's top left, and one
// reaching past its bottom right with the backdrop beside it.
TEST(DemoRecorder, AWindowPastTheRegionsEdgesIsCutWhereItLeaves) {
    class Pattern : public QWidget {
    public:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            for (int y = 0; y < height(); y += 10)
                for (int x = 0; x < width(); x += 10)
                    p.fillRect(x, y, 10, 10, QColor((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
        }
    };
    Pattern window;
    window.setGeometry(50, 40, 300, 200);
    window.show();
    spinFor(100);
    const QImage shown = DemoRecorder::screenPixels(&window);
    ASSERT_EQ(shown.size(), QSize(300, 200));
    struct Row {
        QRect region;
    } rows[] = {
        {{100, 80, 200, 120}},  // inside the window: it starts 50, 40 before the region
        {{0, 0, 200, 150}},     // the window's top left in the region, the rest past it
    };
    QTemporaryDir dir;
    const QColor backdrop(10, 20, 30);
    for (const Row& row : rows) {
        DemoRecorder rec(dir.path(), QRectF(row.region), 30, {backdrop});
        ASSERT_EQ(rec.pixelSize(), row.region.size());
        const QImage frame = rec.composite();
        int wrong = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QPoint inWindow = QPoint(x, y) + row.region.topLeft() - window.geometry().topLeft();
                const QRgb want = shown.rect().contains(inWindow) ? shown.pixel(inWindow) : backdrop.rgb();
                if (frame.pixel(x, y) != want && ++wrong <= 3)
                    ADD_FAILURE() << "region " << row.region.x() << "," << row.region.y() << " pixel " << x << ","
                                  << y << ": " << QColor(frame.pixel(x, y)).name().toStdString() << " not "
                                  << QColor(want).name().toStdString();
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Frames are drawn into reused buffers and the backdrop is left out when the
// window covers the whole frame: each frame still shows the backdrop
// wherever the window leaves the frame, never what an earlier frame held
// there.
TEST(DemoRecorder, TheBackdropShowsWhereverTheWindowLeavesTheFrame) {
    QWidget window;
    window.setStyleSheet("background: #ffffff");
    window.setGeometry(100, 100, 240, 180);
    window.show();
    spinFor(100);
    const QRect shown(window.mapToGlobal(QPoint(0, 0)), window.size());
    QTemporaryDir dir;
    const QColor backdrop(10, 20, 30);
    const QSize frameSize(200, 150);
    DemoRecorder rec(dir.path(), QRectF(shown.topLeft(), frameSize), 30, {backdrop});
    // Where the region's top left lies from the window's.
    const QPoint offsets[] = {
        {0, 0},     // the window's top left corner
        {20, 15},   // inside it
        {-20, -10}, // a strip of backdrop left and above
        {40, 30},   // the window's bottom right corner
        {41, 30},   // one column past its right edge
        {20, 15},
        {40, 31},   // one row past its bottom edge
    };
    for (const QPoint& offset : offsets) {
        const QRect region(shown.topLeft() + offset, frameSize);
        rec.setRegion(QRectF(region));
        const QImage frame = rec.composite();
        ASSERT_EQ(frame.size(), frameSize);
        int wrong = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                const QColor want = shown.contains(region.topLeft() + QPoint(x, y)) ? QColor(Qt::white) : backdrop;
                if (frame.pixel(x, y) != want.rgb() && ++wrong <= 3)
                    ADD_FAILURE() << "region at " << offset.x() << "," << offset.y() << " pixel " << x << "," << y
                                  << ": " << QColor(frame.pixel(x, y)).name().toStdString();
            }
        EXPECT_EQ(wrong, 0) << "region at " << offset.x() << "," << offset.y();
    }
}

// A sheet's shadow for a new size is pieced together from a small one's
// corners and edges: the same pixels as drawing its rings at that size.
TEST(DemoRecorder, APiecedShadowIsTheDrawnOne) {
    const QSize sizes[] = {{1, 1}, {4, 60}, {8, 8}, {9, 31}, {60, 4}, {200, 150}, {580, 470}, {1203, 77}};
    for (const QSize& size : sizes) {
        const QImage drawn = DemoRecorder::drawnShadow(size), pieced = DemoRecorder::shadowFor(size);
        ASSERT_EQ(pieced.size(), drawn.size()) << size.width() << "x" << size.height();
        int worst = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                worst = std::max(worst, std::abs(qAlpha(drawn.pixel(x, y)) - qAlpha(pieced.pixel(x, y))));
        EXPECT_EQ(worst, 0) << size.width() << "x" << size.height();
        EXPECT_TRUE(pieced == drawn) << size.width() << "x" << size.height();
    }
}

// Drawing band by band gives the same pixels as drawing at once: fills,
// pictures and outlines that are translucent, smoothed, scaled, on fractional
// positions and under a moved painter, each over rows that span several bands.
TEST(DemoRecorder, DrawingInBandsGivesTheSamePixels) {
    QImage picture(211, 307, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qPremultiply(qRgba((x * 5) % 256, (y * 3) % 256, (x + y) % 256, (x * y) % 256)));
    struct Case {
        const char* name;
        QRectF area;  // where the drawing paints, in the painter's coordinates
        std::function<void(QPainter&)> draw;
        int rows = orrery::Bands::rows;
    };
    const Case cases[] = {
        {"translucent fill on fractional edges", QRectF(3.5, 7.25, 300.5, 517.5),
         [](QPainter& p) { p.fillRect(QRectF(3.5, 7.25, 300.5, 517.5), QColor(0, 0, 0, 46)); }},
        {"translucent picture, smoothed", QRectF(11, 13, 211, 307),
         [&](QPainter& p) { p.drawImage(QPointF(11, 13), picture); }},
        {"picture scaled up", QRectF(2, 5, 390.5, 560.25),
         [&](QPainter& p) { p.drawImage(QRectF(2, 5, 390.5, 560.25), picture, QRectF(picture.rect())); }},
        {"picture scaled down", QRectF(0, 0, 120, 140),
         [&](QPainter& p) { p.drawImage(QRectF(0, 0, 120, 140), picture, QRectF(picture.rect())); }},
        {"hairline outline", QRectF(40, 30, 250, 500),
         [](QPainter& p) {
             p.setPen(QPen(QColor(0, 0, 0, 56), 1));
             p.setBrush(Qt::NoBrush);
             p.drawRect(QRectF(40, 30, 250, 500).adjusted(0, 0, -1, -1));
         }},
        {"under a moved painter, past the image's edge", QRectF(-20, 100, 360, 600),
         [&](QPainter& p) { p.drawImage(QRectF(-20, 100, 360, 600), picture, QRectF(picture.rect())); }},
        {"antialiased rounded rings in low bands", QRectF(0, 0, 330, 420),
         [](QPainter& p) {
             p.setRenderHint(QPainter::Antialiasing);
             p.setPen(Qt::NoPen);
             for (int i = 18; i > 0; --i) {
                 p.setBrush(QColor(0, 0, 0, 2 * i));
                 p.drawRoundedRect(QRectF(20 - i, 20 - i + 0.5, 290 + 2 * i, 380 + 2 * i), i, i);
             }
         },
         8},
    };
    for (const Case& c : cases) {
        for (const QPointF shift : {QPointF(0, 0), QPointF(17, -9)}) {
            QImage once(400, 640, QImage::Format_ARGB32_Premultiplied), banded = once;
            once.fill(QColor(200, 220, 240));
            banded.fill(QColor(200, 220, 240));
            {
                QPainter p(&once);
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.translate(shift);
                c.draw(p);
            }
            {
                QPainter p(&banded);
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.translate(shift);
                orrery::Bands::draw(p, c.area, [&] { c.draw(p); }, c.rows);
                EXPECT_FALSE(p.hasClipping()) << c.name;  // the painter is left as it was
            }
            EXPECT_TRUE(banded == once) << c.name << ", painter moved by " << shift.x() << "," << shift.y();
        }
    }
}

// A frame with a sheet (a dimmed window, a shadow, an edge) is drawn without
// the shared thread pool: with every pool thread held until the frame is
// done, the frame is still made, and the pool's work was not waited for.
TEST(DemoRecorder, AFrameWithASheetDoesNotWaitForTheSharedPool) {
    WindowWithSheet shown(QRect(0, 0, 640, 480), QRect(120, 60, 400, 360));
    QWidget& window = shown.window;
    QWidget& sheet = shown.sheet;
    QTemporaryDir dir;
    DemoRecorder rec(dir.path(), QRectF(0, 0, 640, 480), 30, {Qt::black});

    QImage frame;
    EXPECT_TRUE(bx::test::runsWithThePoolHeld([&] { frame = rec.composite(); }));
    EXPECT_LT(qGray(frame.pixel(20, 20)), 230);  // the window, dimmed
    EXPECT_EQ(qGray(frame.pixel(320, 240)), 255);  // the sheet
}
