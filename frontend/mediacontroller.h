#pragma once
// The four removable-media slots of the machine: the tape deck, drives A and B and the
// cartridge port. For each slot it remembers the file chosen (the archive itself for a member
// of a ".zip", with the member's name), extracts members into a temporary folder of its own,
// loads media into the machine and announces every change with mediaChanged. GUI thread only.
//
// An operation that fails returns false with the reason in error and leaves its slot as it
// was; false with an empty error means the user cancelled. A slot shows what the machine
// really holds: a drive whose old disc could not be written back keeps it.
//
// No output replaces a file the media hold: a disc's file, a cartridge's or a tape's, the
// archive it came from or the copy extracted from that (outputRefusal).
#include "core/disc/blank_disc.h"
#include "core/files/write_file.h"
#include "core/memory/cartridge.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class LockedTempFolder;

enum class MediaSlot : int { Tape = 0, DiskA = 1, DiskB = 2, Cartridge = 3 };

// What becomes of a changed medium taken from an archive before it is ejected, replaced or
// left at Quit: the archive is never rewritten, so the change is saved as a file of its own
// or dropped. The same choice is offered for a changed disc that could not be written back.
struct ArchiveCopyChoice {
    enum Action { Save, Discard, Cancel } action = Discard;
    QString path; // Save: the file to write
};

class MediaController : public QObject {
    Q_OBJECT
public:
    explicit MediaController(QObject* parent = nullptr);
    ~MediaController() override; // removes the temporary folder

    // Removes the temporary folders of earlier runs that no running one holds: those left by a
    // run that was killed, and those of a version that did not lock its folder. At the start.
    static void removeLeftoverFolders();

    // The file of each slot (the archive for a member) and the member; empty when none.
    QString diskAPath, diskBPath, tapePath, cartridgePath;
    QString diskAEntry, diskBEntry, tapeEntry, cartridgeEntry;

    // Runs a change to the cartridge with the machine's threads stopped and starts them again,
    // which resets the machine. Unset (no threads): the change and a reset under MachineLock.
    std::function<void(const std::function<void()>& change)> restartMachine;
    // Asked before a changed medium from an archive goes. Unset: the change is dropped.
    std::function<ArchiveCopyChoice(MediaSlot slot, const QString& entry)> askArchiveCopy;
    // Asked when no file at all could be written for a changed disc (at eject, at a load into
    // its drive, at Quit), with the reason: Save writes it to path and the operation goes on,
    // Discard drops the changes and it goes on, Cancel keeps the disc in, still changed. A
    // Save that fails asks again with its own reason. Unset: the operation fails with the
    // reason, the disc in.
    std::function<ArchiveCopyChoice(MediaSlot slot, const QString& reason)> askUnsavedDisc;

    // The file to load: path itself, or the member extracted into the temporary folder. A
    // slot's extracted copy is removed when its medium is ejected or replaced, and a new copy
    // when the insert fails.
    QString resolveMediaPath(const QString& path, const QString& entry, QString* error = nullptr);

    bool insertDiskA(const QString& path, const QString& entry, QString* error = nullptr);
    bool insertDiskB(const QString& path, const QString& entry, QString* error = nullptr);
    bool insertTape(const QString& path, const QString& entry, QString* error = nullptr);
    bool insertCartridge(const QString& path, const QString& entry, QString* error = nullptr);
    // After an insert that failed with a reason: true when that reason is the old medium's,
    // whose changes could not be saved (the new one was then not loaded), false when it is
    // the new medium's.
    bool oldMediumNotSaved() const { return oldMediumUnsaved; }
    // A modified disc is written back first; when that fails the disc stays in.
    bool ejectDiskA(QString* error = nullptr);
    bool ejectDiskB(QString* error = nullptr);
    void ejectTape();
    bool ejectCartridge(QString* error = nullptr);
    // The cartridge's file has no CPR header ("RIFF....AMS!"): it was taken as a raw image.
    bool cartridgeIsRaw() const { return cartridgeFormat == CartridgeFormat::Raw; }
    // Writes a modified cartridge back to its file in the file's own format (a raw image stays
    // raw, a longer file keeps its tail); one from an archive is never written back.
    bool flushCartridge(QString* error = nullptr);
    void emitMediaChanged(MediaSlot slot, const QString& path, const QString& entry);

    // Back to the start of the tape; one that has run out is read again from its file.
    bool rewindTape(QString* error = nullptr);
    void setWriteProtected(int drive, bool on);
    // A zero-filled cartridge: written to path first, then the machine runs from it; nothing
    // changes when the file cannot be written. A held file is refused (outputRefusal), the
    // cartridge's own among them.
    bool insertBlankCartridge(const QString& path, QString* error = nullptr);
    // A blank disc written to path through a temporary file renamed over it. A held file is
    // refused (outputRefusal), a drive's own disc among them.
    bool writeBlankDisc(const QString& path, bool tracks40, int sides, BlankDiscFormat format,
                        QString* error = nullptr);

    // Why an output may not be written at path: it is one of the files the media hold (by
    // sameFile, so a link to one is one too). Empty when it may. The window's refusal for
    // every output asks it, and so do the controller's own writes: a changed disc or
    // cartridge saved elsewhere, a blank disc or cartridge.
    QString outputRefusal(const QString& path) const;
    // The warning of every refused output: what is at path (what) is not replaced.
    static QString refusalText(const QString& path, const QString& what);

    // Quit: offers to save changed media from archives; false when the user cancelled.
    bool keepChangedArchiveMedia(QString* error = nullptr);
    // Quit: writes back every modified disc, asking askUnsavedDisc about each that fails; the
    // reasons of those left unsaved. A Cancel sets cancelled and ends it there.
    QStringList flushDiscs(bool* cancelled = nullptr);

    // The process ends without Quit (its display lost): every changed medium is kept, without
    // a question or a signal. A disc or cartridge from an archive goes to a new file beside
    // the archive, at the first free copy name of its member ("z.dsk" gives "z.belvora.dsk"),
    // or in the first of folders (discFolders, cartridgeFolders) that takes one when none can
    // be made there, and is the slot's file from then on. A disc or cartridge of its own is
    // written back as at Quit; when neither that nor a copy beside it can be written, it goes
    // to those folders in the same way, passing over those on the way to its own folder when
    // its file system went away (DiscDrive::fileSystemGone). Nothing is written over a file that
    // was not the medium's. One line per medium: where it went, or why it could not be kept.
    QStringList keepMediaWithoutQuit(const QStringList& discFolders, const QStringList& cartridgeFolders);

    // The complete base name of the member, or else of the file; "<Empty>" without a file.
    static QString displayText(const QString& path, const QString& entry);

signals:
    void mediaChanged(MediaSlot slot, const QString& displayText);
    // What the user must know though nothing failed: a changed disc written to a new file
    // beside its own (which another program had changed, or which may not be written), from
    // then on the drive's file; a truncated disc taken.
    void mediaNote(MediaSlot slot, const QString& text);

private:
    QString& diskPath(int drive) { return drive ? diskBPath : diskAPath; }
    QString& diskEntry(int drive) { return drive ? diskBEntry : diskAEntry; }
    bool insertDisk(int drive, const QString& path, const QString& entry, QString* error);
    bool ejectDisk(int drive, QString* error);
    bool keepArchiveDisc(int drive, QString* error);
    // The write-back of the drive's changed disc failed with reason: true when the user has
    // saved it elsewhere or dropped the changes; false with an empty error when it stays in.
    bool keepUnsavedDisc(int drive, QString reason, QString* error);
    // The disc written to path, which the drive then reads: the slot names it from then on.
    bool saveDiscAs(int drive, const QString& path, QString* error);
    // What the file at path is among the held files ("the disc in drive A", "the archive of
    // the cartridge"...); empty when none.
    QString heldAs(const QString& path) const;
    void noteWriteBack(int drive, bool wasDirty);
    bool keepArchiveCartridge(QString* error);
    bool loadTapeFile(const QString& file, QString* error);
    bool writeCartridgeFile(const QString& path, QString* error);
    std::vector<uint8_t> cartridgeFileBytes() const; // in the cartridge file's own format
    // The drive's disc, or the cartridge (drive -1), without Quit: see keepMediaWithoutQuit.
    QString keepArchiveMediumWithoutQuit(int drive, const QStringList& folders);
    QString keepPlainMediumWithoutQuit(int drive, const QString& why, const QStringList& folders, bool fileSystemGone);
    std::vector<uint8_t> mediumBytes(int drive) const; // the cartridge's in its file's own format
    void takeKeptFile(int drive, const QString& file);
    void changeMachine(const std::function<void()>& change);
    void removeExtractedCopy(const QString& file);
    // The slot now holds file (an extracted copy when entry is set): its old copy goes.
    void replaceExtractedCopy(MediaSlot slot, const QString& file, const QString& entry);
    // An insert of file failed: a copy extracted for it goes, unless the slot still holds it.
    void dropFailedCopy(MediaSlot slot, const QString& file, const QString& entry);

    // Made for the first member, locked and kept until the controller goes.
    LockedTempFolder* tempDir = nullptr;
    QString extractedCopy[4]; // by MediaSlot: the member's copy in tempDir the slot holds
    // A disc from an archive whose changes were written to its extracted copy: still changed
    // for the user, whose archive does not hold them.
    bool archiveDiscWritten[2] = {false, false};
    QString tapeFile; // what the tape was read from (for an archive member, the extracted copy)
    bool oldMediumUnsaved = false; // the last insert was stopped by its old medium's save
    HeldFile cartridgeHeld; // the file the cartridge was read from or last written to
    CartridgeFormat cartridgeFormat = CartridgeFormat::Cpr;
    qint64 cartridgeRawBytes = 0; // raw: the file's length
    QByteArray cartridgeRawTail;  // raw: its bytes beyond the cartridge's 512 KB
};
