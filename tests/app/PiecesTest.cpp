/*
 * Tests the interface's small drawing pieces in two ways. Static rules such as initials, bar
 * widths, step labels and text wrapping are checked directly, and pixels are checked after
 * rendering under a pinned look. Several tests compare a piece's drawing, done in bands, with a
 * reference painted once through Shapes and Theme, so a change to either side shows as a pixel
 * mismatch. Some drawings also run while the shared thread pool is held, so any wait on that pool
 * fails the test.
 */
#include "AppTestSupport.h"

#include "Theme/Icons.h"
#include "Theme/Shapes.h"
#include "Theme/Theme.h"
#include "Views/Hairline.h"
#include "Views/Leader.h"
#include "Views/Monogram.h"
#include "Views/ProgressLine.h"
#include "Views/SafetyNote.h"
#include "Views/Seal.h"
#include "Views/SmallCaps.h"
#include "Views/StepRail.h"
#include "Views/TextBlock.h"
#include "Views/VaultButton.h"
#include "Views/VaultCard.h"
#include "Views/VaultEmpty.h"

#include <QBoxLayout>
#include <QPainter>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <atomic>
#include <cmath>
#include <functional>
#include <QApplication>

using namespace bx;
using bx::test::PinnedLook;

namespace {
// Adds no members; it only gives the rendering tests a fixture name over PinnedLook.
class PieceTest : public PinnedLook {};
} // namespace

// Each case lists a name, an address and the expected initials. An empty name falls back to the
// address, while a name made only of separators gives "?".
TEST(Monogram, InitialsRule) {
  struct Case {
    const char* name;
    const char* email;
    const char* initials;
  } cases[] = {
      {"Ada Lovelace", "ada@example.org", "AL"},
      {"Grace Brewster Hopper", "", "GB"},          // first two words only
      {"élodie", "", "É"},                          // accent kept, capitalised
      {"jane_doe", "", "JD"},                       // underscore splits
      {"jane.doe", "", "JD"},                       // full stop splits
      {"", "jane.doe@example.org", "JD"},           // empty name: the address
      {"", "postmaster@example.org", "PE"},         // local part and domain
      {"", "", "?"},
      {"._@ ", "x@y.z", "?"},                        // separators only: no fallback to the address
      {"  ada   lovelace  ", "", "AL"},              // runs of separators
      {"mary-jane o'neil", "", "MO"},                // hyphen and apostrophe do not split
      {"tab\tseparated", "", "T"},                   // nor does a tab
      {"ßtraße", "", "SS"},                          // upper-casing may give two letters
      {"👩‍💻 coder", "", "👩‍💻C"},                      // a whole grapheme cluster
      {"e\u0301mile zola", "", "E\u0301Z"},           // combining accent kept with its letter
  };
  // The literals hold UTF-8, such as the emoji sequence, so both sides are decoded with fromUtf8.
  for (const Case& c : cases) {
    EXPECT_EQ(Monogram::initials(QString::fromUtf8(c.name), QString::fromUtf8(c.email)), QString::fromUtf8(c.initials))
        << c.name << " / " << c.email;
  }
}

TEST_F(PieceTest, MonogramIsARoundedSquareWithTheInitials) {
  Monogram m("Ada Lovelace", "ada@example.org", 40);
  EXPECT_EQ(m.sizeHint(), QSize(40, 40));
  m.resize(40, 40);
  const QImage img = bx::test::render(m);
  // The pixel at (0, 0) lies outside the rounded corner, while the left edge at mid height is
  // inked.
  EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);    // corners are rounded
  EXPECT_GT(img.pixelColor(0, 20).alpha(), 0);    // the border runs along the edges
  EXPECT_EQ(m.initials(), "AL");
}

TEST(ProgressLine, BarWidthIsClampedAndNeverNarrowerThanItsHeight) {
  struct Case {
    double value;
    double width;
  } cases[] = {{0, 4}, {0.5, 100}, {1, 200}, {1.7, 200}, {-0.2, 4}, {0.01, 4}, {0.25, 50}, {NAN, 4}, {INFINITY, 200}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ProgressLine::barWidth(200, c.value, 4), c.width) << c.value;
  // A zero total width still yields the height of 6.
  EXPECT_DOUBLE_EQ(ProgressLine::barWidth(0, 0.5, 6), 6);
}

TEST_F(PieceTest, ProgressLineDrawsItsBarAtTheClampedWidth) {
  for (const auto& [value, expected] : {std::pair{0.5, 100}, std::pair{1.7, 200}, std::pair{-0.2, 6}}) {
    SCOPED_TRACE(value);
    ProgressLine line(value, Theme::seal, 6);
    line.resize(200, 6);
    EXPECT_EQ(line.height(), 6);
    const QImage img = bx::test::render(line);
    // Counts seal-green pixels along the middle row, which is y = 3 of 6. The ±2 allows for
    // antialiased ends, and −0.2 gives the 6-px minimum.
    int tinted = 0;
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, 3);
      if (c.green() > 100 && c.red() < 80) ++tinted;  // seal green, not the faint track
    }
    EXPECT_NEAR(tinted, expected, 2);
  }
}

TEST_F(PieceTest, ProgressLineAnimatesWithACriticallyDampedSpringOrTheFade) {
  EXPECT_EQ(ProgressLine::valueAnimation(), Animation::spring(0.35, 1.0));
  ReduceMotion::shared().setOverride(true);
  EXPECT_EQ(ProgressLine::valueAnimation(), Motion::fade);
}

// The step number is always index + 1 as given, while the title index is held inside the list. For
// example, index 3 gives "Step 4 of 3: Folders" and −1 gives "Step 0 of 3: Provider". An empty
// list gives an empty label.
TEST(StepRail, AccessibilityLabels) {
  const QStringList three = {"Provider", "Sign in", "Folders"};
  struct Case {
    QStringList steps;
    int index;
    const char* label;
  } cases[] = {
      {three, 0, "Step 1 of 3: Provider"},
      {three, 1, "Step 2 of 3: Sign in"},
      {three, 2, "Step 3 of 3: Folders"},
      {three, 3, "Step 4 of 3: Folders"},   // past the end: last title, number as given
      {three, 7, "Step 8 of 3: Folders"},
      {three, -1, "Step 0 of 3: Provider"},  // before the start: never indexes outside
      {{}, 0, ""},
      {{}, -3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StepRail::accessibilityLabel(c.steps, c.index), c.label) << c.index;
}

TEST_F(PieceTest, StepRailMarkersRulesAndLabelForThreeStepsAtIndexOne) {
  StepRail rail({"Provider", "Sign in", "Folders"}, 1);
  EXPECT_EQ(rail.accessibleName(), "Step 2 of 3: Sign in");
  using S = StepRail::StepState;
  // A step before the current index is Done, the step at it is Current, and a step after it is
  // Ahead.
  EXPECT_EQ(StepRail::stateOf(0, 1), S::Done);
  EXPECT_EQ(StepRail::stateOf(1, 1), S::Current);
  EXPECT_EQ(StepRail::stateOf(2, 1), S::Ahead);
  const auto done = StepRail::markerLook(S::Done), current = StepRail::markerLook(S::Current),
             ahead = StepRail::markerLook(S::Ahead);
  EXPECT_EQ(done.fill, Theme::seal);
  EXPECT_TRUE(done.checkmark);
  EXPECT_EQ(done.glyphColor, Theme::white);
  EXPECT_EQ(current.fill, Theme::focus);
  EXPECT_FALSE(current.checkmark);
  EXPECT_TRUE(current.semiboldTitle);
  EXPECT_EQ(current.title, Theme::ink);
  EXPECT_TRUE(ahead.fill.isClear());
  EXPECT_EQ(ahead.stroke, Theme::ruleStrong);
  EXPECT_EQ(ahead.glyphColor, Theme::ink3);
  EXPECT_EQ(ahead.title, Theme::ink3);
  EXPECT_FALSE(ahead.semiboldTitle);
  // The rule after a done step is seal at 60 % opacity. The rule after the current step is
  // ruleStrong.
  EXPECT_EQ(StepRail::ruleColor(0, 1), Theme::seal.opacity(0.6));
  EXPECT_EQ(StepRail::ruleColor(1, 1), Theme::ruleStrong);
  EXPECT_TRUE(Icons::has("checkmark"));

  rail.setIndex(2);
  EXPECT_EQ(rail.accessibleName(), "Step 3 of 3: Folders");
  // An index past the end keeps the last title with the number as given.
  rail.setIndex(5);
  EXPECT_EQ(rail.accessibleName(), "Step 6 of 3: Folders");
}

TEST_F(PieceTest, StepRailDrawsNothingForNoStepsAndMarkersOtherwise) {
  StepRail empty({}, 0);
  EXPECT_EQ(empty.sizeHint().width(), 0);
  StepRail rail({"A", "B"}, 0);
  EXPECT_GE(rail.sizeHint().height(), 18);
  rail.resize(rail.sizeHint());
  const QImage img = bx::test::render(rail);
  // A point inside the first marker, which is the current step at index 0, checked against focus
  // resolved in the light scheme.
  const QColor marker = img.pixelColor(9, img.height() / 2 - 6);  // inside the first, current marker
  EXPECT_TRUE(bx::test::near(marker, Theme::focus.resolve(ColorScheme::Light), 3)) << bx::test::describe(marker);
}

TEST(SmallCaps, UpperCasesWithoutTranslating) {
  SmallCaps a("Accounts", Theme::ink3);
  SmallCaps b("ALREADY UPPER", Theme::ink3);
  SmallCaps c("straße · vault", Theme::ink3);
  EXPECT_EQ(a.displayText(), "ACCOUNTS");
  EXPECT_EQ(b.displayText(), "ALREADY UPPER");
  EXPECT_EQ(c.displayText(), QString::fromUtf8("STRASSE · VAULT"));
  EXPECT_EQ(a.displayFont().pixelSize(), 10);
  EXPECT_EQ(a.displayFont().weight(), QFont::DemiBold);
  EXPECT_NEAR(a.displayFont().letterSpacing(), 0.9, 1.0 / 64);  // stored in 1/64 px
  EXPECT_EQ(a.displayFont().letterSpacingType(), QFont::AbsoluteSpacing);
}

TEST_F(PieceTest, HairlineLiesInsideItsEdgeAndTakesNoSpace) {
  struct Case {
    Qt::Edge edge;
    QRect rect;
  } cases[] = {{Qt::LeftEdge, {0, 0, 1, 40}},
               {Qt::RightEdge, {299, 0, 1, 40}},
               {Qt::TopEdge, {0, 0, 300, 1}},
               {Qt::BottomEdge, {0, 39, 300, 1}}};
  for (const Case& c : cases) {
    QWidget host;
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TextBlock("content"));
    host.resize(300, 40);
    // The hint is taken before the hairline exists, so the check at 740 shows the line adds
    // nothing to it.
    const QSize hint = host.sizeHint();
    // The line sits over the host without entering its layout. It must keep to a 1-px strip on its
    // edge and let mouse events through.
    Hairline* line = hairline(&host, c.edge, Theme::rule);
    EXPECT_EQ(line->geometry(), c.rect);
    EXPECT_EQ(host.size(), QSize(300, 40));
    EXPECT_EQ(host.sizeHint(), hint);
    EXPECT_TRUE(line->testAttribute(Qt::WA_TransparentForMouseEvents));
    host.resize(200, 30);
    // After the host is resized, the geometry still matches lineRect for the new size.
    EXPECT_EQ(line->geometry(), Hairline::lineRect(QSize(200, 30), c.edge));
  }
}

TEST_F(PieceTest, TallHairlineDrawsTheSameLineAsOneFill) {
  // A line taller than one band, ending part-way through a band, in a
  // translucent colour: every pixel is blended once, none twice or never.
  const QColor color(20, 40, 60, 90);
  // Two heights are tested: one shorter than a band, and one running five whole bands plus 17 rows
  // into a sixth.
  for (const int height : {Hairline::kBand - 1, 5 * Hairline::kBand + 17}) {
    SCOPED_TRACE(height);
    QWidget host;
    host.resize(30, height);
    Hairline* line = hairline(&host, Qt::LeftEdge, Theme::rule);
    // Alpha 90 is translucent, so a pixel painted twice would come out darker than the reference,
    // and one never painted would stay white.
    line->setColor(ThemeColor::fixed(color));
    QImage drawn(1, height, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::white);
    // The host is 30 px wide, but only the line itself is rendered, into a 1-px column.
    line->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage expected(1, height, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    QPainter(&expected).fillRect(expected.rect(), line->color().resolved());
    EXPECT_EQ(drawn, expected);
  }
}

TEST_F(PieceTest, CardBorderStaysInsideItsBoundsAtAnyRadius) {
  for (const qreal radius : {0.0, 4.0, 10.0}) {
    SCOPED_TRACE(radius);
    VaultCard card(radius, Theme::raised);
    card.resize(100, 50);
    const QImage img = bx::test::render(card);
    // The border's 1 px line is the outermost pixel row and column.
    const QColor edge = img.pixelColor(50, 0);
    const QColor inside = img.pixelColor(50, 2);
    EXPECT_LT(edge.lightness(), inside.lightness());
    EXPECT_EQ(img.pixelColor(50, 25).rgb() & 0xFFFFFF, 0xFAFBFCu);
    // A radius of 0 leaves the corner pixel opaque. The radii of 4 and 10 remove most of it.
    if (radius == 0) {
      EXPECT_GT(img.pixelColor(0, 0).alpha(), 200);  // square corner, opaque
    } else {
      EXPECT_LT(img.pixelColor(0, 0).alpha(), 60);  // rounded away
    }
  }
}

// A card is drawn in bands of a few rows: the pixels of one drawing of its
// fill and edge, for strips and tall cards, square and round corners, on
// whole and half pixels and under a moved painter.
TEST_F(PieceTest, ACardDrawnInBandsHasThePixelsOfOneDrawing) {
  // The cases are a 49-row strip, an offset tall card, square corners, a fractional position and
  // size, and a 6-row strip with radius 3.
  const struct {
    QRectF rect;
    qreal radius;
  } cases[] = {
      {QRectF(0, 0, 260, 49), Theme::rCard}, {QRectF(10, 20, 300, 400), 8},
      {QRectF(0, 0, 120, 300), 0},           {QRectF(3.5, 7.25, 200.5, 90.5), Theme::rCard},
      {QRectF(0, 0, 80, 6), 3},
  };
  for (const auto& c : cases)
    for (const QPointF shift : {QPointF(0, 0), QPointF(13, -5)}) {
      // banded starts as a copy of once, and filling each image makes them separate images before
      // either is drawn on.
      QImage once(340, 440, QImage::Format_ARGB32_Premultiplied), banded = once;
      once.fill(QColor(200, 220, 240));
      banded.fill(QColor(200, 220, 240));
      {
        QPainter p(&once);
        p.translate(shift);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Shapes::roundedRect(c.rect, c.radius), Theme::panel.resolved());
        Shapes::strokeInside(p, c.rect, c.radius, Theme::rule.resolved(), 1);
      }
      {
        QPainter p(&banded);
        p.translate(shift);
        VaultCard::paint(p, c.rect, c.radius, Theme::panel);
        // Whatever clipping the bands used must be gone when paint returns, so later drawing by
        // the caller is not cut.
        EXPECT_FALSE(p.hasClipping());
      }
      // Every pixel must match exactly, for both the unmoved painter and the one translated by
      // (13, −5).
      EXPECT_TRUE(banded == once) << c.rect.width() << "x" << c.rect.height() << " r" << c.radius << " moved "
                                  << shift.x();
    }
}

// The sidebar's backup strip (a card fifty rows tall) and a tall card are
// drawn with every thread of the shared pool held until they are done: a
// drawing that waited for the pool would run the hold out.
TEST_F(PieceTest, ACardDoesNotWaitForTheSharedPool) {
  for (const QSize size : {QSize(260, 49), QSize(300, 600)}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    // Expects true for a drawing made while every pool thread is held.
    EXPECT_TRUE(test::runsWithThePoolHeld([&] {
      QPainter p(&image);
      VaultCard::paint(p, QRectF(QPointF(0, 0), size), Theme::rCard, Theme::panel);
    })) << size.width() << "x" << size.height();
  }
}

// The reader's header pieces draw their smoothed surfaces in bands: the
// pixels of one drawing at once (the widget's own paint, without its
// children), and no wait on the shared pool.
TEST_F(PieceTest, HeaderPiecesDrawTheirSurfacesInBandsWithTheSamePixels) {
  // Shows the widget off screen and renders it with no flags, so neither children nor the window
  // background are drawn. Only the widget's own paint lands on the test colour, under the pool
  // hold.
  auto ownPaint = [](QWidget& w) {
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(200, 220, 240));
    EXPECT_TRUE(test::runsWithThePoolHeld([&] { w.render(&img, QPoint(), QRegion(), {}); }))
        << w.metaObject()->className() << " " << w.width() << "x" << w.height();
    return img;
  };
  for (const qreal side : {30.0, 36.0, 120.0}) {
    Monogram m(QStringLiteral("Jonas Berg"), QString(), side);
    m.resize(m.sizeHint());
    const QImage banded = ownPaint(m);
    QImage once(m.size(), QImage::Format_ARGB32_Premultiplied);
    once.fill(QColor(200, 220, 240));
    {
      QPainter p(&once);
      p.setRenderHint(QPainter::Antialiasing);
      // The reference square of side `side` is centred in the widget. At side 36, the corner
      // radius is 9.36 and the font is 12.96 demibold.
      const QRectF r((m.width() - side) / 2, (m.height() - side) / 2, side, side);
      p.fillPath(Shapes::roundedRect(r, side * 0.26), Theme::hover.resolved());
      Shapes::strokeInside(p, r, side * 0.26, Theme::rule.resolved(), 1);
      p.setFont(Theme::Font::system(side * 0.36, QFont::DemiBold, true));
      p.setPen(Theme::ink2.resolved());
      p.drawText(r, Qt::AlignCenter, m.initials());
    }
    EXPECT_TRUE(banded == once) << "monogram " << side;
  }
  // Three tones in three sizes each. The reference is a 6 % accent fill of a radius-8 shape, then
  // a 3-px accent bar at 70 % clipped to that same shape.
  for (const auto tone : {SafetyNote::Tone::Shield, SafetyNote::Tone::Caution, SafetyNote::Tone::Danger})
    for (const QSize size : {QSize(712, 46), QSize(712, 78), QSize(300, 400)}) {
      SafetyNote note(tone, QStringLiteral("shield"), QStringLiteral("A note"));
      note.resize(size);
      const QImage banded = ownPaint(note);
      QImage once(size, QImage::Format_ARGB32_Premultiplied);
      once.fill(QColor(200, 220, 240));
      {
        QPainter p(&once);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(QPointF(0, 0), QSizeF(size));
        const ThemeColor a = SafetyNote::accent(tone);
        p.fillPath(Shapes::roundedRect(r, 8), a.opacity(0.06).resolved());
        p.setClipPath(Shapes::roundedRect(r, 8));
        p.fillRect(QRectF(0, 0, 3, size.height()), a.opacity(0.7).resolved());
      }
      EXPECT_TRUE(banded == once) << "note " << int(tone) << " " << size.width() << "x" << size.height();
    }
}

TEST_F(PieceTest, LeaderTakesTenPixelsOfHeightEvenWithNoWidth) {
  Leader leader;
  // The leader is 10 px tall even at zero width, and drawing it at that width must not fail.
  EXPECT_EQ(leader.sizeHint().height(), Leader::kHeight);
  EXPECT_EQ(leader.minimumSizeHint(), QSize(0, 10));
  leader.resize(0, 10);
  leader.grab();  // draws nothing, does not fail
  leader.resize(40, 10);
  const QImage img = bx::test::render(leader);
  int dots = 0;
  for (int x = 0; x < 40; ++x) dots += img.pixelColor(x, 7).alpha() > 0;
  // One dot every 4 px across 40 px gives 10 inked pixels on row 7, while row 3 stays empty.
  EXPECT_EQ(dots, 10);  // 1 px on, 3 px off
  for (int x = 0; x < 40; ++x) EXPECT_EQ(img.pixelColor(x, 3).alpha(), 0);
}

TEST_F(PieceTest, SealWithoutTextIsTheBareSymbol) {
  Seal bare(std::nullopt, 11, Theme::seal, "checkmark.shield.fill");
  Seal word(QStringLiteral("Verified"), 11, Theme::seal, "checkmark.seal");
  EXPECT_EQ(bare.padding(), QSize(0, 0));
  EXPECT_EQ(word.padding(), QSize(7, 2));
  // The bare seal's side is boxSize(12) rounded up, although the seal was built with 11.
  const int side = qCeil(Icons::boxSize(12));
  EXPECT_EQ(bare.sizeHint(), QSize(side, side));
  bare.resize(bare.sizeHint());
  word.resize(word.sizeHint());
  const QImage b = bx::test::render(bare);
  const QImage w = bx::test::render(word);
  // The capsule's fill shows at the left middle of a worded seal only.
  EXPECT_GT(w.pixelColor(3, w.height() / 2).alpha(), 0);
  EXPECT_EQ(b.pixelColor(0, 0).alpha(), 0);
}

TEST_F(PieceTest, SafetyNoteStructureLineLimitsAndAnchors) {
  // A note with only a title creates no text block, no line blocks and no action button.
  SafetyNote titleOnly(SafetyNote::Tone::Danger, "person.crop.circle.badge.questionmark", "Name mismatch");
  EXPECT_EQ(titleOnly.textBlock(), nullptr);
  EXPECT_TRUE(titleOnly.lineBlocks().isEmpty());
  EXPECT_EQ(titleOnly.actionButton(), nullptr);
  EXPECT_EQ(SafetyNote::accent(SafetyNote::Tone::Shield), Theme::seal);
  EXPECT_EQ(SafetyNote::accent(SafetyNote::Tone::Caution), Theme::caution);
  EXPECT_EQ(SafetyNote::accent(SafetyNote::Tone::Danger), Theme::danger);

  int runs = 0;
  SafetyNote withAction(SafetyNote::Tone::Shield, "eye.slash", "Trackers", QStringLiteral("text"), {"a", "b"},
                        SafetyNote::Action{"Show images", [&] { ++runs; }});
  ASSERT_NE(withAction.actionButton(), nullptr);
  EXPECT_EQ(withAction.actionButton()->property("demoAnchor").toString(), "noteAction");
  // The action button uses the Quiet kind with its second style field set to true.
  EXPECT_EQ(withAction.actionButton()->buttonStyle(), (VaultButtonStyle{VaultButtonStyle::Kind::Quiet, true}));
  withAction.actionButton()->click();
  EXPECT_EQ(runs, 1);
  // The text block is limited to 4 lines and each line block to 2.
  EXPECT_EQ(withAction.textBlock()->maxLines(), 4);
  ASSERT_EQ(withAction.lineBlocks().size(), 2);
  EXPECT_EQ(withAction.lineBlocks()[0]->maxLines(), 2);
  EXPECT_EQ(withAction.lineBlocks()[1]->text(), "b");

  // A custom anchor replaces "noteAction", and the empty handler is still clicked without failing.
  SafetyNote anchored(SafetyNote::Tone::Caution, "link", "Links", std::nullopt, {}, SafetyNote::Action{"Show", {}},
                      QStringLiteral("linkNote"));
  EXPECT_EQ(anchored.actionButton()->property("demoAnchor").toString(), "linkNote");
  anchored.actionButton()->click();  // an empty handler is fine

  const QString sixLines = "one\ntwo\nthree\nfour\nfive\nsix";
  // Six text lines cut to four: the fourth keeps its text and gains an ellipsis, because more
  // lines were cut after it.
  const QStringList shown = TextBlock::wrap(sixLines, Theme::Font::callout(), 400, 4);
  ASSERT_EQ(shown.size(), 4);
  EXPECT_EQ(shown[2], "three");
  EXPECT_EQ(shown[3], QString::fromUtf8("four…"));
}

TEST(TextBlock, WrapsAtWordsAndCutsToTheLineLimitWithAnEllipsis) {
  const QFont f = Theme::Font::callout();
  const QString text = "A bullet line long enough to need three lines in this narrow note, so it is cut short.";
  // A limit of 0 means no limit, so all the wrapped lines come back.
  const QStringList all = TextBlock::wrap(text, f, 150, 0);
  ASSERT_GE(all.size(), 3);
  const QStringList two = TextBlock::wrap(text, f, 150, 2);
  ASSERT_EQ(two.size(), 2);
  EXPECT_EQ(two[0], all[0]);
  // The cut line carries the ellipsis and still fits within the 150-px width.
  EXPECT_TRUE(two[1].endsWith(QChar(0x2026))) << two[1].toStdString();
  EXPECT_LE(QFontMetricsF(f).horizontalAdvance(two[1]), 150);
  EXPECT_EQ(TextBlock::wrap("short", f, 150, 2), QStringList{"short"});
  // Empty text yields no lines at all.
  EXPECT_TRUE(TextBlock::wrap("", f, 150, 2).isEmpty());
}

// A block keeps its laid-out lines between asks: every change of its text,
// font or limits must show in the next lines, heights and hints, and in the
// layout around it, whichever widths were asked before.
TEST_F(PieceTest, TextBlockFollowsEveryChangeAtWidthsItHasLaidOutBefore) {
  const QString longText = "A bullet line long enough to need three lines in this narrow note, so it is cut short.";
  struct Case {
    const char* name;
    int maxLines;
    std::function<void(TextBlock&)> change;
  };
  const Case cases[] = {
      {"new text", 0, [](TextBlock& b) { b.setText("short"); }},
      {"new text, one line", 1, [](TextBlock& b) { b.setText("short"); }},
      {"longer text", 0, [&](TextBlock& b) { b.setText(longText + " " + longText); }},
      {"bigger font", 0, [](TextBlock& b) { b.setTextFont(Theme::Font::system(22)); }},
      {"line limit", 0, [](TextBlock& b) { b.setMaxLines(2); }},
      {"narrower text width", 0, [](TextBlock& b) { b.setMaxTextWidth(90); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case lays out a block at 150 and 300 px, then applies the change. The result is
    // compared with a fresh block given the same change, with widths asked in the reverse order.
    TextBlock block(longText);
    block.setTextFont(Theme::Font::callout());
    block.setMaxLines(c.maxLines);
    // Asked at the widths a layout and a paint ask, then changed.
    for (int w : {150, 300}) (void)block.heightForWidth(w), (void)block.linesForWidth(w);
    c.change(block);
    // The same block and change, never laid out before.
    TextBlock fresh(longText);
    fresh.setTextFont(Theme::Font::callout());
    fresh.setMaxLines(c.maxLines);
    c.change(fresh);
    for (int w : {300, 150}) {
      EXPECT_EQ(block.linesForWidth(w), fresh.linesForWidth(w)) << w;
      EXPECT_EQ(block.heightForWidth(w), fresh.heightForWidth(w)) << w;
    }
    EXPECT_EQ(block.sizeHint(), fresh.sizeHint());
    EXPECT_EQ(block.minimumSizeHint(), fresh.minimumSizeHint());
  }
}

TEST_F(PieceTest, AOneLineBlockGetsTheRoomOfItsNewTextButAnEquallyWideTextMovesNothing) {
  QWidget host;
  auto* row = new QHBoxLayout(&host);
  row->setContentsMargins(0, 0, 0, 0);
  auto* block = new TextBlock("Indexing 10 of 90");
  // The third font argument asks for the monospaced figures the comment at 1022 relies on.
  block->setTextFont(Theme::Font::system(11, QFont::Normal, true));
  block->setMaxLines(1);
  // With a fixed policy, the block's width follows its size hint, so a change of text width is the
  // only thing that can move the widget after it.
  block->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* after = new QWidget;
  after->setFixedSize(20, 10);
  row->addWidget(block);
  row->addWidget(after);
  row->addStretch(1);
  host.resize(600, 40);
  host.show();
  QApplication::processEvents();
  // The block's width after the first layout, used as the baseline for the changes below.
  const int narrow = block->width();

  // The same digits' width in a monospaced figure: nothing around it moves,
  // the block only shows its new text.
  block->setText("Indexing 20 of 90");
  QApplication::processEvents();
  EXPECT_EQ(block->width(), narrow);
  EXPECT_EQ(block->linesForWidth(block->width()), QStringList{"Indexing 20 of 90"});

  // A wider text widens the block and moves the widget after it.
  const int afterX = after->x();
  block->setText("Indexing 20,000 of 90,000 messages");
  QApplication::processEvents();
  EXPECT_GT(block->width(), narrow);
  EXPECT_GT(after->x(), afterX);
  EXPECT_EQ(block->linesForWidth(block->width()), QStringList{"Indexing 20,000 of 90,000 messages"});

  // And a narrower one gives the room back.
  block->setText("Indexing 30 of 90");
  QApplication::processEvents();
  // Shrinking back to a text of the first width restores both the block's width and the following
  // widget's x.
  EXPECT_EQ(block->width(), narrow);
  EXPECT_EQ(after->x(), afterX);
}

TEST_F(PieceTest, VaultEmptyCentresItselfAndShowsActionsOnlyWhenGiven) {
  VaultEmpty plain("tray", "Nothing here", "Pick a folder.");
  EXPECT_EQ(plain.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  EXPECT_EQ(plain.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
  // The body text is capped at 280 px wide and the title is 13 px.
  EXPECT_EQ(plain.textBlock()->maximumWidth(), 280);
  EXPECT_EQ(plain.titleBlock()->textFont().pixelSize(), 13);
  auto* button = new VaultButton("Add Account…", VaultButtonStyle::Kind::Primary);
  VaultEmpty withAction("person.crop.circle.badge.plus", "No accounts yet", "Connect an account.", {button});
  plain.resize(400, 300);
  withAction.resize(400, 300);
  // Rendering lays out both views before their geometry is read.
  bx::test::render(plain);
  bx::test::render(withAction);
  EXPECT_TRUE(button->isVisible());
  // The block sits in the middle of the space it is given.
  const int titleCentre = withAction.titleBlock()->geometry().center().x();
  // The title is centred within 2 px of x = 200 in the 400-px view.
  EXPECT_NEAR(titleCentre, 200, 2);
  // The button's geometry is relative to its own parent. Adding that parent's y puts its top in
  // the same coordinates as the title's bottom.
  EXPECT_LT(withAction.titleBlock()->geometry().bottom(), button->geometry().top() + button->parentWidget()->y());
}
