#pragma once
// What writes leave behind, made for tests: the temporary of a run killed while it wrote, a
// folder made append-only (chattr +a: new names, but none renamed or removed), and a file-size
// limit that makes a write stop short.
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/files/write_file.h"
#include "tests/files/file_test_support.h"

// Writes bytes to path in a child process killed (SIGKILL) once its temporary holds them, as a
// run killed at that moment; the temporary's path, empty when the child got not so far.
inline std::string killedWriteTemporary(const std::string& path, const std::string& bytes) {
    int status = 0;
    const std::string temp = runInChild(
        [&](int report) {
            static int reportFd = -1;
            reportFd = report;
            writeStageHook = [](WriteStage stage, const std::string& made) {
                if (stage != WriteStage::Written) return;
                (void)!::write(reportFd, made.data(), made.size());
                ::raise(SIGKILL);
            };
            (void)writeWholeFile(path, bytes.data(), bytes.size());
        },
        &status);
    return WIFSIGNALED(status) ? temp : std::string();
}

// Whether files in folder keep extended attributes of the user's namespace, as the writer's mark
// on its temporaries is: not on FAT or exFAT in user space, nor on tmpfs before Linux 6.6. Where
// they do not, what a killed write left is never taken for its leftover.
inline bool keepsUserAttributes(const std::string& folder) {
    const std::string probe = folder + "/attribute-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool kept = ::fsetxattr(fd, "user.probe", "1", 1, 0) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    return kept;
}

// A folder made append-only while the object lives; set false where that cannot be done (no
// root, a file system without the flag).
class AppendOnlyFolder {
public:
    explicit AppendOnlyFolder(const std::string& folder)
        : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
        int appendOnly = flags | FS_APPEND_FL;
        set = ::ioctl(fd, FS_IOC_SETFLAGS, &appendOnly) == 0;
    }
    ~AppendOnlyFolder() {
        clear();
        if (fd >= 0) ::close(fd);
    }
    AppendOnlyFolder(const AppendOnlyFolder&) = delete;
    AppendOnlyFolder& operator=(const AppendOnlyFolder&) = delete;

    // The folder as it was, before the object goes.
    void clear() {
        if (set) ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        set = false;
    }

    bool set = false;

private:
    int fd;
    int flags = 0;
};

// The process's file-size limit set to bytes while the object lives (0: left as it is). The
// writer ignores SIGXFSZ, so a write past it fails with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(size_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = bytes;
        if (bytes) ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved{};
};

constexpr const char* noAppendOnlyFolder =
    "no folder can be made append-only here (it needs root and ext4 or the like)";
