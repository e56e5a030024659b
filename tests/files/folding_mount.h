#pragma once
// A FAT, exFAT or NTFS file system in user space mounted on a fresh folder while the object
// lives, as a USB stick is mounted on a desktop without the kernel's drivers: fusefat on an
// image file, exfat-fuse and ntfs-3g on a loop device over one. FAT and exFAT fold letter case
// and give each spelling of a name an inode of its own; NTFS there keeps letter case apart,
// under the same type (fuseblk) as exFAT. An exFAT volume may also carry an up-case table of
// its own, which exfat-fuse follows. Unmounted, and the loop device let go, when the
// object goes, also after a failed assertion. Where mounting is impossible (no /dev/fuse, as in
// many containers, or no tools), unavailable says why.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "tests/files/file_test_support.h"

class FoldingMount {
public:
    // FatUnnamed: fusefat under a type of no known file system ("fuse.stick"), so that only
    // what the mount does with names can tell that it folds letter case. ExfatFoldingXToY: an
    // exFAT volume whose up-case table folds x to Y, so that x and y are one letter there and x
    // and X two (a table fsck.exfat finds clean).
    enum Kind { Fat, FatUnnamed, Exfat, ExfatFoldingXToY, Ntfs };

    explicit FoldingMount(Kind kind) : base(makeTempFolder("folding_mount")) {
        folder = base + "/m";
        const std::string image = base + "/stick.img";
        std::filesystem::create_directory(folder);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            unavailable = "/dev/fuse cannot be opened here";
            return;
        }
        const bool exfat = kind == Exfat || kind == ExfatFoldingXToY;
        const char* tools = exfat          ? "mount.exfat-fuse mkfs.exfat fsck.exfat losetup python3"
                            : kind == Ntfs ? "ntfs-3g mkntfs losetup"
                                           : "fusefat mkfs.fat";
        if (!run(std::string("for t in ") + tools + "; do command -v $t || exit 1; done")) {
            unavailable = std::string("these tools are missing: ") + tools;
            return;
        }
        if (kind == Fat || kind == FatUnnamed) {
            const std::string options = kind == Fat ? "rw+" : "rw+,subtype=stick";
            if (!run("mkfs.fat -C " + image + " 8192") || !run("fusefat -o " + options + " " + image + " " + folder)) {
                unavailable = "fusefat could not mount a FAT image";
                return;
            }
        } else {
            const std::string make = exfat ? "mkfs.exfat " : "mkntfs -F -Q -q ";
            std::string made = "truncate -s 8M " + image + " && " + make + image + " >/dev/null";
            if (kind == ExfatFoldingXToY)
                made += " && python3 " BELVORA_TEST_FILES_DIR "/exfat_upcase.py " + image + " x Y && fsck.exfat -n " +
                        image + " >/dev/null";
            loop = output(made + " && losetup -f --show " + image);
            const std::string mount = exfat ? "mount.exfat-fuse " : "ntfs-3g ";
            if (loop.empty() || !run(mount + loop + " " + folder)) {
                unavailable =
                    std::string(exfat ? "exfat-fuse" : "ntfs-3g") + " could not mount an image on a loop device";
                return;
            }
        }
        struct statfs kindOf;
        mounted = true;
        if (::statfs(folder.c_str(), &kindOf) != 0 || kindOf.f_type != 0x65735546)
            unavailable = "the mount is not a FUSE file system";
    }

    ~FoldingMount() {
        if (mounted && !run("fusermount -u " + folder + " || umount " + folder)) run("umount -l " + folder);
        if (!loop.empty()) run("losetup -d " + loop);
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
    FoldingMount(const FoldingMount&) = delete;
    FoldingMount& operator=(const FoldingMount&) = delete;

    // The daemon behind the mount ended with SIGKILL, as one that crashed: the folder then
    // answers ENOTCONN to everything, until it is unmounted. False when no daemon was found, or
    // the folder does not answer so.
    bool killDaemon() {
        if (!mounted) return false;
        const pid_t daemon = daemonPid();
        if (daemon <= 0 || ::kill(daemon, SIGKILL) != 0) return false;
        for (int poll = 0; poll < 100000; ++poll) { // the kernel ends the connection as it exits
            struct stat info;
            if (::stat(folder.c_str(), &info) != 0 && errno == ENOTCONN) return true;
            ::usleep(1000);
        }
        return false;
    }

    std::string folder;      // the mount point
    std::string unavailable; // empty when mounted

private:
    static std::string shell(const std::string& command) {
        return "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " >/dev/null 2>&1";
    }
    static bool run(const std::string& command) { return std::system(shell(command).c_str()) == 0; }
    // What the command prints, its last line end taken off; empty when it fails.
    static std::string output(const std::string& command) {
        FILE* pipe = ::popen(("PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " 2>/dev/null").c_str(), "r");
        if (!pipe) return {};
        std::string text;
        char buffer[256];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
        if (::pclose(pipe) != 0) return {};
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // The process whose last argument is the mount point: the daemon the mount started.
    pid_t daemonPid() const {
        for (const auto& process : std::filesystem::directory_iterator("/proc")) {
            const std::string id = process.path().filename().string();
            if (id.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string arguments = readBytes((process.path() / "cmdline").string());
            while (!arguments.empty() && arguments.back() == '\0') arguments.pop_back();
            const size_t last = arguments.rfind('\0');
            if (last != std::string::npos && arguments.substr(last + 1) == folder) return pid_t(std::stol(id));
        }
        return -1;
    }

    std::string base;
    std::string loop;
    bool mounted = false;
};
