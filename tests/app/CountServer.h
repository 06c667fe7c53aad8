#pragma once
// The counting HTTP server (scripts/count-server.py) on a free loopback port.

#include "support/Patience.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace bx::test {

// Every accepted connection is logged as "CONN", every request as
// "REQ <method> <path>", to `log` (a file of its own when none is given).
class CountServer {
public:
  explicit CountServer(const QString& log = {}) {
    log_ = log.isEmpty() ? dir_.filePath("log.txt") : log;
    process_.setProgram("python3");
    process_.setArguments({qEnvironmentVariable("BX_COUNT_SERVER"), log_});
    process_.start();
    // The port is the server's first line: wait for that line itself, however
    // long a busy machine takes to start Python.
    QDeadlineTimer deadline(patienceMs());
    while (!process_.canReadLine() && process_.state() != QProcess::NotRunning && !deadline.hasExpired())
      process_.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    port_ = QString::fromLatin1(process_.readLine()).trimmed().toInt();
    if (port_ == 0)
      ADD_FAILURE() << (process_.state() == QProcess::NotRunning
                            ? "the counting server exited: " + process_.readAllStandardError().toStdString()
                            : gaveUpWaitingFor("the counting server's port"));
  }
  ~CountServer() {
    process_.kill();
    process_.waitForFinished();
  }
  int port() const { return port_; }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  QStringList lines() const {
    QFile f(log_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (!line.isEmpty()) out << QString::fromUtf8(line);
    return out;
  }
  int connections() const { return int(lines().count(QStringLiteral("CONN"))); }
  QStringList requests() const {
    QStringList out;
    for (const QString& l : lines())
      if (l.startsWith("REQ ")) out << l.mid(4);
    return out;
  }

private:
  QTemporaryDir dir_;
  QString log_;
  QProcess process_;
  int port_ = 0;
};

} // namespace bx::test
