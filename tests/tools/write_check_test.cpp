// The check the tools make of each output before their run: the file writer's own questions,
// so for every kind of path it refuses just what writeWholeFile then refuses, in the same
// words, and it leaves the folder as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/files/write_file.h"
#include "tests/files/file_test_support.h"
#include "tests/files/write_leftovers.h"

namespace {

// Sorted because directory iteration has no set order, and two listings must compare equal when
// nothing changed. Only direct children are listed, so a change inside a subfolder does not show.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened sets the error and gives an empty list instead of throwing.
    for (const auto& e : std::filesystem::directory_iterator(folder, error)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CheckWholeFileWrite, RefusesWhatTheWriterRefusesAndLeavesNothing) {
    const std::string dir = makeTempFolder("write_check");
    writeBytes(dir + "/old.bin", "old");
    writeBytes(dir + "/readonly.bin", "ro");
    ::chmod((dir + "/readonly.bin").c_str(), 0444);
    ::mkfifo((dir + "/fifo").c_str(), 0600);
    ::symlink("fifo", (dir + "/fifo.link").c_str());
    ::symlink("/dev/null", (dir + "/device.link").c_str());
    ::mkdir((dir + "/folder").c_str(), 0700);
    ::symlink("loop.b", (dir + "/loop.a").c_str());
    ::symlink("loop.a", (dir + "/loop.b").c_str());
    ::symlink("missing/x.bin", (dir + "/dangling").c_str());
    const bool root = ::geteuid() == 0;
    // Handing a link over to another owner takes root, so the sticky folder is set up only then.
    if (root) {
        ::mkdir((dir + "/sticky").c_str(), 0700);
        ::chmod((dir + "/sticky").c_str(), 01777);
        ::symlink("../old.bin", (dir + "/sticky/their.link").c_str());
        ::lchown((dir + "/sticky/their.link").c_str(), 2, 2);
    }
    ::mkdir((dir + "/ao").c_str(), 0700);
    // Put in place before the attribute is set, so the folder holds exactly this one name
    // throughout the loop.
    writeBytes(dir + "/ao/old.bin", "old");
    AppendOnlyFolder appendOnly(dir + "/ao");
    // The rows share one folder and run in order, each with a real write. A row that succeeds
    // changes what later rows see: old.bin must still be a regular file after its replacement for
    // old.bin/x.bin to fail on it.
    struct Case {
        const char* name;
        std::string path;
        FileWriteStatus status;
        std::string folder; // the folder named as refusing, if any
    } cases[] = {
        {"a new file", dir + "/new.bin", FileWriteStatus::Ok, ""},
        {"a file replaced", dir + "/old.bin", FileWriteStatus::Ok, ""},
        {"a FIFO", dir + "/fifo", FileWriteStatus::NotRegular, ""},
        {"a link to a FIFO", dir + "/fifo.link", FileWriteStatus::NotRegular, ""},
        {"a link to a device", dir + "/device.link", FileWriteStatus::NotRegular, ""},
        {"a folder", dir + "/folder", FileWriteStatus::NotRegular, ""},
        {"a read-only file", dir + "/readonly.bin", FileWriteStatus::ReadOnly, ""},
        {"a link loop", dir + "/loop.a", FileWriteStatus::CannotWrite, ""},
        {"a missing folder", dir + "/missing/x.bin", FileWriteStatus::CannotWrite, dir + "/missing"},
        {"a link into a missing folder", dir + "/dangling", FileWriteStatus::CannotWrite, dir + "/missing"},
        {"a file as the folder", dir + "/old.bin/x.bin", FileWriteStatus::CannotWrite, dir + "/old.bin"},
        {"a folder under /proc", "/proc/belvora-write-check", FileWriteStatus::CannotWrite, "/proc"},
        {"a folder under /sys", "/sys/belvora-write-check", FileWriteStatus::CannotWrite, "/sys"},
        {"another user's link in a sticky folder", dir + "/sticky/their.link",
         root ? FileWriteStatus::CannotWrite : FileWriteStatus::Ok, ""},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Setting the attribute can fail, so these rows join only when it took effect; otherwise the
    // test says so and still passes.
    if (appendOnly.set) {
        all.push_back({"a file in an append-only folder", dir + "/ao/old.bin", FileWriteStatus::CannotWrite, ""});
        all.push_back({"a new file in an append-only folder", dir + "/ao/new.bin", FileWriteStatus::CannotWrite, ""});
    } else {
        std::printf("skipped the append-only folder: %s\n", noAppendOnlyFolder);
    }
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        // Taken afresh for each row, since an earlier successful write may have added a name, as
        // new.bin does.
        const std::vector<std::string> before = entries(dir);
        const FileWriteCheck check = checkWholeFileWrite(c.path);
        EXPECT_EQ(entries(dir), before);
        // A name created in an append-only folder cannot be removed again, so a check that probed
        // by creating a file would show here. The listing of the parent would miss it.
        EXPECT_EQ(entries(dir + "/ao"), std::vector<std::string>{"old.bin"});
        EXPECT_EQ(check.result.status, c.status) << check.result.message;
        // For the dangling link this is the folder its target lies in, dir/missing, not the one
        // holding the link.
        EXPECT_EQ(check.folder, c.folder);
        const FileWriteResult written = writeWholeFile(c.path, "new", 3);
        // Compared with the check's answer rather than the table, so the two must agree even where
        // the table is off.
        EXPECT_EQ(written.status, check.result.status) << written.message;
        if (!written.ok()) {
            EXPECT_EQ(written.message, check.result.message);
            EXPECT_EQ(written.errorNumber, check.result.errorNumber);
        }
    }
    // The refused write must not have touched the content either.
    EXPECT_EQ(readBytes(dir + "/readonly.bin"), "ro");
    // Must come before remove_all, because nothing can be deleted from a folder while it is
    // append-only.
    appendOnly.clear();
    ::chmod((dir + "/readonly.bin").c_str(), 0644);
    std::filesystem::remove_all(dir);
}

} // namespace
