// The file writer where renames that must not replace and hard links both fail, as on FAT or
// exFAT in user space and some network shares (no_link_shim.c stands for such a file system):
// a new file's name is claimed with an empty file and the written temporary renamed over the
// claim, never over what holds the name, and the claim is removed again when that fails. A
// process killed on the way leaves the name empty or whole, never holding part of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files/write_file.h"
#include "tests/files/file_test_support.h"
#include "tests/files/without_links.h"
#include "tests/support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;

std::function<void(WriteStage, const std::string&)> stageAction;

TEST(WriteWithoutLinks, ANewFileIsPutAtItsFreeNameAndNeverOverAnother) {
    const std::string folder = makeTempFolder("no_link");
    if (!withoutLinks(folder)) GTEST_SKIP() << "the stand-in for a file system without links is not in effect";
    struct Row {
        const char* name;
        std::function<void(const std::string& path)> before;           // at the name before the write
        std::function<void(WriteStage, const std::string& at)> during; // at each stage
        bool ok;
        const char* reason;            // of a failure
        std::vector<std::string> left; // the folder's entries afterwards
        std::string content;           // at the name afterwards ("": nothing there)
    };
    std::unique_ptr<FileSizeLimit> limit;
    std::string temporary;
    const Row rows[] = {
        {"a free name", {}, {}, true, "", {"new.bin"}, "new bytes"},
        {"a file at the name",
         [](const std::string& p) { writeBytes(p, "theirs"); },
         {},
         false,
         "already exists",
         {"new.bin"},
         "theirs"},
        {"a link at the name",
         [](const std::string& p) { fs::create_symlink("nowhere", p); },
         {},
         false,
         "already exists",
         {"new.bin"},
         ""},
        {"a file made at the name once the temporary is written",
         {},
         [](WriteStage stage, const std::string& at) {
             if (stage == WriteStage::Written && at.find(".belvora-temp") != std::string::npos)
                 writeBytes(at.substr(0, at.find(".belvora-temp")), "theirs");
         },
         false,
         "already exists",
         {"new.bin"},
         "theirs"},
        {"the write fails (a file-size limit)",
         {},
         [&](WriteStage stage, const std::string&) {
             if (stage == WriteStage::Created) limit = std::make_unique<FileSizeLimit>(4);
         },
         false,
         "File too large",
         {},
         ""},
        {"another file renamed over the claimed name",
         {},
         [](WriteStage stage, const std::string& at) {
             if (stage == WriteStage::Claimed) fs::rename(writeBytes(at + ".other", "theirs"), at);
         },
         false,
         "another file took its name",
         {"new.bin"},
         "theirs"},
        {"the temporary removed once the name is claimed",
         {},
         [&](WriteStage stage, const std::string& at) {
             if (stage == WriteStage::Written) temporary = at;
             if (stage == WriteStage::Claimed) fs::remove(temporary);
         },
         false,
         "its temporary file was removed",
         {},
         ""},
    };
    writeStageHook = [](WriteStage stage, const std::string& at) {
        if (stageAction) stageAction(stage, at);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = makeTempFolder("no_link_row");
        const std::string path = dir + "/new.bin";
        if (row.before) row.before(path);
        stageAction = row.during;
        FileWriteOptions options;
        options.replace = false;
        options.followLinks = false;
        options.mode = 0640;
        const std::string bytes = "new bytes";
        const FileWriteResult result = writeWholeFile(path, bytes.data(), bytes.size(), options);
        stageAction = nullptr;
        limit.reset();
        EXPECT_EQ(result.ok(), row.ok) << result.message;
        if (!row.ok) {
            EXPECT_NE(result.reason.find(row.reason), std::string::npos) << result.reason;
        }
        EXPECT_EQ(entries(dir), row.left);
        struct stat info;
        if (row.content.empty()) {
            EXPECT_TRUE(::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode));
        } else {
            EXPECT_EQ(readBytes(path), row.content);
        }
        if (row.ok) {
            ASSERT_EQ(::lstat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0640u);
            EXPECT_EQ(result.stamp.inode, uint64_t(info.st_ino));
            EXPECT_EQ(result.stamp.size, int64_t(bytes.size()));
            EXPECT_EQ(result.bytesWritten, int64_t(bytes.size()));
            const std::vector<WrittenFile> put = filesWritten();
            ASSERT_FALSE(put.empty());
            EXPECT_EQ(put.back().path, path);
        }
        fs::remove_all(dir);
    }
    writeStageHook = nullptr;
    fs::remove_all(folder);
}

// A write killed at each stage, or by a file-size limit (SIGXFSZ) while it writes the first
// or the second file it makes: the final name holds nothing, the empty claim or the whole file.
TEST(WriteWithoutLinks, AKilledWriteLeavesTheNameEmptyOrWhole) {
    const std::string folder = makeTempFolder("no_link_kill");
    if (!withoutLinks(folder)) GTEST_SKIP() << "the stand-in for a file system without links is not in effect";
    struct Row {
        const char* name;
        WriteStage stage;
        int reach;     // killed the reach-th time the stage comes
        bool sizeKill; // by SIGXFSZ past 32 KB of the file being written, not at once by SIGKILL
    } rows[] = {
        {"while the first file is written", WriteStage::Created, 1, true},
        {"while a second file is written, where there is one", WriteStage::Created, 2, true},
        {"the temporary written", WriteStage::Written, 1, false},
        {"about to rename", WriteStage::Renaming, 1, false},
        {"the name claimed", WriteStage::Claimed, 1, false},
        {"renamed", WriteStage::Renamed, 1, false},
    };
    std::string bytes(194816, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 256);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = makeTempFolder("no_link_kill_row");
        const std::string path = dir + "/x.belvora.dsk";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int reached = 0;
            stageAction = [&](WriteStage stage, const std::string&) {
                if (stage != row.stage || ++reached != row.reach) return;
                if (!row.sizeKill) ::raise(SIGKILL);
                std::signal(SIGXFSZ, SIG_DFL);
                const rlimit limit{32768, 32768};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            };
            writeStageHook = [](WriteStage stage, const std::string& at) { stageAction(stage, at); };
            FileWriteOptions options;
            options.replace = false;
            options.followLinks = false;
            const FileWriteResult result = writeWholeFile(path, bytes.data(), bytes.size(), options);
            ::_exit(result.ok() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A second file comes only where the writer makes one; without it the write ends well.
        EXPECT_TRUE(WIFSIGNALED(status) || (row.reach > 1 && WEXITSTATUS(status) == 0)) << "the stage never came";
        struct stat info;
        if (::lstat(path.c_str(), &info) == 0 && info.st_size != 0) {
            EXPECT_EQ(info.st_size, off_t(bytes.size())) << "the name holds part of the file";
            EXPECT_TRUE(readBytes(path) == bytes) << "the name holds other bytes";
        }
        fs::remove_all(dir);
    }
    fs::remove_all(folder);
}

} // namespace
