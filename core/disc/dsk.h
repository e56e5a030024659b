#pragma once
// DSK disc images ("MV - CPC" standard and "EXTENDED") held whole in a drive, indexed into a
// sector table that points into the file's own bytes, and written back whole when changed.
//
// Locking: a drive's disc is shared with the controller on the emulator thread. Callers on
// any other thread hold emulationMutex around loadImage, ejectImage, findSectorData and the
// writes made through its pointer, rebuildTouchedTracks, and changes of writeProtected.
// A command in progress on a drive whose disc changes ends not ready (discChanges).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/disc/track.h"
#include "core/files/read_file.h"
#include "core/files/write_file.h"

enum class DskFormat : uint8_t { Standard = 0, Extended = 1 };

struct SectorInfo {
    uint8_t C = 0, H = 0, R = 0, N = 0, ST1 = 0, ST2 = 0;
    uint8_t copies = 0;                 // 1 to 3 (0: an ID with no stored data)
    uint32_t copyOffset[3] = {0, 0, 0}; // offsets of the copies in the buffer; the first is the data
    uint32_t entryOffset = 0;           // offset of the sector's 8-byte entry in the buffer
    uint16_t size = 0;                  // bytes per copy
    uint8_t cut = 0;                    // the first copy ran past its track's block: size is what lies inside it
};

struct DskImage {
    uint64_t imageSize = 0;
    uint8_t tracks = 0;
    uint8_t sides = 1;      // header byte 49, 0 taken as 1
    uint16_t trackSize = 0; // standard: every track's size; extended: the track last indexed
    DskFormat format = DskFormat::Standard;
    std::vector<std::vector<SectorInfo>> sectors; // index track * sides + side
    std::vector<uint8_t> gap3;                    // Track-Info byte 22, same index
};

constexpr uint32_t kDskHeaderBytes = 256;
constexpr uint32_t kTrackInfoBytes = 256;
constexpr int kExtendedSizeEntries = 204; // bytes 52 to 255 of the disc information block
constexpr int kMaxSectorEntries = 29;     // (256 - 24) / 8 entries fit in a Track-Info block
// The largest file a header can describe: every size-table entry at 255 x 256 bytes. No
// standard image of a real disc comes near it either (a track holds about 6 KB).
constexpr uint64_t kMaxImageBytes = kDskHeaderBytes + uint64_t(kExtendedSizeEntries) * 255 * 256;
constexpr int kMaxImageFileMb = 16; // the reader's limit, above kMaxImageBytes

// How long a write-back waits for another's lock on its image (another run's write-back, or a
// program that locks the files it opens), in milliseconds, before the disc goes to a copy
// beside the image as for any image that cannot be replaced. 10 s by default; the window,
// which writes back on its GUI thread, sets about a second.
extern std::atomic<int> discImageLockWaitMs;

// What a write-back does when the file changed on disc since it was loaded or last written.
enum class OutsideChange { WriteBeside, Overwrite };

// The bytes as a new file beside image (an absolute path), never over anything:
// at the first free one of its copy names, "disc.dsk" giving "disc.belvora.dsk", then
// "disc.belvora-2.dsk" and so on. mode as FileWriteOptions::mode. The name written in copy.
FileWriteResult writeCopyBeside(const std::string& image, const void* data, size_t size, int mode, std::string& copy);
// The bytes as a new file in the first of folders (absolute paths; an empty one or one named
// before is passed over) that takes one, at the first free copy name of name there, as
// writeCopyBeside makes it. The copy written, or empty with each folder's reason in failures.
std::string writeCopyInFirstOf(const std::vector<std::string>& folders, const std::string& name, const void* data,
                               size_t size, std::vector<std::string>& failures);

struct DiscDrive {
    uint8_t inserted = 0;
    std::vector<uint8_t> buffer; // the whole file
    std::string path;            // UTF-8; empty when none
    uint8_t dirty = 0;           // the buffer differs from the file
    uint8_t writeProtected = 0;
    uint8_t readOnly = 0;  // the file or its folder may not be written: loaded write-protected
    FileStamp stamp;       // the file as loaded or last written
    std::string writeNote; // what the last write-back did besides writing (empty: nothing)
    std::string loadNote;  // what the last load found wrong but took (a truncated file, overlong sectors)
    DskImage dsk;
    std::vector<DiscTrack> tracks; // raw track models, index track * max(sides, 1) + side
    std::vector<uint8_t> touched;  // tracks handed out by findSectorData, by track number
    uint32_t discChanges = 0;      // counts loads and ejects

    DiscDrive();
    DiscDrive(const DiscDrive&) = delete;
    DiscDrive& operator=(const DiscDrive&) = delete;
    ~DiscDrive(); // writes a dirty image back

    // Replace the disc. The old one is written back first; when that fails it stays in the
    // drive and the load is refused. A file that another drive holds is refused too, except
    // in a scratch drive that tries the file for that very drive (trialFor). A file
    // without write permission (judged by its bits as well, so also for root), or in a folder
    // that may not be written, is loaded write-protected and readOnly. A file shorter than its
    // header describes, or with sectors stored longer than their track, is taken with loadNote
    // saying so. Returns false with a message in error on failure.
    bool loadImage(const std::string& path, std::string* error = nullptr, const DiscDrive* trialFor = nullptr);
    // Write back when dirty, then drop the disc. When the write fails the disc stays in the
    // drive, still dirty (a caller that means to discard it clears dirty first).
    bool ejectImage(std::string* error = nullptr);
    // Write the buffer back when dirty, through the file writer (core/files/write_file.h): the
    // file is always either the old or the new image, and a file that is no regular file is
    // never replaced. The owner and group are kept where the process may (writeNote says when
    // not). One path for every outcome:
    // 1. The image is locked against other write-backs (another drive's, another run's) and
    //    checked under the lock, which is held through the rename. Another's lock is waited
    //    for up to discImageLockWaitMs; past that, the image counts as one not to be replaced.
    // 2. It is replaced unless it changed since it was loaded or last written (changedOutside),
    //    is readOnly or may no longer be written (judged as at load). Overwrite replaces instead
    //    a regular file that another program put or changed at the name as loaded, when it may
    //    be written; a name that leads elsewhere it leaves alone as WriteBeside does. A file
    //    that is gone is made again at its name while that is still free, but only while its
    //    folder is on the file system it was on (fileSystemGone); a name that cannot be looked
    //    at (a FUSE folder whose daemon died) is not replaced, and the note gives its error.
    // 3. Otherwise, and on any failure to replace it, the disc goes to a new file beside the
    //    image as loaded, in its folder and with its mode, at the first free one of its copy
    //    names; the drive takes that name and writeNote says why.
    // 4. When no copy can be written either, false with a message that the disc was not saved
    //    and nothing was written (or which temporary, that the folder let go nowhere, holds part
    //    of it); dirty and the buffer are kept.
    // Nothing is written outside the folder the image was loaded from: when that folder's path
    // is gone or now leads through a link, or the image is gone with its file system, the
    // write-back fails at once.
    bool flushImage(std::string* error = nullptr, OutsideChange change = OutsideChange::WriteBeside);
    // The name no longer leads to the file as loaded or last written (it leads elsewhere, to
    // something that is no regular file or to another file; or the folder's path is gone or
    // leads through a link; or the file is gone with its file system), or that file's size or
    // time differ from the stamp. A name with nothing at it has not changed: the write-back
    // makes the file again. Nor has a name that cannot be looked at, as far as anyone knows.
    bool changedOutside() const;
    // The image's folder, or where that is gone the nearest folder above it, is no longer on
    // the file system the folder was on at the load or the last write-back: the drive it was on
    // was unmounted, its mount point left bare, or another was mounted there. What is written
    // there would be hidden, or on the wrong drive, once the right one is back.
    bool fileSystemGone() const;

    SectorInfo getSectorInfo(int track, int side, int index) const;
    // Side 0 of the track, the first sector whose R matches: its data in the buffer, and in
    // size the bytes that really lie there (never more than 128 << N). The caller writes
    // through the pointer, sets dirty and then calls rebuildTouchedTracks.
    uint8_t* findSectorData(int track, int R, uint32_t* size = nullptr);
    // Rebuild the track models of the tracks findSectorData handed out, so writes made
    // outside the controller reach the emulated machine.
    void rebuildTouchedTracks();

    // The raw track model of (track, side); null when the track is beyond the table or has no
    // cells. A side beyond the disc's sides falls back to side 0.
    DiscTrack* trackModel(int track, int side);
    // The model of (track, side) built again from the image.
    void rebuildTrackModel(int track, int side);
    // Finish a sector write the controller has put into the image and the cells: the mark, the
    // status bits and every copy of the sector follow the new data (also in the image file).
    void commitSectorWrite(int track, int side, int index, bool deleted);

    int sideCount() const { return dsk.sides ? dsk.sides : 1; }
    // Sector table of (track, side), null outside the image.
    const std::vector<SectorInfo>* sectorList(int track, int side) const;
    // Re-read one Track-Info block at offset into the tables (after a FORMAT). A sector never
    // reaches past the track's block (its size-table entry, or the standard track size): the
    // copies that lie past it are dropped, a first copy that runs past it is cut at its end.
    // Returns how many sectors were cut or dropped so.
    int parseTrack(int track, int side, uint64_t offset);

private:
    // What the drive's name leads to now, against the file as loaded or last written.
    struct ImageCheck {
        bool folderMoved = false;    // the folder's path is gone or now leads through a link
        bool fileSystemGone = false; // with folderMoved: the image gone with its file system
        int unreachable = 0;         // the name cannot be looked at: the error (with swapped)
        bool swapped = false;        // the name leads elsewhere or to no regular file
        bool gone = false;           // nothing at the name as loaded
        bool otherFile = false;      // a regular file at the name as loaded, but another one
        bool modified = false;       // the same file, its size or time changed
        bool writable = false;       // the regular file at the name (one made there) may be written
        uint32_t mode = 0;           // its permission bits
    };
    ImageCheck checkImage() const;
    // The buffer as a new file beside the image at original, its name in copy.
    FileWriteResult writeCopy(const std::string& original, std::string& copy) const;
    // Every track into the tables; what loadNote says of sectors cut at their track's end
    // (empty: none).
    std::string indexTracks();
    uint64_t trackBlockBytes(int track, int side) const; // as the header gives it
    DiscTrack buildTrackModel(int track, int side) const;
    size_t modelIndex(int track, int side) const { return size_t(track) * sideCount() + side; }
    uint64_t describedBytes() const; // the file size the header describes
    void drop();

    uint8_t protectionFromFile = 0; // writeProtected was set for readOnly, cleared with the disc
    // The file as loaded or last written, with stamp: where it is (absolute, no links) and its
    // permission bits, which a file written beside it or in its place takes.
    std::string imagePath;
    uint32_t imageMode = 0;
    // The device of the image's folder then; unknown when it could not be looked at.
    uint64_t folderDevice = 0;
    bool folderDeviceKnown = false;
    void noteFolderDevice();
    // That file, which no write's sweep takes for a killed run's leftover (a scratch drive
    // trying a file for another holds nothing).
    HeldFile heldImage;
};
