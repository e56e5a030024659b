// The file writer on its own: what a replaced file keeps, where links lead, and what a
// failed write leaves. Every writer of the project over odd targets: writers_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files/write_file.h"
#include "tests/files/file_test_support.h"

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
    if (::geteuid() == 0) {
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
        // A group-writable file of bin:daemon written by daemon: replaced, since the folder
        // may be written, but its owner cannot be given back.
        ::chmod(dir.c_str(), 0777);
        ::chown(path.c_str(), 2, 1);
        ::chmod(path.c_str(), 02775); // after the chown, which clears it
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(1) != 0 || ::setuid(1) != 0) ::_exit(3);
            const FileWriteResult theirs = write(path, "as daemon");
            const bool noted =
                theirs.ok() && theirs.note == "The owner of " + path + " could not be kept (Operation not permitted).";
            ::_exit(noted && modeOf(path) == 0775 ? 0 : 4); // no set-id bits for the new owner
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(readBytes(path), "as daemon");
    } else {
        // Our own file: nothing to keep, nothing to say.
        const FileWriteResult got = write(path, "new");
        EXPECT_TRUE(got.ok());
        EXPECT_EQ(got.note, "");
        GTEST_SKIP() << "files of another user need root to be made";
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
