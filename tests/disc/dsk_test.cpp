// DSK loading, indexing, sector lookup and write-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/disc/dsk.h"
#include "core/disc/fdc.h"
#include "tests/disc/disc_fixture.h"
#include "tests/files/write_leftovers.h"

namespace {

SectorSpec sector(uint8_t R, uint8_t N, int stored, int seed, uint8_t C = 0) {
    SectorSpec s;
    s.C = C;
    s.R = R;
    s.N = N;
    s.data = patternBytes(stored, seed);
    return s;
}

std::string fileWith(const std::vector<uint8_t>& bytes) { return writeFile(tempFolder() + "/x.dsk", bytes); }

TEST(DskLoad, RefusesWhatIsNoImageAndLeavesTheDriveEmpty) {
    std::vector<uint8_t> good = makeExtended(1, 1, {dataTrack(0)});
    std::vector<uint8_t> unknown = good;
    std::memcpy(unknown.data(), "EXTENDEX", 8);
    std::vector<uint8_t> threeSides = good;
    threeSides[49] = 3;
    // Files of other kinds, whose byte 49 would read as a count of sides far above two.
    std::vector<uint8_t> noise = patternBytes(5000, 7);
    noise[49] = 124;
    std::vector<uint8_t> zip = {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0};
    zip.resize(600, 0x5A);
    struct Case {
        const char* name;
        std::string path;
        const char* says;
    };
    const std::string folder = tempFolder();
    const std::string huge = folder + "/huge.dsk";
    writeFile(huge, good);
    std::filesystem::resize_file(huge, kMaxImageBytes + 1); // sparse: nothing is read
    const Case cases[] = {
        {"missing", folder + "/none.dsk", "none.dsk"},
        {"empty", writeFile(folder + "/empty.dsk", {}), "is empty"},
        {"200 bytes", writeFile(folder + "/short.dsk", std::vector<uint8_t>(good.begin(), good.begin() + 200)),
         "too short for a DSK image"},
        {"unknown identification", writeFile(folder + "/unknown.dsk", unknown), "unknown.dsk is not a DSK image"},
        {"random bytes", writeFile(folder + "/noise.dsk", noise), "noise.dsk is not a DSK image"},
        {"a ZIP archive", writeFile(folder + "/disc.zip", zip), "disc.zip is not a DSK image"},
        {"three sides", writeFile(folder + "/sides.dsk", threeSides), "claims 3 sides"},
        {"larger than a header can describe", huge, "too large for a DSK image"},
    };
    for (const Case& c : cases) {
        DiscDrive drive;
        std::string error;
        EXPECT_FALSE(drive.loadImage(c.path, &error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(drive.inserted) << c.name;
        EXPECT_TRUE(drive.buffer.empty()) << c.name;
    }
}

TEST(DskLoad, ATruncatedImageLoadsWithANote) {
    const std::vector<uint8_t> extended = makeExtended(2, 1, {dataTrack(0), dataTrack(1)});
    const std::vector<uint8_t> standard = makeStandard(2, 1, 0x1300, {dataTrack(0), dataTrack(1)});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* note; // empty: none
        int tracksIndexed;
    };
    const Case cases[] = {
        {"extended, whole", extended, "", 2},
        {"extended, header only", {extended.begin(), extended.begin() + 256}, "256 of the 9984 bytes", 0},
        {"extended, cut to 5000 bytes", {extended.begin(), extended.begin() + 5000}, "5000 of the 9984 bytes", 1},
        {"standard, whole", standard, "", 2},
        {"standard, cut in the second track", {standard.begin(), standard.end() - 100}, "9884 of the 9984 bytes", 2},
    };
    for (const Case& c : cases) {
        DiscDrive drive;
        std::string error;
        ASSERT_TRUE(drive.loadImage(fileWith(c.bytes), &error)) << c.name << ": " << error;
        if (*c.note)
            EXPECT_NE(drive.loadNote.find(c.note), std::string::npos) << c.name << ": " << drive.loadNote;
        else
            EXPECT_EQ(drive.loadNote, "") << c.name;
        int indexed = 0;
        for (int t = 0; t < 2; ++t) indexed += !drive.sectorList(t, 0)->empty();
        EXPECT_EQ(indexed, c.tracksIndexed) << c.name;
    }
}

TEST(DskLoad, IndexesBothVariantsAndTheirOddTracks) {
    // Extended: track 1 unformatted (size 0), track 2 follows track 0 directly.
    TrackSpec unformatted;
    unformatted.present = false;
    TrackSpec weak;
    weak.sectors = {sector(1, 2, 3 * 512, 7), sector(2, 2, 1000, 8), sector(3, 2, 256, 9)};
    DiscDrive ext;
    ASSERT_TRUE(ext.loadImage(fileWith(makeExtended(3, 1, {dataTrack(0), unformatted, weak}))));
    EXPECT_EQ(ext.dsk.format, DskFormat::Extended);
    EXPECT_EQ(ext.getSectorInfo(0, 0, 8).R, 0xC9);
    EXPECT_EQ(ext.getSectorInfo(1, 0, 0).R, 0xFE); // no sectors on the unformatted track
    const SectorInfo w = ext.getSectorInfo(2, 0, 0);
    EXPECT_EQ(w.copies, 3);
    EXPECT_EQ(w.size, 512);
    EXPECT_EQ(ext.buffer[w.copyOffset[0]], weak.sectors[0].data[0]);
    EXPECT_EQ(w.copyOffset[2] - w.copyOffset[0], 1024u);
    const SectorInfo odd = ext.getSectorInfo(2, 0, 1);
    EXPECT_EQ(odd.copies, 1);
    EXPECT_EQ(odd.size, 1000);
    EXPECT_EQ(ext.getSectorInfo(9, 0, 0).R, 0xFF);

    // Standard: a block that does not start with 'T' ends the index; 0 sides is one side.
    std::vector<uint8_t> std3 = makeStandard(3, 0, 0x1300, {dataTrack(0), dataTrack(1), dataTrack(2)});
    std3[256 + 0x1300] = 'X';
    DiscDrive standard;
    ASSERT_TRUE(standard.loadImage(fileWith(std3)));
    EXPECT_EQ(standard.dsk.sides, 1);
    EXPECT_EQ(standard.getSectorInfo(0, 0, 0).R, 0xC1);
    EXPECT_EQ(standard.getSectorInfo(1, 0, 0).R, 0xFE);
    EXPECT_EQ(standard.getSectorInfo(2, 0, 0).R, 0xFE);
    EXPECT_EQ(standard.getSectorInfo(0, 1, 0).R, 0xFF);
}

TEST(DskLoad, StopsAtTheHeadersLimits) {
    // 210 one-sided tracks, sector R = track number: the size table has room for 204.
    std::vector<TrackSpec> tracks(210);
    for (size_t i = 0; i < tracks.size(); ++i) tracks[i].sectors = {sector(uint8_t(i), 0, 128, int(i))};
    DiscDrive many;
    ASSERT_TRUE(many.loadImage(fileWith(makeExtended(210, 1, tracks))));
    EXPECT_EQ(many.getSectorInfo(203, 0, 0).R, 203);
    EXPECT_EQ(many.getSectorInfo(204, 0, 0).R, 0xFE);

    // A Track-Info block claiming 40 sectors holds only 29 entries; the 30th would be data.
    TrackSpec crowded;
    for (int r = 0; r < 29; ++r) crowded.sectors.push_back(sector(uint8_t(r + 1), 0, 128, r));
    std::vector<uint8_t> img = makeExtended(1, 1, {crowded});
    img[256 + 21] = 40;
    DiscDrive drive;
    ASSERT_TRUE(drive.loadImage(fileWith(img)));
    EXPECT_EQ(drive.dsk.sectors[0].size(), 29u);
}

TEST(DskLoad, FindSectorDataReportsOnlyWhatIsStored) {
    TrackSpec t;
    t.sectors = {sector(0x41, 2, 256, 1), sector(0x42, 2, 512, 2), sector(0x42, 2, 512, 3)};
    TrackSpec side1 = dataTrack(0, 1);
    DiscDrive drive;
    ASSERT_TRUE(drive.loadImage(fileWith(makeExtended(1, 2, {t, side1}))));
    struct Case {
        int track, R;
        bool found;
        uint32_t size;
        int seed;
    } cases[] = {
        {0, 0x41, true, 256, 1}, // stored shorter than 128 << N
        {0, 0x42, true, 512, 2}, // the first match
        {0, 0xC1, false, 0, 0},  // side 1 is not searched
        {5, 0x41, false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t size = 0;
        uint8_t* p = drive.findSectorData(c.track, c.R, &size);
        ASSERT_EQ(p != nullptr, c.found) << c.R;
        if (!p) continue;
        EXPECT_EQ(size, c.size);
        EXPECT_LE(p + size, drive.buffer.data() + drive.buffer.size());
        EXPECT_EQ(std::vector<uint8_t>(p, p + size), patternBytes(int(size), c.seed));
    }
    DiscDrive empty;
    EXPECT_EQ(empty.findSectorData(0, 0x41), nullptr);
}

TEST(DskLoad, WritesThroughFindSectorDataReachTheTrackModel) {
    DiscDrive drive;
    ASSERT_TRUE(drive.loadImage(fileWith(makeExtended(1, 1, {dataTrack(0)}))));
    uint32_t size = 0;
    uint8_t* p = drive.findSectorData(0, 0xC3, &size);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, size);
    drive.dirty = 1;
    drive.rebuildTouchedTracks();
    const DiscTrack* t = drive.trackModel(0, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sectors[2].copies[0], std::vector<uint8_t>(512, 0x5A));
    drive.dirty = 0;
}

TEST(DskFlush, WritesBackOnlyAChangedImage) {
    const std::string path = fileWith(makeExtended(1, 1, {dataTrack(0)}));
    DiscDrive drive;
    ASSERT_TRUE(drive.loadImage(path));
    const std::vector<uint8_t> outside = {'k', 'e', 'p', 't'};
    writeFile(path, outside); // an unchanged disc must not touch the file
    EXPECT_TRUE(drive.ejectImage());
    EXPECT_EQ(readFile(path), outside);

    const std::string path2 = fileWith(makeExtended(1, 1, {dataTrack(0)}));
    ASSERT_TRUE(drive.loadImage(path2));
    ::chmod(path2.c_str(), 0640);
    drive.buffer[300] ^= 0xFF;
    drive.dirty = 1;
    const std::vector<uint8_t> expected = drive.buffer;
    // Loading another file writes the changed disc back first, even when the new file
    // turns out to be no image.
    EXPECT_FALSE(drive.loadImage(path));
    EXPECT_EQ(readFile(path2), expected);
    EXPECT_EQ(std::filesystem::status(path2).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
    EXPECT_FALSE(drive.inserted);
}

TEST(DskFlush, AFailedWriteKeepsTheOldFileAndTheChanges) {
    const std::string folder = tempFolder();
    const std::string path = writeFile(folder + "/a.dsk", makeExtended(2, 1, {dataTrack(0), dataTrack(1)}));
    const std::vector<uint8_t> original = readFile(path);
    DiscDrive drive;
    ASSERT_TRUE(drive.loadImage(path));
    drive.buffer[1000] ^= 0xFF;
    drive.dirty = 1;

    // A write that stops short (file size limit) must leave the original and no stray file;
    // it fails like any other write rather than killing the process with SIGXFSZ.
    rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string error;
    const bool flushed = drive.flushImage(&error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(flushed);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(drive.dirty);
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{}), 1);

    // A folder that has gone: eject and load refuse and keep the disc.
    const std::string moved = folder + "-moved";
    std::filesystem::rename(folder, moved);
    EXPECT_FALSE(drive.ejectImage(&error));
    EXPECT_FALSE(drive.loadImage(moved + "/a.dsk", &error));
    EXPECT_TRUE(drive.inserted);
    EXPECT_TRUE(drive.dirty);
    std::filesystem::rename(moved, folder);

    const std::vector<uint8_t> changed = drive.buffer;
    EXPECT_TRUE(drive.ejectImage(&error)) << error;
    EXPECT_EQ(readFile(path), changed);
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Loads a fresh one-track image from folder/name and changes one byte of it.
void loadChanged(DiscDrive& drive, const std::string& path) {
    ASSERT_TRUE(drive.loadImage(path));
    drive.buffer[1000] ^= 0xFF;
    drive.dirty = 1;
}

TEST(DskFlush, AFileThatMayNotBeWrittenIsProtectedAndNeverTouched) {
    struct Case {
        const char* name;
        mode_t fileMode, folderMode;
        bool writtenBeside; // once protection is lifted by hand; else the write fails
    };
    const Case cases[] = {{"file without write bits", 0444, 0755, true},
                          {"folder without write bits", 0644, 0555, false}};
    for (const Case& c : cases) {
        const std::string folder = tempFolder();
        const std::string path = writeFile(folder + "/r.dsk", makeExtended(1, 1, {dataTrack(0)}));
        const std::vector<uint8_t> original = readFile(path);
        ::chmod(path.c_str(), c.fileMode);
        ::chmod(folder.c_str(), c.folderMode);
        DiscDrive drive;
        ASSERT_TRUE(drive.loadImage(path)) << c.name;
        EXPECT_TRUE(drive.readOnly) << c.name;
        EXPECT_TRUE(drive.writeProtected) << c.name;
        drive.writeProtected = 0;
        drive.buffer[1000] ^= 0xFF;
        drive.dirty = 1;
        std::string error;
        EXPECT_EQ(drive.flushImage(&error), c.writtenBeside) << c.name << ": " << error;
        EXPECT_EQ(readFile(path), original) << c.name;
        if (c.writtenBeside) {
            EXPECT_NE(drive.writeNote.find("may not be written"), std::string::npos) << drive.writeNote;
            EXPECT_EQ(readFile(folder + "/r.belvora.dsk"), drive.buffer) << c.name;
        }
        drive.dirty = 0;
        drive.writeProtected = 1;
        EXPECT_TRUE(drive.loadImage(writeFile(tempFolder() + "/w.dsk", original)));
        EXPECT_FALSE(drive.writeProtected) << c.name << ": the protection went with the read-only disc";
        ::chmod(folder.c_str(), 0755);
    }
}

// A folder that lets no name be renamed or removed (append-only) still takes new names: the
// disc goes to its copy beside the image, written there whole, and the note says why.
TEST(DskFlush, InAnAppendOnlyFolderTheDiscGoesToItsCopyBeside) {
    struct Case {
        const char* name;
        mode_t fileMode;
        const char* why; // in the note
    };
    const Case cases[] = {
        {"writable image", 0644,
         " may not be written (its folder FOLDER is append-only, where no name can be renamed or removed); "},
        {"read-only image", 0444, " may not be written; "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = tempFolder();
        const std::string path = writeFile(folder + "/a.dsk", makeExtended(1, 1, {dataTrack(0)}));
        const std::vector<uint8_t> original = readFile(path);
        ::chmod(path.c_str(), c.fileMode);
        DiscDrive drive;
        loadChanged(drive, path);
        const AppendOnlyFolder appendOnly(folder);
        if (!appendOnly.set) GTEST_SKIP() << noAppendOnlyFolder;
        std::string error;
        EXPECT_TRUE(drive.flushImage(&error)) << error;
        EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"a.belvora.dsk", "a.dsk"}));
        EXPECT_EQ(readFile(folder + "/a.belvora.dsk"), drive.buffer);
        EXPECT_EQ(readFile(path), original);
        std::string why = c.why;
        if (const size_t at = why.find("FOLDER"); at != std::string::npos) why.replace(at, 6, folder);
        EXPECT_EQ(drive.writeNote, "The disc image " + path + why + "this machine's disc was written to " + folder +
                                       "/a.belvora.dsk instead.");
        EXPECT_EQ(drive.path, folder + "/a.belvora.dsk");
        EXPECT_FALSE(drive.dirty);
    }
}

// A write that stops short while its folder becomes append-only: the temporary that holds part
// of the disc stays, and the refusal names it instead of saying that nothing was written.
TEST(DskFlush, AFailedWriteSaysWhatOfItStays) {
    const std::string folder = tempFolder();
    const std::string path = writeFile(folder + "/a.dsk", makeExtended(2, 1, {dataTrack(0), dataTrack(1)}));
    const std::vector<uint8_t> original = readFile(path);
    DiscDrive drive;
    loadChanged(drive, path);
    static std::optional<AppendOnlyFolder> appendOnly;
    static std::string made;
    static std::string appendOnlyAt;
    appendOnlyAt = folder;
    writeStageHook = [](WriteStage stage, const std::string& temp) {
        if (stage != WriteStage::Created || appendOnly) return;
        made = temp;
        appendOnly.emplace(appendOnlyAt);
    };
    std::string error;
    const bool flushed = [&] {
        const FileSizeLimit limit(4096);
        return drive.flushImage(&error);
    }();
    writeStageHook = nullptr;
    const bool set = appendOnly && appendOnly->set;
    appendOnly.reset();
    if (!set) GTEST_SKIP() << noAppendOnlyFolder;
    EXPECT_FALSE(flushed);
    EXPECT_TRUE(drive.dirty);
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"a.dsk", made.substr(folder.size() + 1)}));
    EXPECT_EQ(error.find("Nothing was written"), std::string::npos) << error;
    EXPECT_NE(error.find("Part of it stays in " + made + ", which could be neither renamed nor removed."),
              std::string::npos)
        << error;
    drive.dirty = 0;
}

// The discs written where the folder was append-only stay what they are once it is not: the
// write-backs that follow, of the image, of one whose copy beside takes the next name, of one
// whose name shares the first 200 bytes, and of the other drive while a drive holds such a
// disc, each leave them as they were.
TEST(DskFlush, ADiscWrittenInAnAppendOnlyFolderSurvivesTheWriteBacksThatFollow) {
    const std::string folder = tempFolder();
    const std::string stem(200, 'n');
    const std::vector<uint8_t> blank = makeExtended(1, 1, {dataTrack(0)});
    const std::vector<std::string> images = {"a.dsk", "r.dsk", stem + "-1.dsk"};
    for (const std::string& image : images) writeFile(folder + "/" + image, blank);
    ::chmod((folder + "/r.dsk").c_str(), 0444);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> saved; // each disc's file and bytes
    {
        AppendOnlyFolder appendOnly(folder);
        if (!appendOnly.set) GTEST_SKIP() << noAppendOnlyFolder;
        for (size_t i = 0; i < images.size(); ++i) {
            DiscDrive drive;
            ASSERT_TRUE(drive.loadImage(folder + "/" + images[i]));
            drive.buffer[1000] = uint8_t(0xA0 + i);
            drive.dirty = 1;
            std::string error;
            ASSERT_TRUE(drive.flushImage(&error)) << error;
            ASSERT_NE(drive.path, folder + "/" + images[i]);
            saved.emplace_back(drive.path, drive.buffer);
        }
    }
    const auto writeBack = [](DiscDrive& drive, const std::string& path) {
        ASSERT_TRUE(drive.loadImage(path));
        drive.buffer[2000] ^= 0xFF;
        drive.dirty = 1;
        std::string error;
        EXPECT_TRUE(drive.flushImage(&error)) << error;
    };
    {
        DiscDrive image, besideIt, sharedStem;
        writeBack(image, folder + "/a.dsk");
        writeBack(besideIt, folder + "/r.dsk");
        EXPECT_NE(besideIt.path, saved[1].first);
        writeFile(folder + "/" + stem + "-2.dsk", blank);
        writeBack(sharedStem, folder + "/" + stem + "-2.dsk");
    }
    {
        DiscDrive a, b;
        ASSERT_TRUE(a.loadImage(saved[0].first));
        writeBack(b, folder + "/a.dsk");
        EXPECT_EQ(readFile(a.path), saved[0].second) << "the disc in the other drive";
    }
    for (const auto& [path, bytes] : saved) EXPECT_EQ(readFile(path), bytes) << path;
}

TEST(DskFlush, AChangeMadeOutsideIsKeptAndTheImageWrittenBeside) {
    const std::string folder = tempFolder();
    const std::string path = writeFile(folder + "/a.dsk", makeExtended(1, 1, {dataTrack(0)}));
    DiscDrive drive;
    loadChanged(drive, path);
    const std::vector<uint8_t> ours = drive.buffer;
    EXPECT_FALSE(drive.changedOutside());
    std::vector<uint8_t> theirs = readFile(path);
    theirs.push_back(0); // another program wrote the file meanwhile
    writeFile(path, theirs);
    EXPECT_TRUE(drive.changedOutside());

    ASSERT_TRUE(drive.flushImage());
    EXPECT_EQ(readFile(path), theirs);
    EXPECT_EQ(readFile(folder + "/a.belvora.dsk"), ours);
    EXPECT_EQ(drive.path, folder + "/a.belvora.dsk");
    EXPECT_NE(drive.writeNote.find("changed by another program"), std::string::npos) << drive.writeNote;

    // From now on the drive writes its own file, which nobody else changed.
    drive.buffer[1001] ^= 0xFF;
    drive.dirty = 1;
    ASSERT_TRUE(drive.flushImage());
    EXPECT_EQ(drive.writeNote, "");
    EXPECT_EQ(readFile(folder + "/a.belvora.dsk"), drive.buffer);

    // A caller that asked the user may choose to overwrite instead.
    DiscDrive second;
    const std::string other = writeFile(folder + "/b.dsk", makeExtended(1, 1, {dataTrack(0)}));
    loadChanged(second, other);
    writeFile(other, theirs);
    ASSERT_TRUE(second.flushImage(nullptr, OutsideChange::Overwrite));
    EXPECT_EQ(readFile(other), second.buffer);
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"a.belvora.dsk", "a.dsk", "b.dsk"}));
}

TEST(DskLoad, TheSameFileIsRefusedInASecondDrive) {
    const std::string folder = tempFolder();
    const std::string path = writeFile(folder + "/s.dsk", makeExtended(1, 1, {dataTrack(0)}));
    const std::string link = folder + "/link.dsk";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    const std::string hard = folder + "/hard.dsk";
    ASSERT_EQ(::link(path.c_str(), hard.c_str()), 0);
    for (const std::string& second : {path, link, hard}) {
        DiscDrive a, b;
        ASSERT_TRUE(a.loadImage(path));
        std::string error;
        EXPECT_FALSE(b.loadImage(second, &error)) << second;
        EXPECT_NE(error.find("already in the other drive"), std::string::npos) << error;
        EXPECT_FALSE(b.inserted);
        ASSERT_TRUE(a.ejectImage());
        EXPECT_TRUE(b.loadImage(second, &error)) << error; // free again once ejected
    }
    DiscDrive a, b;
    ASSERT_TRUE(a.loadImage(path));
    EXPECT_TRUE(a.loadImage(path)) << "reloading a drive's own file";
    // A scratch drive trying the file for a, and one trying it for b.
    DiscDrive trial;
    EXPECT_TRUE(trial.loadImage(path, nullptr, &a));
    ASSERT_TRUE(trial.ejectImage());
    EXPECT_FALSE(trial.loadImage(path, nullptr, &b));
}

TEST(DskFlush, KeepsOwnerAndGroupAndTakesUpATempFileLeftByAKill) {
    const std::string folder = tempFolder();
    const std::string path = writeFile(folder + "/o.dsk", makeExtended(1, 1, {dataTrack(0)}));
    // Killed while the file was still this user's, so that its temporary is this user's too.
    const std::string killed = killedWriteTemporary(path, "old");
    ASSERT_FALSE(killed.empty()) << "the write was not killed";
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 1, 50), 0); // daemon:staff on Debian
    }
    ::chmod(path.c_str(), 0660);
    DiscDrive drive;
    loadChanged(drive, path);
    ASSERT_TRUE(drive.flushImage());
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    if (root) {
        EXPECT_EQ(info.st_uid, 1u);
        EXPECT_EQ(info.st_gid, 50u);
    }
    EXPECT_EQ(drive.writeNote, "");
    EXPECT_EQ(readFile(path), drive.buffer);
    std::vector<std::string> left{"o.dsk"};
    if (!keepsUserAttributes(folder)) left.push_back(killed.substr(folder.size() + 1)); // no mark to tell it by
    EXPECT_EQ(folderEntries(folder), left);
}

// What a killed write-back left, whole and marked as its temporary, opened in drive A to see
// what it holds: drive B's write-back of the image it was to replace leaves it as it is, whether
// its mark could be taken off (then a write-back of another run leaves it too) or not (a file
// the user may not write, which this process knows it holds). Run as a user where the test is
// root, who may take any mark off.
TEST(DskFlush, AKilledWriteBacksTemporaryInADriveSurvivesTheOtherDrivesWriteBack) {
    constexpr uid_t daemonUser = 1; // on Debian
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        mode_t mode;
        bool anotherRun; // a write of the image in a run that holds nothing is tried too
    } rows[] = {
        {"a leftover the user may write", 0600, true},
        {"a leftover the user may not write", 0400, false},
    };
    const std::vector<uint8_t> blank = makeExtended(1, 1, {dataTrack(0)});
    std::vector<uint8_t> whole = blank;
    whole[1000] ^= 0xFF;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = tempFolder();
        const std::string image = writeFile(folder + "/a.dsk", blank);
        const std::string leftover = killedWriteTemporary(image, std::string(whole.begin(), whole.end()));
        ASSERT_FALSE(leftover.empty()) << "the write was not killed";
        if (!keepsUserAttributes(folder)) GTEST_SKIP() << "this file system keeps no mark: nothing is swept here";
        ASSERT_EQ(::chmod(leftover.c_str(), row.mode), 0);
        if (root) {
            for (const std::string& owned : {folder, image, leftover})
                ASSERT_EQ(::chown(owned.c_str(), daemonUser, daemonUser), 0);
        }
        const auto run = [&]() -> std::string {
            DiscDrive a, b;
            if (!a.loadImage(leftover) || !b.loadImage(image)) return "not loaded";
            b.buffer[2000] ^= 0xFF;
            b.dirty = 1;
            std::string error;
            if (!b.flushImage(&error)) return "drive B not written back: " + error;
            if (readFile(leftover) != whole) return "swept by drive B's write-back";
            if (row.anotherRun) {
                runInChild([&](int) {
                    a.ejectImage(); // a run that knows of no such file
                    (void)writeWholeFile(image, blank.data(), blank.size());
                });
                if (readFile(leftover) != whole) return "swept by another run's write";
            }
            return "kept";
        };
        EXPECT_EQ(root ? runAs(daemonUser, daemonUser, {}, run, 30) : run(), "kept");
    }
}

TEST(DskFlush, DrivesAtExitReportAFailedWriteOnce) {
    const std::string folder = tempFolder();
    const std::string path = writeFile(folder + "/f.dsk", makeExtended(1, 1, {dataTrack(0)}));
    loadChanged(fdc.drives[0], path);
    std::filesystem::remove_all(folder);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(destroyDiscDrives());
    EXPECT_TRUE(destroyDiscDrives());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("not written back"), said.rfind("not written back")) << said;
    EXPECT_NE(said.find("f.dsk"), std::string::npos) << said;
    EXPECT_FALSE(fdc.drives[0].inserted);
}

} // namespace
