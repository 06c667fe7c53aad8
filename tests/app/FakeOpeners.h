#pragma once
// A desktop's folder openers as the tests need them: a folder put alone on
// PATH with the scripts given (xdg-open, gio), and no session bus, so that
// no file manager service answers. Both are put back at the end.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace bx::test {

class FakeOpeners {
public:
  // Each pair: the opener's name and its shell script body ("exit 3").
  explicit FakeOpeners(const std::vector<std::pair<const char*, const char*>>& openers)
      : path_(qgetenv("PATH")), bus_(qgetenv("DBUS_SESSION_BUS_ADDRESS")) {
    for (const auto& [name, body] : openers) {
      QFile script(bin_.filePath(QString::fromLatin1(name)));
      script.open(QIODevice::WriteOnly);
      script.write(QByteArray("#!/bin/sh\n") + body + "\n");
      script.close();
      script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    qputenv("PATH", QFile::encodeName(bin_.path()));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  FakeOpeners(const char* name, const char* body) : FakeOpeners(std::vector<std::pair<const char*, const char*>>{{name, body}}) {}
  ~FakeOpeners() {
    qputenv("PATH", path_);
    if (bus_.isNull()) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else qputenv("DBUS_SESSION_BUS_ADDRESS", bus_);
  }
  FakeOpeners(const FakeOpeners&) = delete;
  FakeOpeners& operator=(const FakeOpeners&) = delete;

  // Where a script may leave what it was given ("$0.arg" in the script).
  QString argumentOf(const char* name) const {
    QFile f(bin_.filePath(QString::fromLatin1(name) + ".arg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
  }

private:
  QTemporaryDir bin_;
  QByteArray path_, bus_;
};

} // namespace bx::test
