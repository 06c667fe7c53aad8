#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace orrery {

// The install's record of what it laid down: a file at the top of the
// install folder naming every entry below it. An update replaces the folder
// whole, so it may do so only when the folder holds nothing else: an install
// pointed at a shared folder must never take its neighbours with it.
namespace InstallManifest {

// The record for a folder made of `layers` copied over each other in order
// (the staged app, then what its new place adds): every entry of any layer,
// by name, sorted, each once; the record file itself is not listed. Empty
// with `error` set when a layer cannot be read.
QByteArray describe(const QStringList& layers, QString* error = nullptr);

// Writes the record of `layers` into `target` (normally the first layer or
// a folder laid over it).
bool write(const QString& target, const QStringList& layers, QString* error = nullptr);

// Entries of the folder that its record does not name, at most `limit`,
// as paths relative to the folder; a folder that cannot be listed counts
// as one. nullopt when the folder has no readable record.
std::optional<QStringList> strangers(const QString& folder, int limit = 3);

} // namespace InstallManifest
} // namespace orrery
