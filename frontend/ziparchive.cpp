/*
 * Lists the media files in a ZIP archive and extracts one of them through libzip. Both jobs open
 * the archive read-only through openArchive, whose handle closes itself on every return.
 * Extraction settles the file name and size limit first, then finds the member, and only then
 * creates a temporary folder and copies in chunks. The folder deletes itself unless the whole copy
 * succeeds, so an early return leaves no partial file. Failures are reported as text through an
 * optional error pointer.
 */
#include "frontend/ziparchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <memory>

namespace {

// zip_discard closes the archive without writing anything back, which suits a read-only handle.
// unique_ptr does not call it for null.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Callers may pass null when they do not want the reason.
void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

// Returns an empty handle on failure, with the reason already in error.
Archive openArchive(const QString& path, QString* error) {
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        // The message text belongs to zipError, so it is copied into a QString before
        // zip_error_fini releases it.
        setError(
            error,
            QStringLiteral("The archive cannot be read: %1").arg(QString::fromUtf8(zip_error_strerror(&zipError))));
        zip_error_fini(&zipError);
    }
    return Archive(archive);
}

QString zipError(zip_t* archive) { return QString::fromUtf8(zip_strerror(archive)); }

} // namespace

bool isZipPath(const QString& path) { return path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive); }

qint64 mediaSizeLimit(const QString& fileName) {
    // suffix() is the part after the last dot, so "Game.v2.DSK" counts as "dsk".
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QStringLiteral("dsk")) return discFileLimit;
    if (suffix == QStringLiteral("cpr") || suffix == QStringLiteral("bin")) return cartridgeFileLimit;
    if (suffix == QStringLiteral("sna")) return snapshotFileLimit;
    if (suffix == QStringLiteral("cdt")) return cdtFileLimit;
    if (suffix == QStringLiteral("wav")) return wavFileLimit;
    return 0;
}

QString zipMemberFileName(const QString& entryName) {
    // lastIndexOf gives -1 when there is no separator, and mid(0) then keeps the whole name. For
    // "games/a.dsk" the slash is at 5 and mid(6) gives "a.dsk".
    const qsizetype slash = std::max(entryName.lastIndexOf(u'/'), entryName.lastIndexOf(u'\\'));
    const QString name = entryName.mid(slash + 1);
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(QChar(0)))
        return {};
    return name;
}

QStringList zipMediaEntries(const QString& archivePath, const QStringList& types, QString* error) {
    QStringList entries;
    Archive archive = openArchive(archivePath, error);
    if (!archive) return entries;
    constexpr int longestName = 512; // bytes of UTF-8
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t info;
        // libzip marks in valid which fields it filled in; an entry without a name is skipped.
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &info) != 0 || !(info.valid & ZIP_STAT_NAME)) continue;
        const QByteArray raw(info.name);
        // A trailing slash marks a folder entry.
        if (raw.isEmpty() || raw.endsWith('/') || raw.size() > longestName) continue;
        const QString name = QString::fromUtf8(raw);
        for (const QString& type : types) {
            if (name.endsWith(u'.' + type, Qt::CaseInsensitive)) {
                entries.append(name);
                // Stops at the first match, so an entry is listed once even if two types fit it.
                break;
            }
        }
    }
    return entries;
}

QString extractZipMember(const QString& archivePath, const QString& entryName, const QString& destinationFolder,
                         QString* error, qint64 maxBytes) {
    const QString fileName = zipMemberFileName(entryName);
    if (fileName.isEmpty()) {
        setError(error, QStringLiteral("\"%1\" is not a file name.").arg(entryName));
        return {};
    }
    // Only a negative limit is replaced. An explicit 0 is refused below, like an unknown suffix.
    if (maxBytes < 0) maxBytes = mediaSizeLimit(fileName);
    if (maxBytes == 0) {
        setError(error, QStringLiteral("%1 is not a disc, tape, cartridge or snapshot file.").arg(fileName));
        return {};
    }
    Archive archive = openArchive(archivePath, error);
    if (!archive) return {};
    // Without flags the lookup compares the full path and respects case.
    const zip_int64_t index = zip_name_locate(archive.get(), entryName.toUtf8().constData(), 0);
    if (index < 0) {
        setError(error, QStringLiteral("The archive holds no member \"%1\".").arg(entryName));
        return {};
    }
    const QString tooLarge =
        QStringLiteral("%1 is larger than %2 bytes, the most a file of its kind may hold.").arg(fileName).arg(maxBytes);
    // Refuses an oversized member before anything is created on disk. The stated size may be
    // absent or wrong, so the copy loop counts again.
    zip_stat_t info;
    if (zip_stat_index(archive.get(), zip_uint64_t(index), 0, &info) == 0 && (info.valid & ZIP_STAT_SIZE) &&
        info.size > zip_uint64_t(maxBytes)) {
        setError(error, tooLarge);
        return {};
    }

    // Removes itself with its contents on each return before setAutoRemove(false).
    QTemporaryDir folder(QDir(destinationFolder).filePath(QStringLiteral("x-XXXXXX")));
    if (!folder.isValid()) {
        setError(error,
                 QStringLiteral("Cannot create a folder in %1: %2").arg(destinationFolder, folder.errorString()));
        return {};
    }
    QFile out(folder.path() + u'/' + fileName); // not filePath: a name such as ":x" is not a resource path
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString()));
        return {};
    }
    zip_file_t* member = zip_fopen_index(archive.get(), zip_uint64_t(index), 0);
    if (!member) {
        setError(error, QStringLiteral("Cannot read %1 from the archive: %2").arg(entryName, zipError(archive.get())));
        return {};
    }
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    qint64 total = 0;
    QString failure;
    for (;;) {
        const zip_int64_t got = zip_fread(member, chunk.data(), zip_uint64_t(chunk.size()));
        if (got < 0) {
            failure = QStringLiteral("%1 in the archive is damaged: %2")
                          .arg(entryName, QString::fromUtf8(zip_file_strerror(member)));
            break;
        }
        if (got == 0) break;
        total += got;
        // Checked before writing, so the file never exceeds the limit. With a limit of 1048576, 16
        // full chunks of 65536 pass and one more byte fails.
        if (total > maxBytes) {
            failure = tooLarge;
            break;
        }
        if (out.write(chunk.constData(), got) != got) {
            failure = QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString());
            break;
        }
    }
    // Closes the member however the loop ended; an earlier failure keeps its own message.
    if (zip_fclose(member) != 0 && failure.isEmpty())
        failure = QStringLiteral("%1 in the archive is damaged.").arg(entryName);
    // QFile buffers its writes, so a full disk may show only when the buffer is flushed.
    if (failure.isEmpty() && !out.flush())
        failure = QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString());
    out.close();
    if (!failure.isEmpty()) {
        setError(error, failure); // the folder and the partial file go with it
        return {};
    }
    // The file is complete, so the folder now stays, and removing it later is up to others.
    folder.setAutoRemove(false);
    return out.fileName();
}
