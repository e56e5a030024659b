#pragma once
// Helpers of the file reader and writer tests: fresh folders and whole files as strings.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A new folder under the system's temporary folder, named after what it is for.
inline std::string makeTempFolder(const std::string& purpose) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/" + purpose + "_XXXXXX";
    return ::mkdtemp(pattern.data());
}

inline std::string writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs fn in a child process, which ends when fn returns: what fn writes to the descriptor it
// is given comes back, and the child's wait status in status.
inline std::string runInChild(const std::function<void(int report)>& fn, int* status = nullptr) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        fn(pipeFds[1]);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int waited = 0;
    ::waitpid(child, &waited, 0);
    if (status) *status = waited;
    return said;
}

// Runs fn in a child process as uid with the group gid and the further groups given; what fn
// returns comes back through a pipe. With a limit, SIGALRM ends a child still running after
// that many seconds, which then says nothing.
inline std::string runAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<std::string()>& fn,
                         unsigned limitSeconds = 0) {
    return runInChild([&](int report) {
        ::alarm(limitSeconds);
        const std::string said =
            ::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0
                ? "privileges not dropped"
                : fn();
        (void)!::write(report, said.data(), said.size());
    });
}
