#pragma once
// A mount namespace of the test's own while it lives, with a small tmpfs mounted in it: what
// the test mounts is seen by nothing else, and goes with it however the test ends. It needs
// the right to mount (root here); problem says why not.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

class OwnTmpfs {
public:
    // size: the tmpfs's, as its mount option takes it.
    explicit OwnTmpfs(const std::string& at, const std::string& size = "256k")
        : target(at), options("size=" + size), original(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
        entered = original >= 0 && ::unshare(CLONE_NEWNS) == 0;
        mounted = entered && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && mount();
        if (!mounted) problem = std::strerror(errno);
    }
    ~OwnTmpfs() {
        if (mounted) ::umount2(target.c_str(), MNT_DETACH);
        if (entered) ::setns(original, CLONE_NEWNS);
        if (original >= 0) ::close(original);
    }
    OwnTmpfs(const OwnTmpfs&) = delete;
    OwnTmpfs& operator=(const OwnTmpfs&) = delete;
    bool makeReadOnly() { return ::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }
    // As umount -l: the folder is the bare mount point again, on the file system around it.
    bool unmountLazily() {
        mounted = mounted && ::umount2(target.c_str(), MNT_DETACH) != 0;
        return !mounted;
    }
    // Another, empty tmpfs mounted over it: the folder shows that one now.
    bool mountAnother() { return mounted && mount(); }
    std::string problem; // empty once the tmpfs is there

private:
    bool mount() { return ::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) == 0; }

    std::string target, options;
    int original;
    bool entered = false, mounted = false;
};
