// The About tab of an installed copy shows the version its own app-info
// names: the file `cmake --install` lays down, read the way the application
// reads it at start.
#include "support/Process.h"
#include "support/TempDir.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

std::string aboutLineOf(const fs::path& folder) {
  const fs::path host = folder / "bin" / "about-host";
  fs::copy_file(BX_ABOUT_HOST, host, fs::copy_options::overwrite_existing);
  const auto r = bx::test::runCommand({host.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string line = r.out;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

void setInstalledVersion(const fs::path& folder, const QString& version) {
  QFile file(QString::fromStdString((folder / "app-info.json").string()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
  file.close();
  ASSERT_TRUE(info.contains("CFBundleShortVersionString"));
  info["CFBundleShortVersionString"] = version;
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QJsonDocument(info).toJson());
}

}  // namespace

TEST(AboutVersion, AnInstalledCopyShowsTheVersionItsFolderNames) {
  bx::test::TempDir root("bx-about");
  const fs::path folder = root.path() / "Brindlebox";
  const auto r = bx::test::runCommand({"cmake", "--install", BX_BINARY_DIR, "--prefix", folder.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  EXPECT_EQ(aboutLineOf(folder), std::string("Version ") + BX_PROJECT_VERSION);
  // The number comes from the folder, not from the program: an update that
  // brings a new app-info is what the tab shows next.
  setInstalledVersion(folder, "7.8.9");
  EXPECT_EQ(aboutLineOf(folder), "Version 7.8.9");
}
