// Disc write-back after what other programs did to the image between the load and the
// write-back: the name made read-only, the file changed, replaced, swapped for a link, a FIFO
// or nothing, the folder locked, moved, swapped for a link or made again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/disc/dsk.h"
#include "core/files/write_file.h"
#include "tests/disc/disc_fixture.h"
#include "tests/disc/own_tmpfs.h"
#include "tests/files/file_test_support.h"

namespace {

namespace fs = std::filesystem;

// What lies at a name: its kind, identity and permission bits, and its bytes or link text.
struct Entry {
    mode_t type = 0, mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<uint8_t> content;
    bool operator==(const Entry&) const = default;
};

// Everything under root by path relative to it, links not followed.
std::map<std::string, Entry> treeState(const std::string& root) {
    std::map<std::string, Entry> state;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat info;
        ::lstat(e.path().c_str(), &info);
        Entry entry{info.st_mode & S_IFMT, info.st_mode & 07777, info.st_dev, info.st_ino, {}};
        if (S_ISREG(info.st_mode)) entry.content = readFile(e.path());
        if (S_ISLNK(info.st_mode)) {
            const std::string to = fs::read_symlink(e.path()).string();
            entry.content.assign(to.begin(), to.end());
        }
        state[fs::relative(e.path(), root).string()] = entry;
    }
    return state;
}

// Names under /dev that a write-back beside /dev/null would make there.
std::vector<std::string> belvoraNamesInDev() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator("/dev"))
        if (e.path().filename().string().find(".belvora") != std::string::npos) names.push_back(e.path());
    std::sort(names.begin(), names.end());
    return names;
}

// The folders of one row: root/disc holds the image x.dsk, root/else a file that is no part
// of it.
struct Place {
    std::string root, folder, image, beside, elsewhere;
};

enum class Result {
    InPlace,       // the machine's disc replaces the file at the name, or is made there
    BesideLocked,  // written beside: "may not be written"
    BesideChanged, // written beside: "was changed by another program"
    Fails,         // nothing written, the disc kept dirty in the drive
};

void chmodOrFail(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// Another program's file renamed over the image, as an editor saves.
void renameOver(const Place& p, const std::vector<uint8_t>& bytes, mode_t mode) {
    const std::string made = writeFile(p.folder + "/new.tmp", bytes);
    chmodOrFail(made, mode);
    fs::rename(made, p.image);
}

struct Case {
    const char* name;
    std::function<void(const Place&)> change; // what another program does after the load
    bool changedOutside;
    Result writeBeside, overwrite; // with OutsideChange::WriteBeside and ::Overwrite
    const char* refusal = "";      // Fails: part of the message
};

// Loads x.dsk (mode 0640), changes the disc, lets the row change the files, writes back.
void checkWriteBack(const Case& c, OutsideChange mode) {
    const Result expected = mode == OutsideChange::WriteBeside ? c.writeBeside : c.overwrite;
    SCOPED_TRACE(std::string(c.name) + (mode == OutsideChange::WriteBeside ? ", write beside" : ", overwrite"));
    Place p;
    p.root = tempFolder();
    p.folder = p.root + "/disc";
    p.image = p.folder + "/x.dsk";
    p.beside = p.folder + "/x.belvora.dsk";
    p.elsewhere = p.root + "/else/o.dsk";
    fs::create_directory(p.folder);
    fs::create_directory(p.root + "/else");
    writeFile(p.elsewhere, {'o', 't', 'h', 'e', 'r'});
    writeFile(p.image, makeExtended(1, 1, {dataTrack(0)}));
    chmodOrFail(p.image, 0640);

    DiscDrive drive;
    ASSERT_TRUE(drive.loadImage(p.image));
    drive.buffer[1000] ^= 0xFF;
    drive.dirty = 1;
    const std::vector<uint8_t> ours = drive.buffer;
    c.change(p);
    EXPECT_EQ(drive.changedOutside(), c.changedOutside);
    const std::map<std::string, Entry> before = treeState(p.root);

    std::string error;
    const std::vector<std::string> devBefore = belvoraNamesInDev();
    const bool flushed = drive.flushImage(&error, mode);

    std::map<std::string, Entry> after = treeState(p.root);
    std::map<std::string, Entry> rest = before;
    EXPECT_EQ(flushed, expected != Result::Fails) << error;
    EXPECT_EQ(belvoraNamesInDev(), devBefore) << "a file made under /dev";
    switch (expected) {
    case Result::InPlace:
        EXPECT_EQ(readFile(p.image), ours);
        ASSERT_EQ(after.count("disc/x.dsk"), 1u);
        EXPECT_EQ(after["disc/x.dsk"].mode, before.count("disc/x.dsk") ? before.at("disc/x.dsk").mode : 0640u)
            << "the mode of the file replaced, or the image's as loaded";
        EXPECT_EQ(drive.writeNote, "");
        EXPECT_EQ(drive.path, p.image);
        after.erase("disc/x.dsk");
        rest.erase("disc/x.dsk");
        break;
    case Result::BesideLocked:
    case Result::BesideChanged: {
        const char* reason =
            expected == Result::BesideLocked ? " may not be written" : " was changed by another program";
        EXPECT_EQ(drive.writeNote, "The disc image " + p.image + reason + "; this machine's disc was written to " +
                                       p.beside + " instead.");
        EXPECT_EQ(drive.path, p.beside);
        ASSERT_EQ(after.count("disc/x.belvora.dsk"), 1u);
        const Entry written = after["disc/x.belvora.dsk"];
        EXPECT_EQ(written.type, mode_t(S_IFREG));
        EXPECT_EQ(written.mode, 0640u) << "the image's mode as loaded";
        EXPECT_EQ(written.content, ours);
        after.erase("disc/x.belvora.dsk");
        break;
    }
    case Result::Fails:
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_TRUE(drive.dirty);
        EXPECT_EQ(drive.buffer, ours);
        EXPECT_EQ(drive.path, p.image);
        break;
    }
    EXPECT_EQ(after, rest) << "something else under the row's folders changed";

    // The file written is the drive's own from now on: written again in place, quietly.
    if (flushed) {
        EXPECT_FALSE(drive.changedOutside());
        drive.buffer[1001] ^= 0xFF;
        drive.dirty = 1;
        std::map<std::string, Entry> once = treeState(p.root);
        EXPECT_TRUE(drive.flushImage(&error, mode)) << error;
        EXPECT_EQ(drive.writeNote, "");
        EXPECT_EQ(readFile(drive.path), drive.buffer);
        const std::string own = fs::relative(drive.path, p.root).string();
        std::map<std::string, Entry> again = treeState(p.root), expectedAgain = once;
        EXPECT_EQ(again[own].mode, once[own].mode);
        again.erase(own);
        expectedAgain.erase(own);
        EXPECT_EQ(again, expectedAgain);
    }
    drive.dirty = 0;
    ::chmod(p.folder.c_str(), 0755);
}

TEST(DskWriteBack, WhatAnotherProgramDidToTheImageDecidesWhereTheDiscGoes) {
    const std::vector<uint8_t> theirs = [] {
        std::vector<uint8_t> bytes = makeExtended(1, 1, {dataTrack(0)});
        bytes.push_back(0x42); // a size of their own: a change within the clock's step still shows
        return bytes;
    }();
    const Case cases[] = {
        {"nothing", [](const Place&) {}, false, Result::InPlace, Result::InPlace},
        {"chmod 444", [](const Place& p) { chmodOrFail(p.image, 0444); }, false, Result::BesideLocked,
         Result::BesideLocked},
        // Root passes access() on any file: the bits alone tell.
        {"chmod 000, writable by nobody but root", [](const Place& p) { chmodOrFail(p.image, 0); }, false,
         Result::BesideLocked, Result::BesideLocked},
        {"content changed", [&](const Place& p) { writeFile(p.image, theirs); }, true, Result::BesideChanged,
         Result::InPlace},
        {"replaced by another file renamed over it", [&](const Place& p) { renameOver(p, theirs, 0600); }, true,
         Result::BesideChanged, Result::InPlace},
        {"replaced by another file, read-only", [&](const Place& p) { renameOver(p, theirs, 0444); }, true,
         Result::BesideChanged, Result::BesideChanged},
        {"replaced by a link to /dev/null",
         [](const Place& p) {
             fs::remove(p.image);
             fs::create_symlink("/dev/null", p.image);
         },
         true, Result::BesideChanged, Result::BesideChanged},
        {"replaced by a link to a regular file elsewhere",
         [](const Place& p) {
             fs::remove(p.image);
             fs::create_symlink(p.elsewhere, p.image);
         },
         true, Result::BesideChanged, Result::BesideChanged},
        {"replaced by a FIFO",
         [](const Place& p) {
             fs::remove(p.image);
             ASSERT_EQ(::mkfifo(p.image.c_str(), 0666), 0);
         },
         true, Result::BesideChanged, Result::BesideChanged},
        // Nothing of anyone's is at the name: the image is made there again.
        {"removed", [](const Place& p) { fs::remove(p.image); }, false, Result::InPlace, Result::InPlace},
        {"folder made read-only", [](const Place& p) { chmodOrFail(p.folder, 0555); }, false, Result::Fails,
         Result::Fails, "Permission denied"},
        {"folder moved away", [](const Place& p) { fs::rename(p.folder, p.root + "/moved"); }, true, Result::Fails,
         Result::Fails, "No such file"},
        {"folder swapped for a link to another folder",
         [](const Place& p) {
             fs::rename(p.folder, p.root + "/moved");
             fs::create_symlink(p.root + "/else", p.folder);
         },
         true, Result::Fails, Result::Fails, "disc now leads elsewhere"},
        // As a stick taken out and put back: the same path, the image gone from it.
        {"folder made again at its path",
         [](const Place& p) {
             fs::rename(p.folder, p.root + "/moved");
             fs::create_directory(p.folder);
         },
         false, Result::InPlace, Result::InPlace},
    };
    for (const Case& c : cases)
        for (const OutsideChange mode : {OutsideChange::WriteBeside, OutsideChange::Overwrite}) checkWriteBack(c, mode);
}


// The file system's attribute flags (chattr): false where they cannot be set.
bool addFileFlags(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int attributes = 0;
    const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 &&
                     (attributes |= flags, ::ioctl(fd, FS_IOC_SETFLAGS, &attributes) == 0);
    if (fd >= 0) ::close(fd);
    return set;
}

void clearFileFlags(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int none = 0;
    if (fd >= 0) (void)::ioctl(fd, FS_IOC_SETFLAGS, &none);
    if (fd >= 0) ::close(fd);
}

constexpr uid_t daemonUser = 1, binUser = 2; // on Debian

// Every way the image cannot be replaced ends in the copy beside it, at the first of its names
// that is free and fits the file system, or, when no copy can be written either, in a refusal
// that says the disc was not saved; in bounded time, nothing else changed. Rows marked asDaemon
// run in a child as uid 1, ended after a time limit (before, an unsearchable folder looped for
// ever).
TEST(DskWriteBack, AnImageThatCannotBeReplacedGoesToACopyOrIsPlainlyNotSaved) {
    const bool root = ::geteuid() == 0;
    const std::string longName = std::string(248, 'a') + ".dsk";
    std::string wideName; // 124 two-byte characters: the cut must fall between two of them
    for (int i = 0; i < 124; ++i) wideName += "\xC3\xA9";
    wideName += ".dsk";
    struct Row {
        const char* name;
        std::string image;                               // its name in the folder
        std::function<bool(const Place&)> change;        // after the load; false: cannot be done here
        bool asDaemon;                                   // the row runs as a user who is not root
        std::string copy;                                // the copy's name; empty: nothing written
        const char* said;                                // part of the note, or of the refusal
        std::function<void(const Place&)> setUp = {};    // as root, before the load
    };
    const auto readOnly = [](const Place& p) { return ::chmod(p.image.c_str(), 0444) == 0; };
    const Row rows[] = {
        {"append-only (chattr +a)", "x.dsk", [](const Place& p) { return addFileFlags(p.image, FS_APPEND_FL); }, false,
         "x.belvora.dsk", " may not be written (Operation not permitted); this machine's disc was written to "},
        {"immutable (chattr +i)", "x.dsk", [](const Place& p) { return addFileFlags(p.image, FS_IMMUTABLE_FL); },
         false, "x.belvora.dsk", " may not be written"},
        {"another user's image, writable by all, in root's sticky folder", "x.dsk",
         [](const Place&) { return true; }, true, "x.belvora.dsk",
         " may not be written (Operation not permitted); this machine's disc was written to ",
         [](const Place& p) {
             ASSERT_EQ(::chown(p.image.c_str(), binUser, binUser), 0);
             ASSERT_EQ(::chmod(p.image.c_str(), 0666), 0);
             ASSERT_EQ(::chown(p.folder.c_str(), 0, 0), 0);
             ASSERT_EQ(::chmod(p.folder.c_str(), 01777), 0);
         }},
        {"a name of 252 bytes, made read-only", longName, readOnly, false, std::string(243, 'a') + ".belvora.dsk",
         " may not be written; this machine's disc was written to "},
        {"252 bytes of two-byte characters, made read-only", wideName, readOnly, false,
         wideName.substr(0, 242) + ".belvora.dsk", " may not be written; "},
        {"the copy's name taken by a link",
         "x.dsk",
         [&](const Place& p) { return readOnly(p) && ::symlink(p.elsewhere.c_str(), p.beside.c_str()) == 0; }, false,
         "x.belvora-2.dsk", " may not be written; "},
        {"the copy's name taken by a FIFO", "x.dsk",
         [&](const Place& p) { return readOnly(p) && ::mkfifo(p.beside.c_str(), 0600) == 0; }, false,
         "x.belvora-2.dsk", " may not be written; "},
        {"a link put at the copy's name as it is written",
         "x.dsk",
         [&](const Place& p) {
             writeStageHook = [](WriteStage stage, const std::string& temp) {
                 if (stage != WriteStage::Renaming || temp.find("x.belvora.dsk.belvora-temp") == std::string::npos)
                     return;
                 const std::string folder = temp.substr(0, temp.find_last_of('/'));
                 (void)!::symlink((folder + "/../else/o.dsk").c_str(), (folder + "/x.belvora.dsk").c_str());
             };
             return readOnly(p);
         },
         false, "x.belvora-2.dsk", " may not be written; "},
        {"every name of a copy taken",
         "x.dsk",
         [&](const Place& p) {
             writeFile(p.beside, {'t'});
             for (int n = 2; n <= 100; ++n) writeFile(p.folder + "/x.belvora-" + std::to_string(n) + ".dsk", {'t'});
             return readOnly(p);
         },
         false, "", "no copy could be written beside it (Cannot write a copy beside "},
        {"the folder made unsearchable", "x.dsk",
         [&](const Place& p) { return readOnly(p) && ::chmod(p.folder.c_str(), 0666) == 0; }, true, "",
         " was not saved: "},
        {"the folder made read-only", "x.dsk", [](const Place& p) { return ::chmod(p.folder.c_str(), 0555) == 0; },
         false, "", "no copy could be written beside it (Cannot write "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.asDaemon && !root) {
            std::printf("skipped \"%s\": it needs root to run as another user\n", row.name);
            continue;
        }
        Place p;
        p.root = tempFolder();
        p.folder = p.root + "/disc";
        p.image = p.folder + "/" + row.image;
        p.beside = p.folder + "/x.belvora.dsk";
        p.elsewhere = p.root + "/else/o.dsk";
        fs::create_directory(p.folder);
        fs::create_directory(p.root + "/else");
        writeFile(p.elsewhere, {'o', 't', 'h', 'e', 'r'});
        const std::vector<uint8_t> theirs = makeExtended(1, 1, {dataTrack(0)});
        writeFile(p.image, theirs);
        if (row.asDaemon) {
            ::chmod(p.root.c_str(), 0755);
            for (const std::string& owned : {p.folder, p.image})
                ASSERT_EQ(::chown(owned.c_str(), daemonUser, daemonUser), 0);
        }
        if (row.setUp) row.setUp(p);
        std::vector<uint8_t> ours;
        std::map<std::string, Entry> before;
        // Loads, changes, lets the row do its part and writes back; says "ok NOTE" or "failed ERROR".
        const auto writeBack = [&]() -> std::string {
            DiscDrive drive;
            if (!drive.loadImage(p.image)) return "not loaded";
            drive.buffer[1000] ^= 0xFF;
            drive.dirty = 1;
            if (!row.change(p)) return "cannot be set up";
            std::string error;
            const bool flushed = drive.flushImage(&error);
            writeStageHook = nullptr;
            const std::string said = flushed ? "ok " + drive.writeNote : "failed " + error;
            if (flushed != !drive.dirty || (flushed && drive.path != p.folder + "/" + row.copy)) return said + " (drive)";
            drive.dirty = 0;
            return said;
        };
        ours = theirs;
        ours[1000] ^= 0xFF;
        const std::string said = row.asDaemon ? runAs(daemonUser, daemonUser, {}, writeBack, 30) : writeBack();
        if (said == "cannot be set up") {
            std::printf("skipped \"%s\": this file system cannot do it\n", row.name);
        } else {
            EXPECT_EQ(said.rfind(row.copy.empty() ? "failed " : "ok ", 0), 0u) << said;
            EXPECT_NE(said.find(row.said), std::string::npos) << said;
            EXPECT_EQ(said.find("(drive)"), std::string::npos) << said;
            ::chmod(p.folder.c_str(), 0755);
            clearFileFlags(p.image);
            EXPECT_EQ(readFile(p.image), theirs) << "the image itself changed";
            EXPECT_EQ(readFile(p.elsewhere), (std::vector<uint8_t>{'o', 't', 'h', 'e', 'r'}));
            if (!row.copy.empty()) {
                EXPECT_EQ(readFile(p.folder + "/" + row.copy), ours);
                EXPECT_LE(row.copy.size(), 255u);
            }
            for (const auto& e : fs::directory_iterator(p.folder))
                EXPECT_EQ(e.path().filename().string().find(".belvora-temp"), std::string::npos) << e.path();
        }
        ::chmod(p.folder.c_str(), 0755);
        clearFileFlags(p.image);
    }
}

// A folder whose file system takes no write (made read-only, or full after the load): the
// write-back says the system's own reason, writes nothing and keeps the disc in the drive.
TEST(DskWriteBack, AFileSystemThatTakesNoWriteIsNamedForWhatItIs) {
    struct Row {
        const char* name;
        std::function<bool(OwnTmpfs&, const std::string& folder)> change;
        const char* reason;
    };
    const Row rows[] = {
        {"made read-only", [](OwnTmpfs& fs, const std::string&) { return fs.makeReadOnly(); }, "Read-only file system"},
        {"full",
         [](OwnTmpfs&, const std::string& folder) {
             const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
             const std::vector<uint8_t> block(4096, 0xAA);
             while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
             }
             const bool full = errno == ENOSPC;
             if (fd >= 0) ::close(fd);
             return full;
         },
         "No space left on device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = tempFolder();
        OwnTmpfs tmpfs(folder);
        if (!tmpfs.problem.empty()) {
            std::printf("skipped \"%s\": no tmpfs of the test's own (%s)\n", row.name, tmpfs.problem.c_str());
            continue;
        }
        const std::vector<uint8_t> original = makeExtended(1, 1, {dataTrack(0)});
        const std::string image = writeFile(folder + "/x.dsk", original);
        DiscDrive drive;
        ASSERT_TRUE(drive.loadImage(image));
        drive.buffer[1000] ^= 0xFF;
        drive.dirty = 1;
        ASSERT_TRUE(row.change(tmpfs, folder));
        std::vector<std::string> before;
        for (const auto& e : fs::directory_iterator(folder)) before.push_back(e.path().filename());
        std::string error;
        EXPECT_FALSE(drive.flushImage(&error));
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        EXPECT_EQ(error.find("Permission denied"), std::string::npos) << error;
        EXPECT_TRUE(drive.dirty);
        EXPECT_EQ(readFile(image), original);
        std::vector<std::string> after;
        for (const auto& e : fs::directory_iterator(folder)) after.push_back(e.path().filename());
        EXPECT_EQ(after, before);
        drive.dirty = 0;
    }
}

// Two write-backs of one image at once (two drives here, two runs in life): the second waits
// for the first, which holds the image locked from its checks through its rename, then finds
// the image changed and writes beside it. Both discs are kept.
TEST(DskWriteBack, ASecondWriteBackOfTheImageWaitsAndWritesBeside) {
    const std::string folder = tempFolder();
    const std::string image = writeFile(folder + "/x.dsk", makeExtended(1, 1, {dataTrack(0)}));
    DiscDrive first, second;
    ASSERT_TRUE(first.loadImage(image));
    ASSERT_TRUE(second.loadImage(image, nullptr, &first));
    first.buffer[1000] ^= 0x11;
    second.buffer[2000] ^= 0x22;
    first.dirty = second.dirty = 1;
    const std::vector<uint8_t> one = first.buffer, two = second.buffer;

    // The second starts when the first is about to rename and is let run until it has ended or
    // sleeps: the only sleep in a write-back is the wait for another's lock.
    std::atomic<pid_t> secondThread{0};
    std::atomic<bool> secondDone{false};
    bool secondFlushed = false;
    std::thread other;
    const auto sleeping = [&] {
        std::ifstream syscall("/proc/self/task/" + std::to_string(secondThread.load()) + "/syscall");
        long number = -1;
        syscall >> number;
        return number == 230 || number == 35; // clock_nanosleep, nanosleep
    };
    static std::function<void(WriteStage)> atStage;
    atStage = [&](WriteStage stage) {
        if (stage != WriteStage::Renaming || other.joinable()) return;
        other = std::thread([&] {
            secondThread = ::gettid();
            secondFlushed = second.flushImage();
            secondDone = true;
        });
        for (int i = 0; i < 100000 && !secondDone && !(secondThread && sleeping()); ++i) ::usleep(100);
    };
    writeStageHook = [](WriteStage stage, const std::string&) { atStage(stage); };
    EXPECT_TRUE(first.flushImage());
    writeStageHook = nullptr;
    other.join();
    atStage = nullptr;
    EXPECT_TRUE(secondFlushed);
    EXPECT_EQ(readFile(image), one);
    EXPECT_EQ(readFile(folder + "/x.belvora.dsk"), two);
    EXPECT_EQ(second.writeNote, "The disc image " + image +
                                    " was changed by another program; this machine's disc was written to " + folder +
                                    "/x.belvora.dsk instead.");
}

} // namespace

namespace {

// The wait for another's lock as a program sets it, for one test.
class LockWait {
public:
    explicit LockWait(int ms) : saved(discImageLockWaitMs.load()) { discImageLockWaitMs = ms; }
    ~LockWait() { discImageLockWaitMs = saved; }
    LockWait(const LockWait&) = delete;
    LockWait& operator=(const LockWait&) = delete;

private:
    int saved;
};

// Loads x.dsk, changes the disc, and writes back while another descriptor of the image holds
// it locked (flock locks one open file against every other, in this process too).
struct LockedWriteBack {
    std::string folder, image;
    std::vector<uint8_t> original, ours;
    bool flushed = false;
    std::string error, note, path;

    void run() {
        folder = tempFolder();
        original = makeExtended(1, 1, {dataTrack(0)});
        image = writeFile(folder + "/x.dsk", original);
        DiscDrive drive;
        ASSERT_TRUE(drive.loadImage(image));
        drive.buffer[1000] ^= 0xFF;
        drive.dirty = 1;
        ours = drive.buffer;
        const int holder = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        flushed = drive.flushImage(&error);
        ::close(holder);
        note = drive.writeNote;
        path = drive.path;
        drive.dirty = 0;
    }
};

// A write-back that meets another's lock waits as long as the program said, then writes the
// disc beside the image with a note that says why.
TEST(DskWriteBack, ALockHeldByAnotherIsWaitedForAsSetThenTheDiscGoesBeside) {
    const LockWait wait(100);
    LockedWriteBack w;
    w.run();
    EXPECT_TRUE(w.flushed) << w.error;
    EXPECT_EQ(w.path, w.folder + "/x.belvora.dsk");
    EXPECT_EQ(w.note, "The disc image " + w.image +
                          " may not be written (another program holds it locked); this machine's disc was written to " +
                          w.folder + "/x.belvora.dsk instead.");
    EXPECT_EQ(readFile(w.folder + "/x.belvora.dsk"), w.ours);
    EXPECT_EQ(readFile(w.image), w.original);
}

// The window's wait (about a second) ends in about a second of the wall clock (label realtime).
TEST(DskWriteBack, TheWindowsLockWaitEndsWithinSeconds) {
    const LockWait wait(1000);
    LockedWriteBack w;
    const auto start = std::chrono::steady_clock::now();
    w.run();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(w.flushed) << w.error;
    EXPECT_EQ(w.path, w.folder + "/x.belvora.dsk");
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

} // namespace
