#pragma once
// Media inside ".zip" archives (libzip): which members an archive offers, and extracting one
// member safely. Qt Core only, so the fuzz target can take it as it is.
//
// An extracted member lands under its last path component in a new sub-folder of its own
// inside the destination folder, so that nothing is written outside that folder and two
// members of the same name never overwrite each other. Every medium kind has a size limit,
// counted while inflating; a member over the limit, a CRC or inflate error removes what was
// written.
#include <QString>
#include <QStringList>

#include "core/disc/dsk.h"

// Largest file of each kind that is read whole.
constexpr qint64 discFileLimit = qint64(kMaxImageBytes);
constexpr qint64 cartridgeFileLimit = 1 << 20;
constexpr qint64 snapshotFileLimit = 1 << 20;
constexpr qint64 cdtFileLimit = qint64(64) << 20;
constexpr qint64 wavFileLimit = qint64(1) << 30;

// The path ends with ".zip", in any case.
bool isZipPath(const QString& path);

// The limit for a file by its suffix ("dsk", "cpr", "bin", "sna", "cdt", "wav", any case);
// 0 for any other suffix.
qint64 mediaSizeLimit(const QString& fileName);

// The name a member is extracted under: the last path component ('/' or '\' separated);
// empty for "", "." and ".." (and a name holding a NUL).
QString zipMemberFileName(const QString& entryName);

// Members that are files whose names end with "." + one of types (any case), full names in
// archive order. error (when given) says why an archive could not be read; no members is
// not an error.
QStringList zipMediaEntries(const QString& archivePath, const QStringList& types, QString* error = nullptr);

// Extracts the member named exactly entryName into a new sub-folder of destinationFolder and
// returns the extracted file's path; empty on any failure, with the reason in error. maxBytes
// -1 takes the limit of the member's kind (mediaSizeLimit), which refuses other kinds.
QString extractZipMember(const QString& archivePath, const QString& entryName, const QString& destinationFolder,
                         QString* error = nullptr, qint64 maxBytes = -1);
