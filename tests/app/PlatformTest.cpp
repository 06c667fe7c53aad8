/*
 * Checks the platform layer: the parsers that read environment values and renderer names, the
 * rewriting of desktop-specific words and shortcut glyphs, the shared Appearance and ReduceMotion
 * objects with their overrides and change signals, and opening a folder through whichever opener
 * program is present. The parser and text checks are tables, and each input is streamed into its
 * own failure message. Appearance::shared() and ReduceMotion::shared() live for the whole process,
 * so the override check clears both overrides at its end. Folder opening is asynchronous, so that
 * check installs scripted openers through FakeOpeners and waits for RevealFile::openFolder's
 * callback.
 */
#include "Platform/Appearance.h"
#include "Platform/PlatformText.h"
#include "Platform/GraphicsPath.h"
#include "Platform/ReduceMotion.h"
#include "Platform/RevealFile.h"
#include "FakeOpeners.h"

#include <QTest>

#include <optional>

#include <gtest/gtest.h>

using namespace bx;

// Matching ignores case and surrounding whitespace, so "Dark" and " light\n" both parse. An empty
// or unknown word gives std::nullopt rather than a default scheme.
TEST(Platform, AppearanceEnvironmentValues) {
  EXPECT_EQ(Appearance::parseEnvironmentValue("dark"), ColorScheme::Dark);
  EXPECT_EQ(Appearance::parseEnvironmentValue("Dark"), ColorScheme::Dark);
  EXPECT_EQ(Appearance::parseEnvironmentValue(" light\n"), ColorScheme::Light);
  EXPECT_EQ(Appearance::parseEnvironmentValue(""), std::nullopt);
  EXPECT_EQ(Appearance::parseEnvironmentValue("sepia"), std::nullopt);
}

// The strings that must count as software all carry llvmpipe, softpipe, swrast or "Software
// Rasterizer", in any case, as "LLVMPIPE" shows. Vendor strings that merely mention LLVM, as the
// radeonsi one does, must stay hardware, and so must virgl and an empty string.
TEST(Platform, SoftwareGLRenderers) {
  for (const char* software : {"llvmpipe (LLVM 15.0.6, 256 bits)", "Gallium 0.4 on softpipe", "Mesa DRI swrast",
                               "Software Rasterizer", "LLVMPIPE"})
    EXPECT_TRUE(GraphicsPath::isSoftwareRenderer(QString::fromLatin1(software))) << software;
  for (const char* hardware : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)",
                               "NVIDIA GeForce GTX 1080/PCIe/SSE2", "virgl", ""})
    EXPECT_FALSE(GraphicsPath::isSoftwareRenderer(QString::fromLatin1(hardware))) << hardware;
}

TEST(Platform, ReduceMotionEnvironmentValues) {
  // Present means on, empty included; only an explicit "off" word turns it off.
  for (const char* on : {"", "1", "yes", "true", "on", "anything"}) EXPECT_TRUE(ReduceMotion::parseEnvironmentValue(on)) << on;
  // Off words are matched after trimming and without regard to case, as " 0 " and "FALSE" show.
  for (const char* off : {"0", "false", "FALSE", "no", "off", " 0 "})
    EXPECT_FALSE(ReduceMotion::parseEnvironmentValue(off)) << off;
}

TEST(Platform, OverridesWinAndReportChanges) {
  // The appearance count is only bounded below, because the first Dark override may match what is
  // already shown and so need not emit. The motion count is exact: true, then true again, then
  // false gives two signals, so setting the same value twice must not emit.
  int appearanceChanges = 0, motionChanges = 0;
  QObject ctx;
  QObject::connect(&Appearance::shared(), &Appearance::changed, &ctx, [&] { ++appearanceChanges; });
  QObject::connect(&ReduceMotion::shared(), &ReduceMotion::changed, &ctx, [&] { ++motionChanges; });
  Appearance::shared().setOverride(ColorScheme::Dark);
  EXPECT_TRUE(Appearance::shared().isDark());
  Appearance::shared().setOverride(ColorScheme::Light);
  EXPECT_FALSE(Appearance::shared().isDark());
  ReduceMotion::shared().setOverride(true);
  EXPECT_TRUE(ReduceMotion::isOn());
  ReduceMotion::shared().setOverride(true);
  ReduceMotion::shared().setOverride(false);
  EXPECT_FALSE(ReduceMotion::isOn());
  EXPECT_GE(appearanceChanges, 1);
  EXPECT_EQ(motionChanges, 2);
  // Clearing both overrides hands the shared objects back to the system, since they outlive this
  // test and would otherwise carry these values into later ones.
  Appearance::shared().setOverride(std::nullopt);
  ReduceMotion::shared().setOverride(std::nullopt);
}

TEST(Platform, TextsNamingAnotherDesktopReadAsTheirLinuxEquivalent) {
  // Desktop-specific names and the ⌘ glyph are rewritten wherever they sit in a sentence. The last
  // two rows contain no such word and must come back unchanged, curly quotes included.
  const std::pair<QString, QString> cases[] = {
      {"Reveal in Finder (⇧⌘R)", "Show in Files (Ctrl+Shift+R)"},
      {"Show in Finder", "Show in Files"},
      {"Quick Look", "Preview"},
      {"Your password stays in this Mac’s Keychain and is sent to nobody",
       "Your password stays in your keyring and is sent to nobody"},
      {"Messages already in the vault stay on your Mac.", "Messages already in the vault stay on this computer."},
      {"Brindlebox copies every message to this Mac as a plain .eml file",
       "Brindlebox copies every message to this computer as a plain .eml file"},
      {"⌘1 – ⌘4", "Ctrl+1 – Ctrl+4"},
      {"⌘↑  ⌘↓", "Ctrl+↑  Ctrl+↓"},
      {"Stop after the current batch (⌘.)", "Stop after the current batch (Ctrl+.)"},
      {"Everything was already in the vault", "Everything was already in the vault"},
      {"Saved “Receipts” to the sidebar", "Saved “Receipts” to the sidebar"},
  };
  for (const auto& [from, to] : cases) EXPECT_EQ(PlatformText::localize(from), to) << from.toStdString();
}

TEST(Platform, ShortcutGlyphsBecomeKeyNamesInTheUsualOrder) {
  // Modifiers come out as Ctrl, Alt, Shift, whatever order the glyphs were written in, so "⌥⇧⌘L"
  // becomes "Ctrl+Alt+Shift+L". A key with no glyph passes through as it is.
  EXPECT_EQ(PlatformText::shortcut("⇧⌘B"), "Ctrl+Shift+B");
  EXPECT_EQ(PlatformText::shortcut("⌘N"), "Ctrl+N");
  EXPECT_EQ(PlatformText::shortcut("⌥⇧⌘L"), "Ctrl+Alt+Shift+L");
  EXPECT_EQ(PlatformText::shortcut("B"), "B");
}

TEST(Platform, OpeningAFolderSaysWhetherAnythingOpenedIt) {
  QTemporaryDir folder;
  // Each row lists the opener programs to install as (name, shell body) pairs, the result the
  // callback must report and, when something opened the folder, which program must have been
  // handed the folder path. A non-zero exit counts as not opened. A working xdg-open wins even
  // though gio is present and fails. When gio is the only opener it must be called as "gio open
  // <path>".
  const struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> openers;
    bool opened;
    const char* by;
  } cases[] = {
      {"no opener at all", {}, false, nullptr},
      {"xdg-open knows nothing that opens folders", {{"xdg-open", "exit 3"}}, false, nullptr},
      {"xdg-open opens it", {{"xdg-open", R"(printf '%s' "$1" > "$0.arg")"}, {"gio", "exit 1"}}, true, "xdg-open"},
      {"gio open, where there is no xdg-open", {{"gio", R"([ "$1" = open ] && printf '%s' "$2" > "$0.arg")"}}, true, "gio"},
      {"gio knows nothing that opens folders", {{"gio", "exit 2"}}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeOpeners openers(c.openers);
    QObject context;
    std::optional<bool> answer;
    RevealFile::openFolder(folder.path(), &context, [&](bool opened) { answer = opened; });
    // The answer arrives later through the callback, so events are pumped for up to ten seconds
    // instead of reading it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    EXPECT_EQ(*answer, c.opened);
    if (c.by) EXPECT_EQ(openers.argumentOf(c.by), folder.path());
  }
}
