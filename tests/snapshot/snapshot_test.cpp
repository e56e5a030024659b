// Snapshot files read and restored into the machine: the model a file asks for, the RAM in
// its two forms, the header fields with their masks, the "BVCR" chunk with everything that
// makes it be ignored, a machine loaded from it running on as if it had never stopped, and
// files without its newer fields loading as they did. Files are built here, byte by byte,
// from the format.
#include "frontend/snapshot/snapshot.h"

#include "core/cpu/z80.h"
#include "core/io/ppi.h"
#include "core/io/psg.h"
#include "core/machine/machine.h"
#include "core/memory/memory.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"
#include "tests/snapshot/file_difference.h"
#include "tests/support/screen_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}

// Our own chunk in a file of the 6128: where its payload starts, and where the monitor
// fields and the machine fields after them start under a CRTC type.
constexpr size_t chunkPayload = 256 + 128 * 1024 + 8;
size_t beamFields(int crtc) { return chunkPayload + 3 + (crtc == 2 ? 25 : 13); }
size_t machineFields(int crtc) { return beamFields(crtc) + 25; }

// The file as the version before wrote it: the chunk ends with the beam.
std::vector<uint8_t> cutToBeam(std::vector<uint8_t> file, int crtc) {
    file.resize(machineFields(crtc));
    file[chunkPayload] = 1;
    put32(file, chunkPayload - 4, uint32_t(file.size() - chunkPayload));
    return file;
}

// The file as version 2 wrote it: the chunk ends with the machine fields, without the
// monitor's free-running count.
std::vector<uint8_t> cutToMachineFields(std::vector<uint8_t> file) {
    file.resize(file.size() - 4);
    file[chunkPayload] = 2;
    put32(file, chunkPayload - 4, uint32_t(file.size() - chunkPayload));
    return file;
}

// The longest frame the monitor draws: its highest frameLines and vertical hold.
constexpr uint32_t longestFrameTicks = (344 + 85 + 1) * 1024;

void runToInstructionBoundary() {
    do runOneTick();
    while (!(z80.instructionBoundary && (clockPhase & 3) == 0));
}

// A file as another program writes it: header, dump, then chunks.
struct Sna {
    std::vector<uint8_t> bytes;

    Sna(int version, int dumpKb, int type, size_t dumpBytes = size_t(-1)) {
        if (dumpBytes == size_t(-1)) dumpBytes = dumpKb == 64 || dumpKb == 128 ? size_t(dumpKb) * 1024 : 0;
        bytes.assign(256 + dumpBytes, 0);
        std::memcpy(bytes.data(), "MV - SNA", 8);
        bytes[0x10] = uint8_t(version);
        bytes[0x6B] = uint8_t(dumpKb);
        bytes[0x6C] = uint8_t(dumpKb >> 8);
        bytes[0x6D] = uint8_t(type);
    }
    Sna& chunk(const char* id, const std::vector<uint8_t>& data, int64_t length = -1) {
        const size_t at = bytes.size();
        bytes.resize(at + 8);
        std::memcpy(&bytes[at], id, 4);
        put32(bytes, at + 4, uint32_t(length < 0 ? data.size() : uint64_t(length)));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
};

class SnapshotTest : public ::testing::Test {
protected:
    void boot(int crtc = 0, bool ram512k = false) {
        std::string error;
        ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error, crtc, ram512k)) << error;
    }
    void TearDown() override { selectCrtcType(0); }
};

TEST(SnapshotModel, ChosenFromVersionDumpTypeAndChunks) {
    const std::vector<uint8_t> mem(16, 0);
    struct Row {
        const char* name;
        Sna file;
        int model;
    };
    const Row rows[] = {
        {"v1 64 KB", Sna(1, 64, 2), 0},
        {"v1 128 KB", Sna(1, 128, 0), 2},
        {"v2 64 KB type 0", Sna(2, 64, 0), 0},
        {"v2 64 KB type 1", Sna(2, 64, 1), 1},
        {"v2 64 KB type 7", Sna(2, 64, 7), 2},
        {"v2 128 KB type 0", Sna(2, 128, 0), 2},
        {"v2 no dump type 1", Sna(2, 0, 1), 1},
        {"v3 no dump MEM0 MEM1 type 0", Sna(3, 0, 0).chunk("MEM0", mem).chunk("MEM1", mem), 2},
        {"v3 no dump MEM0 type 1", Sna(3, 0, 1).chunk("MEM0", mem), 1},
        {"v3 no dump, other chunks only", Sna(3, 0, 1).chunk("CPC+", mem).chunk("MEM9", mem), 1},
        {"v3 MEM1 running past the end is not counted", Sna(3, 0, 0).chunk("MEM0", mem).chunk("MEM1", mem, 0xFFFFFFFF),
         0},
    };
    for (const Row& row : rows) EXPECT_EQ(snapshotModel(row.file.bytes), row.model) << row.name;
}

TEST(SnapshotModel, MemoryRestorableOnlyFromAWholeDumpOrAMemChunk) {
    struct Row {
        const char* name;
        Sna file;
        bool restorable;
    };
    const Row rows[] = {
        {"64 KB dump", Sna(2, 64, 0), true},
        {"128 KB dump", Sna(2, 128, 2), true},
        {"128 KB dump one byte short", Sna(2, 128, 2, 128 * 1024 - 1), false},
        {"dump of 32 KB", Sna(2, 32, 0, 32 * 1024), false},
        {"no dump below version 3", Sna(2, 0, 2).chunk("MEM0", {}), false},
        {"v3 no dump no chunk", Sna(3, 0, 2), false},
        {"v3 no dump, chunk past the end", Sna(3, 0, 2).chunk("MEM0", {1, 2}, 100), false},
        {"v3 no dump, empty MEM0", Sna(3, 0, 2).chunk("MEM0", {}), true},
    };
    for (const Row& row : rows) EXPECT_EQ(snapshotMemoryRestorable(row.file.bytes), row.restorable) << row.name;
}

TEST(SnapshotFile, ReadRefusesWhatIsNoSnapshot) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        QFile f(QDir(dir.path()).filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return base + "/" + name;
    };
    std::vector<uint8_t> bytes;
    EXPECT_EQ(readSnapshotFile(base + "/missing.sna", bytes), SnapshotRead::CannotOpen);
    EXPECT_EQ(readSnapshotFile(base, bytes), SnapshotRead::CannotOpen); // a folder
    std::vector<uint8_t> huge(snapshotMaxBytes + 1);
    std::memcpy(huge.data(), "MV - SNA", 8);
    EXPECT_EQ(readSnapshotFile(write("huge.sna", huge), bytes), SnapshotRead::TooLarge);

    Sna good(2, 64, 0);
    ASSERT_EQ(readSnapshotFile(write("good.sna", good.bytes), bytes), SnapshotRead::Ok);
    EXPECT_EQ(bytes, good.bytes);
    EXPECT_TRUE(isSnapshot(bytes));
    EXPECT_FALSE(isSnapshot(std::span(bytes).first(255)));
    bytes[7] = 'B';
    EXPECT_FALSE(isSnapshot(bytes));
}

TEST_F(SnapshotTest, RunLengthCodedChunk) {
    boot();
    struct Row {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<uint8_t> start; // then zeros up to 64 KB
    };
    const Row rows[] = {
        {"E5 00 is one E5, E5 nn vv a run", {0xE5, 0x00, 0xE5, 0x03, 0x41, 0x07}, {0xE5, 0x41, 0x41, 0x41, 0x07}},
        {"input ending inside E5 nn", {0x01, 0xE5, 0x09}, {0x01}},
        {"input ending after E5", {0x02, 0xE5}, {0x02}},
        {"empty", {}, {}},
    };
    for (const Row& row : rows) {
        for (int bank = 4; bank < 8; ++bank) std::memset(ramBanks[bank], 0x77, pageBytes);
        Sna file(3, 0, 2);
        file.chunk("MEM1", row.data);
        ASSERT_TRUE(loadSnapshotMemChunks(file.bytes)) << row.name;
        std::vector<uint8_t> want(65536, 0);
        std::copy(row.start.begin(), row.start.end(), want.begin());
        for (int bank = 4; bank < 8; ++bank)
            EXPECT_EQ(0, std::memcmp(ramBanks[bank], want.data() + (bank - 4) * pageBytes, pageBytes))
                << row.name << ", bank " << bank;
    }

    // A run is cut at 64 KB; a chunk of exactly 64 KB is raw, E5 bytes included.
    std::vector<uint8_t> runs;
    for (int i = 0; i < 300; ++i) runs.insert(runs.end(), {0xE5, 0xFF, uint8_t(i)});
    std::vector<uint8_t> raw(65536, 0xE5);
    raw[1] = 0x03;
    Sna file(3, 0, 2);
    file.chunk("MEM0", raw).chunk("MEM1", runs);
    ASSERT_TRUE(loadSnapshotMemChunks(file.bytes));
    EXPECT_EQ(ramBanks[0][0], 0xE5);
    EXPECT_EQ(ramBanks[0][1], 0x03);
    EXPECT_EQ(ramBanks[0][2], 0xE5);
    EXPECT_EQ(ramBanks[7][pageBytes - 1], uint8_t(65535 / 255));
}

TEST_F(SnapshotTest, MemChunkOfMissingBanksIsDropped) {
    for (bool expansion : {false, true}) {
        boot(0, expansion);
        Sna file(3, 0, 2);
        file.chunk("MEM0", std::vector<uint8_t>(65536, 0x11)).chunk("MEM3", std::vector<uint8_t>(65536, 0x33));
        ASSERT_TRUE(restoreSnapshot(file.bytes));
        EXPECT_EQ(ramBanks[0][100], 0x11);
        EXPECT_EQ(ramBanks[12] != nullptr, expansion);
        if (expansion) {
            EXPECT_EQ(ramBanks[15][100], 0x33);
        }
    }
}

TEST_F(SnapshotTest, PenByteWithBorderSelected) {
    boot();
    for (uint8_t pen : {0x13, 0x05}) {
        Sna file(2, 128, 2);
        file.bytes[0x2E] = pen;
        for (int i = 0; i < 17; ++i) file.bytes[0x2F + i] = uint8_t(0xE0 | i); // the high bits are dropped
        ASSERT_TRUE(restoreSnapshot(file.bytes));
        EXPECT_EQ(gateArray.borderSelected, pen >> 4 & 1);
        EXPECT_EQ(gateArray.selectedPen, pen & 0x10 ? 15 : pen);
        EXPECT_EQ(gateArray.inks[3], 3);
        EXPECT_EQ(gateArray.borderInk, 16);
        EXPECT_EQ(buildSnapshot()[0x2E], gateArray.selectedPen);
    }
}

TEST_F(SnapshotTest, FailedMemoryRestoreLeavesTheResetMachine) {
    boot();
    runFrames(5);
    EXPECT_FALSE(restoreSnapshot(Sna(2, 0, 2).bytes));
    EXPECT_EQ(monitor.lineCount, 0);
    EXPECT_EQ(gateArray.lowerRomEnabled, 1);
}

// Our own chunk, taken from a machine that ran a while, and then changed one way or another.
class BeamChunkTest : public SnapshotTest {
protected:
    struct Beam {
        size_t at; // of the monitor fields in the file
        std::vector<uint8_t> file;
    };
    Beam savedRunning(int crtc) {
        boot(crtc);
        runFrames(3);
        for (int i = 0; i < 200000; ++i) runOneTick();
        return {beamFields(crtc), buildSnapshot()};
    }
    // Frames keep coming after the load, each within what the monitor allows.
    static void expectFrames() {
        for (int f = 0; f < 3; ++f) {
            monitor.frameDone = 0;
            runTicksUntilFrameEnd(longestFrameTicks);
            ASSERT_TRUE(monitor.frameDone) << "frame " << f;
        }
    }
};

TEST_F(BeamChunkTest, ResumesTheBeamAndTheController) {
    for (int crtc : {0, 2}) {
        Beam b = savedRunning(crtc);
        const BeamState before = monitor.beamState();
        const uint8_t c0 = currentCrtc->c0, c9 = currentCrtc->c9, phase = clockPhase;
        const uint8_t* wasWriting = monitor.writePtr;
        ASSERT_TRUE(restoreSnapshot(b.file));
        const BeamState after = monitor.beamState();
        EXPECT_EQ(before, after) << "type " << crtc;
        EXPECT_EQ(monitor.writePtr, wasWriting);
        EXPECT_EQ(currentCrtc->c0, c0);
        EXPECT_EQ(currentCrtc->c9, c9);
        EXPECT_EQ(clockPhase, phase);
        EXPECT_EQ(buildSnapshot(), b.file) << "type " << crtc;
        expectFrames();
    }
}

TEST_F(BeamChunkTest, IgnoredWhenItDoesNotFit) {
    struct Row {
        const char* name;
        void (*change)(Beam&);
    };
    const Row rows[] = {
        {"written under another CRTC type", [](Beam& b) { b.file[chunkPayload + 1] = 1; }},
        {"payload of 3 bytes",
         [](Beam& b) {
             b.file.resize(chunkPayload + 3);
             put32(b.file, chunkPayload - 4, 3);
         }},
        {"one byte short of the beam",
         [](Beam& b) {
             b.file.resize(chunkPayload + 40);
             put32(b.file, chunkPayload - 4, 40);
         }},
        {"not at the end of the file", [](Beam& b) { b.file.push_back(0); }},
        {"leftMargin -10^6", [](Beam& b) { put32(b.file, b.at + 9, uint32_t(-1000000)); }},
        {"leftMargin 12", [](Beam& b) { put32(b.file, b.at + 9, 12); }},
        {"beamColumn 0x7FFFFFFF", [](Beam& b) { put32(b.file, b.at + 4, 0x7FFFFFFF); }},
        {"beamPhase -5", [](Beam& b) { put32(b.file, b.at + 13, uint32_t(-5)); }},
        {"beamPhase 0x40000", [](Beam& b) { put32(b.file, b.at + 13, 0x40000); }},
        {"lineCount -1", [](Beam& b) { put32(b.file, b.at, uint32_t(-1)); }},
        {"lineCount 0x7FFFFFFF", [](Beam& b) { put32(b.file, b.at, 0x7FFFFFFF); }},
        {"ticksSinceHsync -1", [](Beam& b) { put32(b.file, b.at + 17, uint32_t(-1)); }},
        {"ticksSinceHsync 0x7FFFFFFF", [](Beam& b) { put32(b.file, b.at + 17, 0x7FFFFFFF); }},
        {"frameLines 279", [](Beam& b) { put32(b.file, b.at + 21, 279); }},
        {"frameLines 345", [](Beam& b) { put32(b.file, b.at + 21, 345); }},
        {"freeRunTicks 0", [](Beam& b) { put32(b.file, b.file.size() - 4, 0); }},
        {"freeRunTicks -1", [](Beam& b) { put32(b.file, b.file.size() - 4, uint32_t(-1)); }},
        {"freeRunTicks one past frameLines + 85 lines",
         [](Beam& b) {
             const uint32_t lines = b.file[b.at + 21] | b.file[b.at + 22] << 8;
             put32(b.file, b.file.size() - 4, (lines + 85) * 1024 + 1);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Beam b = savedRunning(0);
        row.change(b);
        ASSERT_TRUE(restoreSnapshot(b.file));
        // Where the reset left them.
        EXPECT_EQ(monitor.lineCount, 0);
        EXPECT_EQ(monitor.beamPhase, 0);
        EXPECT_EQ(monitor.writePtr, frameBuffer);
        EXPECT_EQ(clockPhase, 0);
        EXPECT_EQ(currentCrtc->c0, 0);
        EXPECT_EQ(currentCrtc->ma, 0x3000);
        expectFrames();
    }
}

// The block of types 0, 1 and the ASIC leaves out what the rest of the frame is drawn
// from; a chunk that ends with the beam has no more, and it is worked out on loading.
// Moments spread over frames with and without vertical adjust lines.
TEST_F(SnapshotTest, ControllerStateLeftOutOfTheBlockIsDerived) {
    for (int crtc : {0, 1, 3}) {
        for (uint8_t adjust : {0, 5}) {
            boot(crtc);
            runFrames(60); // the firmware has set the screen up
            currentCrtc->writePort(0, 5);
            currentCrtc->writePort(1, adjust);
            runFrames(2);
            for (int moment = 0; moment < 40; ++moment) {
                const int ticks = 16 * (1 + moment * 7919 % 20000);
                for (int i = 0; i < ticks; ++i) runOneTick();
                struct {
                    uint16_t rowStartMa, lineCounter;
                    uint8_t inVerticalAdjust, c0, c4, c9;
                } before = {currentCrtc->rowStartMa, currentCrtc->lineCounter, currentCrtc->inVerticalAdjust,
                            currentCrtc->c0,         currentCrtc->c4,          currentCrtc->c9};
                const bool vsyncDone = crtc == 0 ? crtc0.vsyncDone : crtc1.vsyncDone;
                const uint8_t vBlank = crtc1.vBlankStatus;
                ASSERT_TRUE(restoreSnapshot(cutToBeam(buildSnapshot(), crtc)));
                SCOPED_TRACE(testing::Message()
                             << "type " << crtc << ", R5 " << int(adjust) << ", c4 " << int(before.c4) << ", c9 "
                             << int(before.c9) << ", c0 " << int(before.c0));
                EXPECT_EQ(currentCrtc->rowStartMa, before.rowStartMa);
                if (crtc == 3) continue; // its adjust lines look like its last row
                EXPECT_EQ(currentCrtc->lineCounter, before.lineCounter);
                EXPECT_EQ(currentCrtc->inVerticalAdjust, before.inVerticalAdjust);
                EXPECT_EQ(crtc == 0 ? crtc0.vsyncDone : crtc1.vsyncDone, vsyncDone);
                if (crtc == 1) {
                    EXPECT_EQ(crtc1.vBlankStatus, vBlank);
                }
            }
        }
    }
}

// The ASIC applies a register write a microsecond late; one still held when the copy is
// taken goes into the file's registers. Loaded from our chunk, it is held again and goes
// through when it would have; a file without the held write's fields has it at once.
TEST_F(SnapshotTest, HeldAsicRegisterWrite) {
    struct Row {
        const char* name;
        uint8_t function, value;
        size_t headerOffset;
        uint8_t CRTC::*field;
    };
    const Row rows[] = {
        {"select R9", 0, 9, 0x42, &CRTC::selectedRegister},
        {"R6 := 0x12", 1, 0x12, 0x43 + 6, &CRTC::r6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boot(3);
        runFrames(2);
        crtcAsic.tick(); // outside the first half of the microsecond: taken at once
        crtcAsic.writePort(0, 6);
        crtcAsic.beginCycle();
        crtcAsic.writePort(row.function, row.value);
        ASSERT_TRUE(crtcAsic.pendingWrite);
        const uint8_t before = crtcAsic.*row.field;
        ASSERT_NE(before, row.value);
        const std::vector<uint8_t> file = buildSnapshot();
        EXPECT_EQ(file[row.headerOffset], row.value);

        ASSERT_TRUE(restoreSnapshot(file));
        EXPECT_EQ(crtcAsic.*row.field, before);
        EXPECT_TRUE(crtcAsic.pendingWrite);
        crtcAsic.tick(); // not yet: the write waits for the next microsecond
        EXPECT_EQ(crtcAsic.*row.field, before);
        crtcAsic.beginCycle();
        crtcAsic.tick();
        EXPECT_EQ(crtcAsic.*row.field, row.value);
        EXPECT_FALSE(crtcAsic.pendingWrite);

        ASSERT_TRUE(restoreSnapshot(cutToBeam(file, 3)));
        EXPECT_EQ(crtcAsic.*row.field, row.value);
        EXPECT_FALSE(crtcAsic.pendingWrite);
    }
}

// The machine run on for at least `ticks` and `frames` frame ends, then to an instruction
// boundary: the file saved there and the ticks from here at which its frames ended.
struct RunOn {
    std::vector<uint8_t> file;
    std::vector<int> frameEnds;
};

RunOn runOn(int ticks, size_t frames) {
    RunOn run;
    int n = 0;
    auto tick = [&] {
        runOneTick();
        ++n;
        if (monitor.frameDone) {
            run.frameEnds.push_back(n);
            monitor.frameDone = 0;
        }
    };
    monitor.frameDone = 0;
    while (n < ticks || run.frameEnds.size() < frames) tick();
    do tick();
    while (!(z80.instructionBoundary && (clockPhase & 3) == 0));
    run.file = buildSnapshot();
    return run;
}

// Saved here (at an instruction boundary) and loaded again, the machine runs on as the one
// that was not stopped: a save a few lines later and one more than a frame (and at least
// `frameEnds` frames) later are the same files, and the frames in between end on the same
// ticks.
void expectResumesExactly(const std::string& where, size_t frameEnds = 0) {
    const struct {
        int ticks;
        size_t frames;
    } checkpoints[] = {{2000, 0}, {400000, frameEnds}};
    const std::vector<uint8_t> saved = buildSnapshot();
    std::vector<RunOn> unbroken;
    for (const auto& c : checkpoints) unbroken.push_back(runOn(c.ticks, c.frames));
    ASSERT_TRUE(restoreSnapshot(saved)) << where;
    const std::vector<uint8_t> reloaded = buildSnapshot();
    ASSERT_TRUE(reloaded == saved) << where << ", loaded and saved again: " << snapshotDifference(reloaded, saved);
    for (size_t i = 0; i < unbroken.size(); ++i) {
        const RunOn resumed = runOn(checkpoints[i].ticks, checkpoints[i].frames);
        EXPECT_EQ(resumed.frameEnds, unbroken[i].frameEnds) << where << ", checkpoint " << i;
        ASSERT_TRUE(resumed.file == unbroken[i].file)
            << where << ", checkpoint " << i << ": " << snapshotDifference(resumed.file, unbroken[i].file);
    }
}

TEST_F(SnapshotTest, ResumesWhereverItIsSaved) {
    for (int crtc = 0; crtc <= 4; ++crtc) {
        boot(crtc);
        runFrames(150);
        for (int moment = 0; moment < 24; ++moment) {
            for (int i = 0; i < 1 + moment * 7919 % 20000; ++i) runOneTick();
            runToInstructionBoundary();
            expectResumesExactly("type " + std::to_string(crtc) + ", moment " + std::to_string(moment));
        }
    }
}

// Runs to just after a character clock at which `when` holds.
void runToCharacterClock(bool (*when)()) {
    do runOneTick();
    while (!((clockPhase & 15) == 9 && when()));
}

void writeCrtc0Register(uint8_t reg, uint8_t value) {
    crtc0.writePort(0, reg);
    crtc0.writePort(1, value);
}

// Type 0's states that only a register write brings about, saved while they hold.
TEST_F(SnapshotTest, ResumesInTheTypeZeroStatesOfR7AndR0Writes) {
    struct Row {
        const char* name;
        void (*write)();
        uint8_t CRTC0::*state;
    };
    const Row rows[] = {
        {"R7 := this row in mid-line: VSYNC starts there",
         [] {
             runToCharacterClock([] { return crtc0.c0 == 20 && crtc0.c4 >= 2 && crtc0.c4 < 20 && !crtc0.vsyncDone; });
             writeCrtc0Register(7, crtc0.c4);
         },
         &CRTC0::vsyncMidLine},
        {"R7 := this row at its start: no VSYNC in it",
         [] {
             runToCharacterClock(
                 [] { return crtc0.c0 == 0 && crtc0.c9 == 0 && crtc0.c4 >= 2 && crtc0.c4 < 20 && !crtc0.vsyncDone; });
             writeCrtc0Register(7, crtc0.c4);
         },
         &CRTC0::r7Suppress},
        {"R0 := 1: a frame starts at the line end after the last row's", [] { writeCrtc0Register(0, 1); },
         &CRTC0::r0OneFrameEnd},
    };
    for (const Row& row : rows) {
        boot(0);
        runFrames(150);
        row.write();
        int boundaries = 0;
        do runToInstructionBoundary();
        while (!(crtc0.*row.state) && ++boundaries < 1000000);
        ASSERT_TRUE(crtc0.*row.state) << row.name;
        expectResumesExactly(row.name);
    }
}

// A monitor that runs free ends its frame by its own count, not on an HSYNC nor after lines of
// 1024 ticks: saved so, the count goes with the beam. Soon after the reset (its first line
// lasts some 1,769 ticks), with lines of 65 us and no VSYNC, and with no HSYNC at all (type 0
// takes R3's width 0 as none), the last two saved mid-frame.
TEST_F(SnapshotTest, ResumesAFreeRunningMonitor) {
    struct Row {
        const char* name;
        int promptFrames; // run before the writes
        std::vector<std::pair<uint8_t, uint8_t>> writes;
        int ticks; // run after them
    };
    const Row rows[] = {
        {"reset, then 104,000 ticks", 0, {}, 104000},
        {"R0 64 and R7 127", 150, {{0, 64}, {7, 127}, {3, 0x8E}}, 1000000},
        {"R3 &80", 150, {{3, 0x80}}, 1000000},
    };
    for (const Row& row : rows) {
        boot(0);
        runFrames(row.promptFrames);
        for (const auto& [reg, value] : row.writes) writeCrtc0Register(reg, value);
        for (int i = 0; i < row.ticks; ++i) runOneTick();
        runToInstructionBoundary();
        expectResumesExactly(row.name, 3);
    }
}

// Files without the machine fields load as they always have: a chunk that ends with the
// beam (or has less than all the fields) gives the beam and the controller but leaves the
// load-time interrupt request (INT active) and the Gate Array's counter at 0; without a
// usable chunk the beam stays where the reset left it too. A chunk without the free-running
// count has it worked out, which for a monitor locked to the syncs is the count it had.
TEST_F(SnapshotTest, FilesWithoutTheMachineFieldsLoadAsBefore) {
    struct Row {
        const char* name;
        std::vector<uint8_t> (*change)(std::vector<uint8_t>);
        bool beam, machine;
    };
    const Row rows[] = {
        {"whole chunk", [](std::vector<uint8_t> f) { return f; }, true, true},
        {"chunk without the free-running count", cutToMachineFields, true, true},
        {"chunk ending with the beam", [](std::vector<uint8_t> f) { return cutToBeam(f, 0); }, true, false},
        {"one byte short of the machine fields",
         [](std::vector<uint8_t> f) {
             f = cutToMachineFields(f);
             f.pop_back();
             put32(f, chunkPayload - 4, uint32_t(f.size() - chunkPayload));
             return f;
         },
         true, false},
        {"no chunk",
         [](std::vector<uint8_t> f) {
             f.resize(chunkPayload - 8);
             return f;
         },
         false, false},
        {"chunk of another CRTC type",
         [](std::vector<uint8_t> f) {
             f[chunkPayload + 1] = 2;
             return f;
         },
         false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boot(0);
        runFrames(150);
        runToInstructionBoundary();
        while (z80.intLine == 0 || gateArray.rasterCounter == 0) runToInstructionBoundary();
        const BeamState beam = monitor.beamState();
        const uint8_t counter = gateArray.rasterCounter, phase = clockPhase;
        ASSERT_TRUE(restoreSnapshot(row.change(buildSnapshot())));
        EXPECT_EQ(z80.intLine, row.machine ? 1 : 0);
        EXPECT_EQ(gateArray.rasterCounter, row.machine ? counter : 0);
        if (row.beam) {
            EXPECT_EQ(monitor.beamState(), beam);
            EXPECT_EQ(clockPhase, phase);
        } else {
            EXPECT_EQ(monitor.lineCount, 0);
            EXPECT_EQ(clockPhase, 0);
        }
    }
}

// Every field a snapshot restores, within what the machine itself can hold.
void expectReachableState() {
    const GateArray& ga = gateArray;
    const CRTC& c = *currentCrtc;
    struct Bound {
        const char* name;
        unsigned value, most;
    };
    std::vector<Bound> bounds = {
        {"intLine", z80.intLine, 1},
        {"interruptMode", z80.interruptMode, 2},
        {"rasterCounter", ga.rasterCounter, interruptLines - 1u},
        {"pendingInterrupt", ga.pendingInterrupt, 1},
        {"resetRequest", ga.resetRequest, 1},
        {"resetPending", ga.resetPending, 1},
        {"hsyncEvent", ga.hsyncEvent, 1},
        {"vsyncEvent", ga.vsyncEvent, 1},
        {"prevHsync", ga.prevHsync, 1},
        {"prevVsync", ga.prevVsync, 1},
        {"hsyncDelay", ga.hsyncDelay, hsyncDelayUs},
        {"vsyncDelay", ga.vsyncDelay, vsyncResyncLines},
        {"blankCounter", ga.blankCounter, vsyncBlankLines},
        {"screenMode", ga.screenMode, 3},
        {"displayPipeline", ga.displayPipeline, 7},
        {"pixelIndex", ga.pixelIndex, 12},
        {"pixelIndex, low bits", ga.pixelIndex & 3u, 0},
        {"videoAddress, bit 0", ga.videoAddress & 1u, 0},
        {"forcedColour",
         ga.forcedColour == nullptr || ga.forcedColour == syncColour || ga.forcedColour == blankColour ? 0u : 1u, 0},
        {"busBdir", psg.busBdir, 1},
        {"busBc1", psg.busBc1, 1},
        {"registerSelect", psg.registerSelect, 15},
        {"hsync", c.hsync, 1},
        {"vsync", c.vsync, 1},
        {"displayDisabled", c.displayDisabled, 1},
        {"hDisplay", c.hDisplay, 1},
        {"vDisplay", c.vDisplay, 1},
        {"ma", c.ma, 0x3FFF},
        {"c4", c.c4, 0x7F},
        {"c9", c.c9, 0x1F},
        {"hsyncCounter", c.hsyncCounter, 15},
        {"vsyncCounter", c.vsyncCounter, 15},
        {"adjustCounter", c.adjustCounter, 0x1F},
        {"rowStartMa", c.rowStartMa, 0x3FFF},
        {"inVerticalAdjust", c.inVerticalAdjust, 1},
        {"lastLineOfRow", c.lastLineOfRow, 1},
        {"lastRow", c.lastRow, 1},
        {"beamPhase", unsigned(monitor.beamPhase), Monitor::sweepPhase - 1u},
        {"frameLines past 280", unsigned(monitor.frameLines - 280), 344 - 280},
        {"lineCount", unsigned(monitor.lineCount), 344 + 85},
        {"freeRunTicks past 1", unsigned(*monitor.beamState().freeRunTicks - 1),
         unsigned(monitor.frameLines + 85) * 1024 - 1},
        {"leftMargin not 0, 24, 48 or 72", unsigned(monitor.leftMargin) <= 72 && monitor.leftMargin % 24 == 0 ? 0u : 1u,
         0},
    };
    auto flags = [&bounds](std::initializer_list<std::pair<const char*, uint8_t>> named) {
        for (const auto& [name, value] : named) bounds.push_back({name, value, 1});
    };
    if (&c == &crtc0) {
        flags({{"adjustPending", crtc0.adjustPending},
               {"vsyncDone", crtc0.vsyncDone},
               {"vsyncMidLine", crtc0.vsyncMidLine},
               {"r7Suppress", crtc0.r7Suppress},
               {"skewDelay1", crtc0.skewDelay1},
               {"skewDelay2", crtc0.skewDelay2},
               {"r0OneFrameEnd", crtc0.r0OneFrameEnd}});
    } else if (&c == &crtc1) {
        flags({{"vBlankStatus", crtc1.vBlankStatus}, {"vsyncDone", crtc1.vsyncDone}});
    } else if (&c == &crtc2) {
        flags({{"frameEndNext", crtc2.frameEndNext},
               {"adjustMark", crtc2.adjustMark},
               {"c4Overflow", crtc2.c4Overflow},
               {"vsyncDone", crtc2.vsyncDone},
               {"vsyncSuppressed", crtc2.vsyncSuppressed}});
    } else {
        flags({{"skewDelay1", crtcAsic.skewDelay1},
               {"skewDelay2", crtcAsic.skewDelay2},
               {"hsyncInternal", crtcAsic.hsyncInternal},
               {"hsyncDelayed", crtcAsic.hsyncDelayed},
               {"writeWindow", crtcAsic.writeWindow},
               {"pendingWrite", crtcAsic.pendingWrite},
               {"pendingArmed", crtcAsic.pendingArmed}});
        bounds.push_back({"pendingFunction", crtcAsic.pendingFunction, 3});
    }
    for (const Bound& b : bounds) EXPECT_LE(b.value, b.most) << b.name;
    EXPECT_TRUE(monitor.writePtr >= frameBuffer && monitor.writePtr <= monitor.lineEnd);
    EXPECT_LE(monitor.lineEnd, frameBuffer + frameBufferBytes);
}

// Where a field lies: in the header, in the controller's block, or among the machine fields
// after the beam.
enum class Where { Header, Block, Machine };

// Offsets among the machine fields: the Gate Array's after the INT line, then the PPI's and
// the sound generator's, then the controller's (its flags, then its model's own).
constexpr size_t gaFields = 1, ppiFields = 22, crtcFields = 28, modelFields = 35;

// A value written into the file and the one the field then holds (where the row has one).
struct Change {
    unsigned written, held;
};

// The machine's field a row reads back once loaded, of 8 or 16 bits; none where the row asks
// only for a state the machine reaches. Its size is the size of the field in the file.
struct Held {
    const void* at = nullptr;
    int bytes = 1;
    Held() = default;
    Held(const uint8_t& field) : at(&field) {}
    Held(const uint16_t& field) : at(&field), bytes(2) {}
    unsigned value() const { return bytes == 1 ? *static_cast<const uint8_t*>(at) : *static_cast<const uint16_t*>(at); }
};

struct HostileField {
    std::string name;
    int crtc; // saved and loaded under this type
    Where where;
    size_t offset;
    Held held;
    std::vector<Change> changes;
};

struct HostileRow {
    HostileField field;
    Change change;
};

void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.field.name << " := " << row.change.written; }

const std::vector<Change> asFlag = {{2, 1}, {255, 1}};
const std::vector<Change> fourBits = {{16, 0}, {255, 15}};
const std::vector<Change> fiveBits = {{32, 0}, {255, 31}};
const std::vector<Change> address = {{0x4000, 0}, {0xFFFF, 0x3FFF}};

// Each field the chunk restores at the values past what the machine reaches (the flags past
// 1, the counters past their widths or the value they count down from), and the header's
// fields that a port write takes at values past their tables.
std::vector<HostileRow> hostileRows() {
    const GateArray& ga = gateArray;
    const Where header = Where::Header, block = Where::Block, machine = Where::Machine;
    std::vector<HostileField> fields = {
        {"IM", 0, header, 0x25, z80.interruptMode, {{3, 0}, {255, 0}}},
        {"CrtcSelect", 0, header, 0x42, crtc0.selectedRegister, {{18, 18}, {255, 255}}},
        {"AsicCrtcSelect", 3, header, 0x42, crtcAsic.selectedRegister, {{18, 18}, {255, 255}}},
        {"PsgSelect", 0, header, 0x5A, psg.registerSelect, fourBits},
        {"RamConfig", 0, header, 0x41, ga.ramRegister, {{64, 0}, {255, 63}}},
        {"UpperRom", 0, header, 0x55, upperRomNumber, {{16, 16}, {255, 255}}},
        {"ModeRom", 0, header, 0x40, ga.modeRomRegister, {{64, 0}, {255, 63}}},
        {"PpiControl", 0, header, 0x59, ppi.control, {{0, 0x9B}, {255, 255}}}, // 0: a bit reset, the control kept
        {"PpiPortC", 0, header, 0x58, ppi.portCLower, {{255, 15}}},
        {"PpiPortA", 0, header, 0x56, {}, {{255, 255}}}, // the latch is the chunk's
        {"intLine", 0, machine, 0, z80.intLine, asFlag},
        {"rasterCounter", 0, machine, gaFields, ga.rasterCounter, {{52, 0}, {63, 0}, {255, 0}}},
        {"pendingInterrupt", 0, machine, gaFields + 1, ga.pendingInterrupt, asFlag},
        {"resetRequest", 0, machine, gaFields + 2, ga.resetRequest, asFlag},
        {"resetPending", 0, machine, gaFields + 3, ga.resetPending, asFlag},
        {"hsyncEvent", 0, machine, gaFields + 4, ga.hsyncEvent, asFlag},
        {"vsyncEvent", 0, machine, gaFields + 5, ga.vsyncEvent, asFlag},
        {"prevHsync", 0, machine, gaFields + 6, ga.prevHsync, asFlag},
        {"prevVsync", 0, machine, gaFields + 7, ga.prevVsync, asFlag},
        {"hsyncDelay", 0, machine, gaFields + 8, ga.hsyncDelay, {{2, 1}, {255, 1}}},
        {"vsyncDelay", 0, machine, gaFields + 9, ga.vsyncDelay, {{3, 2}, {255, 2}}},
        {"blankCounter", 0, machine, gaFields + 10, ga.blankCounter, {{27, 26}, {255, 26}}},
        {"screenMode", 0, machine, gaFields + 11, ga.screenMode, {{4, 0}, {255, 3}}},
        {"displayPipeline", 0, machine, gaFields + 12, ga.displayPipeline, {{8, 0}, {255, 7}}},
        {"pixelIndex", 0, machine, gaFields + 15, ga.pixelIndex, {{1, 0}, {7, 4}, {16, 0}, {255, 12}}},
        {"videoAddress", 0, machine, gaFields + 16, ga.videoAddress, {{0xFFFF, 0xFFFE}}},
        {"forcedColour", 0, machine, gaFields + 20, {}, {{3, 0}, {255, 0}}},
        {"busBdir", 0, machine, ppiFields + 4, psg.busBdir, asFlag},
        {"busBc1", 0, machine, ppiFields + 5, psg.busBc1, asFlag},
        {"hsync", 0, block, 0, crtc0.hsync, asFlag},
        {"vsync", 0, block, 1, crtc0.vsync, asFlag},
        {"displayDisabled", 0, block, 2, crtc0.displayDisabled, asFlag},
        {"hDisplay", 0, block, 3, crtc0.hDisplay, asFlag},
        {"vDisplay", 0, block, 4, crtc0.vDisplay, asFlag},
        {"ma", 0, block, 5, crtc0.ma, address},
        {"c4", 0, block, 8, crtc0.c4, {{128, 0}, {255, 127}}},
        {"c9", 0, block, 9, crtc0.c9, fiveBits},
        {"AsicC9", 3, block, 9, crtcAsic.c9, fiveBits},
        {"hsyncCounter", 0, block, 10, crtc0.hsyncCounter, fourBits},
        {"vsyncCounter", 0, block, 11, crtc0.vsyncCounter, fourBits},
        {"adjustCounter", 0, block, 12, crtc0.adjustCounter, fiveBits},
        {"rowStartMa", 0, machine, crtcFields, crtc0.rowStartMa, address},
        {"inVerticalAdjust", 0, machine, crtcFields + 4, crtc0.inVerticalAdjust, asFlag},
        {"lastLineOfRow", 0, machine, crtcFields + 5, crtc0.lastLineOfRow, asFlag},
        {"lastRow", 0, machine, crtcFields + 6, crtc0.lastRow, asFlag},
        {"Type0_adjustPending", 0, machine, modelFields, crtc0.adjustPending, asFlag},
        {"Type0_vsyncDone", 0, machine, modelFields + 1, crtc0.vsyncDone, asFlag},
        {"Type0_vsyncMidLine", 0, machine, modelFields + 2, crtc0.vsyncMidLine, asFlag},
        {"Type0_r7Suppress", 0, machine, modelFields + 3, crtc0.r7Suppress, asFlag},
        {"Type0_skewDelay1", 0, machine, modelFields + 4, crtc0.skewDelay1, asFlag},
        {"Type0_skewDelay2", 0, machine, modelFields + 5, crtc0.skewDelay2, asFlag},
        {"Type0_r0OneFrameEnd", 0, machine, modelFields + 6, crtc0.r0OneFrameEnd, asFlag},
        {"Type1_vBlankStatus", 1, machine, modelFields, crtc1.vBlankStatus, asFlag},
        {"Type1_vsyncDone", 1, machine, modelFields + 1, crtc1.vsyncDone, asFlag},
        {"Type2_rowStartMa", 2, block, 13, crtc2.rowStartMa, address},
        {"Type2_inVerticalAdjust", 2, block, 17, crtc2.inVerticalAdjust, asFlag},
        {"Type2_frameEndNext", 2, block, 18, crtc2.frameEndNext, asFlag},
        {"Type2_adjustMark", 2, block, 19, crtc2.adjustMark, asFlag},
        {"Type2_c4Overflow", 2, block, 20, crtc2.c4Overflow, asFlag},
        {"Type2_vsyncDone", 2, block, 21, crtc2.vsyncDone, asFlag},
        {"Type2_vsyncSuppressed", 2, block, 22, crtc2.vsyncSuppressed, asFlag},
        {"Type2_lastLineOfRow", 2, block, 23, crtc2.lastLineOfRow, asFlag},
        {"Type2_lastRow", 2, block, 24, crtc2.lastRow, asFlag},
        {"Asic_skewDelay1", 3, machine, modelFields, crtcAsic.skewDelay1, asFlag},
        {"Asic_skewDelay2", 3, machine, modelFields + 1, crtcAsic.skewDelay2, asFlag},
        {"Asic_hsyncInternal", 3, machine, modelFields + 2, crtcAsic.hsyncInternal, asFlag},
        {"Asic_hsyncDelayed", 3, machine, modelFields + 3, crtcAsic.hsyncDelayed, asFlag},
        {"Asic_writeWindow", 3, machine, modelFields + 5, crtcAsic.writeWindow, asFlag},
        {"Asic_pendingWrite", 3, machine, modelFields + 6, crtcAsic.pendingWrite, asFlag},
        {"Asic_pendingArmed", 3, machine, modelFields + 7, crtcAsic.pendingArmed, asFlag},
        {"Asic_pendingFunction", 3, machine, modelFields + 8, crtcAsic.pendingFunction, {{4, 0}, {255, 3}}},
    };
    for (uint8_t r = 0; r < 18; ++r)
        fields.push_back({"CrtcR" + std::to_string(r), 0, header, 0x43u + r, {}, {{255, 255}}});
    std::vector<HostileRow> rows;
    for (const HostileField& field : fields)
        for (const Change& change : field.changes) rows.push_back({field, change});
    return rows;
}

// Once the firmware has set the machine up, a program of its own in mode 3, whose decode
// table is the Gate Array's last, with both ROMs off and the raster interrupts taken at
// &0038; saved inside the picture on a T-state that draws from pixelIndex before a
// character clock sets it back.
class HostileFieldTest : public SnapshotTest, public testing::WithParamInterface<HostileRow> {
protected:
    std::vector<uint8_t> savedInModeThree(int crtc) {
        boot(crtc);
        const uint8_t handler[] = {0xFB, 0xED, 0x4D}; // ei; reti
        const uint8_t program[] = {
            0xF3,             //       di
            0xED, 0x56,       //       im 1
            0x01, 0x8F, 0x7F, //       ld bc,&7f8f  ; mode 3, both ROMs off
            0xED, 0x49,       //       out (c),c
            0xFB,             //       ei
            0x18, 0xFE,       // loop: jr loop
        };
        runFrames(60);
        runToInstructionBoundary();
        std::memcpy(ramBanks[0] + 0x38, handler, sizeof handler);
        std::memcpy(ramBanks[1], program, sizeof program); // at &4000
        Z80State s;
        getZ80State(s);
        s.PC = 0x4000;
        setZ80State(s);
        runFrames(3);
        for (int boundaries = 0; boundaries < 100000; ++boundaries) {
            runToInstructionBoundary();
            if (!gateArray.forcedColour && !(gateArray.displayPipeline & 1) && (clockPhase & 15) != 8)
                return buildSnapshot();
        }
        ADD_FAILURE() << "never inside the picture at an instruction boundary";
        return buildSnapshot();
    }
};

// Loaded, the field holds a value the machine itself reaches, and the frames run from there
// keep every field so (under AddressSanitizer, a read outside a table would show).
TEST_P(HostileFieldTest, LoadsAsAStateTheMachineReaches) {
    const HostileRow& row = GetParam();
    const HostileField& f = row.field;
    std::vector<uint8_t> file = savedInModeThree(f.crtc);
    const size_t at = f.where == Where::Header  ? f.offset
                      : f.where == Where::Block ? chunkPayload + 3 + f.offset
                                                : machineFields(f.crtc) + f.offset;
    for (int i = 0; i < f.held.bytes; ++i) file[at + i] = uint8_t(row.change.written >> (8 * i));
    ASSERT_TRUE(restoreSnapshot(file));
    ASSERT_EQ(clockPhase, file[chunkPayload + 2]) << "the chunk was not taken";
    if (f.held.at) {
        EXPECT_EQ(f.held.value(), row.change.held);
    }
    {
        SCOPED_TRACE("loaded");
        expectReachableState();
    }
    for (int frame = 0; frame < 300; ++frame) {
        monitor.frameDone = 0;
        runTicksUntilFrameEnd(longestFrameTicks);
        ASSERT_TRUE(monitor.frameDone) << "frame " << frame;
    }
    SCOPED_TRACE("after 300 frames");
    expectReachableState();
}

INSTANTIATE_TEST_SUITE_P(Snapshots, HostileFieldTest, testing::ValuesIn(hostileRows()),
                         [](const testing::TestParamInfo<HostileRow>& info) {
                             return info.param.field.name + "_" + std::to_string(info.param.change.written);
                         });

} // namespace
