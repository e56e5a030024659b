// Disc write-back after what other programs did to the image between the load and the
// write-back: the name made read-only, the file changed, replaced, swapped for a link, a FIFO
// or nothing, the folder locked, moved, swapped for a link or made again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/disc/dsk.h"
#include "tests/disc/disc_fixture.h"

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

} // namespace
