/*
 * Checks the theme's colour tokens, fonts and colour mixing against fixed values, and checks that
 * widgets follow the shared Appearance when its scheme override changes. A token resolves either
 * for an explicit ColorScheme through resolve, or for the Appearance's current scheme through
 * resolved. The live tests use the PinnedLook fixture and expect to start in the light scheme,
 * since their first checks read light values. The last test lays out Chinese, Japanese and Korean
 * text in several theme fonts and rejects any glyph index 0.
 */
#include "AppTestSupport.h"

#include "Theme/Theme.h"
#include "Views/VaultCard.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QSignalSpy>
#include <QTextLayout>

using namespace bx;
using bx::test::PinnedLook;

namespace {
// Empty subclass that gives the live-appearance tests their own fixture name and inherits
// everything from PinnedLook.
class ThemeLive : public PinnedLook {};
} // namespace

namespace {

// One row of the token table: the expected 24-bit RGB and alpha for the light scheme and the dark
// scheme. The name only labels failures through SCOPED_TRACE.
struct TokenCase {
  const char* name;
  ThemeColor token;
  quint32 light;
  double lightAlpha;
  quint32 dark;
  double darkAlpha;
};

// Builds a QColor from a packed 0xRRGGBB value and an alpha in 0..1. For example, 0x0F1B2D gives
// red 0x0F, green 0x1B and blue 0x2D. Any bits above the low 24 are dropped by the shifts and
// masks.
QColor srgb(quint32 v, double a) {
  QColor c((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  c.setAlphaF(float(a));
  return c;
}

} // namespace

TEST(Theme, EveryTokenResolvesToItsLightAndDarkValue) {
  const TokenCase cases[] = {
      {"paper", Theme::paper, 0xF4F6F8, 1, 0x0E1420, 1},
      {"panel", Theme::panel, 0xFFFFFF, 1, 0x151C2A, 1},
      {"raised", Theme::raised, 0xFAFBFC, 1, 0x1A2233, 1},
      {"rule", Theme::rule, 0x0F1B2D, 0.09, 0xFFFFFF, 0.08},
      {"ruleStrong", Theme::ruleStrong, 0x0F1B2D, 0.16, 0xFFFFFF, 0.14},
      {"ink", Theme::ink, 0x142033, 1, 0xE6EAF1, 1},
      {"ink2", Theme::ink2, 0x566173, 1, 0x9BA6B6, 1},
      {"ink3", Theme::ink3, 0x8A94A3, 1, 0x6B7688, 1},
      {"seal", Theme::seal, 0x23877B, 1, 0x45C2B1, 1},
      {"focus", Theme::focus, 0x1E3C72, 1, 0x5F8BD8, 1},
      {"caution", Theme::caution, 0xA86A12, 1, 0xE2AE55, 1},
      {"danger", Theme::danger, 0xA63D35, 1, 0xE5847A, 1},
      {"selection", Theme::selection, 0x1E3C72, 0.10, 0x5F8BD8, 0.20},
      {"hover", Theme::hover, 0x0F1B2D, 0.04, 0xFFFFFF, 0.05},
      {"navy", Theme::navy, 0x1E3C72, 1, 0x1E3C72, 1},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QColor light = c.token.resolve(ColorScheme::Light);
    const QColor dark = c.token.resolve(ColorScheme::Dark);
    // rgb() carries alpha in its top byte, so the mask compares only the colour channels. Alpha is
    // checked separately, with a small tolerance for how the channel is stored.
    EXPECT_EQ(light.rgb() & 0xFFFFFF, c.light);
    EXPECT_NEAR(light.alphaF(), c.lightAlpha, 1e-4);
    EXPECT_EQ(dark.rgb() & 0xFFFFFF, c.dark);
    EXPECT_NEAR(dark.alphaF(), c.darkAlpha, 1e-4);
    // Tokens must come back in the plain RGB spec, so channel comparisons in other tests hold.
    EXPECT_EQ(light.spec(), QColor::Rgb);
  }
  // navy has one value in both schemes, and the token must report itself as not dynamic.
  EXPECT_FALSE(Theme::navy.isDynamic());
  EXPECT_EQ(Theme::rCard, 10);
}

TEST_F(ThemeLive, TokensFollowTheAppearanceLiveAndSayWhenItChanges) {
  QSignalSpy spy(&Appearance::shared(), &Appearance::changed);
  // resolved() reads the shared Appearance's current scheme, so this first check also shows that
  // the test starts in light.
  EXPECT_TRUE(bx::test::near(Theme::rule.resolved(), srgb(0x0F1B2D, 0.09)));
  Appearance::shared().setOverride(ColorScheme::Dark);
  EXPECT_TRUE(bx::test::near(Theme::rule.resolved(), srgb(0xFFFFFF, 0.08)));
  // Because a repeated override emits nothing, the spy below expects two signals from three calls.
  Appearance::shared().setOverride(ColorScheme::Dark);  // no change, no signal
  Appearance::shared().setOverride(ColorScheme::Light);
  ASSERT_EQ(spy.count(), 2);
  // Each changed signal carries the new ColorScheme as its first argument.
  EXPECT_EQ(spy.at(0).at(0).value<ColorScheme>(), ColorScheme::Dark);
  EXPECT_EQ(spy.at(1).at(0).value<ColorScheme>(), ColorScheme::Light);
}

TEST_F(ThemeLive, AWidgetOnScreenRepaintsInTheNewAppearanceWithoutBeingRebuilt) {
  VaultCard card(Theme::rCard, Theme::raised);
  card.resize(120, 60);
  QImage before = bx::test::render(card);
  EXPECT_EQ(QColor(before.pixel(60, 30)).rgb() & 0xFFFFFF, 0xFAFBFCu);
  // The same card instance is grabbed again after the flip. Its centre pixel (60,30) of the 120x60
  // area must move from the light raised value to the dark one without a new widget.
  Appearance::shared().setOverride(ColorScheme::Dark);
  QImage after = card.grab().toImage();
  EXPECT_EQ(QColor(after.pixel(60, 30)).rgb() & 0xFFFFFF, 0x1A2233u);
}

TEST(Theme, OpacityScalesBothVariantsAndEqualityComparesEverything) {
  // opacity returns a new token with the alpha set to 0.6 in both variants, while the RGB stays
  // the same, as the dark check shows.
  const ThemeColor half = Theme::seal.opacity(0.6);
  EXPECT_NEAR(half.resolve(ColorScheme::Light).alphaF(), 0.6, 1e-3);
  EXPECT_NEAR(half.resolve(ColorScheme::Dark).alphaF(), 0.6, 1e-3);
  EXPECT_EQ(half.resolve(ColorScheme::Dark).rgb() & 0xFFFFFF, 0x45C2B1u);
  // Equality includes alpha, so the faded token differs from seal, while opacity(1) yields a token
  // equal to seal.
  EXPECT_NE(half, Theme::seal);
  EXPECT_EQ(Theme::seal.opacity(1), Theme::seal);
  EXPECT_TRUE(ThemeColor::clear().isClear());
}

TEST(Theme, FontsHaveTheirPixelSizesAndWeights) {
  struct Case {
    const char* name;
    QFont font;
    int pixels;
    QFont::Weight weight;
  } cases[] = {
      {"display", Theme::Font::display(), 28, QFont::DemiBold}, {"title", Theme::Font::title(), 20, QFont::DemiBold},
      {"month", Theme::Font::month(), 19, QFont::DemiBold},     {"headline", Theme::Font::headline(), 13, QFont::DemiBold},
      {"label", Theme::Font::label(), 10, QFont::DemiBold},     {"body", Theme::Font::body(), 13, QFont::Normal},
      {"callout", Theme::Font::callout(), 12, QFont::Normal},   {"caption", Theme::Font::caption(), 11, QFont::Normal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // pixelSize is checked rather than point size, so each font must be set in pixels; a font set
    // in points reports -1 here.
    EXPECT_EQ(c.font.pixelSize(), c.pixels);
    EXPECT_EQ(c.font.weight(), c.weight);
    EXPECT_FALSE(c.font.italic());
  }
}

TEST(Theme, MixingColoursBlendsAndClamps) {
  const QColor a(0, 0, 0), b(255, 255, 255);
  // Half-way between black and white must land within one unit of 128 per channel. A factor
  // outside 0..1 is clamped to the nearer end.
  EXPECT_TRUE(bx::test::near(mixColors(a, b, 0.5), QColor(128, 128, 128), 1));
  EXPECT_EQ(mixColors(a, b, -1), a);
  EXPECT_EQ(mixColors(a, b, 2), b);
  // A clear end fades the other colour's alpha without darkening it.
  const QColor faded = mixColors(QColor(0, 0, 0, 0), QColor(200, 100, 50), 0.5);
  // Red stays 200 rather than 100, so the clear end's black does not pull the colour channels
  // down.
  EXPECT_EQ(faded.red(), 200);
  EXPECT_NEAR(faded.alphaF(), 0.5, 0.01);
}

// Subjects, names and bodies in Chinese, Japanese and Korean draw with a
// font that has their letters, never as boxes (the missing-glyph index 0).
TEST(Theme, ChineseJapaneseAndKoreanTextDrawsWithRealGlyphs) {
  const struct {
    const char* language;
    QString text;
  } cases[] = {
      {"Chinese", QString::fromUtf8("季度报告：请查收附件")},
      {"Traditional Chinese", QString::fromUtf8("會議記錄與後續事項")},
      {"Japanese", QString::fromUtf8("お見積もりのご送付について（カタカナ・漢字）")},
      {"Korean", QString::fromUtf8("회의 일정 안내")},
  };
  // Each string runs in two theme fonts and one system font. family() names the requested font in
  // the trace, while the raw font of each run names the font actually used, which may be a
  // fallback.
  for (const QFont& font : {Theme::Font::body(), Theme::Font::headline(), Theme::Font::system(11, QFont::Normal, true)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.language) + " in " + font.family().toStdString());
      QTextLayout layout(c.text, font);
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      int glyphs = 0;
      for (const QGlyphRun& run : layout.glyphRuns()) {
        for (quint32 index : run.glyphIndexes()) {
          EXPECT_NE(index, 0u) << "a box in " << run.rawFont().familyName().toStdString();
          ++glyphs;
        }
      }
      // Shaping can merge characters, so the glyph count may fall below the character count. Half
      // the string length is a floor that still proves the text was shaped, and it catches an
      // empty layout.
      EXPECT_GE(glyphs, int(c.text.size()) / 2);
    }
  }
}
