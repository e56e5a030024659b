// The controller at tick level, driven through its ports as the firmware drives it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/disc/fdc.h"
#include "tests/disc/disc_fixture.h"

namespace {

// One turn of the disc in controller ticks. A data byte takes 128 ticks, or 32 us, so there are 4
// ticks to the microsecond and 800000 ticks make 200 ms. Waits below are bounded in turns, because
// a sector may have just passed the head when a command starts.
constexpr uint64_t kRevolution = 800000;

// Joins the expected data of several sectors in the order given, to compare with one unbroken
// execution phase.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The nine bytes that the read, write and read-deleted commands share. The last two, gap length
// and data length, stay fixed. Bit 2 of the unit byte selects the head, so a caller that wants
// side 1 must set it there as well as in H.
std::vector<uint8_t> dataCommand(uint8_t code, uint8_t unit, uint8_t C, uint8_t H, uint8_t R, uint8_t N, uint8_t EOT) {
    return {code, unit, C, H, R, N, EOT, 0x2A, 0xFF};
}

// Each test starts with a freshly reset controller, the motor on and no interrupt status pending.
// Drives keep whatever a test inserts until the controller is reset again.
class Fdc : public ::testing::Test {
protected:
    void SetUp() override {
        resetController();
        fdcWriteMotor(1);
        // After a reset each of the four units owes one report. They are collected here, since
        // otherwise the first SENSE INTERRUPT of a test would return a reset report instead of the
        // end of its own seek.
        for (int u = 0; u < 4; ++u) {
            sendCommand({0x08});
            readResult();
        }
        specify(0xA1, 0x02); // step 12 ms, unload 16 ms, load 4 ms
    }
    void TearDown() override { resetController(); }

    // READ DATA of R1..EOT on drive A's current cylinder: the bytes and the result.
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> read(uint8_t C, uint8_t R, uint8_t EOT, uint8_t code = 0x46,
                                                               uint8_t H = 0, uint8_t unit = 0) {
        // N is fixed at 2, so each sector gives 512 bytes. Modifier bits travel in the code: 0x46
        // with 0x20 added skips sectors by their data mark, and with 0x80 added goes on to the
        // other head.
        sendCommand(dataCommand(code, uint8_t(unit | (H << 2)), C, H, R, 2, EOT));
        // The execution bytes must be drained before the result can be read; C++ leaves the order
        // of two function arguments open, so the steps are kept apart.
        std::vector<uint8_t> bytes = readExecution();
        return {bytes, readResult()};
    }
};

// The status bits are 0x80 ready for a transfer, 0x40 direction towards the CPU, 0x20 execution
// phase and 0x10 busy. 0xF0 is therefore all four, and 0x70 the same moment with no byte waiting.
TEST_F(Fdc, MainStatusFollowsEachPhase) {
    insertDisc(0, makeExtended(1, 1, {dataTrack(0)}));
    EXPECT_EQ(fdcReadMainStatus(), 0x80);
    fdcWriteData(0x46);
    EXPECT_EQ(fdcReadMainStatus(), 0x90); // command phase, busy
    // These seven bytes and the code before them make eight of nine, so the controller must still
    // be asking for more. The ninth, sent on its own below, starts the execution.
    sendCommand({0x00, 0, 0, 0xC1, 2, 0xC1, 0x2A});
    EXPECT_EQ(fdcReadMainStatus(), 0x90);
    fdcWriteData(0xFF);
    EXPECT_EQ(fdcReadMainStatus(), 0x30); // execution, no byte yet
    ASSERT_TRUE(tickUntil([] { return fdcReadMainStatus() & 0x80; }, 2 * kRevolution));
    EXPECT_EQ(fdcReadMainStatus(), 0xF0); // a byte for the CPU
    fdcReadData();
    EXPECT_EQ(fdcReadMainStatus(), 0x70); // until the next byte slot
    readExecution();
    EXPECT_EQ(fdcReadMainStatus(), 0xD0); // result
    readResult();
    EXPECT_EQ(fdcReadMainStatus(), 0x80);

    sendCommand(dataCommand(0x45, 0, 0, 0, 0xC1, 2, 0xC1));
    ASSERT_TRUE(tickUntil([] { return fdcReadMainStatus() & 0x80; }, 2 * kRevolution));
    EXPECT_EQ(fdcReadMainStatus(), 0xB0); // execution, the CPU writes
    // The write is left half done. With the mark cleared, the image counts as unchanged and is not
    // written back to its file.
    fdc.drives[0].dirty = 0;
}

// ST0 is 0xC0 plus the unit number, followed by cylinder 0. Once the four reports are used up, a
// fifth request has nothing to answer and gets the single byte 0x80 of an invalid command.
TEST_F(Fdc, SenseInterruptAfterResetReportsEveryUnitOnce) {
    resetController();
    const std::vector<std::vector<uint8_t>> expected = {{0xC0, 0}, {0xC1, 0}, {0xC2, 0}, {0xC3, 0}, {0x80}};
    for (const auto& e : expected) {
        sendCommand({0x08});
        EXPECT_EQ(readResult(), e);
    }
}

TEST_F(Fdc, SeeksStepInTimeAndReportTheirEnd) {
    insertDisc(0, makeExtended(1, 1, {dataTrack(0)}));
    specify(0xC1, 0x02); // SRT 0xC: one step every 8 ms = 32000 ticks
    // In ST0, 0x20 is seek end, 0x40 abnormal end, 0x10 equipment check and 0x08 not ready. A
    // recalibrate gives up after 77 steps: from cylinder 80 it is left at 80 - 77 = 3 and reports
    // 0x70, while from 77 it just reaches 0 and reports 0x20. With the motor off the seek ends at
    // once, without a step, as 0x68.
    struct Case {
        const char* name;
        bool motor;
        std::vector<uint8_t> first, command; // first: brings the unit into place
        uint64_t ticks;                      // until the seek ends
        int steps;
        std::vector<uint8_t> sense;
    } cases[] = {
        {"seek 10 cylinders", true, {}, {0x0F, 0, 10}, 10 * 32000, 10, {0x20, 10}},
        {"recalibrate from 80 stops after 77 steps", true, {0x0F, 0, 80}, {0x07, 0}, 77 * 32000, 77, {0x70, 3}},
        {"recalibrate from 77", true, {0x0F, 0, 77}, {0x07, 0}, 77 * 32000, 77, {0x20, 0}},
        {"seek without motor", false, {}, {0x0F, 0, 10}, 0, 0, {0x68, 0}},
        {"recalibrate without motor", false, {0x0F, 0, 5}, {0x07, 0}, 0, 0, {0x68, 0}},
        {"unit byte 2 is drive A, reported as 2", true, {}, {0x0F, 2, 4}, 4 * 32000, 4, {0x22, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The disc and controller are shared by all the rows, so the cylinder counts are put back
        // to 0 for the step counts to hold.
        for (int u = 0; u < 4; ++u) fdc.pcn[u] = 0;
        if (!c.first.empty()) {
            fdcWriteMotor(1);
            sendCommand(c.first);
            tickUntil([] { return !fdc.seeking[0]; }, 100 * 32000);
            // Collects the end of the preparing seek; left pending, it would be mistaken for the
            // end of the command under test.
            sendCommand({0x08});
            readResult();
        }
        fdcWriteMotor(c.motor);
        // Throws away the steps made by the preparation, so that the later call counts just those
        // of the tested command.
        fdcTakeSteps();
        sendCommand(c.command);
        // The end of a seek is kept under the unit number in the command, not under the drive. For
        // unit byte 2 it is entry 2 that fills, although drive A is the one that moves.
        const int u = c.command[1] & 3;
        EXPECT_EQ(fdcReadMainStatus() & 0x80, 0x80); // the seek runs in the background
        uint64_t start = fdcTestTicks;
        ASSERT_TRUE(tickUntil([u] { return fdc.seekEnd[u] != 0; }, 100 * 32000));
        EXPECT_EQ(fdcTestTicks - start, c.ticks);
        EXPECT_EQ(fdcTakeSteps(), c.steps);
        sendCommand({0x08});
        EXPECT_EQ(readResult(), c.sense);
        // The next row may need to seek in its preparation or may expect a running motor.
        fdcWriteMotor(1);
    }
}

TEST_F(Fdc, HeadLoadsBeforeTheFirstAccessAndUnloadsAfterTheResult) {
    insertDisc(0, makeExtended(1, 1, {dataTrack(0)}));
    // A time of 0 stands for the longest one, not for none. At 4 ticks to the microsecond, 512 ms
    // are 2048000 ticks.
    specify(0xA0, 0x00); // HLT 0 and HUT 0: 512 ms each
    const uint64_t start = fdcTestTicks;
    sendCommand(dataCommand(0x46, 0, 0, 0, 0xC1, 2, 0xC1));
    std::vector<uint64_t> ticks;
    readExecution(&ticks);
    ASSERT_FALSE(ticks.empty());
    // No byte may arrive before the head has settled. After that the sector can be up to a full
    // turn away, and the 200 ticks on top are slack.
    EXPECT_GE(ticks[0] - start, 2048000u);
    EXPECT_LT(ticks[0] - start, 2048000u + kRevolution + 200);
    readResult();
    // The result phase began one byte slot after the last byte.
    const uint64_t resultTick = ticks.back();
    EXPECT_TRUE(fdc.headLoaded);
    // Stops 10 ticks short of the moment the head is due to lift, taking off the time already
    // spent since resultTick. The 20 ticks that follow cross that moment, which pins the unload to
    // a window of 20 ticks.
    tick(2048000 - (fdcTestTicks - resultTick) - 10);
    EXPECT_TRUE(fdc.headLoaded);
    tick(20);
    EXPECT_FALSE(fdc.headLoaded);
}

TEST_F(Fdc, ReadsATrackWithBytesExactly32usApart) {
    const TrackSpec t = dataTrack(0);
    insertDisc(0, makeExtended(1, 1, {t}));
    sendCommand(dataCommand(0x46, 0, 0, 0, 0xC1, 2, 0xC9));
    std::vector<uint64_t> ticks;
    const std::vector<uint8_t> bytes = readExecution(&ticks);
    std::vector<uint8_t> expected;
    for (const SectorSpec& s : t.sectors) expected.insert(expected.end(), s.data.begin(), s.data.end());
    EXPECT_EQ(bytes, expected);
    ASSERT_EQ(ticks.size(), 9u * 512);
    // The first byte of each sector is left out of the check, as the gap, the next ID and the data
    // mark pass under the head before it.
    for (size_t i = 1; i < ticks.size(); ++i)
        if (i % 512) {
            ASSERT_EQ(ticks[i] - ticks[i - 1], 128u) << "byte " << i;
        }
    // Reaching EOT without a terminal count is reported as an abnormal end, 0x40, with end of
    // cylinder, 0x80 in ST1. Here that is the result of a complete read, and later tests expect
    // the same pair.
    EXPECT_EQ(readResult(), (std::vector<uint8_t>{0x40, 0x80, 0x00, 0, 0, 0xC9, 2}));
}

TEST_F(Fdc, ACpuTooLateGetsAnOverrun) {
    insertDisc(0, makeExtended(1, 1, {dataTrack(0)}));
    sendCommand(dataCommand(0x46, 0, 0, 0, 0xC1, 2, 0xC2));
    int taken = 0;
    // The loop takes bytes by hand because one of them has to be late. The bound is five turns of
    // the disc, so a controller that hangs fails the checks below instead of looping for ever.
    for (int i = 0; i < 4000000 && fdc.phase != FdcPhase::Result; ++i) {
        if ((fdcReadMainStatus() & 0xE0) == 0xE0) {
            // A slot is 128 ticks. Waiting 200 at the hundredth byte means that byte 101 falls due
            // while byte 100 is still untaken.
            if (++taken == 100) tick(200); // more than one byte slot late
            fdcReadData();
        }
        tick();
    }
    const std::vector<uint8_t> result = readResult();
    EXPECT_EQ(result[0], 0x40);
    // Bit 0x10 of ST1 is the overrun. The other bits are left out of the comparison.
    EXPECT_EQ(result[1] & 0x10, 0x10);
    EXPECT_EQ(result[5], 0xC1); // ends with the sector it happened in
}

TEST_F(Fdc, DeletedAndDamagedSectors) {
    TrackSpec t = dataTrack(0);
    // Bit 0x40 of ST2 is the control mark, which marks the sector's data as deleted.
    t.sectors[1].ST2 = 0x40;                    // C2 deleted
    t.sectors[4].ST1 = t.sectors[4].ST2 = 0x20; // C5 recorded with a data error
    insertDisc(0, makeExtended(1, 1, {t}));
    const auto& d = t.sectors;
    // A read that meets a data mark of the other kind ends with ST0 and ST1 at 0 and the control
    // mark 0x40 in ST2, in place of the usual 0x40, 0x80. READ DELETED on a deleted sector sees no
    // mismatch and so ends in the usual way. For the damaged sector, ST1 and ST2 return the
    // recorded 0x20 and the read goes no further than C5, though EOT is C6.
    struct Case {
        const char* name;
        uint8_t code, R, EOT;
        std::vector<uint8_t> data, result;
    } cases[] = {
        {"READ with SK skips the deleted sector",
         0x66,
         0xC1,
         0xC3,
         concat({d[0].data, d[2].data}),
         {0x00, 0x00, 0x40, 0, 0, 0xC3, 2}},
        {"READ without SK reads it and stops",
         0x46,
         0xC1,
         0xC3,
         concat({d[0].data, d[1].data}),
         {0x00, 0x00, 0x40, 0, 0, 0xC2, 2}},
        {"READ DELETED takes it as it is", 0x4C, 0xC2, 0xC2, d[1].data, {0x40, 0x80, 0x00, 0, 0, 0xC2, 2}},
        {"a recorded error is reported after the data",
         0x46,
         0xC4,
         0xC6,
         concat({d[3].data, d[4].data}),
         {0x40, 0x20, 0x20, 0, 0, 0xC5, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [bytes, result] = read(0, c.R, c.EOT, c.code);
        EXPECT_EQ(bytes, c.data);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(Fdc, WeakSectorsReturnTheirCopiesInTurn) {
    TrackSpec t = dataTrack(0);
    // 1536 bytes stored for a sector of size code 2 are taken as three copies of 512, of which
    // each read returns the next.
    t.sectors[0].data = patternBytes(3 * 512, 99);
    insertDisc(0, makeExtended(1, 1, {t}));
    const std::vector<uint8_t>& all = t.sectors[0].data;
    // The fourth read, n = 3, must come round to copy 0 again.
    for (int n = 0; n < 4; ++n) {
        const auto [bytes, result] = read(0, 0xC1, 0xC1);
        const int copy = n % 3;
        EXPECT_EQ(bytes, std::vector<uint8_t>(all.begin() + copy * 512, all.begin() + (copy + 1) * 512)) << n;
    }
}

// On a track without IDs the command ends with 0x01 in ST1, missing address mark.
TEST_F(Fdc, ReadIdFindsTheNextIdOrGivesUpAfterTwoIndexHoles) {
    TrackSpec unformatted;
    unformatted.present = false;
    insertDisc(0, makeExtended(2, 1, {dataTrack(0), unformatted}));
    sendCommand({0x4A, 0x00});
    EXPECT_EQ(readResult(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0, 0, 0xC1, 2}));

    seekTo(0, 1);
    const uint64_t start = fdcTestTicks;
    sendCommand({0x4A, 0x00});
    const std::vector<uint8_t> result = readResult();
    // No ID was found, so the four ID bytes of the result are left out of the comparison.
    EXPECT_EQ(std::vector<uint8_t>(result.begin(), result.begin() + 3), (std::vector<uint8_t>{0x40, 0x01, 0x00}));
    // The command starts somewhere within a turn. It waits the rest of that turn for the first
    // index hole and one whole turn for the second, which makes more than one turn and at most
    // two.
    EXPECT_GT(fdcTestTicks - start, kRevolution);
    EXPECT_LE(fdcTestTicks - start, 2 * kRevolution);
}

TEST_F(Fdc, SectorsThatAreNotThere) {
    TrackSpec t = dataTrack(0);
    // The ID is still on the track, so the search succeeds and the failure comes afterwards: 0x01
    // in ST2, missing data mark, rather than 0x04 in ST1, no such sector.
    t.sectors[3].data.clear(); // C4: an ID without data
    // A cylinder byte of 0xFF sets two bits in ST2, 0x10 for a wrong cylinder and 0x02 for a bad
    // one, beside the 0x04 in ST1.
    t.sectors[5].C = 0xFF;     // C6: ID of a bad cylinder
    insertDisc(0, makeExtended(1, 1, {t}));
    struct Case {
        const char* name;
        uint8_t R;
        std::vector<uint8_t> result;
    } cases[] = {
        {"no such sector", 0xD0, {0x40, 0x04, 0x00, 0, 0, 0xD0, 2}},
        {"no data mark before the next ID", 0xC4, {0x40, 0x00, 0x01, 0, 0, 0xC4, 2}},
        {"bad cylinder", 0xC6, {0x40, 0x04, 0x12, 0, 0, 0xC6, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(0, c.R, c.R).second, c.result);
    }
}

TEST_F(Fdc, MultiTrackReadGoesOnWithHeadOne) {
    // The sectors are numbered from 1 on both sides, because the multi-track read starts again at
    // R = 1 after changing heads.
    const TrackSpec side0 = dataTrack(0, 0, 1), side1 = dataTrack(0, 1, 1);
    insertDisc(0, makeExtended(1, 2, {side0, side1}));
    // Starts at the last sector of side 0, so the data is one sector from there and nine from side
    // 1, 5120 bytes. ST0 then carries the head bit, 0x44, and H has become 1.
    auto [bytes, result] = read(0, 9, 9, 0xC6);
    std::vector<uint8_t> expected = side0.sectors[8].data;
    for (const SectorSpec& s : side1.sectors) expected.insert(expected.end(), s.data.begin(), s.data.end());
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(result, (std::vector<uint8_t>{0x44, 0x80, 0x00, 0, 1, 9, 2}));
}

TEST_F(Fdc, ReadTrackTakesSectorsInTrackOrder) {
    TrackSpec inOrder = dataTrack(0);
    TrackSpec interleaved = dataTrack(1);
    const uint8_t order[] = {0xC1, 0xC6, 0xC2, 0xC7, 0xC3, 0xC8, 0xC4, 0xC9, 0xC5};
    // The IDs are renumbered while the data stays in place, so a read by position and a read by ID
    // would return different bytes.
    for (int i = 0; i < 9; ++i) interleaved.sectors[size_t(i)].R = order[i];
    insertDisc(0, makeExtended(2, 1, {inOrder, interleaved}));
    struct Case {
        const char* name;
        const TrackSpec* track;
        uint8_t st1;
    } cases[] = {
        {"IDs as the command counts them", &inOrder, 0x80},
        {"interleaved IDs are read all the same, and reported", &interleaved, 0x84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t cyl = c.track->sectors[0].C;
        seekTo(0, cyl);
        // For READ TRACK the EOT byte is a number of sectors, here 3, not the R of the last one;
        // the result gives 3 back in the place of R. On the interleaved track the second ID is C6
        // where the command counts C2, which adds 0x04 to ST1 without stopping the read.
        sendCommand({0x42, 0, cyl, 0, 0xC1, 2, 3, 0x2A, 0xFF});
        const std::vector<uint8_t> bytes = readExecution();
        const auto& s = c.track->sectors;
        EXPECT_EQ(bytes, concat({s[0].data, s[1].data, s[2].data}));
        EXPECT_EQ(readResult(), (std::vector<uint8_t>{0x40, c.st1, 0x00, cyl, 0, 3, 2}));
    }
}

TEST_F(Fdc, WriteReplacesTheSectorEverywhere) {
    TrackSpec t = dataTrack(0);
    t.sectors[1].data = patternBytes(3 * 512, 5); // C2 weak, recorded with a data error
    t.sectors[1].ST1 = t.sectors[1].ST2 = 0x20;
    const std::string path = insertDisc(0, makeExtended(1, 1, {t}));
    const std::vector<uint8_t> fresh = patternBytes(1024, 123);
    // Two sectors in one command: C2 receives the first 512 bytes of fresh and C3 the other 512.
    sendCommand(dataCommand(0x45, 0, 0, 0, 0xC2, 2, 0xC3));
    EXPECT_EQ(writeExecution(fresh), 1024u);
    EXPECT_EQ(readResult(), (std::vector<uint8_t>{0x40, 0x80, 0x00, 0, 0, 0xC3, 2}));

    DiscDrive& drive = fdc.drives[0];
    EXPECT_TRUE(drive.dirty);
    // Sector indexes count from 0 in track order, so index 1 is C2.
    const SectorInfo c2 = drive.getSectorInfo(0, 0, 1);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(std::vector<uint8_t>(&drive.buffer[c2.copyOffset[c]], &drive.buffer[c2.copyOffset[c]] + 512),
                  std::vector<uint8_t>(fresh.begin(), fresh.begin() + 512));
    // Bytes 4 and 5 of a sector's entry in the Track-Info block hold its recorded ST1 and ST2. The
    // write clears them, or the new data would go on being read with the old error.
    EXPECT_EQ(drive.buffer[c2.entryOffset + 4], 0);
    EXPECT_EQ(drive.buffer[c2.entryOffset + 5], 0);
    for (int n = 0; n < 2; ++n) { // every copy now reads back as written
        auto [bytes, result] = read(0, 0xC2, 0xC3);
        EXPECT_EQ(bytes, fresh);
        EXPECT_EQ(result[1], 0x80);
    }
    // Ejecting writes the changed image to its file, and also frees the file, which a second drive
    // would refuse while this one holds it.
    ASSERT_TRUE(drive.ejectImage());
    DiscDrive reloaded;
    ASSERT_TRUE(reloaded.loadImage(path));
    EXPECT_EQ(reloaded.buffer, readFile(path));
    const SectorInfo again = reloaded.getSectorInfo(0, 0, 2);
    // Index 2 is C3, whose last byte is the last one sent: offset 511 in the sector is byte 1023
    // of fresh.
    EXPECT_EQ(reloaded.buffer[again.copyOffset[0] + 511], fresh[1023]);
}

// Images whose last sector of track 0 claims more bytes than the track's block holds (a size
// table or a track size that says less, as copy-protected discs have): the sector keeps what
// lies inside its block. A write to it changes nothing outside those bytes: one whose first
// copy lies whole inside the block is written, one cut short fails with a data error before a
// byte is taken and leaves the image as it was. Track 1 reads back whole after the image is
// written back and loaded again.
TEST_F(Fdc, AWriteToASectorLongerThanItsTrackStaysInTheTrack) {
    const std::vector<TrackSpec> tracks = {dataTrack(0), dataTrack(1), dataTrack(2)};
    std::vector<uint8_t> weakClaim = makeExtended(3, 1, tracks);
    // The Track-Info block starts at 256, its entries at 24 with 8 bytes each; C9 is entry 8 and
    // byte 7 is the high half of its stored length. 0x0600 is 1536 bytes, but the block of 4864 is
    // filled by its 256-byte header and nine sectors of 512, so just the first copy lies inside.
    weakClaim[256 + 24 + 8 * 8 + 7] = 0x06; // C9 stored as 3 x 512 bytes in a block of 0x13 pages
    std::vector<uint8_t> tableShort = makeExtended(3, 1, tracks);
    // Removes the last page of track 0 along with its share in the size table, so that the tracks
    // behind it are still found where the table puts them.
    tableShort.erase(tableShort.begin() + 256 + 0x1200, tableShort.begin() + 256 + 0x1300);
    tableShort[52] = 0x12; // the block ends half-way through C9
    const std::vector<uint8_t> written = {0x40, 0x80, 0x00, 0, 0, 0xC9, 2}; // EN at EOT, as every write ends
    const std::vector<uint8_t> failed = {0x40, 0x20, 0x20, 0, 0, 0xC9, 2};  // DE, DD
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        uint32_t kept; // the bytes of C9 inside its block
        const char* note;
        const std::vector<uint8_t>& result;
    } cases[] = {
        {"extended, a weak sector past the block", weakClaim, 512,
         "stores a sector longer than its track holds (track 0)", written},
        {"extended, the size table a page short", tableShort, 256,
         "stores a sector longer than its track holds (track 0)", failed},
        {"standard, the track size a page short", makeStandard(3, 1, 0x1200, tracks), 256,
         "stores 3 sectors longer than their tracks hold (tracks 0, 1, 2)", failed},
    };
    // File header, Track-Info block and eight sectors come first, which gives 4608. A block of
    // 0x1200 bytes ends at 256 + 4608 = 4864 and so leaves 256 bytes of C9.
    const uint32_t c9 = 256 + 256 + 8 * 512; // C9's data in the file
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = insertDisc(0, c.image);
        DiscDrive& drive = fdc.drives[0];
        EXPECT_NE(drive.loadNote.find(c.note), std::string::npos) << drive.loadNote;
        const SectorInfo info = drive.getSectorInfo(0, 0, 8);
        EXPECT_EQ(info.copies, 1);
        EXPECT_EQ(info.size, c.kept);
        EXPECT_EQ(info.copyOffset[0], c9);

        // The first copy must fit completely for the write to be taken; 256 of 512 bytes are not
        // enough.
        const bool whole = c.kept == 512;
        const std::vector<uint8_t> fresh = patternBytes(512, 99);
        sendCommand(dataCommand(0x45, 0, 0, 0, 0xC9, 2, 0xC9));
        EXPECT_EQ(writeExecution(fresh), whole ? 512u : 0u);
        EXPECT_EQ(readResult(), c.result);
        // A refused write must not mark the disc as changed, or ejecting would rewrite a file that
        // has nothing new in it.
        EXPECT_EQ(bool(drive.dirty), whole);
        ASSERT_TRUE(drive.ejectImage());
        std::vector<uint8_t> expected = c.image;
        if (whole) std::copy(fresh.begin(), fresh.end(), expected.begin() + c9);
        EXPECT_EQ(readFile(path), expected) << "a byte outside the sector's block changed";

        std::string error;
        ASSERT_TRUE(drive.loadImage(path, &error)) << error;
        seekTo(0, 1);
        std::vector<uint8_t> track1;
        // C9 is left out because in the standard image it is cut short on track 1 too.
        for (int r = 0; r < 8; ++r)
            track1.insert(track1.end(), tracks[1].sectors[r].data.begin(), tracks[1].sectors[r].data.end());
        EXPECT_EQ(read(1, 0xC1, 0xC8).first, track1);
        // Gives the next case a fresh controller, as if it were a test of its own. The seek above
        // left the head on cylinder 1, while each case begins with a write on cylinder 0.
        TearDown();
        SetUp();
    }
}

TEST_F(Fdc, WriteProtectionRefusesWritesAndFormats) {
    insertDisc(0, makeExtended(3, 1, {dataTrack(0), dataTrack(1), dataTrack(2)}));
    seekTo(0, 2);
    fdc.drives[0].writeProtected = 1;
    // The command names cylinder 7 although the head stands on 2. The result must report 2, which
    // shows that the refusal, 0x02 in ST1, comes with the head's own position.
    sendCommand(dataCommand(0x45, 0, 7, 0, 0xC1, 2, 0xC1));
    EXPECT_EQ(readResult(), (std::vector<uint8_t>{0x40, 0x02, 0x00, 2, 0, 0xC1, 2}));
    // Unit byte 0x04 is drive A with head 1, so ST0 is 0x44 and H is 1. The result follows
    // directly, with no ID bytes asked for.
    sendCommand({0x4D, 0x04, 2, 9, 0x52, 0xE5});
    EXPECT_EQ(readResult(), (std::vector<uint8_t>{0x44, 0x02, 0x00, 2, 1, 0, 2}));
    sendCommand({0x04, 0x00});
    EXPECT_EQ(readResult(), (std::vector<uint8_t>{0x60})); // ST3: ready, write protected
    EXPECT_FALSE(fdc.drives[0].dirty);
}

TEST_F(Fdc, ScansCompareWithTheDisc) {
    TrackSpec t = dataTrack(0);
    t.sectors[0].data = std::vector<uint8_t>(512, 0x40);
    t.sectors[1].data = std::vector<uint8_t>(512, 0x50);
    insertDisc(0, makeExtended(1, 1, {t}));
    // The sectors hold 0x40 and 0x50 throughout, so one repeated CPU byte settles each comparison.
    // In these rows 0x08 in ST2 is a condition met and 0x04 one not met up to EOT: 0x40 on the
    // disc passes LOW OR EQUAL against 0x45 and fails HIGH OR EQUAL.
    struct Case {
        const char* name;
        uint8_t code, cpuByte, R, EOT;
        uint8_t st2, endR;
    } cases[] = {
        {"EQUAL, 0xFF matches anything", 0x51, 0xFF, 0xC1, 0xC1, 0x08, 0xC1},
        {"EQUAL finds the second sector", 0x51, 0x50, 0xC1, 0xC2, 0x08, 0xC2},
        {"EQUAL not satisfied up to EOT", 0x51, 0x41, 0xC1, 0xC2, 0x04, 0xC2},
        {"LOW OR EQUAL", 0x59, 0x45, 0xC1, 0xC1, 0x08, 0xC1},
        {"HIGH OR EQUAL fails on a lower disc", 0x5D, 0x45, 0xC1, 0xC1, 0x04, 0xC1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sendCommand({c.code, 0, 0, 0, c.R, 2, c.EOT, 0x2A, 1});
        // Enough for the two sectors that the longest rows compare. How much is taken is not
        // checked, since a match in the first sector ends the scan early.
        writeExecution(std::vector<uint8_t>(2 * 512, c.cpuByte));
        const std::vector<uint8_t> result = readResult();
        // ST0 reports a normal end even where the scan found nothing; the outcome shows in ST2
        // alone.
        EXPECT_EQ(result[0], 0x00);
        EXPECT_EQ(result[2], c.st2);
        EXPECT_EQ(result[5], c.endR);
    }
}

TEST_F(Fdc, FormatWritesTheTrackOrRefusesWithAReason) {
    const std::string log = tempFolder() + "/fdc.log";
    // A log opened earlier would go on receiving the messages. Clearing both fields makes the
    // controller open its log afresh, at the path set in the environment below.
    if (fdc.logFile) std::fclose(fdc.logFile);
    fdc.logFile = nullptr;
    fdc.logOpened = 0;
    ::setenv("FDC_LOG", log.c_str(), 1);

    std::vector<uint8_t> standard = makeStandard(3, 1, 0x1300, {dataTrack(0), dataTrack(1), dataTrack(2)});
    std::vector<uint8_t> cut = standard;
    // Leaves track 1 a block of 4096 bytes in place of 4864. Nine sectors of 512 and the
    // Track-Info block need all 4864, so the format is refused.
    cut.resize(256 + 0x1300 + 0x1000); // the header promises more than the file holds
    // Ten sectors of 1024 bytes are more than a track can carry, and five are kept. They need 256
    // + 5 * 1024 = 5376 bytes, which is still more than the block of 4864. SC = 30 is one above
    // the 29 entries that a Track-Info block holds.
    struct Case {
        const char* name;
        const std::vector<uint8_t>* image;
        int track;
        uint8_t N, SC;
        int kept; // sectors on the formatted track, -1 when refused
        const char* reason;
    } cases[] = {
        {"nine 512-byte sectors", &standard, 1, 2, 9, 9, nullptr},
        {"ten 1024-byte sectors keep five, which need too much", &standard, 1, 3, 10, -1,
         "DSK      RECHAZO: pista=1 no cabe (necesita 5376 bytes, bloque de 4864)\n"},
        // 128 << 25 is 0 in 32 bits; in truth the sector overruns the track and its own ID.
        {"a sector longer than the track", &standard, 1, 25, 1, 0, nullptr},
        {"a track outside the file", &cut, 1, 2, 9, -1, "no cabe (necesita 4864 bytes, bloque de 4096)"},
        {"a track outside the image", &standard, 3, 2, 9, -1, "pista=3 lado=0 fuera de la imagen (3 pistas, 1 lados)"},
        {"too many sectors", &standard, 1, 0, 30, -1, "SC=30 invalido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insertDisc(0, *c.image);
        const std::vector<uint8_t> before = fdc.drives[0].buffer;
        seekTo(0, c.track);
        sendCommand({0x4D, 0x00, c.N, c.SC, 0x52, 0xE5});
        std::vector<uint8_t> ids;
        // A format takes four bytes from the CPU for each sector: C, H, R and N.
        for (int r = 0; r < c.SC; ++r) ids.insert(ids.end(), {uint8_t(c.track), 0, uint8_t(0x41 + r), c.N});
        // A format that will be refused takes its ID bytes all the same, as the image turns the
        // track down after they have been sent.
        EXPECT_EQ(writeExecution(ids), ids.size());
        const std::vector<uint8_t> result = readResult();
        const bool ok = c.kept >= 0;
        // A refusal shows in ST0 alone, with ST1 and ST2 at 0, so its reason has to be looked for
        // in the log.
        EXPECT_EQ(result, (std::vector<uint8_t>{uint8_t(ok ? 0x00 : 0x40), 0, 0, uint8_t(c.track), 4, c.SC, c.N}));
        const std::vector<uint8_t> logged = readFile(log);
        const std::string trace(logged.begin(), logged.end());
        if (ok) {
            EXPECT_NE(trace.find("FORMAT   ok\n"), std::string::npos);
            const std::vector<uint8_t>& img = fdc.drives[0].buffer;
            // The image is in the standard layout, where all the blocks have the same size and a
            // track's place follows from its number.
            const size_t block = 256 + size_t(c.track) * 0x1300;
            // Byte 21 of the Track-Info block is the sector count. It is compared along with the
            // index held in memory, which must have been rebuilt to match.
            EXPECT_EQ(img[block + 21], c.kept);
            EXPECT_EQ(fdc.drives[0].dsk.sectors[size_t(c.track)].size(), size_t(c.kept));
            EXPECT_TRUE(fdc.drives[0].dirty);
            if (c.kept == 9) {
                EXPECT_EQ(img[block + 24 + 2], 0x41);
                auto [bytes, res] = read(uint8_t(c.track), 0x45, 0x45);
                EXPECT_EQ(bytes, std::vector<uint8_t>(512, 0xE5));
            }
        } else {
            EXPECT_NE(trace.find(c.reason), std::string::npos) << trace;
            EXPECT_NE(trace.find("FORMAT   FALLO: la imagen DSK rechazo la pista\n"), std::string::npos);
            // A refusal must leave the image as it was, down to the last byte.
            EXPECT_EQ(fdc.drives[0].buffer, before);
        }
        // Drops the formatted track, so that ejecting does not write it back.
        fdc.drives[0].dirty = 0;
        fdc.drives[0].ejectImage();
        // Opening the file with "w" empties it. Each case then searches its own messages and
        // cannot pass on those of the one before.
        std::fclose(fdc.logFile);
        fdc.logFile = std::fopen(log.c_str(), "w");
    }
    // Later tests in the same process must not find a closed handle here or write on into this
    // log.
    std::fclose(fdc.logFile);
    fdc.logFile = nullptr;
    ::unsetenv("FDC_LOG");
}

TEST_F(Fdc, ACommandEndsNotReadyWhenItsDiscStopsOrGoesAway) {
    const TrackSpec t = dataTrack(0);
    insertDisc(0, makeExtended(1, 1, {t}));
    // Motor off during a sector: the disc spins down, the sector ends, the next is not ready.
    sendCommand(dataCommand(0x46, 0, 0, 0, 0xC1, 2, 0xC9));
    ASSERT_TRUE(tickUntil([] { return fdc.phase == FdcPhase::Execution; }, 2 * kRevolution));
    fdcWriteMotor(0);
    // The sector under way is delivered whole, but C2 is not started although EOT is C9.
    EXPECT_EQ(readExecution(), t.sectors[0].data);
    EXPECT_EQ(readResult(1)[0], 0x48);

    fdcWriteMotor(1);
    sendCommand(dataCommand(0x46, 0, 0, 0, 0xC1, 2, 0xC9));
    ASSERT_TRUE(tickUntil([] { return fdc.phase == FdcPhase::Execution; }, 2 * kRevolution));
    ASSERT_TRUE(fdc.drives[0].ejectImage());
    // The eject itself does not end the command; the controller notices the empty drive on its
    // next tick and ends with 0x48, abnormal end and not ready.
    tick();
    EXPECT_EQ(readResult(1)[0], 0x48);

    // Spin-down running out while the command still waits for its disc.
    insertDisc(0, makeExtended(1, 1, {t}));
    specify(0xA1, 0xFE); // head load 508 ms
    sendCommand(dataCommand(0x46, 0, 0, 0, 0xC1, 2, 0xC9));
    tick(10);
    fdcWriteMotor(0);
    // The 508 ms programmed above are 2032000 ticks and would run out before the spin-down of
    // 6400000. The timer is raised past that, so the command is still waiting for its head when
    // the disc stops.
    fdc.headLoadTimer = 7000000; // as if the head took longer to settle than the spin-down
    const uint64_t off = fdcTestTicks;
    EXPECT_EQ(readResult()[0], 0x48);
    // The command ends exactly when the disc has stopped, 1.6 s or eight turns after the motor was
    // switched off, without waiting for the head timer.
    EXPECT_EQ(fdcTestTicks - off, 6400000u);
}

TEST_F(Fdc, ACommandByteInTheResultPhase) {
    sendCommand({0x10}); // invalid: one result byte
    ASSERT_TRUE(tickUntil([] { return fdc.phase == FdcPhase::Result; }, 10));
    // Until the CPU has read a result byte, a write to the data port is dropped and must neither
    // start a command nor disturb the result.
    fdcWriteData(0x08); // lost: nothing of the result has been read
    EXPECT_EQ(readResult(), (std::vector<uint8_t>{0x80}));

    sendCommand({0x08});
    tickUntil([] { return fdc.phase == FdcPhase::Result; }, 10);
    // With no seek to report, SENSE INTERRUPT answers with one byte, so this read takes the whole
    // result. No tick follows it, which leaves the controller in the result phase when the next
    // command arrives.
    EXPECT_EQ(fdcReadData(), 0x80);
    sendCommand({0x04, 0x01}); // taken before the result was done
    tick(2);
    // ST3 is 0x11: unit 1 with its head on track 0. The ready bit 0x20 is clear, as this test puts
    // no disc in.
    EXPECT_EQ(readResult(), (std::vector<uint8_t>{0x01 | 0x10 | 0x00}));
}

} // namespace
