// The file writer where renames that must not replace and hard links both fail, as on FAT or
// exFAT in user space and some network shares (no_link_shim.c stands for such a file system):
// a new file is made at its free name and written there, never over what holds the name, and
// removed again when its write fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/write_file.h"
#include "tests/files/file_test_support.h"
#include "tests/files/without_links.h"
#include "tests/support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;

std::function<void(WriteStage, const std::string&)> stageAction;

TEST(WriteWithoutLinks, ANewFileIsMadeAtItsFreeNameAndNeverOverAnother) {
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
        {"the write at the name fails (a file-size limit)",
         {},
         [&](WriteStage stage, const std::string& at) {
             if (stage == WriteStage::Created && at.find(".belvora-temp") == std::string::npos)
                 limit = std::make_unique<FileSizeLimit>(4);
         },
         false,
         "File too large",
         {},
         ""},
        {"another file renamed over it as it is written",
         {},
         [](WriteStage stage, const std::string& at) {
             if (stage == WriteStage::Written && at.find(".belvora-temp") == std::string::npos)
                 fs::rename(writeBytes(at + ".other", "theirs"), at);
         },
         false,
         "replaced while it was written",
         {"new.bin"},
         "theirs"},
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

} // namespace
