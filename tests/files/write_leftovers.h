#pragma once
// What writes leave behind, made for tests: the temporary of a run killed while it wrote, and a
// folder made append-only (chattr +a: new names, but none renamed or removed).
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files/write_file.h"

// Writes bytes to path in a child process killed (SIGKILL) once its temporary holds them, as a
// run killed at that moment; the temporary's path, empty when the child got not so far.
inline std::string killedWriteTemporary(const std::string& path, const std::string& bytes) {
    int report[2];
    if (::pipe(report) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        static int reportFd = -1;
        reportFd = report[1];
        writeStageHook = [](WriteStage stage, const std::string& temp) {
            if (stage != WriteStage::Written) return;
            (void)!::write(reportFd, temp.data(), temp.size());
            ::raise(SIGKILL);
        };
        (void)writeWholeFile(path, bytes.data(), bytes.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string temp;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) temp.append(buffer, size_t(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? temp : std::string();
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

constexpr const char* noAppendOnlyFolder =
    "no folder can be made append-only here (it needs root and ext4 or the like)";
