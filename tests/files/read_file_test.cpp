// The whole-file reader: what it takes, what it refuses, and that refusing never blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/read_file.h"
#include "tests/files/file_test_support.h"

namespace {

// Real files, links, pipes and devices are put before readWholeFile, and its status, bytes,
// message and stamp are compared with what each should give. The tests that need files make them
// in a temporary folder of their own and remove it at the end; the /proc test reads what the
// kernel provides. The second argument of readWholeFile is the size limit in megabytes, 1
// throughout.
std::string tempFolder() { return makeTempFolder("read_file"); }

TEST(ReadWholeFile, TakesRegularFilesAndRefusesEverythingElse) {
    const std::string dir = tempFolder();
    // The explicit length keeps the leading NUL: built from the literal alone, the string would
    // end there and be empty.
    const std::string file = writeBytes(dir + "/file.bin", std::string("\0\1\2abc", 6));
    const std::string link = dir + "/link.bin";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const std::string fifo = dir + "/fifo";
    // Nothing opens this FIFO for writing, so a plain blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = writeBytes(dir + "/huge.bin", "x");
    std::filesystem::resize_file(huge, (1 << 20) + 1); // sparse
    const std::string full = writeBytes(dir + "/full.bin", "x");
    // The limit itself is allowed: 1 << 20 is 1048576 bytes and reads as Ok, while the 1048577 of
    // huge.bin are refused.
    std::filesystem::resize_file(full, 1 << 20);

    struct Case {
        const char* name;
        std::string path;
        FileReadStatus status;
        size_t bytes;
        std::string message;
    };
    const Case cases[] = {
        {"regular", file, FileReadStatus::Ok, 6, ""},
        {"through a link", link, FileReadStatus::Ok, 6, ""},
        {"empty", writeBytes(dir + "/empty", ""), FileReadStatus::Ok, 0, ""},
        {"exactly the limit", full, FileReadStatus::Ok, 1 << 20, ""},
        {"one byte over", huge, FileReadStatus::TooLarge, 0, huge + " is larger than 1 MB"},
        {"folder", dir, FileReadStatus::NotRegular, 0, dir + " is not a regular file"},
        {"FIFO without a writer", fifo, FileReadStatus::NotRegular, 0, fifo + " is not a regular file"},
        {"endless device", "/dev/zero", FileReadStatus::NotRegular, 0, "/dev/zero is not a regular file"},
        {"missing", dir + "/none", FileReadStatus::CannotOpen, 0,
         "Cannot open " + dir + "/none: No such file or directory"},
    };
    for (const Case& c : cases) {
        const FileContents got = readWholeFile(c.path, 1);
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.bytes.size(), c.bytes) << c.name;
        EXPECT_EQ(got.message, c.message) << c.name;
    }
    // The table compares only byte counts; this checks the values and their order, the NUL
    // included.
    EXPECT_EQ(readWholeFile(file, 1).bytes, std::vector<uint8_t>({0, 1, 2, 'a', 'b', 'c'}));
    std::filesystem::remove_all(dir);
}

TEST(ReadWholeFile, ReadsToTheEndOfFilesThatReportNoSize) {
    // /proc files say 0 bytes and still have content.
    const FileContents got = readWholeFile("/proc/self/status", 1);
    ASSERT_TRUE(got.ok()) << got.message;
    // The contents differ from run to run, so only a field name is looked for.
    EXPECT_NE(std::string(got.bytes.begin(), got.bytes.end()).find("Name:"), std::string::npos);
}

TEST(ReadWholeFile, StampFollowsTheFileAndSeesChanges) {
    const std::string dir = tempFolder();
    const std::string file = writeBytes(dir + "/a", "one");
    const std::string link = dir + "/b";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const FileContents read = readWholeFile(link, 1);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.stamp, fileStamp(file));
    EXPECT_EQ(read.stamp.size, 3);
    // The length goes from 3 bytes to 5, so the stamps differ even if both writes fall within one
    // tick of the file clock.
    writeBytes(file, "three");
    EXPECT_NE(read.stamp, fileStamp(file));
    // A missing file has size -1, which keeps it apart from an empty one.
    EXPECT_EQ(fileStamp(dir + "/none").size, -1);
    std::filesystem::remove_all(dir);
}

} // namespace
