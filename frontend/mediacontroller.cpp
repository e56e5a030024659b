/*
 * Puts disc, tape and cartridge files, plain or inside zip archives, into the emulated machine's
 * slots and gets changed media back onto the host's disk. An insert turns the path into a readable
 * file, extracting an archive member first, checks it, settles the old medium's changes, swaps the
 * medium and then records path and entry and emits mediaChanged. The emulator's disc and tape
 * state is touched under MachineLock, while questions to the user and signals come after the lock
 * is released. An archive is not written to: a changed member is saved elsewhere, and that new
 * file becomes the slot's.
 */
#include "frontend/mediacontroller.h"

#include "core/disc/dsk.h"
#include "core/disc/fdc.h"
#include "core/files/read_file.h"
#include "core/files/same_file.h"
#include "core/files/write_file_qt.h"
#include "core/io/tape.h"
#include "core/memory/memory.h"
#include "core/run/machine_lock.h"
#include "frontend/lockedtempfolder.h"
#include "frontend/ziparchive.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>

#include <memory>
#include <string>
#include <vector>

namespace {

// The error pointer is optional throughout, so a caller that wants no text passes null. Passing an
// empty text clears an earlier message.
void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

// Through the file writer: a FIFO, a device or a file that may not be written is refused, and
// a file replaced keeps its mode, owner and group where it may (note says what could not be).
bool writeFileAtomically(const QString& path, const std::vector<uint8_t>& bytes, QString* error,
                         QString* note = nullptr) {
    const FileWriteResult written = writeWholeFile(QFile::encodeName(path).toStdString(), bytes.data(), bytes.size());
    if (!written.ok()) {
        setError(error, writeMessage(written));
        return false;
    }
    // On success the note is overwritten even when it is empty, so a caller can test it without
    // clearing it first.
    if (note) *note = QString::fromStdString(written.note);
    return true;
}

// The core works with byte strings, so a path goes through Qt's file-name encoding here. Paths
// compared by heldAs and paths given to the file writer must be encoded the same way.
std::string fileName(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Anything but 0 maps to drive B, so callers that walk all four drives must not come here with 2
// or 3.
MediaSlot driveSlot(int drive) { return drive ? MediaSlot::DiskB : MediaSlot::DiskA; }

// The prefix is used both to create the temporary folder and to find leftovers of earlier runs.
// The two must match, or old folders would stay behind.
const QString tempFolderPrefix = QStringLiteral("belvora-media-");

} // namespace

MediaController::MediaController(QObject* parent) : QObject(parent) {}

MediaController::~MediaController() { delete tempDir; }

void MediaController::removeLeftoverFolders() { removeLeftoverTempFolders(QDir::tempPath(), tempFolderPrefix); }

// A member's own name wins over the archive's, and only the last suffix is cut: "game.v1.dsk" is
// shown as "game.v1".
QString MediaController::displayText(const QString& path, const QString& entry) {
    if (path.isEmpty()) return QStringLiteral("<Empty>");
    return QFileInfo(entry.isEmpty() ? path : zipMemberFileName(entry)).completeBaseName();
}

void MediaController::emitMediaChanged(MediaSlot slot, const QString& path, const QString& entry) {
    emit mediaChanged(slot, displayText(path, entry));
}

// Gives the file to read: the path itself for a plain file, or a fresh copy of the member for an
// archive. An empty result means failure. The temporary folder is made at the first archive and
// then shared by all slots until the controller is destroyed.
QString MediaController::resolveMediaPath(const QString& path, const QString& entry, QString* error) {
    if (entry.isEmpty()) return path;
    if (!tempDir) {
        tempDir = new LockedTempFolder(QDir::tempPath(), tempFolderPrefix);
        if (!tempDir->isValid()) {
            setError(error, QStringLiteral("Cannot create a temporary folder: %1").arg(tempDir->errorString()));
            // A folder that could not be made is forgotten, so the next archive insert tries again
            // instead of extracting into an invalid one.
            delete tempDir;
            tempDir = nullptr;
            return {};
        }
    }
    return extractZipMember(path, entry, tempDir->path(), error);
}

// Each member goes to a folder of its own in tempDir; the folder goes with the copy, and with
// anything a write-back put beside it there.
void MediaController::removeExtractedCopy(const QString& file) {
    // The folder is deleted recursively, so it must first prove to be a direct child of tempDir.
    // With tempDir /tmp/T, the file /tmp/T/1/a.dsk has the folder /tmp/T/1, whose parent is
    // /tmp/T, and that folder goes. For /tmp/T/a.dsk the parent would be /tmp, and nothing is
    // removed.
    if (!tempDir || file.isEmpty()) return;
    const QString folder = QFileInfo(file).absolutePath();
    if (QFileInfo(folder).absolutePath() == QFileInfo(tempDir->path()).absoluteFilePath())
        QDir(folder).removeRecursively();
}

// Call this only once the slot has let go of its old file, since the old copy is deleted here.
// When the same copy is put in again it stays. An empty entry means that the slot now uses a plain
// file, or nothing, and owns no copy.
void MediaController::replaceExtractedCopy(MediaSlot slot, const QString& file, const QString& entry) {
    QString& copy = extractedCopy[int(slot)];
    if (copy != file) removeExtractedCopy(copy);
    copy = entry.isEmpty() ? QString() : file;
}

// Cleans up after a failed insert. The copy the slot still uses is spared, because the old medium
// stays in and may yet be read or written there.
void MediaController::dropFailedCopy(MediaSlot slot, const QString& file, const QString& entry) {
    if (!entry.isEmpty() && file != extractedCopy[int(slot)]) removeExtractedCopy(file);
}

// Discs

bool MediaController::insertDiskA(const QString& path, const QString& entry, QString* error) {
    return insertDisk(0, path, entry, error);
}

bool MediaController::insertDiskB(const QString& path, const QString& entry, QString* error) {
    return insertDisk(1, path, entry, error);
}

bool MediaController::ejectDiskA(QString* error) { return ejectDisk(0, error); }

bool MediaController::ejectDiskB(QString* error) { return ejectDisk(1, error); }

// Returns false with the old disc still in wherever that is possible. oldMediumUnsaved tells the
// caller which side failed: true when the old disc's changes could not be settled or the user
// cancelled, false when the new file was the trouble.
bool MediaController::insertDisk(int drive, const QString& path, const QString& entry, QString* error) {
    oldMediumUnsaved = false;
    const QString file = resolveMediaPath(path, entry, error);
    if (file.isEmpty()) return false;
    std::string why;
    {
        // Tried in a drive of its own first: the drive drops its old disc before it reads the
        // new one, and a file it refuses must leave the old disc in. The drive's own file is
        // no other drive's.
        DiscDrive trial;
        if (!trial.loadImage(file.toStdString(), &why, &fdc.drives[drive])) {
            setError(error, QString::fromStdString(why));
            dropFailedCopy(driveSlot(drive), file, entry);
            return false;
        }
    }
    // The user is asked about the old disc only after the trial load has shown that the new file
    // is readable. A bad file therefore costs no question and no save.
    if (!keepArchiveDisc(drive, error)) {
        oldMediumUnsaved = true;
        dropFailedCopy(driveSlot(drive), file, entry);
        return false;
    }
    DiscDrive& target = fdc.drives[drive];
    bool loaded, wasDirty;
    {
        MachineLock lock;
        // The dirty flag is sampled under the same lock as the load, because loading writes the
        // old disc back first. Afterwards the flag no longer tells whether there was anything to
        // write.
        wasDirty = target.dirty;
        loaded = target.loadImage(file.toStdString(), &why);
    }
    noteWriteBack(drive, wasDirty);
    // The drive drops its old disc before it reads the new one: one still in failed to be
    // written back.
    if (!loaded && target.inserted) {
        // Once this returns true the dirty flag is clear, either because the disc was saved
        // elsewhere or because its changes were given up. The second load then has nothing to
        // write back and can go on to the new file.
        if (!keepUnsavedDisc(drive, QString::fromStdString(why), error)) {
            oldMediumUnsaved = true;
            dropFailedCopy(driveSlot(drive), file, entry);
            return false;
        }
        MachineLock lock;
        loaded = target.loadImage(file.toStdString(), &why);
    }
    if (!loaded) {
        setError(error, QString::fromStdString(why));
        dropFailedCopy(driveSlot(drive), file, entry);
        // The slot's records follow what the drive really holds. If it ended up empty, the copy,
        // path and entry are dropped and the change is announced; if the old disc is still in,
        // they all stay.
        if (!target.inserted) replaceExtractedCopy(driveSlot(drive), {}, {});
        if (!target.inserted && !diskPath(drive).isEmpty()) {
            diskPath(drive).clear();
            diskEntry(drive).clear();
            emitMediaChanged(driveSlot(drive), {}, {});
        }
        return false;
    }
    replaceExtractedCopy(driveSlot(drive), file, entry);
    diskPath(drive) = path;
    diskEntry(drive) = entry;
    archiveDiscWritten[drive] = false;
    emitMediaChanged(driveSlot(drive), path, entry);
    if (!target.loadNote.empty()) emit mediaNote(driveSlot(drive), QString::fromStdString(target.loadNote));
    return true;
}

// Works like an insert without a new file: archive changes are settled first, then the eject
// writes a plain disc back, and a failed write-back leads to the question and one more try. An
// empty drive counts as success. The slot is cleared only after the drive has let the disc go.
bool MediaController::ejectDisk(int drive, QString* error) {
    DiscDrive& target = fdc.drives[drive];
    if (!target.inserted) return true;
    if (!keepArchiveDisc(drive, error)) return false;
    std::string why;
    bool ejected, wasDirty;
    {
        MachineLock lock;
        wasDirty = target.dirty;
        ejected = target.ejectImage(&why);
    }
    noteWriteBack(drive, wasDirty);
    if (!ejected) {
        if (!keepUnsavedDisc(drive, QString::fromStdString(why), error)) return false;
        MachineLock lock;
        ejected = target.ejectImage(&why);
    }
    if (!ejected) {
        setError(error, QString::fromStdString(why));
        return false;
    }
    replaceExtractedCopy(driveSlot(drive), {}, {});
    diskPath(drive).clear();
    diskEntry(drive).clear();
    emitMediaChanged(driveSlot(drive), {}, {});
    return true;
}

// A write-back that went to a new file says so; a disc still in then shows that file, which
// is also what the settings keep for the next start.
void MediaController::noteWriteBack(int drive, bool wasDirty) {
    // Without changes there was no write-back, and a note still held by the drive would belong to
    // an earlier one.
    if (!wasDirty) return;
    QString note, written;
    bool inserted;
    {
        // Empty unless the write-back just made worked: a failed one clears it.
        MachineLock lock;
        const DiscDrive& target = fdc.drives[drive];
        note = QString::fromStdString(target.writeNote);
        written = QString::fromStdString(target.path);
        inserted = target.inserted;
    }
    if (note.isEmpty()) return;
    // Only a plain disc takes over the drive's path. For an archive disc that path is the
    // extracted copy in the temporary folder, which must not replace the archive's name in the
    // slot.
    if (inserted && diskEntry(drive).isEmpty() && written != diskPath(drive)) {
        diskPath(drive) = written;
        emitMediaChanged(driveSlot(drive), written, {});
    }
    emit mediaNote(driveSlot(drive), note);
}

// True means that the caller may go on: nothing needed keeping, or the user saved or discarded it.
// False with an empty error is a cancel, and false with a text is a failed save.
bool MediaController::keepArchiveDisc(int drive, QString* error) {
    setError(error, {});
    DiscDrive& target = fdc.drives[drive];
    {
        MachineLock lock;
        // The dirty flag alone is not enough for an archive disc. flushDiscs may already have
        // written the changes into the extracted copy, and archiveDiscWritten remembers that they
        // have still not reached a file that lasts. The lock ends with this block, so it is not
        // held while the question is open.
        if (diskEntry(drive).isEmpty() || !target.inserted || !(target.dirty || archiveDiscWritten[drive])) return true;
    }
    const ArchiveCopyChoice choice =
        askArchiveCopy ? askArchiveCopy(driveSlot(drive), diskEntry(drive)) : ArchiveCopyChoice{};
    if (choice.action == ArchiveCopyChoice::Cancel) return false;
    if (choice.action == ArchiveCopyChoice::Save && !saveDiscAs(drive, choice.path, error)) return false;
    // Asked once: from here on only new changes count.
    MachineLock lock;
    archiveDiscWritten[drive] = false;
    target.dirty = 0;
    return true;
}

bool MediaController::keepUnsavedDisc(int drive, QString reason, QString* error) {
    if (!askUnsavedDisc) {
        setError(error, reason);
        return false;
    }
    // The text is cleared before asking, so that a cancel returns false with no message and can be
    // told from a failure.
    setError(error, {});
    for (;;) {
        const ArchiveCopyChoice choice = askUnsavedDisc(driveSlot(drive), reason);
        if (choice.action == ArchiveCopyChoice::Cancel) return false;
        // A failed save puts its own message into reason, and the loop asks again with that text.
        // Only a save that worked, a discard or a cancel ends it.
        if (choice.action == ArchiveCopyChoice::Discard || saveDiscAs(drive, choice.path, &reason)) break;
    }
    MachineLock lock;
    fdc.drives[drive].dirty = 0;
    return true;
}

// As after a copy beside: the drive reads the new file, so that its slot, its chip and the
// settings name it and the next start loads the disc with its changes.
bool MediaController::saveDiscAs(int drive, const QString& path, QString* error) {
    // Files held by any slot are refused, this drive's own file included, so a save cannot
    // overwrite a disc, tape, cartridge or archive that is in use.
    if (const QString refusal = outputRefusal(path); !refusal.isEmpty()) {
        setError(error, refusal);
        return false;
    }
    DiscDrive& target = fdc.drives[drive];
    bool loaded;
    std::string why;
    {
        // One step for the machine: a change it makes meanwhile is neither lost nor left out.
        MachineLock lock;
        if (!writeFileAtomically(path, target.buffer, error)) return false;
        // Cleared before the load, because loadImage first writes a dirty disc back. That would
        // put the changes into the old file, the very one the user chose not to use or that had
        // just failed.
        target.dirty = 0;
        loaded = target.loadImage(path.toStdString(), &why);
    }
    // The drive has left the extracted copy by now, so the copy can be deleted. From here the slot
    // is a plain file's, with no entry.
    replaceExtractedCopy(driveSlot(drive), {}, {});
    archiveDiscWritten[drive] = false;
    diskEntry(drive).clear();
    if (loaded) {
        diskPath(drive) = path;
    } else {
        // Saved, but the drive could not read it back: it is empty now, and says why.
        diskPath(drive).clear();
        emit mediaNote(driveSlot(drive), QString::fromStdString(why));
    }
    emitMediaChanged(driveSlot(drive), diskPath(drive), {});
    return true;
}

// Describes the slot that holds the file, or returns an empty text when none does. Files are
// compared with sameFile rather than by spelling, and empty names never match. An archive is
// reported as the archive of its medium, while the extracted copy counts as the medium itself.
QString MediaController::heldAs(const QString& path) const {
    const std::string target = fileName(path);
    const auto is = [&target](const std::string& held) { return !held.empty() && sameFile(held, target); };
    const auto isFile = [&is](const QString& held) { return is(fileName(held)); };
    for (int drive = 0; drive < 2; ++drive) {
        std::string name; // the disc's file, or the copy extracted from its archive
        {
            MachineLock lock;
            if (!fdc.drives[drive].inserted) continue;
            name = fdc.drives[drive].path;
        }
        const QString disc = drive ? QStringLiteral("the disc in drive B") : QStringLiteral("the disc in drive A");
        const QString& slotFile = drive ? diskBPath : diskAPath;
        const bool fromArchive = !(drive ? diskBEntry : diskAEntry).isEmpty();
        // Two names are tried for a plain disc, since the drive's path can differ from the slot's
        // after a write-back to another file. For an archive disc the slot's path is the zip,
        // which the next line reports separately.
        if (is(name) || (!fromArchive && isFile(slotFile))) return disc;
        if (fromArchive && isFile(slotFile)) return QStringLiteral("the archive of ") + disc;
    }
    if (!cartridgePath.isEmpty()) {
        const QString cartridge = QStringLiteral("the cartridge");
        if (isFile(extractedCopy[int(MediaSlot::Cartridge)])) return cartridge;
        if (isFile(cartridgePath))
            return cartridgeEntry.isEmpty() ? cartridge : QStringLiteral("the archive of ") + cartridge;
    }
    if (!tapePath.isEmpty()) {
        const QString tape = QStringLiteral("the tape in the deck");
        if (isFile(tapeFile)) return tape;
        if (isFile(tapePath)) return tapeEntry.isEmpty() ? tape : QStringLiteral("the archive of ") + tape;
    }
    return {};
}

QString MediaController::refusalText(const QString& path, const QString& what) {
    // Both values go into one arg call, which fills the places in a single pass. With two chained
    // calls, a path containing "%2" would have that part replaced as well.
    return QStringLiteral("%1 is %2: it is not replaced. Nothing was written.")
        .arg(QDir::toNativeSeparators(path), what);
}

QString MediaController::outputRefusal(const QString& path) const {
    const QString what = heldAs(path);
    return what.isEmpty() ? QString() : refusalText(path, what);
}

void MediaController::setWriteProtected(int drive, bool on) {
    MachineLock lock;
    fdc.drives[drive].writeProtected = on ? 1 : 0;
}

bool MediaController::writeBlankDisc(const QString& path, bool tracks40, int sides, BlankDiscFormat format,
                                     QString* error) {
    // A drive's own disc is refused too, as by every other output: the user ejects it first.
    if (const QString refusal = outputRefusal(path); !refusal.isEmpty()) {
        setError(error, refusal);
        return false;
    }
    return writeFileAtomically(path, blankDiscImage(tracks40, sides, format), error);
}

// Writes back all four drives, though only the first two have slots, notes and questions. Failures
// that nobody can be asked about are returned as texts. A cancel stops the loop, so later drives
// are then not flushed, and failures gathered so far are still returned.
QStringList MediaController::flushDiscs(bool* cancelled) {
    if (cancelled) *cancelled = false;
    QStringList failures;
    for (int d = 0; d < 4; ++d) {
        DiscDrive& drive = fdc.drives[d];
        std::string why;
        bool flushed, wasDirty;
        {
            MachineLock lock;
            wasDirty = drive.dirty;
            // Set before the flush, which clears the dirty flag by writing into the extracted
            // copy. Without this mark keepArchiveDisc would later see a clean disc and let the
            // changes vanish with the temporary folder.
            if (d < 2 && drive.dirty && !diskEntry(d).isEmpty()) archiveDiscWritten[d] = true;
            flushed = drive.flushImage(&why);
        }
        if (flushed) {
            if (d < 2) noteWriteBack(d, wasDirty);
            continue;
        }
        const QString reason = QString::fromStdString(why);
        if (d >= 2 || !askUnsavedDisc) {
            failures << reason;
        } else if (!keepUnsavedDisc(d, reason, nullptr)) {
            if (cancelled) *cancelled = true;
            break;
        }
    }
    return failures;
}

bool MediaController::keepChangedArchiveMedia(QString* error) {
    // Stops at the first cancel or failed save, so later media are not asked about. Discs already
    // settled are not asked about again in a later call unless they change.
    return keepArchiveDisc(0, error) && keepArchiveDisc(1, error) && keepArchiveCartridge(error);
}

// Tape

bool MediaController::insertTape(const QString& path, const QString& entry, QString* error) {
    oldMediumUnsaved = false;
    // The kind is judged by the last three characters in lower case, and for an archive by those
    // of the member. A wrong kind is thus turned down before anything is extracted.
    const QString kind = (entry.isEmpty() ? path : entry).right(3).toLower();
    if (kind != QStringLiteral("cdt") && kind != QStringLiteral("wav")) {
        setError(error, QStringLiteral("%1 is not a tape image: only .cdt and .wav files play.")
                            .arg(QFileInfo(entry.isEmpty() ? path : entry).fileName()));
        return false;
    }
    const QString file = resolveMediaPath(path, entry, error);
    if (file.isEmpty()) return false;
    if (!loadTapeFile(file, error)) {
        dropFailedCopy(MediaSlot::Tape, file, entry);
        return false;
    }
    replaceExtractedCopy(MediaSlot::Tape, file, entry);
    tapePath = path;
    tapeEntry = entry;
    tapeFile = file;
    emitMediaChanged(MediaSlot::Tape, path, entry);
    return true;
}

bool MediaController::loadTapeFile(const QString& file, QString* error) {
    // The limit is in bytes and the reader takes mebibytes, hence the shift: 67108864 >> 20 is 64.
    // Reading happens before the lock is taken, so a slow file does not hold up the machine.
    const FileContents contents = readWholeFile(file.toStdString(), int(mediaSizeLimit(file) >> 20));
    if (!contents.ok()) {
        setError(error, QString::fromStdString(contents.message));
        return false;
    }
    std::string why;
    bool inserted;
    {
        MachineLock lock;
        inserted = tapeInsertFile(contents.bytes.data(), contents.bytes.size(), why);
    }
    if (!inserted) setError(error, QString::fromStdString(why));
    return inserted;
}

// Cannot fail, since a tape has no changes to write back here. The deck lets go of the tape before
// the extracted copy is deleted.
void MediaController::ejectTape() {
    {
        MachineLock lock;
        tapeEject();
    }
    replaceExtractedCopy(MediaSlot::Tape, {}, {});
    tapePath.clear();
    tapeEntry.clear();
    tapeFile.clear();
    emitMediaChanged(MediaSlot::Tape, {}, {});
}

bool MediaController::rewindTape(QString* error) {
    if (tapePath.isEmpty()) return true;
    bool ended;
    {
        MachineLock lock;
        // The mode is read and the rewind done under one lock, so the tape cannot run out between
        // the two. A tape that has ended is loaded from tapeFile, not tapePath, which for an
        // archive names the zip.
        ended = tape.mode == 0;
        if (!ended) tapeRewind();
    }
    // A WAV that has run out has released its samples and a CDT stopped playing: read the
    // tape again, which starts it from the beginning.
    return !ended || loadTapeFile(tapeFile, error);
}

// Cartridge

void MediaController::changeMachine(const std::function<void()>& change) {
    // With restartMachine set, running the change is left wholly to it. Otherwise the change and
    // the reset share one lock, so no instruction runs with the new cartridge before the reset.
    if (restartMachine) {
        restartMachine(change);
        return;
    }
    MachineLock lock;
    change();
    resetMachine();
}

bool MediaController::insertCartridge(const QString& path, const QString& entry, QString* error) {
    oldMediumUnsaved = false;
    const QString file = resolveMediaPath(path, entry, error);
    if (file.isEmpty()) return false;
    const FileContents contents = readWholeFile(file.toStdString(), int(cartridgeFileLimit >> 20));
    if (!contents.ok() || contents.bytes.empty()) {
        setError(error, contents.ok() ? QStringLiteral("The cartridge file %1 is empty.").arg(file)
                                      : QString::fromStdString(contents.message));
        dropFailedCopy(MediaSlot::Cartridge, file, entry);
        return false;
    }
    std::unique_ptr<uint8_t[]> image(new uint8_t[cartridgeBytes]);
    const CartridgeFormat format = readCartridgeFile(contents.bytes.data(), contents.bytes.size(), image.get());
    // The two calls share the work: the first handles a changed archive cartridge, the second
    // writes a plain one back, and each returns true at once for the other's case. Both come
    // before the swap, which replaces the image they save from.
    if (!keepArchiveCartridge(error) || !flushCartridge(error)) {
        oldMediumUnsaved = true;
        dropFailedCopy(MediaSlot::Cartridge, file, entry);
        return false;
    }
    // std::function needs a copyable callable, so the lambda carries a raw pointer instead of the
    // unique_ptr. The buffer passes to replaceCartridgeImage when the change runs, so
    // changeMachine must run it exactly once.
    changeMachine([newImage = image.release()] {
        replaceCartridgeImage(newImage);
        cartridgeMode = true;
        cartridgeModified = false;
    });
    replaceExtractedCopy(MediaSlot::Cartridge, file, entry);
    cartridgeHeld.hold(file.toStdString(), contents.stamp);
    cartridgePath = path;
    cartridgeEntry = entry;
    cartridgeFormat = format;
    cartridgeRawBytes = qint64(contents.bytes.size());
    cartridgeRawTail.clear();
    // The image has room for cartridgeBytes only. The rest of a longer raw file is kept aside and
    // appended again on saving: a file 100 bytes longer leaves 100 bytes here, and a write-back
    // does not cut them off.
    if (format == CartridgeFormat::Raw && contents.bytes.size() > size_t(cartridgeBytes))
        cartridgeRawTail = QByteArray(reinterpret_cast<const char*>(contents.bytes.data()) + cartridgeBytes,
                                      qsizetype(contents.bytes.size() - cartridgeBytes));
    emitMediaChanged(MediaSlot::Cartridge, path, entry);
    return true;
}

bool MediaController::ejectCartridge(QString* error) {
    if (!keepArchiveCartridge(error) || !flushCartridge(error)) return false;
    changeMachine([] {
        // Also covers changes the user chose to discard, which keepArchiveCartridge leaves marked
        // as modified.
        cartridgeModified = false;
        cartridgeMode = false;
    });
    replaceExtractedCopy(MediaSlot::Cartridge, {}, {});
    cartridgeHeld.release();
    cartridgePath.clear();
    cartridgeEntry.clear();
    emitMediaChanged(MediaSlot::Cartridge, {}, {});
    return true;
}

std::vector<uint8_t> MediaController::cartridgeFileBytes() const {
    std::vector<uint8_t> bytes = cartridgeFile(cartridgeRom, cartridgeFormat, size_t(cartridgeRawBytes));
    bytes.insert(bytes.end(), cartridgeRawTail.cbegin(), cartridgeRawTail.cend());
    return bytes;
}

// Writes the cartridge in the format it was read in and takes a new stamp, since the write changed
// the file. Clearing cartridgeModified is left to the callers, which do so only on success.
bool MediaController::writeCartridgeFile(const QString& path, QString* error) {
    QString note;
    if (!writeFileAtomically(path, cartridgeFileBytes(), error, &note)) return false;
    cartridgeHeld.hold(fileName(path), fileStamp(fileName(path))); // the slot's file from now on
    if (!note.isEmpty()) emit mediaNote(MediaSlot::Cartridge, note);
    return true;
}

bool MediaController::flushCartridge(QString* error) {
    // An archive cartridge counts as nothing to do here, because cartridgePath names the zip and
    // writing there would replace the whole archive with one cartridge.
    if (!cartridgeMode || !cartridgeModified || !cartridgeRom || cartridgePath.isEmpty() || !cartridgeEntry.isEmpty())
        return true;
    if (!writeCartridgeFile(cartridgePath, error)) return false;
    cartridgeModified = false;
    return true;
}

bool MediaController::keepArchiveCartridge(QString* error) {
    setError(error, {});
    if (!cartridgeMode || !cartridgeModified || !cartridgeRom || cartridgeEntry.isEmpty()) return true;
    const ArchiveCopyChoice choice =
        askArchiveCopy ? askArchiveCopy(MediaSlot::Cartridge, cartridgeEntry) : ArchiveCopyChoice{};
    if (choice.action == ArchiveCopyChoice::Cancel) return false;
    // The modified mark stays set here. Insert and eject clear it in their machine change, so the
    // changes count until the cartridge really goes.
    if (choice.action == ArchiveCopyChoice::Discard) return true;
    if (const QString refusal = outputRefusal(choice.path); !refusal.isEmpty()) {
        setError(error, refusal);
        return false;
    }
    if (!writeCartridgeFile(choice.path, error)) return false;
    // From now on the cartridge's file, as a disc saved elsewhere is its drive's.
    cartridgeModified = false;
    replaceExtractedCopy(MediaSlot::Cartridge, {}, {});
    cartridgePath = choice.path;
    cartridgeEntry.clear();
    emitMediaChanged(MediaSlot::Cartridge, cartridgePath, {});
    return true;
}

bool MediaController::insertBlankCartridge(const QString& path, QString* error) {
    // The cartridge's own file is refused too, as by every other output: the user ejects it
    // first.
    if (const QString refusal = outputRefusal(path); !refusal.isEmpty()) {
        setError(error, refusal);
        return false;
    }
    if (!keepArchiveCartridge(error) || !flushCartridge(error)) return false;
    // The trailing parentheses fill the new image with zeros; without them the blank cartridge
    // would hold whatever was in memory. Its file is written before the machine changes, so a
    // failed write leaves the old cartridge in.
    std::unique_ptr<uint8_t[]> image(new uint8_t[cartridgeBytes]());
    if (!writeFileAtomically(path, cartridgeFile(image.get(), CartridgeFormat::Cpr), error)) return false;
    changeMachine([newImage = image.release()] {
        replaceCartridgeImage(newImage);
        cartridgeMode = true;
        cartridgeModified = false;
    });
    replaceExtractedCopy(MediaSlot::Cartridge, {}, {});
    cartridgeHeld.hold(fileName(path), fileStamp(fileName(path)));
    cartridgePath = path;
    cartridgeEntry.clear();
    cartridgeFormat = CartridgeFormat::Cpr;
    cartridgeRawBytes = 0;
    // A raw cartridge that was in before may have left a tail, which cartridgeFileBytes would
    // otherwise append to this one.
    cartridgeRawTail.clear();
    emitMediaChanged(MediaSlot::Cartridge, path, {});
    return true;
}

// Without Quit

namespace {

// The bytes as a new file in the first of places that takes one (writeCopyInFirstOf). The file
// written, or empty with each place's reason added to failures.
QString writeKeptCopy(const std::vector<uint8_t>& bytes, const QString& name, const QStringList& places,
                      QStringList& failures) {
    std::vector<std::string> folders;
    for (const QString& place : places)
        folders.push_back(place.isEmpty() ? std::string() : fileName(QFileInfo(place).absoluteFilePath()));
    std::vector<std::string> reasons;
    const std::string copy = writeCopyInFirstOf(folders, fileName(name), bytes.data(), bytes.size(), reasons);
    // Reasons are passed on even when a later folder took the copy, so callers must judge success
    // by the returned name and not by an empty list.
    for (const std::string& reason : reasons) failures << QString::fromStdString(reason);
    return QFile::decodeName(copy.c_str());
}

} // namespace

// Saves each changed disc and the cartridge without asking anything, and returns one sentence for
// each about where it went or why it could not be kept. An archive medium goes to a new file, a
// plain one to its own file first and then to the given folders.
QStringList MediaController::keepMediaWithoutQuit(const QStringList& discFolders, const QStringList& cartridgeFolders) {
    const QSignalBlocker quiet(this); // nothing may be shown now
    QStringList kept;
    for (int drive = 0; drive < 2; ++drive) {
        DiscDrive& target = fdc.drives[drive];
        const bool fromArchive = !diskEntry(drive).isEmpty();
        bool changed, flushed = true, fileSystemGone = false;
        std::string why, note, written;
        {
            MachineLock lock;
            // An archive disc counts as changed even after a flush, since that only reached the
            // extracted copy.
            changed = target.inserted && (target.dirty || (fromArchive && archiveDiscWritten[drive]));
            if (changed && !fromArchive) {
                flushed = target.flushImage(&why);
                fileSystemGone = !flushed && target.fileSystemGone();
                note = target.writeNote;
                written = target.path;
            }
        }
        if (!changed) continue;
        if (fromArchive) {
            kept << keepArchiveMediumWithoutQuit(drive, discFolders);
        } else if (!flushed) {
            kept << keepPlainMediumWithoutQuit(drive, QString::fromStdString(why), discFolders, fileSystemGone);
        } else {
            // The write-back may have gone to another file than the slot's, so the drive's path is
            // taken over.
            diskPath(drive) = QString::fromStdString(written);
            kept << (note.empty() ? QStringLiteral("The disc in drive %1 was written back to %2.")
                                        .arg(QChar(drive ? u'B' : u'A'), diskPath(drive))
                                  : QString::fromStdString(note));
        }
    }
    if (cartridgeMode && cartridgeModified && cartridgeRom && !cartridgePath.isEmpty()) {
        QString error;
        if (!cartridgeEntry.isEmpty())
            kept << keepArchiveMediumWithoutQuit(-1, cartridgeFolders);
        else if (flushCartridge(&error))
            kept << QStringLiteral("The cartridge was written back to %1.").arg(cartridgePath);
        else
            kept << keepPlainMediumWithoutQuit(-1, error, cartridgeFolders, false);
    }
    return kept;
}

// As a Save elsewhere keeps it, without the question: beside its archive, under its member's
// name made free, and never over anything.
QString MediaController::keepArchiveMediumWithoutQuit(int drive, const QStringList& folders) {
    const bool cartridge = drive < 0;
    const QString& path = cartridge ? cartridgePath : diskPath(drive);
    const QString& entry = cartridge ? cartridgeEntry : diskEntry(drive);
    const QString what = cartridge ? QStringLiteral("The cartridge")
                                   : QStringLiteral("The disc in drive %1").arg(QChar(drive ? u'B' : u'A'));
    // Built before takeKeptFile runs: path and entry are references to the slot's own members,
    // which that call overwrites and clears.
    const QString medium = QStringLiteral("%1 (%2, from the archive %3)").arg(what, entry, path);
    QStringList failures;
    const QString file = writeKeptCopy(mediumBytes(drive), QFileInfo(zipMemberFileName(entry)).fileName(),
                                       QStringList{QFileInfo(path).absolutePath()} + folders, failures);
    if (file.isEmpty())
        return QStringLiteral("%1 could not be kept: %2").arg(medium, failures.join(QStringLiteral("; ")));
    takeKeptFile(drive, file);
    return QStringLiteral("%1 was kept as %2.").arg(medium, file);
}

// Its own file and a copy beside it have failed (why): the medium goes to the first of
// folders that takes it, and is told once, here. The drive's own write-back at the very end
// would only fail again and say it twice. Where the disc's file system went away, a folder on
// the way to its own may be the bare mount point that the stick hides once it is back.
QString MediaController::keepPlainMediumWithoutQuit(int drive, const QString& why, const QStringList& folders,
                                                    bool fileSystemGone) {
    const bool cartridge = drive < 0;
    // A copy and not a reference, because takeKeptFile changes the slot's path and the closing
    // message still names the old file.
    const QString path = cartridge ? cartridgePath : diskPath(drive);
    QStringList places = folders; // its own folder failed already
    places.removeIf([own = QFileInfo(path).absolutePath(), fileSystemGone](const QString& place) {
        const QString folder = QFileInfo(place).absoluteFilePath();
        // The slash makes the test match whole folder names. For a disc in /media/stick/games,
        // /media/stick is dropped, while /media/st stays. The root already ends in a slash and is
        // used as it is, since "//" would match nothing.
        return folder == own || (fileSystemGone && own.startsWith(folder.endsWith(u'/') ? folder : folder + u'/'));
    });
    QStringList failures;
    const QString file = writeKeptCopy(mediumBytes(drive), QFileInfo(path).fileName(), places, failures);
    if (file.isEmpty()) {
        if (!cartridge) {
            MachineLock lock;
            fdc.drives[drive].dirty = 0;
        }
        const QString nowhere =
            failures.isEmpty()
                ? QString()
                : QStringLiteral(" Nor could it be kept elsewhere: %1.").arg(failures.join(QStringLiteral("; ")));
        return why + nowhere;
    }
    takeKeptFile(drive, file);
    return cartridge ? QStringLiteral("The cartridge %1 could not be written back (%2); it was written to %3 instead.")
                           .arg(path, why, file)
                     : QStringLiteral("The disc image %1 could be written neither back nor beside itself; this "
                                      "machine's disc was written to %2 instead.")
                           .arg(path, file);
}

std::vector<uint8_t> MediaController::mediumBytes(int drive) const {
    if (drive < 0) return cartridgeFileBytes();
    // The buffer is copied while the lock is held, so the machine cannot change the disc halfway
    // through the copy.
    MachineLock lock;
    return fdc.drives[drive].buffer;
}

// The kept file is the slot's from then on, as a disc saved elsewhere is its drive's.
void MediaController::takeKeptFile(int drive, const QString& file) {
    if (drive < 0) {
        cartridgeModified = false;
    } else {
        MachineLock lock;
        DiscDrive& target = fdc.drives[drive];
        // Cleared before the load, which would otherwise try to write the disc back to its old
        // file first.
        target.dirty = 0;
        std::string why;
        target.loadImage(fileName(file), &why);
        archiveDiscWritten[drive] = false;
    }
    (drive < 0 ? cartridgePath : diskPath(drive)) = file;
    (drive < 0 ? cartridgeEntry : diskEntry(drive)).clear();
}
