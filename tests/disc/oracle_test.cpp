// Images exchanged with independent tools: libdsk's dskform writes a blank DATA disc, and
// cpmtools reads what the controller wrote (and writes what the controller reads).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/disc/fdc.h"
#include "tests/disc/disc_fixture.h"

namespace {

// Passes disc images between the emulated controller and command-line tools, so that each side
// checks the other's idea of the format. run starts a tool through the shell and returns its
// output with the error text mixed in, for the assertions to print; it leaves status alone when no
// pipe opens, so callers start it at -1. Each test makes a blank disc and moves sectors through
// controller commands on drive 0. What the controller wrote must be flushed to the file before a
// tool reads it, and what a tool wrote must be loaded afterwards.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    const int rc = ::pclose(pipe);
    if (status) *status = rc;
    return out;
}

bool haveTools() { return std::system("command -v dskform >/dev/null && command -v cpmls >/dev/null") == 0; }

// EXPECT and not ASSERT, which needs a function returning void: a failed dskform is recorded and
// the path still returned.
std::string blankDataDisc(const std::string& folder) {
    const std::string path = folder + "/blank.dsk";
    int status = -1;
    const std::string out = run("dskform -type dsk -format cpcdata " + path, &status);
    EXPECT_EQ(status, 0) << out;
    return path;
}

class Oracle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTools()) GTEST_SKIP() << "libdsk-utils and cpmtools are not installed";
        resetController();
        fdcWriteMotor(1);
        for (int u = 0; u < 4; ++u) {
            sendCommand({0x08});
            readResult();
        }
        specify(0xA1, 0x02);
    }
    void TearDown() override { resetController(); }

    std::vector<uint8_t> readSectors(uint8_t track, uint8_t first, uint8_t last) {
        seekTo(0, track);
        // N = 2 means sectors of 512 bytes (128 << 2), and the transfer runs from first to last:
        // C1 to C9 gives 9 * 512 = 4608 bytes. The result is read although it is dropped, as the
        // controller takes no new command before that.
        sendCommand({0x46, 0, track, 0, first, 2, last, 0x2A, 0xFF});
        std::vector<uint8_t> bytes = readExecution();
        readResult();
        return bytes;
    }
    std::vector<uint8_t> writeSectors(uint8_t track, uint8_t first, uint8_t last, const std::vector<uint8_t>& data) {
        seekTo(0, track);
        sendCommand({0x45, 0, track, 0, first, 2, last, 0x2A, 0xFF});
        EXPECT_EQ(writeExecution(data), data.size());
        return readResult();
    }
};

TEST_F(Oracle, ABlankDataDiscFromDskformLoads) {
    const std::string path = blankDataDisc(tempFolder());
    insertDisc(0, readFile(path));
    const DiscDrive& drive = fdc.drives[0];
    EXPECT_EQ(drive.dsk.tracks, 40);
    EXPECT_EQ(drive.dsk.sides, 1);
    for (int t : {0, 39}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(drive.getSectorInfo(t, 0, 0).R, 0xC1);
        EXPECT_EQ(drive.getSectorInfo(t, 0, 8).R, 0xC9);
        EXPECT_EQ(readSectors(uint8_t(t), 0xC1, 0xC9), std::vector<uint8_t>(9 * 512, 0xE5));
    }
}

TEST_F(Oracle, CpmtoolsReadWhatTheControllerWrote) {
    const std::string folder = tempFolder();
    const std::string path = blankDataDisc(folder);
    ASSERT_TRUE(fdc.drives[0].loadImage(path));

    // A one-block file TEST.BAS: its directory entry in sector C1, its data in block 2 (C5, C6).
    std::vector<uint8_t> directory(512, 0xE5);
    uint8_t* entry = directory.data();
    // Zeroes give user 0, extent 0 and no blocks beyond the one set below; the sector's 15 other
    // entries stay E5, which CP/M takes as unused.
    std::memset(entry, 0, 32);
    std::memcpy(entry + 1, "TEST    BAS", 11);
    entry[15] = 8; // records of 128 bytes
    entry[16] = 2; // block 2
    const std::vector<uint8_t> content = patternBytes(1024, 42);
    // Result byte 1 is ST1. Its 0x80, end of cylinder, is the normal finish here: the transfer
    // stops by reaching the last sector, not by a terminal count.
    EXPECT_EQ(writeSectors(0, 0xC1, 0xC1, directory)[1], 0x80);
    EXPECT_EQ(writeSectors(0, 0xC5, 0xC6, content)[1], 0x80);
    std::string error;
    ASSERT_TRUE(fdc.drives[0].flushImage(&error)) << error;

    int status = -1;
    const std::string listing = run("cpmls -T dsk -f cpcdata " + path, &status);
    EXPECT_EQ(status, 0) << listing;
    EXPECT_NE(listing.find("test.bas"), std::string::npos) << listing;
    const std::string copy = folder + "/test.bas";
    run("cpmcp -T dsk -f cpcdata " + path + " 0:test.bas " + copy, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(copy), content);
}

TEST_F(Oracle, TheControllerReadsWhatCpmtoolsWrote) {
    const std::string folder = tempFolder();
    const std::string path = blankDataDisc(folder);
    const std::vector<uint8_t> content = patternBytes(3000, 7);
    const std::string host = writeFile(folder + "/data.bin", content);
    int status = -1;
    const std::string out = run("cpmcp -T dsk -f cpcdata " + path + " " + host + " 0:data.bin", &status);
    ASSERT_EQ(status, 0) << out;
    insertDisc(0, readFile(path));

    // Directory in C1..C4 of track 0; DATA format blocks are two sectors from C1 of track 0.
    const std::vector<uint8_t> dir = readSectors(0, 0xC1, 0xC4);
    const uint8_t* e = dir.data();
    ASSERT_EQ(std::memcmp(e + 1, "DATA    BIN", 11), 0);
    std::vector<uint8_t> file;
    for (int b = 16; b < 32 && e[b]; ++b) {
        // Block 2 is sectors 4 and 5, C5 and C6 of track 0. Block 4 is sectors 8 and 9, C9 of
        // track 0 and C1 of track 1, so the second sector's track has to be worked out on its own.
        const int sector = e[b] * 2; // absolute sector number, 9 to a track
        const int track = sector / 9, r = sector % 9;
        const std::vector<uint8_t> first = readSectors(uint8_t(track), uint8_t(0xC1 + r), uint8_t(0xC1 + r));
        file.insert(file.end(), first.begin(), first.end());
        const int next = sector + 1;
        const std::vector<uint8_t> second =
            readSectors(uint8_t(next / 9), uint8_t(0xC1 + next % 9), uint8_t(0xC1 + next % 9));
        file.insert(file.end(), second.begin(), second.end());
    }
    // 3000 bytes take three blocks of 1024, 3072 bytes in all; the 72 past the end are cut off
    // before comparing.
    file.resize(content.size());
    EXPECT_EQ(file, content);
}

} // namespace
