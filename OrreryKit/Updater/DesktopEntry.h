#pragma once

#include <QByteArray>
#include <QString>

namespace orrery {

// The install folder's desktop entries (share/applications/*.desktop) name
// the program and the icon by full path, so that a menu, or a copy of the
// entry elsewhere, finds them without the folder being on any search path.
// Those paths hold only where the folder stands: the install writes them,
// and an update writes them again for the folder it puts in place.
namespace DesktopEntry {

// The entry with its program (the main group's Exec) started as
// `folder`/`launcher`, keeping its arguments, and its Icon and TryExec
// moved from the folder the entry was written for into `folder`. An icon
// given by name becomes the full path of that icon in `source` (the folder
// whose contents will stand at `folder`) when it is there.
QByteArray relocate(const QByteArray& text, const QString& folder, const QString& launcher, const QString& source);

// Relocates every entry of `source`/share/applications for the folder
// `placedAt` and writes it at the same path below `target` (which may be
// `source` itself). True when there was nothing to do.
bool relocateAll(const QString& source, const QString& target, const QString& placedAt, const QString& launcher,
                 QString* error = nullptr);

// The entries of the install folder `folder` that name another folder (it
// was moved since they were written) rewritten for `folder`; the others
// are left untouched. True when none had to change or all were written.
bool settleInPlace(const QString& folder, const QString& launcher, QString* error = nullptr);

// The user's links in `applications` to an install's entries (the install
// script makes them) that lead nowhere since the install folder was moved,
// pointed at `folder`'s entries of the same names. A file of the user's own,
// or a link that still leads somewhere, is left as it is.
void relinkMoved(const QString& applications, const QString& folder);

} // namespace DesktopEntry
} // namespace orrery
