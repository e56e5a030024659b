// A snapshot saved by one belvora-headless process and resumed by another goes on exactly as
// the machine that was never stopped: after the same frames, the file the resumed run saves
// equals, byte for byte, the one an unbroken run saves. At the BASIC prompt, with the
// firmware's interrupts on, and under two programs: the frame-hash workload's raster program
// (interrupts off, VSYNC polled, inks and mode changed on every line) and a raster interrupt
// handler that changes the border while the main loop HALTs. And with the monitor running
// free: lines of 65 us without VSYNC, and no HSYNC at all, each set by a program that writes
// the CRT controller and loops.
#include "frontend/snapshot/snapshot.h"

#include "core/cpu/z80.h"
#include "core/machine/machine.h"
#include "core/memory/memory.h"
#include "tests/snapshot/file_difference.h"
#include "tests/support/screen_reader.h"
#include "tests/support/workloads.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

enum class Program { Prompt, RasterLines, RasterInterrupt, WideLinesNoVsync, NoHsync };

constexpr int resumedFrames = 199;
constexpr int programStartFrame = 150; // the prompt is up and the firmware idle

// The interrupt handler at &0038 (RAM, both ROMs off) and the main loop at &8100.
constexpr uint16_t handlerAddress = 0x0038, interruptLoopAddress = 0x8100, interruptCountAddress = 0x8180;
const uint8_t interruptHandler[] = {
    0xF5,             // push af
    0xC5,             // push bc
    0x01, 0x10, 0x7F, // ld bc,&7f10       ; border
    0xED, 0x49,       // out (c),c
    0x3A, 0x80, 0x81, // ld a,(&8180)
    0x3C,             // inc a
    0x32, 0x80, 0x81, // ld (&8180),a
    0xE6, 0x1F,       // and &1f
    0xF6, 0x40,       // or &40
    0xED, 0x79,       // out (c),a         ; its ink
    0xC1,             // pop bc
    0xF1,             // pop af
    0xFB,             // ei
    0xED, 0x4D,       // reti
};
const uint8_t interruptLoop[] = {
    0xF3,             //       di
    0xED, 0x56,       //       im 1
    0x01, 0x8D, 0x7F, //       ld bc,&7f8d  ; mode 1, both ROMs off
    0xED, 0x49,       //       out (c),c
    0xFB,             //       ei
    0x76,             // halt: halt
    0x18, 0xFD,       //       jr halt
};

// The CRT controller's registers each free-running program writes: R0 64 (lines of 65
// characters), R7 127 (no VSYNC) with R3 142, or R3 &80 (type 0 takes the width 0 as no HSYNC).
constexpr uint16_t crtcProgramAddress = 0x8100;
std::vector<std::pair<uint8_t, uint8_t>> crtcWrites(Program program) {
    if (program == Program::WideLinesNoVsync) return {{0, 64}, {7, 127}, {3, 142}};
    return {{3, 0x80}};
}

// di, then ld bc,&bcRR; out (c),c; ld bc,&bdVV; out (c),c for each write, then jr $.
std::vector<uint8_t> crtcProgram(Program program) {
    std::vector<uint8_t> code = {0xF3};
    for (const auto& [reg, value] : crtcWrites(program))
        code.insert(code.end(), {0x01, reg, 0xBC, 0xED, 0x49, 0x01, value, 0xBD, 0xED, 0x49});
    code.insert(code.end(), {0x18, 0xFE});
    return code;
}

struct Case {
    Program program;
    int crtc;
    int saveFrame; // frames run before the save (from the program's start for the programs)
};

// Every CRTC type at the prompt at three save frames, and under each raster program; the
// free-running monitor under type 0.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (int crtc = 0; crtc <= 4; ++crtc) {
        for (int frame : {150, 301, 777}) all.push_back({Program::Prompt, crtc, frame});
        all.push_back({Program::RasterLines, crtc, 150});
        all.push_back({Program::RasterInterrupt, crtc, 150});
    }
    all.push_back({Program::WideLinesNoVsync, 0, 20});
    all.push_back({Program::NoHsync, 0, 20});
    return all;
}

std::string caseName(const Case& c) {
    const char* names[] = {"Prompt", "RasterLines", "RasterInterrupt", "WideLinesNoVsync", "NoHsync"};
    const char* program = names[int(c.program)];
    return std::string(program) + "_Crtc" + std::to_string(c.crtc) + "_Frame" + std::to_string(c.saveFrame);
}

void PrintTo(const Case& c, std::ostream* out) { *out << caseName(c); }

void poke(uint16_t address, const uint8_t* bytes, size_t size) {
    std::memcpy(ramBanks[address >> 14] + (address & 0x3FFF), bytes, size);
}

// A machine booted to the prompt in this process, the program in RAM and the CPU at its
// start, as a snapshot the runs start from.
std::vector<uint8_t> programStart(Program program, int crtc) {
    std::string error;
    EXPECT_TRUE(bootMachine(2, testFirmwareDir(), error, crtc)) << error;
    runFrames(programStartFrame);
    do runOneTick();
    while (!(z80.instructionBoundary && (clockPhase & 3) == 0));
    uint16_t start = rasterProgramAddress;
    if (program == Program::RasterLines) {
        pokeRasterProgram();
    } else if (program == Program::RasterInterrupt) {
        poke(handlerAddress, interruptHandler, sizeof interruptHandler);
        poke(interruptLoopAddress, interruptLoop, sizeof interruptLoop);
        start = interruptLoopAddress;
    } else {
        const std::vector<uint8_t> code = crtcProgram(program);
        poke(crtcProgramAddress, code.data(), code.size());
        start = crtcProgramAddress;
    }
    Z80State s;
    getZ80State(s);
    s.PC = start;
    setZ80State(s);
    return buildSnapshot();
}

void headless(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(BELVORA_HEADLESS),
            QStringList{"--firmware", QString::fromStdString(testFirmwareDir())} + args);
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
}

std::vector<uint8_t> readBytes(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray all = f.readAll();
    return {all.begin(), all.end()};
}

void writeBytes(const QString& path, const std::vector<uint8_t>& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())), qint64(bytes.size()));
}

uint16_t savedPc(const std::vector<uint8_t>& file) { return uint16_t(file[0x23] | file[0x24] << 8); }

class ResumeTest : public testing::TestWithParam<Case> {};

TEST_P(ResumeTest, ResumedRunEqualsTheUnbrokenOne) {
    const Case& c = GetParam();
    QTemporaryDir dir;
    const QString crtc = QString::number(c.crtc);
    const QString start = dir.filePath("start.sna"), saved = dir.filePath("saved.sna"),
                  unbroken = dir.filePath("unbroken.sna"), resumed = dir.filePath("resumed.sna"),
                  reloaded = dir.filePath("reloaded.sna");
    QStringList from = {"--crtc", crtc};
    if (c.program != Program::Prompt) {
        writeBytes(start, programStart(c.program, c.crtc));
        from += {"--snapshot", start};
    }
    headless(from + QStringList{"--frames", QString::number(c.saveFrame + resumedFrames), "--save-snapshot", unbroken});
    headless(from + QStringList{"--frames", QString::number(c.saveFrame), "--save-snapshot", saved});
    headless(
        {"--crtc", crtc, "--snapshot", saved, "--frames", QString::number(resumedFrames), "--save-snapshot", resumed});
    headless({"--crtc", crtc, "--snapshot", saved, "--frames", "0", "--save-snapshot", reloaded});

    const std::vector<uint8_t> atSave = readBytes(saved), atEnd = readBytes(unbroken);
    ASSERT_FALSE(atSave.empty());
    EXPECT_NE(atSave, atEnd) << "the frames changed nothing";
    EXPECT_TRUE(readBytes(resumed) == atEnd) << snapshotDifference(readBytes(resumed), atEnd);
    EXPECT_TRUE(readBytes(reloaded) == atSave)
        << "loaded and saved again: " << snapshotDifference(readBytes(reloaded), atSave);

    // The program was running at the save and went on.
    const uint16_t pc = savedPc(atSave);
    const size_t counter = snapshotHeaderBytes + interruptCountAddress;
    switch (c.program) {
    case Program::Prompt: break;
    case Program::WideLinesNoVsync:
    case Program::NoHsync: {
        const std::vector<uint8_t> code = crtcProgram(c.program);
        EXPECT_EQ(pc, crtcProgramAddress + code.size() - 2) << std::hex << pc;
        for (const auto& [reg, value] : crtcWrites(c.program)) EXPECT_EQ(atSave[0x43 + reg], value) << "R" << int(reg);
        break;
    }
    case Program::RasterLines:
        EXPECT_TRUE(pc >= rasterProgramAddress && pc < rasterProgramAddress + 0x40) << std::hex << pc;
        break;
    case Program::RasterInterrupt:
        EXPECT_TRUE((pc >= interruptLoopAddress + 9 && pc < interruptLoopAddress + sizeof interruptLoop) ||
                    (pc >= handlerAddress && pc < handlerAddress + sizeof interruptHandler))
            << std::hex << pc;
        EXPECT_NE(atSave[counter], atEnd[counter]) << "no raster interrupt after the save";
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Snapshots, ResumeTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return caseName(info.param); });

} // namespace
