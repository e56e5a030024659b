// Disc write-back on a file system that can neither rename without replacing nor link (FAT or
// exFAT in user space, some network shares; tests/files/no_link_shim.c stands for one): every
// write-back that needs a new file (a copy beside the image, an image made again) still
// writes it, at its free name, claimed first and then replaced by the whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "core/disc/dsk.h"
#include "core/files/write_file.h"
#include "tests/disc/disc_fixture.h"
#include "tests/files/without_links.h"
#include "tests/support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;

// Runs a table of mishaps through one test: each row loads a fresh x.dsk, changes a byte of the
// disc, lets something happen to the file and flushes the drive. The flush must end in the
// expected file, with the expected note and no other file left over. A row can reach into the
// flush through stageAction, which the write-stage hook calls and which is set only around the
// first flush. A second flush then shows that the drive has taken over the file it wrote.
std::function<void(WriteStage, const std::string&)> stageAction;

TEST(DskWriteBackWithoutLinks, TheCopyBesideAndTheImageMadeAgainAreWritten) {
    if (!withoutLinks(tempFolder())) GTEST_SKIP() << "the stand-in for a file system without links is not in effect";
    // One byte longer than the image loaded, so the change shows by its size even if the file's
    // time has not moved.
    const std::vector<uint8_t> theirs = [] {
        std::vector<uint8_t> bytes = makeExtended(1, 1, {dataTrack(0)});
        bytes.push_back(0x42);
        return bytes;
    }();
    std::unique_ptr<FileSizeLimit> limit;
    struct Row {
        const char* name;
        std::function<void(const std::string& folder)> change; // after the load
        std::function<void(WriteStage, const std::string&)> during;
        std::string written; // the file the disc went to
        const char* note;    // its note, after "The disc image FOLDER/x.dsk" ("": none)
        std::vector<std::string> left;
    };
    const Row rows[] = {
        {"changed by another program",
         [&](const std::string& f) { writeFile(f + "/x.dsk", theirs); },
         {},
         "x.belvora.dsk",
         " was changed by another program; this machine's disc was written to ",
         {"x.belvora.dsk", "x.dsk"}},
        {"changed, the first copy's name taken",
         [&](const std::string& f) {
             writeFile(f + "/x.dsk", theirs);
             writeFile(f + "/x.belvora.dsk", {'t'});
         },
         {},
         "x.belvora-2.dsk",
         " was changed by another program; this machine's disc was written to ",
         {"x.belvora-2.dsk", "x.belvora.dsk", "x.dsk"}},
        {"made read-only",
         [](const std::string& f) { ::chmod((f + "/x.dsk").c_str(), 0444); },
         {},
         "x.belvora.dsk",
         " may not be written; this machine's disc was written to ",
         {"x.belvora.dsk", "x.dsk"}},
        {"removed", [](const std::string& f) { fs::remove(f + "/x.dsk"); }, {}, "x.dsk", "", {"x.dsk"}},
        {"removed, and making it again fails (a file-size limit)",
         [](const std::string& f) { fs::remove(f + "/x.dsk"); },
         [&](WriteStage stage, const std::string& at) {
             // While x.dsk's own temporary file is made the limit is 100 bytes; the image is over
             // 1000 bytes long, so making it again fails with File too large. The next Created at
             // another path lifts the limit, so that the copy beside can be written whole.
             if (stage != WriteStage::Created) return;
             if (at.find("/x.dsk.belvora-temp") != std::string::npos)
                 limit = std::make_unique<FileSizeLimit>(100);
             else
                 limit.reset();
         },
         "x.belvora.dsk",
         " was removed and could not be made again (File too large); this machine's disc was written to ",
         {"x.belvora.dsk"}},
    };
    writeStageHook = [](WriteStage stage, const std::string& at) {
        if (stageAction) stageAction(stage, at);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = tempFolder();
        const std::string image = writeFile(folder + "/x.dsk", makeExtended(1, 1, {dataTrack(0)}));
        ::chmod(image.c_str(), 0640);
        DiscDrive drive;
        ASSERT_TRUE(drive.loadImage(image));
        drive.buffer[1000] ^= 0xFF;
        drive.dirty = 1;
        const std::vector<uint8_t> ours = drive.buffer;
        row.change(folder);
        // An image the row removed counts as empty here and in the comparison after the flush, so
        // a file with content put back at the old name would show as a change.
        const std::vector<uint8_t> before = fs::exists(image) ? readFile(image) : std::vector<uint8_t>{};
        stageAction = row.during;
        std::string error;
        EXPECT_TRUE(drive.flushImage(&error)) << error;
        stageAction = nullptr;
        limit.reset();
        const std::string written = folder + "/" + row.written;
        EXPECT_EQ(drive.path, written);
        EXPECT_EQ(readFile(written), ours);
        struct stat info;
        ASSERT_EQ(::stat(written.c_str(), &info), 0);
        // In the read-only row the file at the name is 0444 by now, so 0640 has to come from what
        // the drive kept at the load.
        EXPECT_EQ(info.st_mode & 07777, 0640u) << "the image's mode as loaded";
        EXPECT_EQ(drive.writeNote, *row.note ? "The disc image " + image + row.note + written + " instead." : "");
        // Also catches a temporary file left behind. The expected names stand in byte order, '-'
        // before '.', which puts x.belvora-2.dsk ahead of x.belvora.dsk.
        EXPECT_EQ(entries(folder), row.left);
        if (row.written != "x.dsk") {
            EXPECT_EQ(fs::exists(image) ? readFile(image) : std::vector<uint8_t>{}, before) << "the image changed";
        }

        // The file written is the drive's own from now on: written again in place.
        drive.buffer[1001] ^= 0xFF;
        drive.dirty = 1;
        EXPECT_TRUE(drive.flushImage(&error)) << error;
        // The note tells of the latest flush: the text of a first one that went to a copy must be
        // gone.
        EXPECT_EQ(drive.writeNote, "");
        EXPECT_EQ(readFile(written), drive.buffer);
        EXPECT_EQ(entries(folder), row.left);
        drive.dirty = 0;
    }
    writeStageHook = nullptr;
}

} // namespace
