#include "frontend/lockedtempfolder.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fresh folder can lose the race to sweeps of other starts only so often.
constexpr int creationAttempts = 8;

// O_DIRECTORY refuses anything else before it is opened (a FIFO would block), O_NOFOLLOW a link.
int openFolder(int parentFd, const char* name) {
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether name in parentFd still is the folder open at fd.
bool nameIsFolder(int parentFd, const char* name, int fd) {
    struct stat named, opened;
    return ::fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           sameInode(named, opened);
}

// Where a folder is mounted. A folder bound from the same file system (mount --bind) has the
// device of the folder it lies in: only the mount's ID, where the kernel gives it (Linux 5.8
// on), tells it apart.
struct MountPlace {
    dev_t device;
    uint64_t mountId; // 0 where the kernel gives none
    bool operator==(const MountPlace&) const = default;
};

std::optional<MountPlace> mountPlace(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return std::nullopt;
    struct statx mount;
    const bool known = ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &mount) == 0 && (mount.stx_mask & STATX_MNT_ID);
    return MountPlace{info.st_dev, known ? uint64_t(mount.stx_mnt_id) : 0};
}

// A mount point inside a folder holds another file system's files, or a folder's from
// elsewhere: a sweep never enters it (as rm --one-file-system), and so leaves its parents too.
bool onSameMount(const std::optional<MountPlace>& parent, int fd) {
    const std::optional<MountPlace> place = mountPlace(fd);
    return parent && place && *parent == *place;
}

std::vector<std::string> entryNames(int fd) {
    std::vector<std::string> names;
    // The duplicate shares the descriptor's position (rewound) and lock (closed on exec, so
    // that no child keeps it), and goes with the stream.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!dir) {
        if (own >= 0) ::close(own);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Empties the folder open at fd without following a link: a link goes as a name, a sub-folder
// is opened without following and emptied through its own descriptor, unless it is a mount
// point.
void removeContents(int fd) {
    const std::optional<MountPlace> place = mountPlace(fd);
    for (const std::string& name : entryNames(fd)) {
        const int sub = openFolder(fd, name.c_str());
        if (sub < 0) {
            ::unlinkat(fd, name.c_str(), 0);
            continue;
        }
        if (!onSameMount(place, sub)) {
            ::close(sub);
            continue;
        }
        removeContents(sub);
        ::close(sub);
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
}

// The folder name of parentFd, open and locked at fd, emptied and removed.
bool removeLockedFolder(int parentFd, const char* name, int fd) {
    removeContents(fd);
    return nameIsFolder(parentFd, name, fd) && ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

} // namespace

// The owner's lock is shared and a sweep's exclusive: they exclude each other, and on a file
// system that refuses a shared lock on a folder a sweep's lock fails too, so an unlocked folder
// is kept as it was before folders were locked, and nothing there is swept.
LockedTempFolder::LockedTempFolder(const QString& parent, const QString& prefix,
                                   const std::function<void(const QString& path)>& gap) {
    for (int attempt = 0; attempt < creationAttempts; ++attempt) {
        QByteArray name = QFile::encodeName(parent + u'/' + prefix) + "XXXXXX";
        if (!::mkdtemp(name.data())) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        const int fd = openFolder(AT_FDCWD, name.constData());
        if (fd < 0) continue; // already swept
        if (gap) gap(QFile::decodeName(name));
        const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        // A sweep that took the lock first is removing it, or has removed it.
        if (locked && nameIsFolder(AT_FDCWD, name.constData(), fd)) {
            folderFd = fd;
            folderName = name;
            return;
        }
        ::close(fd);
    }
    error = QStringLiteral("the temporary folder was taken away while it was made");
}

LockedTempFolder::~LockedTempFolder() {
    if (folderFd < 0) return;
    removeLockedFolder(AT_FDCWD, folderName.constData(), folderFd);
    ::close(folderFd);
}

QString LockedTempFolder::path() const { return QFile::decodeName(folderName); }

int removeLeftoverTempFolders(const QString& parent, const QString& prefix) {
    // The temporary folder itself may be a link (TMPDIR pointing elsewhere); only what lies in
    // it is judged without following.
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return 0;
    const std::string start = QFile::encodeName(prefix).toStdString();
    const uid_t user = ::geteuid();
    const std::optional<MountPlace> place = mountPlace(parentFd);
    int removed = 0;
    for (const std::string& name : entryNames(parentFd)) {
        if (name.size() <= start.size() || name.compare(0, start.size(), start) != 0) continue;
        struct stat named, opened;
        if (::fstatat(parentFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
            named.st_uid != user)
            continue;
        const int fd = openFolder(parentFd, name.c_str());
        if (fd < 0) continue;
        // What was opened is what was looked at; mounted over or held by its run, it stays. Once
        // locked, the name is looked at again: it may have gone to a new folder in the meantime.
        if (::fstat(fd, &opened) == 0 && sameInode(opened, named) && opened.st_uid == user && onSameMount(place, fd) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && nameIsFolder(parentFd, name.c_str(), fd) &&
            removeLockedFolder(parentFd, name.c_str(), fd))
            ++removed;
        ::close(fd);
    }
    ::close(parentFd);
    return removed;
}
