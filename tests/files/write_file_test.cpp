// The file writer on its own: what a replaced file keeps, where links lead, and what a
// failed write leaves. Every writer of the project over odd targets: writers_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/files/write_file.h"
#include "tests/files/file_test_support.h"
#include "tests/files/write_leftovers.h"

namespace {

std::string tempFolder() { return makeTempFolder("write_file"); }

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

FileWriteResult write(const std::string& path, const std::string& bytes, const FileWriteOptions& options = {}) {
    return writeWholeFile(path, bytes.data(), bytes.size(), options);
}

mode_t modeOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(WriteWholeFile, ReplacesThroughLinksAndKeepsTheModeAndOwner) {
    const std::string dir = tempFolder();
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct Case {
        const char* name;
        std::string path;    // what the writer is given
        std::string written; // the file that must hold the bytes
        mode_t before;       // 0: no file yet
        FileWriteOptions options;
        mode_t after;
    };
    const std::string real = writeBytes(dir + "/real.bin", "old");
    ::symlink("real.bin", (dir + "/relative").c_str());
    ::symlink((dir + "/relative").c_str(), (dir + "/chain").c_str());
    ::symlink("later.bin", (dir + "/dangling").c_str());
    FileWriteOptions readOnlyTaken;
    readOnlyTaken.refuseReadOnly = false;
    FileWriteOptions ownMode;
    ownMode.mode = 0604;
    const Case cases[] = {
        {"a new file takes the umask", dir + "/new.bin", dir + "/new.bin", 0, {}, mode_t(0666 & ~mask)},
        {"an old file keeps its mode", real, real, 0640, {}, 0640},
        {"set-id bits stay with the owner", real, real, 02750, {}, 02750},
        {"through a relative link", dir + "/relative", real, 0600, {}, 0600},
        {"through a chain of links", dir + "/chain", real, 0600, {}, 0600},
        {"a link to a file not there yet", dir + "/dangling", dir + "/later.bin", 0, {}, mode_t(0666 & ~mask)},
        {"read-only, when the caller takes it", real, real, 0444, readOnlyTaken, 0444},
        {"a mode of the caller's", real, real, 0644, ownMode, 0604},
    };
    for (const Case& c : cases) {
        if (c.before) ::chmod(c.written.c_str(), c.before);
        const FileWriteResult got = write(c.path, c.name, c.options);
        ASSERT_TRUE(got.ok()) << c.name << ": " << got.message;
        EXPECT_EQ(readBytes(c.written), c.name) << c.name;
        EXPECT_EQ(modeOf(c.written), c.after) << c.name;
        EXPECT_EQ(got.note, "") << c.name;
        EXPECT_EQ(got.stamp, fileStamp(c.written)) << c.name;
        EXPECT_EQ(got.bytesWritten, int64_t(std::string(c.name).size())) << c.name;
    }
    for (const char* link : {"relative", "chain", "dangling"})
        EXPECT_TRUE(std::filesystem::is_symlink(dir + "/" + link)) << link;
    EXPECT_EQ(entries(dir),
              (std::vector<std::string>{"chain", "dangling", "later.bin", "new.bin", "real.bin", "relative"}));
    std::filesystem::remove_all(dir);
}

TEST(WriteWholeFile, KeepsAnotherUsersOwnerAndGroupOrSaysWhy) {
    const std::string dir = tempFolder();
    const std::string path = writeBytes(dir + "/theirs.bin", "old");
    if (::geteuid() != 0) {
        // Our own file: nothing to keep, nothing to say.
        const FileWriteResult got = write(path, "new");
        EXPECT_TRUE(got.ok());
        EXPECT_EQ(got.note, "");
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "files of another user need root to be made";
    }
    ASSERT_EQ(::chown(path.c_str(), 1, 50), 0); // daemon:staff on Debian
    ::chmod(path.c_str(), 04755);
    const FileWriteResult got = write(path, "new");
    ASSERT_TRUE(got.ok()) << got.message;
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1u);
    EXPECT_EQ(info.st_gid, 50u);
    EXPECT_EQ(info.st_mode & 07777, 04755u);
    EXPECT_EQ(got.note, "");

    // Written by daemon (uid and group 1), who may write the folder and each file: the note names
    // what it could not give back, and set-id bits go when either the owner or the group is lost.
    ::chmod(dir.c_str(), 0777);
    const struct {
        const char* name;
        uid_t owner;
        gid_t group;
        std::vector<gid_t> groups; // daemon's further groups
        mode_t before;
        const char* lost; // null: nothing
        uid_t ownerAfter;
        gid_t groupAfter;
        mode_t after;
    } cases[] = {
        {"bin's file of daemon's group", 2, 1, {}, 02775, "owner", 1, 1, 0775},
        {"bin's file of a group daemon is in", 2, 50, {50}, 02775, "owner", 1, 50, 0775},
        {"daemon's own file of group root", 1, 0, {}, 02755, "group", 1, 1, 0755},
        {"bin's file of group root", 2, 0, {}, 06777, "owner and group", 1, 1, 0777},
        {"daemon's own file of a group it is in", 1, 50, {50}, 02755, nullptr, 1, 50, 02755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, "old");
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
        ::chmod(path.c_str(), c.before); // after the chown, which clears set-id bits
        const std::string note = runAs(1, 1, c.groups, [&] {
            const FileWriteResult theirs = write(path, "as daemon");
            return theirs.ok() ? theirs.note : "failed: " + theirs.message;
        });
        EXPECT_EQ(note, c.lost ? "The " + std::string(c.lost) + " of " + path +
                                     " could not be kept (Operation not permitted)."
                               : "");
        EXPECT_EQ(readBytes(path), "as daemon");
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, c.ownerAfter);
        EXPECT_EQ(info.st_gid, c.groupAfter);
        EXPECT_EQ(info.st_mode & 07777, c.after);
    }
    std::filesystem::remove_all(dir);
}

TEST(WriteWholeFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string dir = tempFolder();
    const std::string path = writeBytes(dir + "/kept.bin", "old contents");
    ::chmod(dir.c_str(), 0755);
    rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string big(1000, 'x');
    const FileWriteResult got = write(path, big); // SIGXFSZ ignored: EFBIG, not death
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.status, FileWriteStatus::CannotWrite);
    EXPECT_EQ(got.message, "Cannot write " + path + ": File too large");
    EXPECT_EQ(got.reason, "File too large");
    EXPECT_EQ(got.bytesWritten, 100);
    EXPECT_EQ(readBytes(path), "old contents");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"kept.bin"});

    const FileWriteResult missing = write(dir + "/no/such/folder/x.bin", "x");
    EXPECT_EQ(missing.message, "Cannot write " + dir + "/no/such/folder/x.bin: No such file or directory");
    EXPECT_EQ(missing.bytesWritten, -1);
    std::filesystem::remove_all(dir);
}

TEST(WriteWholeFile, PiecesAreWrittenInOrder) {
    const std::string dir = tempFolder();
    const std::string path = dir + "/pieces.bin";
    const char a[] = "abc", b[] = "de";
    ASSERT_TRUE(writeWholeFile(path, {{a, 3}, {nullptr, 0}, {b, 2}, {a, 1}}).ok());
    EXPECT_EQ(readBytes(path), "abcdea");
    ASSERT_TRUE(writeWholeFile(path, {}).ok());
    EXPECT_EQ(readBytes(path), "");
    std::filesystem::remove_all(dir);
}

// What the writer's stage hook does in this thread (or in a child forked from it).
thread_local std::function<void(WriteStage, const std::string& temp)> stageAction;

void runStageAction(WriteStage stage, const std::string& temp) {
    if (stageAction) stageAction(stage, temp);
}

struct StageHook {
    StageHook() { writeStageHook = runStageAction; }
    ~StageHook() {
        writeStageHook = nullptr;
        stageAction = nullptr;
    }
};

enum class Runner { Thread, Process };

// A second writer of the target, in a thread of this process (the same stem of temporary
// names) or in a child process (its own stem): it writes once started; at its stop stage, if
// it has one, it waits until finish() is called. Pipes carry the hand-overs either way.
class SecondWriter {
public:
    SecondWriter(Runner runner, const std::string& path, const std::string& bytes, std::optional<WriteStage> stop)
        : runner_(runner) {
        if (::pipe(control_) != 0 || ::pipe(report_) != 0) ADD_FAILURE() << "no pipes";
        const auto body = [this, path, bytes, stop] { write(path, bytes, stop); };
        if (runner == Runner::Thread) {
            thread_ = std::thread(body);
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::close(control_[1]);
            ::close(report_[0]);
            body();
            ::_exit(0);
        }
        ::close(control_[0]);
        ::close(report_[1]);
    }

    // Returns once the writer has stopped at its stage or written.
    void start() {
        char byte = 'g';
        (void)!::write(control_[1], &byte, 1);
        (void)!::read(report_[0], &byte, 1);
    }

    // Lets a stopped writer go on; its outcome once it has ended.
    std::pair<bool, std::string> finish() {
        char byte = 'f';
        (void)!::write(control_[1], &byte, 1);
        std::string report;
        char buffer[256];
        for (ssize_t n; (n = ::read(report_[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(n));
        if (runner_ == Runner::Thread) {
            thread_.join();
            ::close(control_[0]);
        } else {
            ::waitpid(child_, nullptr, 0);
        }
        ::close(control_[1]);
        ::close(report_[0]);
        if (report.empty()) return {false, "the second writer ended without a word"};
        return {report[0] == '1', report.substr(1)};
    }

private:
    void write(const std::string& path, const std::string& bytes, std::optional<WriteStage> stop) {
        char byte;
        (void)!::read(control_[0], &byte, 1);
        bool stopped = false;
        stageAction = [&](WriteStage stage, const std::string&) {
            if (stopped || stage != stop) return;
            stopped = true;
            (void)!::write(report_[1], "s", 1);
            (void)!::read(control_[0], &byte, 1);
        };
        const FileWriteResult got = writeWholeFile(path, bytes.data(), bytes.size());
        stageAction = nullptr;
        const std::string report = std::string(stopped ? "" : "w") + (got.ok() ? "1" : "0") + got.message;
        (void)!::write(report_[1], report.data(), report.size());
        ::close(report_[1]);
        // A writer that did not stop waits for finish() all the same, so that its word never
        // meets a closed pipe.
        if (!stopped) (void)!::read(control_[0], &byte, 1);
    }

    Runner runner_;
    int control_[2] = {-1, -1};
    int report_[2] = {-1, -1};
    std::thread thread_;
    pid_t child_ = -1;
};

// The second writer starts when the first reaches a stage and, in some rows, stops at a stage of
// its own until the first is done. Whatever the order, both succeed, the one that renames last
// holds the target with all its bytes, and no temporary is left: neither takes the other's live
// temporary for a killed run's leftover, nor renames or removes it.
TEST(WriteWholeFile, TwoWritersOfOneTargetEachWriteWhole) {
    const struct {
        const char* name;
        WriteStage stage;
    } stages[] = {
        {"made", WriteStage::Created},
        {"written", WriteStage::Written},
        {"about to be renamed", WriteStage::Renaming},
        {"renamed", WriteStage::Renamed},
    };
    const struct {
        const char* name;
        Runner runner;
    } runners[] = {{"a thread", Runner::Thread}, {"a process", Runner::Process}};
    const std::string firstBytes(100000, 'a'), secondBytes(150000, 'b');
    const auto describe = [&](const std::string& bytes) {
        return bytes == firstBytes    ? std::string("the first writer's bytes")
               : bytes == secondBytes ? std::string("the second writer's bytes")
               : bytes == "old"       ? std::string("the old bytes")
                                      : std::to_string(bytes.size()) + " other bytes";
    };
    const StageHook hook;
    for (const auto& runner : runners)
        for (const auto& first : stages)
            for (size_t s = 0; s <= std::size(stages); ++s) {
                const std::optional<WriteStage> stop =
                    s < std::size(stages) ? std::optional(stages[s].stage) : std::nullopt;
                SCOPED_TRACE(std::string("the second writer in ") + runner.name +
                             ", started with the first's temporary " + first.name + ", " +
                             (stop ? std::string("stopped with its own ") + stages[s].name : "whole"));
                const std::string dir = tempFolder();
                const std::string path = writeBytes(dir + "/t.bin", "old");
                SecondWriter second(runner.runner, path, secondBytes, stop);
                bool started = false;
                stageAction = [&](WriteStage stage, const std::string&) {
                    if (started || stage != first.stage) return;
                    started = true;
                    second.start();
                };
                const FileWriteResult got = write(path, firstBytes);
                stageAction = nullptr;
                if (!started) second.start();
                const auto [otherOk, otherMessage] = second.finish();

                EXPECT_TRUE(got.ok()) << got.message;
                EXPECT_TRUE(otherOk) << otherMessage;
                // The second renames first when it ran whole, or stopped only after its rename,
                // before the first had renamed.
                const bool secondRenamedFirst =
                    first.stage != WriteStage::Renamed && (!stop || *stop == WriteStage::Renamed);
                EXPECT_EQ(describe(readBytes(path)), describe(secondRenamedFirst ? firstBytes : secondBytes));
                EXPECT_EQ(entries(dir), std::vector<std::string>{"t.bin"});
                std::filesystem::remove_all(dir);
            }
}

// Another program at the temporary's name while it is written: the writer never writes through
// a file someone else holds locked, never renames a file it did not write, and its clean-up
// never removes one.
TEST(WriteWholeFile, NeverRenamesOrRemovesAFileItDidNotWrite) {
    struct Left {
        std::string name;
        std::string bytes;
    };
    struct Meddling {
        int lockedFd = -1;
        std::vector<Left> left; // what it leaves, beside the target
    };
    const std::string dir = tempFolder();
    const std::string path = dir + "/t.bin";
    const auto nameIn = [&](const std::string& temp) { return temp.substr(dir.size() + 1); };
    const struct {
        const char* name;
        WriteStage stage;
        std::function<void(const std::string& temp, Meddling&)> meddle;
        bool written;
        const char* target = nullptr; // what the target holds after, when not the writer's or the old bytes
    } cases[] = {
        {"the temporary locked as it is made", WriteStage::Created,
         [](const std::string& temp, Meddling& m) {
             m.lockedFd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(::flock(m.lockedFd, LOCK_EX | LOCK_NB), 0);
         },
         true},
        {"another file put at the temporary's name", WriteStage::Written,
         [&](const std::string& temp, Meddling& m) {
             ASSERT_EQ(::rename(temp.c_str(), (dir + "/moved").c_str()), 0);
             writeBytes(temp, "theirs");
             m.left = {{"moved", "new"}, {nameIn(temp), "theirs"}};
         },
         false},
        {"the temporary removed", WriteStage::Written,
         [](const std::string& temp, Meddling&) { ASSERT_EQ(::unlink(temp.c_str()), 0); }, false},
        // After the last check: the rename puts theirs in place, and the writer says so.
        {"another file put at the temporary's name just before the rename", WriteStage::Renaming,
         [&](const std::string& temp, Meddling& m) {
             ASSERT_EQ(::rename(temp.c_str(), (dir + "/moved").c_str()), 0);
             writeBytes(temp, "theirs");
             m.left = {{"moved", "new"}};
         },
         false, "theirs"},
    };
    const StageHook hook;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, "old");
        Meddling meddling;
        bool meddled = false;
        stageAction = [&](WriteStage stage, const std::string& temp) {
            if (meddled || stage != c.stage) return;
            meddled = true;
            c.meddle(temp, meddling);
        };
        const FileWriteResult got = write(path, "new");
        stageAction = nullptr;
        EXPECT_TRUE(meddled);
        EXPECT_EQ(got.ok(), c.written) << got.message;
        if (!c.written) {
            EXPECT_NE(got.message.find("Cannot write " + path + ": "), std::string::npos) << got.message;
        }
        EXPECT_EQ(readBytes(path), c.target ? c.target : c.written ? "new" : "old");
        std::vector<std::string> expected{"t.bin"};
        for (const Left& left : meddling.left) {
            expected.push_back(left.name);
            EXPECT_EQ(readBytes(dir + "/" + left.name), left.bytes) << left.name;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(dir), expected);
        if (meddling.lockedFd >= 0) {
            struct stat locked;
            ::fstat(meddling.lockedFd, &locked);
            EXPECT_EQ(locked.st_size, 0);
            EXPECT_NE(fileStamp(path).inode, uint64_t(locked.st_ino));
            ::close(meddling.lockedFd);
        }
        for (const Left& left : meddling.left) ::unlink((dir + "/" + left.name).c_str());
    }
    std::filesystem::remove_all(dir);
}

// A new file goes in only where its name is free, also when the name is taken while it is
// written: whatever took it stays as it was, and no temporary is left.
TEST(WriteWholeFile, ANewFileNeverReplacesWhatHoldsItsName) {
    const std::string dir = tempFolder();
    const std::string outside = writeBytes(dir + "/outside.txt", "outside");
    const std::string path = dir + "/new.bin";
    FileWriteOptions fresh;
    fresh.replace = false;
    fresh.followLinks = false;
    const struct {
        const char* name;
        std::function<void()> before;             // what holds the name before the write
        std::optional<WriteStage> takenAt;        // or what takes it while it is written
        bool written;
    } cases[] = {
        {"a free name", [] {}, std::nullopt, true},
        {"a file", [&] { writeBytes(path, "theirs"); }, std::nullopt, false},
        {"a link to a file", [&] { ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); }, std::nullopt, false},
        {"a dangling link", [&] { ASSERT_EQ(::symlink("nowhere", path.c_str()), 0); }, std::nullopt, false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, std::nullopt, false},
        {"a link made just before the rename", [] {}, WriteStage::Renaming, false},
    };
    const StageHook hook;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const auto before = entries(dir);
        stageAction = [&](WriteStage stage, const std::string&) {
            if (c.takenAt && stage == *c.takenAt) {
                ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
            }
        };
        const FileWriteResult got = write(path, "new", fresh);
        stageAction = nullptr;
        EXPECT_EQ(got.ok(), c.written) << got.message;
        if (c.written) {
            EXPECT_EQ(readBytes(path), "new");
        } else {
            EXPECT_EQ(got.status, FileWriteStatus::NameTaken);
            EXPECT_EQ(got.message, path + " already exists");
            const std::vector<std::string> taken{"new.bin", "outside.txt"};
            EXPECT_EQ(entries(dir), c.takenAt ? taken : before);
        }
        EXPECT_EQ(readBytes(outside), "outside");
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(dir);
}

// In a sticky folder that everyone may write, a link is followed only when it is the user's or
// the folder owner's, as the kernel follows them (fs.protected_symlinks); elsewhere always.
TEST(WriteWholeFile, FollowsAnotherUsersLinkInASharedFolderNever) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root to be made";
    const struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in a shared sticky folder", 01777, 0, 2, false},
        {"the user's own link there", 01777, 0, 0, true},
        {"the folder owner's link there", 01777, 2, 2, true},
        {"another user's link in a sticky folder only its owner writes", 01755, 0, 2, true},
        {"another user's link in a shared folder without the sticky bit", 0777, 0, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tempFolder();
        const std::string shared = dir + "/shared", link = shared + "/out.png";
        const std::string target = writeBytes(dir + "/mine.txt", "mine");
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        const FileWriteResult got = write(link, "new");
        EXPECT_EQ(got.ok(), c.followed) << got.message;
        EXPECT_EQ(readBytes(target), c.followed ? "new" : "mine");
        if (!c.followed) {
            EXPECT_EQ(got.message, "Cannot write " + link +
                                       ": it is a link another user made in a shared folder, which is not followed");
        }
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        std::filesystem::remove_all(dir);
    }
}

// The next write of a target removes the temporary a killed write of it left, and only that:
// files of the user's own that merely have such names stay. Where the file system keeps no mark
// on the temporary, nothing is removed.
TEST(WriteWholeFile, RemovesWhatAKilledWriteLeftAndNoFileOfTheSameName) {
    const std::string dir = tempFolder();
    const std::string path = dir + "/out.png";
    const std::string killed = killedWriteTemporary(path, "half");
    ASSERT_FALSE(killed.empty()) << "the write was not killed";
    const std::vector<std::string> users = {"out.png.belvora-temp-2-0", "out.png.belvora-temp"};
    for (const std::string& name : users) writeBytes(dir + "/" + name, "mine");
    const bool marked = keepsUserAttributes(dir);
    ASSERT_TRUE(write(path, "png").ok());
    EXPECT_EQ(readBytes(path), "png");
    std::vector<std::string> expected = {"out.png", users[1], users[0]};
    if (!marked) expected.push_back(killed.substr(dir.size() + 1)); // nothing tells it from theirs
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir), expected);
    for (const std::string& name : users) EXPECT_EQ(readBytes(dir + "/" + name), "mine") << name;
    std::filesystem::remove_all(dir);
}

// A temporary that its folder let be neither renamed nor removed (the folder made append-only
// as it was written): one that holds every byte is kept, named in the result and never taken
// by a later write, of this target or of one whose name shares the temporary's stem; one with
// part of the bytes is named too, and goes with the next write once it may.
TEST(WriteWholeFile, ATemporaryKeptWhereItCouldGoNowhereIsNeverSwept) {
    const std::string stem(200, 'n'); // as long as a temporary's stem gets
    const struct {
        const char* name;
        WriteStage stage; // when the folder becomes append-only
        size_t sizeLimit; // the file-size limit while the write runs; 0 none
        bool kept;
    } rows[] = {
        {"every byte written", WriteStage::Renaming, 0, true},
        {"part of the bytes written", WriteStage::Created, 100, false},
    };
    const StageHook hook;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = tempFolder();
        const std::string path = dir + "/" + stem + "-1.bin";
        writeBytes(path, "old");
        std::optional<AppendOnlyFolder> appendOnly;
        stageAction = [&](WriteStage stage, const std::string&) {
            if (stage == row.stage && !appendOnly) appendOnly.emplace(dir);
        };
        const std::string bytes(1000, 'k');
        const FileWriteResult got = [&] {
            const FileSizeLimit limit(row.sizeLimit);
            return write(path, bytes);
        }();
        stageAction = nullptr;
        if (!appendOnly || !appendOnly->set) {
            std::filesystem::remove_all(dir);
            GTEST_SKIP() << noAppendOnlyFolder;
        }
        appendOnly->clear();
        EXPECT_FALSE(got.ok());
        const std::string stayed = row.kept ? got.kept : got.left;
        EXPECT_TRUE((row.kept ? got.left : got.kept).empty());
        ASSERT_EQ(stayed.rfind(dir + "/" + stem + ".belvora-temp-", 0), 0u) << got.message;
        const std::string said = row.kept ? "; all of it was written to " : "; part of it stays in ";
        EXPECT_NE(got.message.find(said + stayed + ", a temporary file that could be neither renamed nor removed"),
                  std::string::npos)
            << got.message;
        if (row.kept) {
            EXPECT_EQ(readBytes(stayed), bytes);
        }
        EXPECT_EQ(readBytes(path), "old");

        ASSERT_TRUE(write(path, "again").ok());
        ASSERT_TRUE(write(dir + "/" + stem + "-2.bin", "another").ok());
        EXPECT_EQ(std::filesystem::exists(stayed), row.kept);
        if (row.kept) {
            EXPECT_EQ(readBytes(stayed), bytes);
        }
        std::filesystem::remove_all(dir);
    }
}

// In an append-only folder no file is replaced and no new one made by replacing, each refused
// before anything is made there; a new file put only where its name is free goes in whole.
// Nothing of a write that fails there stays.
TEST(WriteWholeFile, InAnAppendOnlyFolderNothingIsReplacedAndNothingOfAFailureStays) {
    const std::string dir = tempFolder();
    const std::string old = writeBytes(dir + "/old.bin", "old");
    AppendOnlyFolder appendOnly(dir);
    if (!appendOnly.set) GTEST_SKIP() << noAppendOnlyFolder;
    FileWriteOptions fresh;
    fresh.replace = false;
    const std::string refusal = ": its folder " + dir + " is append-only, where no name can be renamed or removed";
    const struct {
        const char* name;
        std::string path;
        bool replace;
        size_t sizeLimit; // 0: none
        FileWriteStatus status;
        std::string message; // the whole message when not Ok
    } rows[] = {
        {"a file replaced", old, true, 0, FileWriteStatus::CannotWrite, "Cannot write " + old + refusal},
        {"a new file by replacing", dir + "/new.bin", true, 0, FileWriteStatus::CannotWrite,
         "Cannot write " + dir + "/new.bin" + refusal},
        {"a new file over a name taken", old, false, 0, FileWriteStatus::NameTaken, old + " already exists"},
        {"a new file that does not fit", dir + "/big.bin", false, 100, FileWriteStatus::CannotWrite,
         "Cannot write " + dir + "/big.bin: File too large"},
        {"a new file", dir + "/new.bin", false, 0, FileWriteStatus::Ok, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> before = entries(dir);
        const std::string bytes(1000, 'b');
        const FileWriteResult got = [&] {
            const FileSizeLimit limit(row.sizeLimit);
            return write(row.path, bytes, row.replace ? FileWriteOptions{} : fresh);
        }();
        EXPECT_EQ(got.status, row.status) << got.message;
        std::vector<std::string> expected = before;
        if (got.ok()) {
            EXPECT_EQ(readBytes(row.path), bytes);
            expected.push_back(row.path.substr(dir.size() + 1));
            std::sort(expected.begin(), expected.end());
        } else {
            EXPECT_EQ(got.message, row.message);
        }
        EXPECT_TRUE(got.kept.empty() && got.left.empty());
        EXPECT_EQ(entries(dir), expected);
    }
    EXPECT_EQ(readBytes(old), "old");
    appendOnly.clear();
    std::filesystem::remove_all(dir);
}

// Every file put in place is on the list the outputs' checks read, where it was put; a failed
// write adds nothing.
TEST(WriteWholeFile, RecordsEveryFileItPutInPlace) {
    const std::string dir = tempFolder();
    const std::string real = writeBytes(dir + "/real.bin", "old");
    ::symlink("real.bin", (dir + "/link").c_str());
    const size_t before = filesWritten().size();
    ASSERT_TRUE(write(dir + "/link", "new").ok());
    ASSERT_TRUE(write(dir + "/other.bin", "other").ok());
    ::chmod(dir.c_str(), 0500);
    FileWriteOptions fresh;
    fresh.replace = false;
    if (::geteuid() != 0) {
        EXPECT_FALSE(write(dir + "/refused.bin", "x", fresh).ok());
    }
    ::chmod(dir.c_str(), 0700);
    const std::vector<WrittenFile> all = filesWritten();
    ASSERT_EQ(all.size(), before + 2);
    EXPECT_EQ(all[before].path, dir + "/real.bin");
    EXPECT_EQ(all[before].stamp, fileStamp(real));
    EXPECT_EQ(all[before + 1].path, dir + "/other.bin");
    std::filesystem::remove_all(dir);
}

// A name cut to a folder's limit: before a UTF-8 character the limit would split, at the limit
// otherwise, so that a Latin-1 name never loses more than the bytes past it.
TEST(NamePrefix, CutsBeforeOneSplitCharacterAtMost) {
    struct Row {
        const char* name;
        std::string text;
        size_t limit;
        std::string prefix;
    } rows[] = {
        {"short enough", "disc", 4, "disc"},
        {"ASCII", "discs", 3, "dis"},
        {"at a character's start", "ab\xC3\xA9", 2, "ab"},
        {"inside a 2-byte character", "ab\xC3\xA9", 3, "ab"},
        {"inside a 3-byte character", "a\xE2\x82\xAC", 3, "a"},
        {"inside a 4-byte character", "a\xF0\x9F\x98\x80", 4, "a"},
        {"after a whole character", "\xC3\xA9\xC3\xA9", 2, "\xC3\xA9"},
        {"Latin-1 bytes 0x80-0xBF", std::string(12, '\xA9'), 8, std::string(8, '\xA9')},
        {"Latin-1 e acute before them", "x\xE9\xA9\xA9\xA9\xA9", 4, "x\xE9\xA9\xA9"},
        {"a lead byte too far back", "\xC3\xA9\xA9\xA9\xA9", 4, "\xC3\xA9\xA9\xA9"},
        {"a lead byte whose sequence ended", "a\xC3\xA9\xA9", 3, "a\xC3\xA9"},
        {"a sequence broken after the limit", "a\xE2\x82x", 2, "a\xE2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(namePrefix(row.text, row.limit), row.prefix);
    }
}

TEST(WriteTarget, FollowsLinksToTheirEnd) {
    const std::string dir = tempFolder();
    ::symlink("b", (dir + "/a").c_str());
    ::symlink((dir + "/c").c_str(), (dir + "/b").c_str());
    ::symlink("loop", (dir + "/loop").c_str());
    EXPECT_EQ(writeTarget(dir + "/a"), dir + "/c");
    EXPECT_EQ(writeTarget(dir + "/plain"), dir + "/plain");
    EXPECT_EQ(writeTarget(dir + "/loop"), dir + "/loop"); // a loop is left to fail
    const FileWriteResult looped = write(dir + "/loop", "x");
    EXPECT_EQ(looped.message, "Cannot write " + dir + "/loop: Too many levels of symbolic links");
    std::filesystem::remove_all(dir);
}

} // namespace
