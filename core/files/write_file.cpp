#include "core/files/write_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio> // renameat2
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <optional>
#include <map>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

void (*writeStageHook)(WriteStage stage, const std::string& temporary) = nullptr;

namespace {

void reachStage(WriteStage stage, const std::string& temp) {
    if (writeStageHook) writeStageHook(stage, temp);
}

constexpr int maxLinkDepth = 40; // as the kernel's own path walk
// Room in a file name for the temporary's suffix (".belvora-temp-PID-N", up to 35 bytes).
constexpr size_t maxStemBytes = 200;
constexpr size_t tempSuffixRoom = 40;
constexpr std::string_view tempMark = ".belvora-temp";
// What tells a temporary of this writer from a file that only has such a name: set as soon as
// the temporary is locked, taken off just before it is put in place or kept.
constexpr const char* temporaryAttribute = "user.belvora.temporary";

FileWriteResult failure(FileWriteStatus status, const std::string& path, std::string reason, int errorNumber = 0) {
    FileWriteResult result;
    result.status = status;
    result.message = status == FileWriteStatus::CannotWrite ? "Cannot write " + path + ": " + reason
                     : status == FileWriteStatus::NotRegular ? path + " is not a regular file"
                     : status == FileWriteStatus::NameTaken  ? path + " already exists"
                                                             : path + " may not be written";
    result.reason = std::move(reason);
    result.errorNumber = errorNumber;
    return result;
}

FileWriteResult systemFailure(const std::string& path, int errorNumber) {
    return failure(FileWriteStatus::CannotWrite, path, std::strerror(errorNumber), errorNumber);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A folder as folderOf gives it, as it is named elsewhere: no trailing slash, "." for none.
std::string folderName(const std::string& folder) {
    return folder.empty() ? "." : folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
}

// A folder flagged append-only (chattr +a): new names may be made there, none renamed or
// removed. Known by the flag alone, so that finding out leaves nothing in the folder.
bool appendOnlyFolder(const std::string& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool appendOnly = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
    ::close(fd);
    return appendOnly;
}

std::string appendOnlyReason(const std::string& folder) {
    return "its folder " + folderName(folder) + " is append-only, where no name can be renamed or removed";
}

// The kernel's rule for links in sticky folders everyone may write (fs.protected_symlinks):
// only a link of the user's own or of the folder's owner is followed there, so that another
// user cannot aim an output at a file of the user's.
bool mayFollow(const std::string& link, const struct stat& info) {
    const std::string folder = folderOf(link);
    struct stat dir;
    if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0) return true;
    return !(dir.st_mode & S_ISVTX) || !(dir.st_mode & S_IWOTH) || info.st_uid == ::geteuid() ||
           info.st_uid == dir.st_uid;
}

constexpr const char* sharedLinkReason = "it is a link another user made in a shared folder, which is not followed";

// Follows symbolic links; false with errno when the chain is too long, a link unreadable or
// one that may not be followed (errno EACCES, refused set).
bool followLinks(const std::string& path, std::string& target, bool* refused = nullptr) {
    target = path;
    for (int depth = 0;; ++depth) {
        struct stat info;
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        if (depth == maxLinkDepth) {
            errno = ELOOP;
            return false;
        }
        if (!mayFollow(target, info)) {
            if (refused) *refused = true;
            errno = EACCES;
            return false;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
        if (n < 0) return false;
        if (n == ssize_t(sizeof link) || n == 0) {
            errno = n ? ENAMETOOLONG : ENOENT;
            return false;
        }
        target = link[0] == '/' ? std::string(link, size_t(n)) : folderOf(target) + std::string(link, size_t(n));
    }
}

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool namesInode(const std::string& path, const struct stat& file) {
    struct stat named;
    return ::lstat(path.c_str(), &named) == 0 && sameInode(named, file);
}

// Where a write to a path goes, as the writer's checks found it.
struct Target {
    std::string path;   // links followed
    struct stat old {}; // the file there, when exists
    bool exists = false;
    bool folderFailed = false; // the folder could not be looked in (not one, no search permission)
};

// The writer's checks before it makes anything: the links followed, and the file at their end
// one it may replace. Ok, or the refusal.
FileWriteResult checkTarget(const std::string& path, const FileWriteOptions& options, Target& target) {
    target.path = path;
    bool refused = false;
    if (options.followLinks && !followLinks(path, target.path, &refused))
        return refused ? failure(FileWriteStatus::CannotWrite, path, sharedLinkReason, EACCES)
                       : systemFailure(path, errno);
    target.exists = ::lstat(target.path.c_str(), &target.old) == 0;
    if (!target.exists && errno != ENOENT) {
        target.folderFailed = errno != ENAMETOOLONG;
        return systemFailure(path, errno);
    }
    if (target.exists && !options.replace) return failure(FileWriteStatus::NameTaken, path, "already exists", EEXIST);
    if (target.exists && !S_ISREG(target.old.st_mode))
        return failure(FileWriteStatus::NotRegular, path, "not a regular file");
    if (target.exists && options.refuseReadOnly &&
        ((target.old.st_mode & 0222) == 0 || ::access(target.path.c_str(), W_OK) != 0))
        return failure(FileWriteStatus::ReadOnly, path, "may not be written");
    FileWriteResult fine;
    fine.status = FileWriteStatus::Ok;
    return fine;
}

// The temporary's stem: the target's name cut so that the suffix fits the folder's name limit.
std::string temporaryStem(const std::string& folder, const std::string& name) {
    const size_t limit = fileNameLimit(folder.empty() ? "." : folder);
    const size_t room = std::min(maxStemBytes, limit > tempSuffixRoom ? limit - tempSuffixRoom : 1);
    return namePrefix(name, room);
}

// The temporary's name without its number, beside target.
std::string temporaryPrefix(const std::string& folder, const std::string& target) {
    return temporaryStem(folder, nameOf(target)) + std::string(tempMark);
}

// Puts temp at target only while target is free: renameat2's RENAME_NOREPLACE, or where the
// file system lacks it a hard link (which fails on any name that exists) and the temporary's
// name removed. False with errno (EEXIST: the name is taken); unsupported set when the file
// system has neither (FAT and exFAT in user space, some network shares: EINVAL, then EPERM).
bool renameIfFree(const std::string& temp, const std::string& target, const struct stat& own, bool& unsupported) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    if (::link(temp.c_str(), target.c_str()) != 0) {
        unsupported = errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP;
        return false;
    }
    if (namesInode(temp, own)) ::unlink(temp.c_str());
    return true;
}

std::mutex writtenMutex;
std::vector<WrittenFile> filesPut; // under writtenMutex

// A writer holds its temporary locked (flock) from just after making it until it has renamed
// it, and a sweep removes only a temporary it has locked itself and whose name, after the
// lock, still is the file it opened. So a sweep never takes a live temporary: it either fails
// to lock it, or locks it in the short gap between the writer's create and lock and removes
// it, which the writer sees after its own lock (the name is gone) and makes another.

// The files held (HeldFile), by device and inode, each with the name it is held by, as often as
// it is held. Never destroyed: drives that are globals let their files go as the process ends.
struct HeldFiles {
    std::mutex mutex;
    std::multimap<std::pair<uint64_t, uint64_t>, std::string> files; // under mutex
};
HeldFiles& heldFiles() {
    static HeldFiles* const held = new HeldFiles;
    return *held;
}

// Whether the file is held: its device and inode, and a name it is held by still leading to it
// (a held file removed meanwhile leaves its inode number to any file made later).
bool isHeld(const HeldFiles& held, const struct stat& file) {
    const auto [first, last] = held.files.equal_range({uint64_t(file.st_dev), uint64_t(file.st_ino)});
    for (auto it = first; it != last; ++it) {
        struct stat named;
        if (::stat(it->second.c_str(), &named) == 0 && sameInode(named, file)) return true;
    }
    return false;
}

// Removes a temporary that a killed run left: only a regular file with one link (no other
// name's data goes with it), owned by this user, that no writer holds locked, that nothing of
// this process holds and that carries the writer's mark. Without it the file is one kept on
// purpose or someone's own.
void removeStaleTemporary(const std::string& path) {
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_nlink != 1 ||
        named.st_uid != ::geteuid())
        return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened, again;
    if (::fstat(fd, &opened) == 0 && sameInode(opened, named) && opened.st_nlink == 1 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &again) == 0 && sameInode(again, opened) &&
        ::fgetxattr(fd, temporaryAttribute, nullptr, 0) >= 0) {
        // Under the lock of the held files, so that one held before this look is never taken.
        HeldFiles& held = heldFiles();
        std::lock_guard lock(held.mutex);
        if (!isHeld(held, opened)) ::unlink(path.c_str());
    }
    ::close(fd);
}

// "STEM.belvora-temp", or "STEM.belvora-temp-" followed by digits, a dash and digits.
bool isTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return false;
    name.remove_prefix(prefix.size());
    if (name.empty()) return true;
    if (name.front() != '-') return false;
    name.remove_prefix(1);
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (i != dash && (name[i] < '0' || name[i] > '9')) return false;
    return true;
}

void removeStaleTemporaries(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir))
        if (isTemporaryName(entry->d_name, prefix)) stale.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : stale) removeStaleTemporary(folder + name);
}

// Unlinks the name only while it still is the file this writer made; false when it is and stays
// so (a folder that lets no name go, as an append-only one).
bool removeIfOwn(const std::string& path, const struct stat& own) {
    return !namesInode(path, own) || ::unlink(path.c_str()) == 0;
}

// Serial numbers of temporaries, for the whole process: two threads writing one target never
// make the same name, so neither can rename or remove the other's file by name.
std::atomic<unsigned> temporarySerial{0};

// A fresh temporary beside the target, locked, its identity in own, and marked as the writer's
// where the file system keeps extended attributes (marked says so). O_EXCL, so a name already
// taken by anything (a file, a link, a FIFO) is never opened; the next number is tried instead.
// One that another holds locked as soon as it exists, or whose name no longer leads to it after
// the lock, was taken by a sweep in the gap before the lock: it is left and another made.
int createTemporary(const std::string& prefix, mode_t mode, std::string& temp, struct stat& own, bool& marked) {
    const std::string stem = prefix + "-" + std::to_string(::getpid()) + "-";
    for (unsigned tries = 0;; ++tries) {
        temp = stem + std::to_string(temporarySerial.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return -1;
        if (fd >= 0) {
            reachStage(WriteStage::Created, temp);
            // Where the file system has no such locks, a sweep cannot lock anything either
            // and so removes nothing: the temporary is used unlocked.
            const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (::fstat(fd, &own) != 0) {
                const int error = errno;
                ::close(fd);
                errno = error;
                return -1;
            }
            if (!taken && namesInode(temp, own)) {
                marked = ::fsetxattr(fd, temporaryAttribute, "1", 1, 0) == 0;
                return fd;
            }
            removeIfOwn(temp, own);
            ::close(fd);
            errno = EEXIST;
        }
        if (tries == UINT_MAX) return -1;
    }
}

bool writeAll(int fd, const uint8_t* data, size_t size, int64_t& written) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
        written += n;
    }
    return true;
}

bool writePieces(int fd, const std::vector<ByteRange>& pieces, int64_t& written) {
    for (const ByteRange& piece : pieces)
        if (!writeAll(fd, static_cast<const uint8_t*>(piece.data), piece.size, written)) return false;
    return true;
}

// A write past the file-size limit then fails with EFBIG instead of killing the process.
void ignoreFileSizeSignal() {
    static const bool ignored = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// The old file's owner and group on the temporary; the note says which of them could not be
// kept, as the temporary has them after the attempts.
std::string keepOwner(int fd, const struct stat& old, const std::string& path, mode_t& mode) {
    struct stat mine;
    if (::fstat(fd, &mine) != 0 || (mine.st_uid == old.st_uid && mine.st_gid == old.st_gid) ||
        ::fchown(fd, old.st_uid, old.st_gid) == 0)
        return {};
    std::string reason = std::strerror(errno);
    // The group alone a user may give to a file of its own when it is a member of that group.
    if (mine.st_gid != old.st_gid && ::fchown(fd, uid_t(-1), old.st_gid) != 0) reason = std::strerror(errno);
    struct stat now;
    if (::fstat(fd, &now) != 0) now = mine;
    const bool ownerLost = now.st_uid != old.st_uid, groupLost = now.st_gid != old.st_gid;
    if (!ownerLost && !groupLost) return {};
    mode &= ~mode_t(06000); // no set-id bits for an owner or a group they were not meant for
    const char* lost = ownerLost && groupLost ? "owner and group" : ownerLost ? "owner" : "group";
    return "The " + std::string(lost) + " of " + path + " could not be kept (" + reason + ").";
}

// A file the writer made, at path (its state in written): its name made durable (the data
// already is), the file recorded and its stamp returned.
FileStamp recordWritten(const std::string& path, const std::string& folder, const struct stat& written) {
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    FileStamp stamp;
    stamp.device = uint64_t(written.st_dev);
    stamp.inode = uint64_t(written.st_ino);
    stamp.size = int64_t(written.st_size);
    stamp.modifiedNs = int64_t(written.st_mtim.tv_sec) * 1000000000 + written.st_mtim.tv_nsec;
    std::lock_guard lock(writtenMutex);
    filesPut.push_back({path, stamp});
    return stamp;
}

// The file just put at target (its state in written).
FileWriteResult putInPlace(const std::string& target, const std::string& folder, const struct stat& written,
                           int64_t bytesWritten, FileWriteResult result) {
    result.status = FileWriteStatus::Ok;
    result.bytesWritten = bytesWritten;
    result.stamp = recordWritten(target, folder, written);
    return result;
}

// Why the temporary's name no longer leads to the file written there, with errorNumber set;
// null while it does.
const char* temporaryLost(const std::string& temp, const struct stat& own, int& errorNumber) {
    struct stat named;
    if (::lstat(temp.c_str(), &named) != 0) {
        errorNumber = ENOENT;
        return "its temporary file was removed";
    }
    if (sameInode(named, own)) return nullptr;
    errorNumber = EEXIST;
    return "its temporary file was replaced";
}

// Where the file system can neither rename without replacing nor link (FAT and exFAT in user
// space, some network shares), the name is claimed with an empty file of ours (O_EXCL, so never
// over anything that holds it) and the written temporary renamed over that claim, only while
// the name is still it. So the name holds nothing, the empty claim or the whole file, also when
// the process is killed on the way. False with errno (EEXIST: the name is taken), or with lost
// saying what another program took meanwhile; claimed holds the claim once it is made.
bool renameOverClaim(const std::string& temp, const std::string& target, const struct stat& own,
                     std::optional<struct stat>& claimed, const char*& lost) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat claim;
    const bool known = ::fstat(fd, &claim) == 0;
    const int error = errno;
    ::close(fd);
    if (!known) {
        // Made just now with O_EXCL, but with no identity to check its name against: left.
        errno = error;
        return false;
    }
    claimed = claim;
    reachStage(WriteStage::Claimed, target);
    int errorNumber = 0;
    if (!namesInode(target, claim)) {
        lost = "another file took its name before it was put in place";
        errorNumber = EEXIST;
    } else {
        lost = temporaryLost(temp, own, errorNumber);
    }
    if (lost) {
        errno = errorNumber;
        return false;
    }
    return ::rename(temp.c_str(), target.c_str()) == 0;
}

FileWriteResult appendOnlyRefusal(const std::string& path, const std::string& folder) {
    return failure(FileWriteStatus::CannotWrite, path, appendOnlyReason(folder), EPERM);
}

// A file without a name in folder (O_TMPFILE): no other writer and no sweep can reach it, so it
// needs no lock. -1 with errno (EOPNOTSUPP or EISDIR: the file system has no such files).
int createUnnamed(const std::string& folder, mode_t mode) {
    return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

// Gives the unnamed file at fd its name, only while that is free (EEXIST otherwise): through
// /proc, or where that is not mounted through the descriptor itself, which takes privilege.
bool linkUnnamed(int fd, const std::string& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != ENOENT) return false;
    return ::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0;
}

// An append-only folder takes new names alone: a replace is refused before anything is made,
// and a new file is written unnamed, then linked in at its name while that is free. Nothing of
// a write that fails there stays, and no file is left that only a sweep could take away.
FileWriteResult writeIntoAppendOnlyFolder(const std::string& path, const std::string& target, const std::string& folder,
                                          const std::vector<ByteRange>& pieces, const FileWriteOptions& options) {
    if (options.replace) return appendOnlyRefusal(path, folder);
    const int fd = createUnnamed(folder, options.mode >= 0 ? 0600 : 0666);
    if (fd < 0)
        return errno == EOPNOTSUPP || errno == EISDIR ? appendOnlyRefusal(path, folder) : systemFailure(path, errno);
    reachStage(WriteStage::Created, target);
    int64_t bytesWritten = 0;
    bool ok = writePieces(fd, pieces, bytesWritten);
    if (ok && options.mode >= 0) (void)::fchmod(fd, mode_t(options.mode));
    if (ok) ok = ::fsync(fd) == 0;
    struct stat written;
    if (ok) ok = ::fstat(fd, &written) == 0;
    if (ok) {
        reachStage(WriteStage::Written, target);
        reachStage(WriteStage::Renaming, target);
        ok = linkUnnamed(fd, target);
    }
    if (!ok) {
        const int error = errno;
        ::close(fd);
        FileWriteResult failed = error == EEXIST ? failure(FileWriteStatus::NameTaken, path, "already exists", EEXIST)
                                                 : systemFailure(path, error);
        failed.bytesWritten = bytesWritten;
        return failed;
    }
    // The folder lets no one rename or remove the name now: it holds this file.
    reachStage(WriteStage::Renamed, target);
    (void)::close(fd);
    return putInPlace(target, folder, written, bytesWritten, {});
}

} // namespace

std::string writeTarget(const std::string& path) {
    std::string target;
    return followLinks(path, target) ? target : path;
}

size_t fileNameLimit(const std::string& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? size_t(limit) : 255;
}

std::string namePrefix(const std::string& name, size_t limit) {
    if (name.size() <= limit) return name;
    const auto continuation = [&](size_t i) { return (uint8_t(name[i]) & 0xC0) == 0x80; };
    if (!continuation(limit)) return name.substr(0, limit);
    // Back to the lead byte of the character the limit cuts, when there is one: at most three
    // bytes before the limit, and every other byte of its sequence a continuation byte. Other
    // bytes (a Latin-1 name, say) are no UTF-8 character to keep whole.
    for (size_t lead = limit; lead > 0 && limit - lead < 3;) {
        const uint8_t byte = uint8_t(name[--lead]);
        if ((byte & 0xC0) == 0x80) continue;
        const size_t length = byte >= 0xF0 && byte <= 0xF7 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (byte > 0xF7 || lead + length <= limit) break;
        for (size_t i = lead + 1; i < lead + length && i < name.size(); ++i)
            if (!continuation(i)) return name.substr(0, limit);
        return name.substr(0, lead);
    }
    return name.substr(0, limit);
}

void HeldFile::hold(const std::string& path, const FileStamp& stamp) {
    release();
    if (stamp.size < 0) return;
    device = stamp.device;
    inode = stamp.inode;
    name = path;
    held = true;
    {
        HeldFiles& files = heldFiles();
        std::lock_guard lock(files.mutex);
        files.files.insert({{device, inode}, name});
    }
    // The writer's mark off the file, while the name still leads to it, for every other run's
    // sweep; a file that may not be written keeps it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened;
    if (::fstat(fd, &opened) == 0 && uint64_t(opened.st_dev) == device && uint64_t(opened.st_ino) == inode &&
        ::fgetxattr(fd, temporaryAttribute, nullptr, 0) >= 0)
        (void)::fremovexattr(fd, temporaryAttribute);
    ::close(fd);
}

void HeldFile::release() {
    if (!held) return;
    held = false;
    HeldFiles& files = heldFiles();
    std::lock_guard lock(files.mutex);
    const auto [first, last] = files.files.equal_range({device, inode});
    for (auto it = first; it != last; ++it)
        if (it->second == name) {
            files.files.erase(it);
            break;
        }
}

std::vector<WrittenFile> filesWritten() {
    std::lock_guard lock(writtenMutex);
    return filesPut;
}

FileWriteResult writeWholeFile(const std::string& path, const void* data, size_t size,
                               const FileWriteOptions& options) {
    return writeWholeFile(path, {ByteRange{data, size}}, options);
}

FileWriteResult writeWholeFile(const std::string& path, const std::vector<ByteRange>& pieces,
                               const FileWriteOptions& options) {
    Target checked;
    if (FileWriteResult refused = checkTarget(path, options, checked); !refused.ok()) return refused;
    const std::string& target = checked.path;
    const struct stat& old = checked.old;
    const bool hadFile = checked.exists;

    ignoreFileSizeSignal();
    const std::string folder = folderOf(target);
    if (appendOnlyFolder(folder)) return writeIntoAppendOnlyFolder(path, target, folder, pieces, options);
    const std::string prefix = temporaryPrefix(folder, target);
    removeStaleTemporaries(folder, prefix);
    // Private while it is written; a new file takes the umask as any created file does.
    const bool keepsOldMode = hadFile && options.mode < 0;
    std::string temp;
    struct stat own;
    bool marked = false;
    const int fd = createTemporary(folder + prefix, options.mode >= 0 || keepsOldMode ? 0600 : 0666, temp, own, marked);
    if (fd < 0) return systemFailure(path, errno);

    int64_t bytesWritten = 0;
    bool ok = writePieces(fd, pieces, bytesWritten);
    // Owner and mode only once the bytes are in: a write by a process without CAP_FSETID
    // clears the set-id bits, as a change of owner does.
    FileWriteResult result;
    if (ok && (options.mode >= 0 || keepsOldMode)) {
        mode_t mode = options.mode >= 0 ? mode_t(options.mode) : old.st_mode & 07777;
        if (keepsOldMode) result.note = keepOwner(fd, old, path, mode);
        (void)::fchmod(fd, mode); // a mode we may not set is no reason to keep the old data
    }
    if (ok) ok = ::fsync(fd) == 0;
    struct stat written;
    if (ok) ok = ::fstat(fd, &written) == 0;
    const bool synced = ok; // the temporary holds every byte, on the disk
    int savedErrno = errno;
    // Only the file written here goes over the target: no writer of ours touches the name while
    // the lock is held, but another program may have removed it or put a file of its own there.
    const char* lost = nullptr;
    if (ok) {
        reachStage(WriteStage::Written, temp);
        lost = temporaryLost(temp, own, savedErrno);
        ok = !lost;
    }
    std::optional<struct stat> claimed; // the claim of the name where no rename can keep it free
    if (ok) {
        reachStage(WriteStage::Renaming, temp);
        // The file put in place carries no mark, nor does one kept where it could not be.
        if (marked && ::fremovexattr(fd, temporaryAttribute) == 0) marked = false;
        bool unsupported = false;
        bool placed = options.replace ? ::rename(temp.c_str(), target.c_str()) == 0
                                      : renameIfFree(temp, target, own, unsupported);
        if (!placed && unsupported) placed = renameOverClaim(temp, target, own, claimed, lost);
        if (!placed) {
            ok = false;
            savedErrno = errno;
        } else if (!namesInode(target, own)) {
            // POSIX renames by name: what another program put at the temporary's name since the
            // check above went in its place. Ours is not there, whatever is.
            ok = false;
            lost = "its temporary file was replaced before it was put in place";
            savedErrno = EEXIST;
        }
    }
    if (!ok) {
        const bool tempLeft = !removeIfOwn(temp, own);
        if (claimed) removeIfOwn(target, *claimed);
        FileWriteResult failed = lost ? failure(FileWriteStatus::CannotWrite, path, lost, savedErrno)
                                 : !options.replace && savedErrno == EEXIST
                                     ? failure(FileWriteStatus::NameTaken, path, "already exists", EEXIST)
                                     : systemFailure(path, savedErrno);
        failed.bytesWritten = bytesWritten;
        // A whole one whose mark is gone is kept, the drive's or the caller's to name; one with
        // part of the bytes, or still marked, a later write may sweep.
        if (tempLeft && synced && !marked) {
            failed.kept = temp;
            failed.stamp = recordWritten(temp, folder, written);
        } else if (tempLeft) {
            failed.left = temp;
        }
        if (tempLeft) failed.message += "; " + temporaryLeftText(failed);
        ::close(fd);
        return failed;
    }
    reachStage(WriteStage::Renamed, temp);
    // The lock goes with the descriptor, only now that the name is the target's. The bytes were
    // synced before the rename, which cannot be undone, so a late close error changes nothing.
    (void)::close(fd);
    return putInPlace(target, folder, written, bytesWritten, std::move(result));
}

std::string temporaryLeftText(const FileWriteResult& result) {
    constexpr const char* which = ", a temporary file that could be neither renamed nor removed";
    if (!result.kept.empty()) return "all of it was written to " + result.kept + which;
    if (!result.left.empty()) return "part of it stays in " + result.left + which;
    return {};
}

FileWriteCheck checkWholeFileWrite(const std::string& path, const FileWriteOptions& options) {
    FileWriteCheck check;
    Target target;
    check.result = checkTarget(path, options, target);
    const std::string folder = folderOf(target.path);
    if (!check.result.ok()) {
        if (target.folderFailed) check.folder = folderName(folder);
        return check;
    }
    // An append-only folder is known by its flag, so that nothing is made there to find out.
    if (appendOnlyFolder(folder)) {
        const int fd = options.replace ? -1 : createUnnamed(folder, 0600);
        if (fd < 0) {
            const bool none = options.replace || errno == EOPNOTSUPP || errno == EISDIR;
            check.result = none ? appendOnlyRefusal(path, folder) : systemFailure(path, errno);
            if (!none) check.folder = folderName(folder);
            return check;
        }
        ::close(fd);
        return check;
    }
    // The one exact answer for the folder (a read-only mount, /proc, an ACL, no free inode):
    // make there what the writer makes first.
    std::string temp;
    struct stat own;
    bool marked = false;
    const int fd = createTemporary(folder + temporaryPrefix(folder, target.path), 0600, temp, own, marked);
    if (fd < 0) {
        check.result = systemFailure(path, errno);
        check.folder = folderName(folder);
        return check;
    }
    removeIfOwn(temp, own);
    ::close(fd);
    return check;
}
