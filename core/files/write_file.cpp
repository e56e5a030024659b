#include "core/files/write_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int maxLinkDepth = 40; // as the kernel's own path walk
// Room in a 255-byte file name for the temporary's suffix (".belvora-temp-PID-N").
constexpr size_t maxStemBytes = 200;
constexpr std::string_view tempMark = ".belvora-temp";

FileWriteResult failure(FileWriteStatus status, const std::string& path, std::string reason, int errorNumber = 0) {
    FileWriteResult result;
    result.status = status;
    result.message =
        status == FileWriteStatus::CannotWrite
            ? "Cannot write " + path + ": " + reason
            : path + " " + (status == FileWriteStatus::NotRegular ? "is not a regular file" : "may not be written");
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

// Follows symbolic links; false with errno when the chain is too long or a link unreadable.
bool followLinks(const std::string& path, std::string& target) {
    target = path;
    for (int depth = 0;; ++depth) {
        struct stat info;
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        if (depth == maxLinkDepth) {
            errno = ELOOP;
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

// Removes a temporary that a killed run left: only a regular file with one link (no other
// name's data goes with it), owned by this user, that no writer holds locked.
void removeStaleTemporary(const std::string& path) {
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_nlink != 1 ||
        named.st_uid != ::geteuid())
        return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened, again;
    if (::fstat(fd, &opened) == 0 && sameInode(opened, named) && opened.st_nlink == 1 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &again) == 0 && sameInode(again, opened))
        ::unlink(path.c_str());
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

// A fresh temporary beside the target: O_EXCL, so a name already taken by anything (a file,
// a link, a FIFO) is never opened; the next number is tried instead.
int createTemporary(const std::string& prefix, mode_t mode, std::string& temp) {
    const std::string stem = prefix + "-" + std::to_string(::getpid()) + "-";
    for (unsigned serial = 0;; ++serial) {
        temp = stem + std::to_string(serial);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST || serial == UINT_MAX) return fd;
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

// A write past the file-size limit then fails with EFBIG instead of killing the process.
void ignoreFileSizeSignal() {
    static const bool ignored = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// The old file's owner and group on the temporary; the note says what could not be kept.
std::string keepOwner(int fd, const struct stat& old, const std::string& path, mode_t& mode) {
    struct stat mine;
    if (::fstat(fd, &mine) != 0 || (mine.st_uid == old.st_uid && mine.st_gid == old.st_gid) ||
        ::fchown(fd, old.st_uid, old.st_gid) == 0)
        return {};
    const std::string reason = std::strerror(errno);
    mode &= ~mode_t(06000); // no set-id bits for an owner they were not meant for
    if (mine.st_gid == old.st_gid || ::fchown(fd, uid_t(-1), old.st_gid) == 0)
        return "The owner of " + path + " could not be kept (" + reason + ").";
    return "The owner and group of " + path + " could not be kept (" + reason + ").";
}

} // namespace

std::string writeTarget(const std::string& path) {
    std::string target;
    return followLinks(path, target) ? target : path;
}

FileWriteResult writeWholeFile(const std::string& path, const void* data, size_t size,
                               const FileWriteOptions& options) {
    return writeWholeFile(path, {ByteRange{data, size}}, options);
}

FileWriteResult writeWholeFile(const std::string& path, const std::vector<ByteRange>& pieces,
                               const FileWriteOptions& options) {
    std::string target;
    if (!followLinks(path, target)) return systemFailure(path, errno);
    struct stat old;
    const bool hadFile = ::lstat(target.c_str(), &old) == 0;
    if (!hadFile && errno != ENOENT) return systemFailure(path, errno);
    if (hadFile && !S_ISREG(old.st_mode)) return failure(FileWriteStatus::NotRegular, path, "not a regular file");
    if (hadFile && options.refuseReadOnly && ((old.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0))
        return failure(FileWriteStatus::ReadOnly, path, "may not be written");

    ignoreFileSizeSignal();
    const std::string folder = folderOf(target);
    const std::string prefix = nameOf(target).substr(0, maxStemBytes) + std::string(tempMark);
    removeStaleTemporaries(folder, prefix);
    // Private while it is written; a new file takes the umask as any created file does.
    const bool keepsOldMode = hadFile && options.mode < 0;
    std::string temp;
    const int fd = createTemporary(folder + prefix, options.mode >= 0 || keepsOldMode ? 0600 : 0666, temp);
    if (fd < 0) return systemFailure(path, errno);
    // Held until the rename, so that no other writer takes this file for a stale one.
    (void)::flock(fd, LOCK_EX | LOCK_NB);

    FileWriteResult result;
    if (options.mode >= 0 || keepsOldMode) {
        mode_t mode = options.mode >= 0 ? mode_t(options.mode) : old.st_mode & 07777;
        if (keepsOldMode) result.note = keepOwner(fd, old, path, mode);
        (void)::fchmod(fd, mode); // a mode we may not set is no reason to keep the old data
    }
    bool ok = true;
    int64_t bytesWritten = 0;
    for (const ByteRange& piece : pieces)
        if (ok) ok = writeAll(fd, static_cast<const uint8_t*>(piece.data), piece.size, bytesWritten);
    if (ok) ok = ::fsync(fd) == 0;
    struct stat written;
    if (ok) ok = ::fstat(fd, &written) == 0;
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        FileWriteResult failed = systemFailure(path, savedErrno);
        failed.bytesWritten = bytesWritten;
        return failed;
    }
    // Make the rename itself durable; the data is already safe in either file.
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    result.status = FileWriteStatus::Ok;
    result.bytesWritten = bytesWritten;
    result.stamp.device = uint64_t(written.st_dev);
    result.stamp.inode = uint64_t(written.st_ino);
    result.stamp.size = int64_t(written.st_size);
    result.stamp.modifiedNs = int64_t(written.st_mtim.tv_sec) * 1000000000 + written.st_mtim.tv_nsec;
    return result;
}
