// A widget's pixels read from its window instead of drawn again: what
// covers it, what memory the copy writes into.
#include "Orrery/WindowPixels.h"
#include "AppTestSupport.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace orrery;

namespace {

// Paints every pixel of its own: a colour, and a darker band across.
class Solid : public QWidget {
public:
    Solid(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {}
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter p(this);
        p.fillRect(rect(), colour_);
        p.fillRect(0, height() / 2, width(), 10, colour_.darker());
    }

private:
    QColor colour_;
};

struct Scene {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Solid* pane = new Solid(Qt::blue, window.get());
    Solid* above = new Solid(Qt::red, window.get());  // stacked above the pane

    Scene() {
        window->resize(300, 200);
        pane->setGeometry(100, 0, 200, 200);
        above->setGeometry(90, 20, 40, 40);
        above->hide();
        window->show();
        window->repaint();
        QApplication::processEvents();
    }
    QImage paneAlone() const { return pane->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

QImage rgb(const QImage& i) { return i.convertToFormat(QImage::Format_RGB32); }

} // namespace

TEST(WindowPixels, APictureIsTheWidgetAloneWhateverTheWindowStacksAboveIt) {
    struct Case {
        const char* what;
        bool aboveShown;
        QRegion mask;  // of the widget above; empty for none
        bool drawnAgain;  // the covered part of the widget
    };
    const Case cases[] = {
        {"nothing above", false, {}, false},
        {"a widget above overlapping it", true, {}, true},
        // A thin splitter handle is wider than it draws, and says so by its
        // mask: the part outside the mask covers nothing.
        {"a masked widget above, drawing beside it", true, QRegion(0, 0, 10, 40), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        if (!c.mask.isEmpty()) scene.above->setMask(c.mask);
        scene.above->setVisible(c.aboveShown);
        scene.window->repaint();
        QApplication::processEvents();
        QImage picture;
        scene.pane->paints = 0;
        ASSERT_TRUE(WindowPixels::shownInto(scene.pane, picture));
        EXPECT_EQ(scene.pane->paints > 0, c.drawnAgain);
        EXPECT_EQ(picture.size(), scene.pane->size());
        EXPECT_TRUE(rgb(picture) == scene.paneAlone());
    }
}

TEST(WindowPixels, TheCopyWritesIntoMemoryItHoldsAloneAndNeverIntoAShownPicture) {
    Scene scene;
    QImage picture;
    WindowPixels::makeReady(scene.pane, picture);
    ASSERT_EQ(picture.size(), scene.pane->size());
    const uchar* ready = picture.constBits();
    ASSERT_TRUE(WindowPixels::shownInto(scene.pane, picture));
    EXPECT_EQ(picture.constBits(), ready) << "the memory made ready was not used";
    EXPECT_TRUE(rgb(picture) == scene.paneAlone());

    // A picture still on screen (held by a transition) is never written
    // over: the next copy takes memory of its own.
    const QImage shown = picture;
    const QImage before = shown.copy();
    ASSERT_TRUE(WindowPixels::shownInto(scene.pane, picture));
    EXPECT_NE(picture.constBits(), shown.constBits());
    EXPECT_TRUE(shown == before);

    // A new size takes new memory.
    scene.window->resize(400, 200);
    scene.pane->setGeometry(100, 0, 300, 200);
    scene.window->repaint();
    QApplication::processEvents();
    ASSERT_TRUE(WindowPixels::shownInto(scene.pane, picture));
    EXPECT_EQ(picture.size(), QSize(300, 200));
}

TEST(WindowPixels, NoPictureOfAWidgetThatIsHiddenOrOutsideItsWindow) {
    Scene scene;
    QImage picture;
    scene.pane->setGeometry(250, 0, 200, 200);  // half outside
    EXPECT_FALSE(WindowPixels::shownInto(scene.pane, picture));
    scene.pane->setGeometry(100, 0, 200, 200);
    scene.pane->hide();
    EXPECT_FALSE(WindowPixels::shownInto(scene.pane, picture));
    EXPECT_TRUE(picture.isNull());
    QWidget never;  // never shown: no backing store
    auto* child = new QWidget(&never);
    EXPECT_FALSE(WindowPixels::shownInto(child, picture));
}
