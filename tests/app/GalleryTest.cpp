/*
 * Runs the gallery program at BX_GALLERY_PATH into a temporary folder under the offscreen
 * platform, then checks what it wrote. It expects exactly one PNG per page, scheme and motion
 * setting. Each must load, measure more than 100 by 60 and show more than 12 colours on a sampling
 * grid. The light and dark buttons pages must also differ.
 */
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/Patience.h"

// The gallery writes one PNG per page, appearance and Reduce Motion setting;
// every one must exist and show something.
TEST(Gallery, WritesEveryPageInEveryVariantAndNoneIsBlank) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcess gallery;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  gallery.setProcessEnvironment(env);
  gallery.start(BX_GALLERY_PATH, {dir.path()});
  // Fails if the program is still running after patienceMs.
  ASSERT_TRUE(gallery.waitForFinished(bx::test::patienceMs()));
  ASSERT_EQ(gallery.exitStatus(), QProcess::NormalExit);
  // Any standard error output is attached to the failure message.
  ASSERT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();

  const QStringList pages = {"buttons", "text-cards", "swatches", "seals-notes", "monograms",
                             "empty",   "steprail",   "progress", "toasts",      "hover"};
  QStringList expected;
  for (const QString& page : pages)
    for (const char* scheme : {"light", "dark"})
      for (const char* motion : {"motion", "reduced"}) expected << QString("%1-%2-%3.png").arg(page, scheme, motion);
  const QStringList written = QDir(dir.path()).entryList({"*.png"}, QDir::Files, QDir::Name);
  // The count must match, and every expected name is checked below, so no extra file can pass.
  EXPECT_EQ(written.size(), expected.size());
  for (const QString& name : expected) {
    SCOPED_TRACE(name.toStdString());
    const QImage img(dir.filePath(name));
    ASSERT_FALSE(img.isNull());
    EXPECT_GT(img.width(), 100);
    EXPECT_GT(img.height(), 60);
    QSet<QRgb> colours;
    // Samples every second pixel in each direction, which is a quarter of the image.
    for (int y = 0; y < img.height(); y += 2)
      for (int x = 0; x < img.width(); x += 2) colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 12) << "looks blank";
  }
  // Light and dark differ.
  EXPECT_NE(QImage(dir.filePath("buttons-light-motion.png")), QImage(dir.filePath("buttons-dark-motion.png")));
}
