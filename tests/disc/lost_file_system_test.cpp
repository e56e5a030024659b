// Disc write-back after the image's file system went away under the run: a stick unmounted
// with its mount point left behind, another stick mounted there, a FUSE folder whose daemon
// died. Where the kernel's mounts are not to be had, tests/files/lost_name_shim.c stands for
// what such a folder answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/disc/dsk.h"
#include "tests/disc/disc_fixture.h"
#include "tests/disc/own_tmpfs.h"
#include "tests/files/folding_mount.h"
#include "tests/files/lost_name_shim.h"

namespace {

namespace fs = std::filesystem;

// Where the row's image lies: its folder, which the row may mount something on.
struct Stick {
    std::string folder, image;
    std::unique_ptr<OwnTmpfs> tmpfs;
    std::unique_ptr<FoldingMount> fuse;
    std::string shimmed; // the name the shim answers for
};

// The names in folder; empty when it cannot be read.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error)) found.push_back(e.path().filename().string());
    return found;
}

// The shim stands for the file system: the name as the row gives it.
void shim(Stick& s, const std::string& path, int error, unsigned long long device) {
    s.shimmed = path;
    lostNamePath = s.shimmed.c_str();
    lostNameError = error;
    lostNameDevice = device;
}

// A device number no folder here has.
unsigned long long otherDevice(const std::string& folder) {
    struct stat info;
    return ::stat(folder.c_str(), &info) == 0 ? (unsigned long long)info.st_dev ^ 0x5a5a : 1;
}

TEST(DskWriteBack, AfterTheImagesFileSystemWentAway) {
    struct Row {
        const char* name;
        // Before the load: where the image will lie (a mount on the folder); false with a reason
        // in skip when that cannot be had here.
        std::function<bool(Stick&, std::string& skip)> place;
        std::function<bool(Stick&)> change; // after the load
        bool saved;                         // the write-back succeeds
        bool madeAgain;                     // ... at the image's own name
        std::string said;                   // part of the note (saved) or of the refusal
        bool changedOutside;
    };
    const auto plainFolder = [](Stick&, std::string&) { return true; };
    const auto ownTmpfs = [](Stick& s, std::string& skip) {
        s.tmpfs = std::make_unique<OwnTmpfs>(s.folder);
        skip = s.tmpfs->problem.empty() ? "" : "no tmpfs of the test's own (" + s.tmpfs->problem + ")";
        return skip.empty();
    };
    const auto removeImage = [](Stick& s) { return fs::remove(s.image); };
    const std::string gone = "it is gone, and its folder ";
    const std::string notOnIt = " is no longer on the file system it was loaded from (unmounted?). The disc was not "
                                "saved; nothing was written.";
    const Row rows[] = {
        {"gone, its folder on the same device", plainFolder, removeImage, true, true, "", false},
        {"gone, its folder now on another device", plainFolder,
         [&](Stick& s) {
             if (!removeImage(s)) return false;
             shim(s, s.folder, 0, otherDevice(s.folder));
             return true;
         },
         false, false, gone + "%F" + notOnIt, true},
        {"not to be looked at (ENOTCONN)", plainFolder,
         [](Stick& s) {
             shim(s, s.image, ENOTCONN, 0);
             return true;
         },
         true, false,
         "The disc image %I cannot be reached (Transport endpoint is not connected); this machine's disc was "
         "written to %F/x.belvora.dsk instead.",
         false},
        // The kernel's own mounts, where the test may make them.
        {"a tmpfs unmounted lazily, its mount point left", ownTmpfs, [](Stick& s) { return s.tmpfs->unmountLazily(); },
         false, false, gone + "%F" + notOnIt, true},
        {"another tmpfs mounted over it", ownTmpfs, [](Stick& s) { return s.tmpfs->mountAnother(); }, false, false,
         gone + "%F" + notOnIt, true},
        {"FAT in user space, its daemon killed",
         [](Stick& s, std::string& skip) {
             s.fuse = std::make_unique<FoldingMount>(FoldingMount::Fat);
             s.folder = s.fuse->folder;
             s.image = s.folder + "/x.dsk";
             skip = s.fuse->unavailable;
             return skip.empty();
         },
         [](Stick& s) { return s.fuse->killDaemon(); }, false, false,
         "The disc image %I was not saved: it cannot be reached (Transport endpoint is not connected), and no copy "
         "could be written beside it (Cannot write %F/x.belvora.dsk: Transport endpoint is not connected).",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Stick s;
        s.folder = tempFolder() + "/stick";
        fs::create_directory(s.folder);
        s.image = s.folder + "/x.dsk";
        std::string skip;
        if (!row.place(s, skip)) {
            std::printf("skipped \"%s\": %s\n", row.name, skip.c_str());
            continue;
        }
        const std::vector<uint8_t> original = makeExtended(1, 1, {dataTrack(0)});
        writeFile(s.image, original);
        DiscDrive drive;
        ASSERT_TRUE(drive.loadImage(s.image));
        drive.buffer[1000] ^= 0xFF;
        drive.dirty = 1;
        const std::vector<uint8_t> ours = drive.buffer;
        ASSERT_TRUE(row.change(s));
        const std::vector<std::string> before = names(s.folder);
        EXPECT_EQ(drive.changedOutside(), row.changedOutside);

        std::string error;
        const bool flushed = drive.flushImage(&error);
        lostNamePath = nullptr;
        std::string said = row.said;
        for (const auto& [mark, path] : {std::pair{"%I", s.image}, std::pair{"%F", s.folder}})
            for (size_t at; (at = said.find(mark)) != std::string::npos;) said.replace(at, 2, path);
        EXPECT_EQ(flushed, row.saved) << error;
        EXPECT_EQ(error.find("changed by another program"), std::string::npos) << error;
        EXPECT_EQ(drive.writeNote.find("changed by another program"), std::string::npos) << drive.writeNote;
        if (!row.saved) {
            EXPECT_NE(error.find(said), std::string::npos) << error;
            EXPECT_TRUE(drive.dirty);
            EXPECT_EQ(drive.buffer, ours);
            EXPECT_EQ(names(s.folder), before) << "something was written where the disc's file system was";
        } else if (row.madeAgain) {
            EXPECT_EQ(drive.writeNote, "");
            EXPECT_EQ(drive.path, s.image);
            EXPECT_EQ(readFile(s.image), ours);
        } else {
            EXPECT_EQ(drive.writeNote, said);
            EXPECT_EQ(readFile(drive.path), ours);
        }
        drive.dirty = 0;
    }
}

} // namespace
