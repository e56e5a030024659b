#include "core/disc/dsk.h"

#include "core/files/read_file.h"
#include "core/files/same_file.h"
#include "core/files/write_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

std::atomic<int> discImageLockWaitMs{10000};

namespace {

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on chains of operator+ here.
std::string message(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view p : parts) text.append(p);
    return text;
}

uint16_t read16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The folder's absolute path free of links; empty when it cannot be resolved.
std::string realFolder(const std::string& folder) {
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) return {};
    std::string result(real);
    std::free(real);
    return result;
}

// Where a write to path lands, absolute and free of links: the links followed to their end
// (also to a name that does not exist), then the folder resolved. Empty when that folder
// cannot be resolved.
std::string resolvedName(const std::string& path) {
    const std::string target = writeTarget(path);
    const size_t slash = target.find_last_of('/');
    std::string folder = realFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash));
    if (folder.empty()) return {};
    if (folder != "/") folder += '/';
    return folder + (slash == std::string::npos ? target : target.substr(slash + 1));
}

// The folder of an absolute path made by resolvedName.
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Why path may not be written, as an errno; 0 when it may. Judged by the permission bits as
// well as by access(), which lets root write anything: a file nobody may write is read-only
// for everyone, as editors treat it (EACCES). Otherwise the system's own reason, such as a
// read-only file system.
int writeRefusal(const std::string& path, int accessMode) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || ::access(path.c_str(), accessMode) != 0) return errno;
    return (info.st_mode & 0222) != 0 ? 0 : EACCES;
}

bool mayWrite(const std::string& path, int accessMode) { return writeRefusal(path, accessMode) == 0; }

// The writer's failure for a file in a folder that may not be written, for the reason
// writeRefusal gave.
FileWriteResult refusedFolder(const std::string& path, int errorNumber) {
    FileWriteResult result;
    result.errorNumber = errorNumber;
    result.reason = std::strerror(errorNumber);
    result.message = message({"Cannot write ", path, ": ", result.reason});
    return result;
}

// Every drive that exists, so that a load can refuse a file another drive holds.
std::vector<const DiscDrive*>& liveDrives() {
    static std::vector<const DiscDrive*> drives;
    return drives;
}

// A copy beside the image takes the first free one of this many names.
constexpr int copyNames = 100;
constexpr int lockPollMs = 10;

// The n-th name for a copy beside the image at the absolute path image: "disc.dsk" gives
// "disc.belvora.dsk", then "disc.belvora-2.dsk" and so on. The stem is cut, before a UTF-8
// character, so that the name fits the folder's limit.
std::string besideName(const std::string& image, int n, size_t limit) {
    const size_t slash = image.find_last_of('/');
    const std::string name = image.substr(slash + 1);
    const std::string mark = n == 1 ? ".belvora" : ".belvora-" + std::to_string(n);
    const size_t dot = name.find_last_of('.');
    const bool hasSuffix = dot != std::string::npos && dot > 0 && mark.size() + name.size() - dot < limit;
    const std::string suffix = hasSuffix ? name.substr(dot) : std::string();
    const size_t room = limit > mark.size() + suffix.size() ? limit - mark.size() - suffix.size() : 0;
    return image.substr(0, slash + 1) + namePrefix(hasSuffix ? name.substr(0, dot) : name, room) + mark + suffix;
}

// The image's file opened and locked (flock, exclusive) against the write-back of another
// drive or run, held until it goes; a file system without such locks gives the file unlocked.
// Once the lock is held the name is looked at again: a write-back that ended meanwhile put a
// new file there, which is then locked instead. fd -1 when there is nothing to lock at the
// name (gone, a link, no regular file: the checks that follow see what it is), or with
// refusal set when the image cannot be locked: another holds it past the wait, or it cannot
// be opened.
struct ImageLock {
    int fd = -1;
    std::string refusal;

    explicit ImageLock(const std::string& path) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                if (errno != ENOENT && errno != ELOOP) refusal = std::strerror(errno);
                return;
            }
            struct stat opened, named;
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                release();
                return;
            }
            if (!waitForLock()) {
                release();
                refusal = "another program holds it locked";
                return;
            }
            if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
                return;
            release();
        }
        refusal = "it kept changing while it was locked";
    }
    ~ImageLock() { release(); }
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;

private:
    bool waitForLock() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(discImageLockWaitMs.load());
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return true; // no such locks here
            if (std::chrono::steady_clock::now() >= until) return false;
            ::usleep(lockPollMs * 1000);
        }
        return true;
    }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The track model's record of a sector: its ID and status, and `copies` copies of `size`
// bytes each from the buffer.
SectorRecord sectorRecord(const SectorInfo& s, const std::vector<uint8_t>& buffer, int copies, uint16_t size) {
    SectorRecord r;
    r.present = 1;
    r.C = s.C;
    r.H = s.H;
    r.R = s.R;
    r.N = s.N;
    r.ST1 = s.ST1;
    r.ST2 = s.ST2;
    r.size = size;
    for (int c = 0; c < copies; ++c) {
        const uint8_t* data = &buffer[s.copyOffset[c]];
        r.copies.emplace_back(data, data + size);
    }
    return r;
}

} // namespace

DiscDrive::DiscDrive() { liveDrives().push_back(this); }

DiscDrive::~DiscDrive() {
    const bool wasDirty = dirty;
    std::string error;
    if (!flushImage(&error))
        std::fprintf(stderr, "Disc image not written back: %s\n", error.c_str());
    else if (wasDirty && !writeNote.empty())
        std::fprintf(stderr, "%s\n", writeNote.c_str());
    auto& drives = liveDrives();
    drives.erase(std::remove(drives.begin(), drives.end(), this), drives.end());
}

void DiscDrive::drop() {
    inserted = 0;
    path.clear();
    buffer.clear();
    buffer.shrink_to_fit();
    dirty = 0;
    readOnly = 0;
    if (protectionFromFile) writeProtected = protectionFromFile = 0;
    stamp = FileStamp{};
    imagePath.clear();
    imageMode = 0;
    folderDeviceKnown = false;
    heldImage.release();
    dsk = DskImage{};
    tracks.clear();
    touched.clear();
    ++discChanges;
}

DiscDrive::ImageCheck DiscDrive::checkImage() const {
    ImageCheck now;
    // A folder on the way swapped for a link would take the write elsewhere. A folder made
    // again at the same path (a remounted stick) is still that path and takes it.
    const std::string folder = folderOf(imagePath);
    if (imagePath.empty() || realFolder(folder) != folder) {
        now.folderMoved = now.swapped = true;
        return now;
    }
    struct stat info;
    if (resolvedName(path) != imagePath) {
        now.swapped = true;
    } else if (::lstat(imagePath.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            now.unreachable = errno;
            now.swapped = true;
        } else if (fileSystemGone()) {
            // A stick unmounted under its mount point: an image made in the bare folder would be
            // hidden by the stick once it is back, and the stick's own disc left as it was.
            now.folderMoved = now.fileSystemGone = now.swapped = true;
        } else {
            // Nothing at the name: the image is made there again, as it was loaded.
            now.writable = now.gone = true;
            now.mode = imageMode;
        }
    } else if (!S_ISREG(info.st_mode)) {
        now.swapped = true;
    } else {
        now.otherFile = uint64_t(info.st_dev) != stamp.device || uint64_t(info.st_ino) != stamp.inode;
        now.modified = !now.otherFile && fileStamp(imagePath) != stamp;
        now.writable = mayWrite(imagePath, W_OK);
        now.mode = uint32_t(info.st_mode & 07777);
    }
    return now;
}

bool DiscDrive::changedOutside() const {
    if (!inserted || path.empty()) return false;
    const ImageCheck now = checkImage();
    return (now.swapped && !now.unreachable) || now.otherFile || now.modified;
}

bool DiscDrive::fileSystemGone() const {
    if (!folderDeviceKnown || imagePath.empty()) return false;
    for (std::string folder = folderOf(imagePath);; folder = folderOf(folder)) {
        struct stat info;
        if (::stat(folder.c_str(), &info) == 0) return uint64_t(info.st_dev) != folderDevice;
        if ((errno != ENOENT && errno != ENOTDIR) || folder == "/") return false;
    }
}

void DiscDrive::noteFolderDevice() {
    struct stat info;
    folderDeviceKnown = ::stat(folderOf(imagePath).c_str(), &info) == 0;
    folderDevice = folderDeviceKnown ? uint64_t(info.st_dev) : 0;
}

bool DiscDrive::flushImage(std::string* error, OutsideChange change) {
    if (!dirty || buffer.empty() || path.empty()) return true;
    writeNote.clear();
    const std::string original = imagePath;
    const std::string folder = folderOf(original);
    // Held through the rename, so that the checks below and the write are one step for every
    // other write-back of this image.
    const ImageLock lock(original);
    const ImageCheck now = checkImage();
    if (now.folderMoved) {
        struct stat info;
        const int folderError = ::stat(folder.c_str(), &info) == 0 ? 0 : errno;
        const std::string cannot = message({"Cannot write the disc image ", original, ": "});
        std::string why;
        if (now.fileSystemGone)
            why = message({"it is gone, and its folder ", folder,
                           " is no longer on the file system it was loaded from (unmounted?)"});
        else if (folderError == ENOENT || folderError == ENOTDIR)
            why = std::strerror(folderError);
        else if (folderError)
            why = message({"its folder ", folder, " cannot be reached (", std::strerror(folderError), ")"});
        else
            why = message({"the folder ", folder, " now leads elsewhere"});
        setError(error, message({cannot, why, ". The disc was not saved; nothing was written."}));
        return false;
    }
    const bool changed = (now.swapped && !now.unreachable) || now.otherFile || now.modified;
    const bool forbidden = readOnly || (!now.swapped && !now.writable);
    bool beside = forbidden || now.swapped || (changed && change == OutsideChange::WriteBeside);
    // Why the image was left as it is, in the note: it may not be written, another program
    // changed it, or replacing it failed for a reason of its own.
    bool changedMeanwhile = changed && !(readOnly || (forbidden && !now.otherFile));
    std::string failure;
    if (!beside && !lock.refusal.empty()) {
        beside = true;
        failure = lock.refusal;
    }
    FileWriteResult written;
    if (!beside) {
        // The name as checked, links not followed; one that is gone is made again only while
        // it is still free. The file replaced keeps its mode, owner and group.
        FileWriteOptions options;
        options.refuseReadOnly = false;
        options.followLinks = false;
        options.replace = !now.gone;
        if (now.gone) options.mode = int(imageMode);
        const int refusal = writeRefusal(folder, W_OK | X_OK);
        written = refusal ? refusedFolder(original, refusal)
                          : writeWholeFile(original, buffer.data(), buffer.size(), options);
        if (!written.ok()) {
            beside = true;
            changedMeanwhile =
                written.status == FileWriteStatus::NameTaken || written.status == FileWriteStatus::NotRegular;
            if (!changedMeanwhile) failure = written.reason;
        }
    }
    std::string target = original;
    if (beside) {
        // A temporary the folder let be neither put in place nor removed holds the disc
        // already: a copy would only leave another one beside it.
        const std::string firstLeft = written.left;
        if (written.kept.empty()) written = writeCopy(original, target);
        const char* failed = now.gone ? " was removed and could not be made again (" : " may not be written (";
        const std::string why = now.unreachable ? message({" cannot be reached (", std::strerror(now.unreachable), ")"})
                                : !failure.empty() ? message({failed, failure, ")"})
                                : changedMeanwhile ? std::string(" was changed by another program")
                                                   : std::string(" may not be written");
        if (!written.ok() && written.kept.empty()) {
            // Said to be nothing only while no part of the disc stays in a temporary.
            std::string left = firstLeft;
            if (!written.left.empty()) left += (left.empty() ? "" : " and ") + written.left;
            setError(error, message({"The disc image ", original, " was not saved: it", why,
                                     ", and no copy could be written beside it (", written.message, "). ",
                                     left.empty() ? message({"Nothing was written in ", folder, "."})
                                                  : message({"Part of it stays in ", left,
                                                             ", which could be neither renamed nor removed."})}));
            return false;
        }
        const char* kept = " instead, a temporary file that could be neither renamed nor removed.";
        if (!written.ok()) target = written.kept;
        writeNote = message({"The disc image ", original, why, "; this machine's disc was written to ", target,
                             written.ok() ? " instead." : kept});
        path = target;
        readOnly = 0;
    }
    if (!written.note.empty()) writeNote += (writeNote.empty() ? "" : " ") + written.note;
    stamp = written.stamp;
    imageMode = beside ? (imageMode & 0777) | S_IWUSR : now.mode; // one made again: its mode as loaded
    imagePath = target;
    noteFolderDevice();
    heldImage.hold(imagePath, stamp);
    dirty = 0;
    return true;
}

// A copy is a new file of ours, to be written again, with the mode the image had as loaded
// (never that of what took a name since).
FileWriteResult DiscDrive::writeCopy(const std::string& original, std::string& copy) const {
    return writeCopyBeside(original, buffer.data(), buffer.size(), int((imageMode & 0777) | S_IWUSR), copy);
}

// It takes the first of its names still free, put in place only while free; a name anything
// holds (a file, a link, a FIFO) is passed over. Any other failure ends the search.
FileWriteResult writeCopyBeside(const std::string& image, const void* data, size_t size, int mode, std::string& copy) {
    const std::string folder = folderOf(image);
    const size_t limit = fileNameLimit(folder);
    copy = besideName(image, 1, limit);
    // A file where the folder should be is no folder, whatever its permissions say.
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return refusedFolder(copy, ENOTDIR);
    if (const int refusal = writeRefusal(folder, W_OK | X_OK)) return refusedFolder(copy, refusal);
    FileWriteOptions options;
    options.refuseReadOnly = false;
    options.followLinks = false;
    options.replace = false;
    options.mode = mode;
    FileWriteResult written;
    for (int n = 1; n <= copyNames; ++n) {
        copy = besideName(image, n, limit);
        written = writeWholeFile(copy, data, size, options);
        if (written.status != FileWriteStatus::NameTaken) return written;
    }
    written.message =
        message({"Cannot write a copy beside ", image, ": all ", std::to_string(copyNames), " of its names are taken"});
    return written;
}

std::string writeCopyInFirstOf(const std::vector<std::string>& folders, const std::string& name, const void* data,
                               size_t size, std::vector<std::string>& failures) {
    for (size_t i = 0; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        if (folder.empty() || std::find(folders.begin(), folders.begin() + i, folder) != folders.begin() + i) continue;
        std::string copy;
        const FileWriteResult written = writeCopyBeside(folder + '/' + name, data, size, -1, copy);
        if (written.ok()) return copy;
        failures.push_back(written.message);
    }
    return {};
}

bool DiscDrive::ejectImage(std::string* error) {
    if (!flushImage(error)) return false;
    drop();
    return true;
}

bool DiscDrive::loadImage(const std::string& newPath, std::string* error, const DiscDrive* trialFor) {
    loadNote.clear();
    if (!flushImage(error)) return false;
    drop();

    FileContents file = readWholeFile(newPath, kMaxImageFileMb);
    if (!file.ok()) {
        setError(error, file.message);
        return false;
    }
    for (const DiscDrive* other : liveDrives()) {
        // By the file as loaded, and by name too: where each spelling of a name has an inode
        // of its own (FAT in user space), x.dsk and X.DSK are one image all the same.
        if (other != this && other != trialFor && other->inserted &&
            ((other->stamp.device == file.stamp.device && other->stamp.inode == file.stamp.inode) ||
             (!other->imagePath.empty() && sameFile(other->imagePath, newPath)))) {
            setError(error, message({"The disc image ", newPath, " is already in the other drive."}));
            return false;
        }
    }
    std::vector<uint8_t>& data = file.bytes;
    if (data.empty()) {
        setError(error, message({"The disc image ", newPath, " is empty."}));
        return false;
    }
    // The identification first: a file of another kind (an archive, say) is no DSK image,
    // whatever its bytes would mean in a DSK header.
    const bool standard = data.size() >= 8 && std::memcmp(data.data(), "MV - CPC", 8) == 0;
    const bool extended = data.size() >= 8 && std::memcmp(data.data(), "EXTENDED", 8) == 0;
    if (data.size() >= 8 && !standard && !extended) {
        setError(error, message({"The file ", newPath, " is not a DSK image."}));
        return false;
    }
    if (data.size() > kMaxImageBytes) {
        setError(error, message({"The file ", newPath, " is too large for a DSK image."}));
        return false;
    }
    if (data.size() < kDskHeaderBytes) {
        setError(error, message({"The file ", newPath, " is too short for a DSK image."}));
        return false;
    }
    // A disc has one or two sides; a header that says more would only make the track
    // models of sides no head reads (up to 255 x 255 of them for a 256-byte file).
    if (data[49] > 2) {
        setError(error, message({"The disc image ", newPath, " claims ", std::to_string(data[49]),
                                 " sides; a DSK image has one or two."}));
        return false;
    }
    dsk.format = standard ? DskFormat::Standard : DskFormat::Extended;

    buffer = std::move(data);
    dsk.imageSize = buffer.size();
    dsk.tracks = buffer[48];
    dsk.sides = buffer[49] ? buffer[49] : 1;
    dsk.sectors.assign(size_t(dsk.tracks) * dsk.sides, {});
    dsk.gap3.assign(size_t(dsk.tracks) * dsk.sides, 0);
    if (dsk.format == DskFormat::Standard) dsk.trackSize = read16(&buffer[50]);
    const std::string overlong = indexTracks();
    if (const uint64_t described = describedBytes(); buffer.size() < described)
        loadNote = message({"The disc image ", newPath, " is truncated: ", std::to_string(buffer.size()), " of the ",
                            std::to_string(described),
                            " bytes its header describes; the tracks past its end read as unformatted."});
    if (!overlong.empty())
        loadNote += message({loadNote.empty() ? "" : " ", "The disc image ", newPath, " stores ", overlong});

    inserted = 1;
    path = newPath;
    stamp = file.stamp;
    imagePath = resolvedName(newPath);
    struct stat info;
    imageMode = ::stat(imagePath.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? uint32_t(info.st_mode & 07777) : 0644;
    noteFolderDevice();
    if (!trialFor) heldImage.hold(imagePath, stamp);
    readOnly = !mayWrite(imagePath, W_OK) || !mayWrite(folderOf(imagePath), W_OK | X_OK);
    if (readOnly && !writeProtected) writeProtected = protectionFromFile = 1;
    const int modelTracks = dsk.tracks ? dsk.tracks : 1;
    tracks.assign(size_t(modelTracks) * sideCount(), {});
    touched.assign(size_t(modelTracks), 0);
    for (int t = 0; t < modelTracks; ++t)
        for (int s = 0; s < sideCount(); ++s) tracks[modelIndex(t, s)] = buildTrackModel(t, s);
    return true;
}

uint64_t DiscDrive::describedBytes() const {
    const int count = dsk.tracks * dsk.sides;
    if (dsk.format == DskFormat::Standard) return kDskHeaderBytes + uint64_t(count) * read16(&buffer[50]);
    uint64_t total = kDskHeaderBytes;
    for (int i = 0; i < count && i < kExtendedSizeEntries; ++i) total += uint64_t(buffer[52 + i]) * 256;
    return total;
}

uint64_t DiscDrive::trackBlockBytes(int track, int side) const {
    if (dsk.format == DskFormat::Standard) return read16(&buffer[50]);
    const int index = track * dsk.sides + side;
    return index < kExtendedSizeEntries ? uint64_t(buffer[52 + index]) * 256 : 0;
}

std::string DiscDrive::indexTracks() {
    const uint64_t size = buffer.size();
    const int count = dsk.tracks * dsk.sides;
    uint64_t p = kDskHeaderBytes;
    int cut = 0, cutTracks = 0;
    std::string where;
    for (int i = 0; i < count && p + kTrackInfoBytes <= size; ++i) {
        if (dsk.format == DskFormat::Extended) {
            if (i >= kExtendedSizeEntries) break; // the size table ends with the header
            dsk.trackSize = uint16_t(buffer[52 + i] * 256);
        }
        if (dsk.trackSize == 0) continue;
        if (buffer[p] != 'T') break;
        if (const int n = parseTrack(i / dsk.sides, i % dsk.sides, p)) {
            cut += n;
            if (++cutTracks <= 3)
                where += message({where.empty() ? "" : ", ", std::to_string(i / dsk.sides),
                                  dsk.sides == 1  ? ""
                                  : i % dsk.sides ? " side 1"
                                                  : " side 0"});
        }
        p += dsk.trackSize;
    }
    if (!cut) return {};
    return message({cut == 1 ? "a sector" : std::to_string(cut) + " sectors", " longer than ",
                    cut == 1         ? "its track holds"
                    : cutTracks == 1 ? "their track holds"
                                     : "their tracks hold",
                    cutTracks == 1 ? " (track " : " (tracks ", where,
                    cutTracks > 3 ? " and " + std::to_string(cutTracks - 3) + " more" : "", ")",
                    cut == 1 ? "; only its bytes within the track are kept, and a write fails if too few."
                             : "; only their bytes within the tracks are kept, and a write fails if too few."});
}

int DiscDrive::parseTrack(int track, int side, uint64_t block) {
    if (track < 0 || track >= dsk.tracks || side < 0 || side >= dsk.sides) return 0;
    const uint64_t size = buffer.size();
    if (block + kTrackInfoBytes > size) return 0;
    const size_t slot = size_t(track) * dsk.sides + side;
    std::vector<SectorInfo>& list = dsk.sectors[slot];
    list.clear();
    const uint8_t* info = &buffer[block];
    dsk.gap3[slot] = info[22];
    // The end of the track's own block: a sector stored longer than the block leaves (a size
    // table or a track size that says less than the entries) keeps only what lies inside it,
    // so that no read takes, and no write changes, the next track's header or sectors.
    const uint64_t blockBytes = trackBlockBytes(track, side);
    const uint64_t blockEnd = block + blockBytes;
    int cut = 0;

    const int entries = info[21] < kMaxSectorEntries ? info[21] : kMaxSectorEntries;
    uint64_t dataPos = block + kTrackInfoBytes;
    for (int i = 0; i < entries; ++i) {
        const uint64_t entry = block + 24 + 8 * uint64_t(i);
        const uint8_t* e = &buffer[entry];
        const uint32_t stored = dsk.format == DskFormat::Extended ? read16(e + 6) : 128u << (info[20] & 7);
        SectorInfo s;
        s.C = e[0];
        s.H = e[1];
        s.R = e[2];
        s.N = e[3];
        s.ST1 = e[4];
        s.ST2 = e[5];
        s.entryOffset = uint32_t(entry);
        uint32_t copySize = stored;
        int copyCount = 1;
        if (s.N <= 7) {
            const uint32_t declared = 128u << s.N;
            if (stored > declared && stored % declared == 0) {
                copySize = declared;
                copyCount = stored / declared < 3 ? int(stored / declared) : 3;
            }
        }
        if (stored == 0) copyCount = 0;
        int kept = 0;
        for (int c = 0; c < copyCount; ++c) {
            const uint64_t at = dataPos + uint64_t(c) * copySize;
            if (at + copySize > blockEnd && blockEnd <= size) {
                // Past the block, inside the file: the copies that fit, or the first one cut.
                ++cut;
                if (c == 0 && at < blockEnd) {
                    copySize = uint32_t(blockEnd - at);
                    s.copyOffset[kept++] = uint32_t(at);
                    s.cut = 1;
                }
                break;
            }
            if (at + copySize > size) break;
            s.copyOffset[kept++] = uint32_t(at);
        }
        s.copies = uint8_t(kept);
        s.size = kept ? uint16_t(copySize) : 0;
        if (kept > 0 || stored == 0) list.push_back(s);
        dataPos += stored;
    }

    // A last sector stored shorter than its track's data area, on a track whose sizes are not
    // regular, is taken to end where the data area's bytes end (images made from dumps that
    // pad at the front).
    const uint64_t summed = dataPos - (block + kTrackInfoBytes);
    if (list.empty() || blockBytes <= kTrackInfoBytes) return cut;
    bool irregular = false;
    for (const SectorInfo& s : list) irregular |= s.size != (128u << (s.N & 7));
    const uint64_t area = blockBytes - kTrackInfoBytes;
    if (!irregular || summed >= area) return cut;
    const uint64_t areaStart = block + kTrackInfoBytes;
    uint64_t areaEnd = areaStart + area;
    if (areaEnd > size) areaEnd = size;
    uint64_t end = 0; // one past the last non-zero byte, relative to the area
    for (uint64_t q = areaEnd; q > areaStart; --q)
        if (buffer[q - 1] != 0) {
            end = q - areaStart;
            break;
        }
    SectorInfo& last = list.back();
    if (end > summed && end >= last.size && areaStart + end <= size && last.copies > 0)
        last.copyOffset[0] = uint32_t(areaStart + end - last.size);
    return cut;
}

const std::vector<SectorInfo>* DiscDrive::sectorList(int track, int side) const {
    if (!inserted || track < 0 || track >= dsk.tracks || side < 0 || side >= dsk.sides) return nullptr;
    return &dsk.sectors[size_t(track) * dsk.sides + side];
}

SectorInfo DiscDrive::getSectorInfo(int track, int side, int index) const {
    SectorInfo none;
    none.C = uint8_t(track);
    none.H = uint8_t(side);
    const std::vector<SectorInfo>* list = sectorList(track, side);
    if (!list) {
        none.R = 0xFF;
        return none;
    }
    if (index < 0 || size_t(index) >= list->size()) {
        none.R = 0xFE;
        return none;
    }
    return (*list)[size_t(index)];
}

uint8_t* DiscDrive::findSectorData(int track, int R, uint32_t* size) {
    const std::vector<SectorInfo>* list = sectorList(track, 0);
    if (!list) return nullptr;
    for (const SectorInfo& s : *list) {
        if (s.R != R) continue;
        if (s.copies == 0) return nullptr;
        const uint32_t declared = 128u << (s.N & 7);
        if (size) *size = s.size < declared ? s.size : declared;
        if (size_t(track) < touched.size()) touched[size_t(track)] = 1;
        return &buffer[s.copyOffset[0]];
    }
    return nullptr;
}

void DiscDrive::rebuildTouchedTracks() {
    for (size_t t = 0; t < touched.size(); ++t) {
        if (!touched[t]) continue;
        touched[t] = 0;
        for (int s = 0; s < sideCount(); ++s) rebuildTrackModel(int(t), s);
    }
}

DiscTrack DiscDrive::buildTrackModel(int track, int side) const {
    const std::vector<SectorInfo>* list = sectorList(track, side);
    if (!list) return buildTrack({}, 0);
    std::vector<SectorRecord> records;
    records.reserve(list->size());
    for (const SectorInfo& s : *list) {
        const bool stored = s.size > 0 && s.copies > 0;
        records.push_back(sectorRecord(s, buffer, stored ? s.copies : 0, stored ? s.size : 0));
    }
    return buildTrack(std::move(records), dsk.gap3[size_t(track) * dsk.sides + side]);
}

DiscTrack* DiscDrive::trackModel(int track, int side) {
    if (!inserted || track < 0 || side < 0) return nullptr;
    if (side >= sideCount()) side = 0;
    const size_t i = modelIndex(track, side);
    if (i >= tracks.size() || tracks[i].cells.empty()) return nullptr;
    return &tracks[i];
}

void DiscDrive::rebuildTrackModel(int track, int side) {
    const int modelTracks = dsk.tracks ? dsk.tracks : 1;
    tracks.resize(size_t(modelTracks) * sideCount());
    if (track < 0 || track >= modelTracks || side < 0 || side >= sideCount()) return;
    tracks[modelIndex(track, side)] = buildTrackModel(track, side);
}

void DiscDrive::commitSectorWrite(int track, int side, int index, bool deleted) {
    if (!inserted || track < 0 || track >= dsk.tracks || side < 0 || side >= dsk.sides) return;
    std::vector<SectorInfo>& list = dsk.sectors[size_t(track) * dsk.sides + side];
    if (index < 0 || size_t(index) >= list.size()) return;
    SectorInfo& info = list[size_t(index)];
    uint8_t* entry = &buffer[info.entryOffset];
    // The sector now holds what was written: one mark, no recorded error, every copy alike.
    info.ST1 &= uint8_t(~0x20);
    info.ST2 = uint8_t((info.ST2 & ~0x60) | (deleted ? 0x40 : 0));
    entry[4] = info.ST1;
    entry[5] = info.ST2;
    for (int c = 1; c < info.copies; ++c)
        std::memmove(&buffer[info.copyOffset[c]], &buffer[info.copyOffset[0]], info.size);
    dirty = 1;

    SectorRecord written = sectorRecord(info, buffer, info.copies, info.size);
    if (!info.copies) written.size = int32_t(128u << (info.N & 7));
    DiscTrack* model = trackModel(track, side);
    if (!model || !rewriteSector(*model, index, std::move(written), deleted)) rebuildTrackModel(track, side);
}
