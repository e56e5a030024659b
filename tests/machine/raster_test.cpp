#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/machine/machine.h"
#include "core/memory/memory.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "tests/support/screen_reader.h"

namespace {
constexpr uint64_t ticksPerUs = 16;
constexpr uint64_t lineUs = 64;
constexpr uint64_t frameUs = 312 * lineUs; // 19968

// Runs from the firmware ROM page: DI; LD SP,&C000; IM 1; EI; HALT; JR back to the HALT.
// The IM 1 handler at &38 is EI; RET, or only RET (interrupts stay off afterwards).
QByteArray program(bool handlerEnables) {
    QByteArray rom(pageBytes, '\0');
    const char main[] = {'\xF3', '\x31', '\x00', '\xC0', '\xED', '\x56', '\xFB', '\x76', '\x18', '\xFD'};
    rom.replace(0, sizeof main, QByteArray(main, sizeof main));
    if (handlerEnables) {
        rom[0x38] = '\xFB';
        rom[0x39] = '\xC9';
    } else {
        rom[0x38] = '\xC9';
    }
    return rom;
}

class RasterTest : public ::testing::Test {
protected:
    void boot(bool handlerEnables) {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"BIOS_6128.bin", "BASIC_6128.bin", "AMSDOS_6128.bin"}) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QString(name) == "BIOS_6128.bin" ? program(handlerEnables) : QByteArray(pageBytes, '\0'));
        }
        std::string error;
        ASSERT_TRUE(bootMachine(2, dir.path().toStdString(), error)) << error;
        ticks = 0;
    }
    void tick() {
        runOneTick();
        ++ticks;
    }
    bool handlerEntered() const { return z80.instructionBoundary && (clockPhase & 3) == 0 && z80.pc == 0x38; }
    // Ticks until pred holds, at most limit; false when it never did.
    bool runUntil(const std::function<bool()>& pred, uint64_t limit = 4 * frameUs * ticksPerUs) {
        for (uint64_t i = 0; i < limit; ++i) {
            tick();
            if (pred()) return true;
        }
        return false;
    }
    bool runToVsyncStart() {
        uint8_t before = currentCrtc->vsync;
        return runUntil([&] {
            bool rose = !before && currentCrtc->vsync;
            before = currentCrtc->vsync;
            return rose;
        });
    }
    // Ticks until the next HSYNC end as the Gate Array sees it (phase 8 of a microsecond).
    bool runToHsyncEnd() {
        uint8_t before = currentCrtc->hsync;
        return runUntil([&] {
            bool fell = before && !currentCrtc->hsync;
            before = currentCrtc->hsync;
            return fell;
        });
    }

    QTemporaryDir dir;
    uint64_t ticks = 0;
};

TEST_F(RasterTest, HandlerRunsEvery3328UsSixTimesAFrame) {
    boot(true);
    ASSERT_TRUE(runToVsyncStart()); // from the first re-synchronisation on
    std::vector<uint64_t> entries;
    uint64_t end = ticks + 4 * frameUs * ticksPerUs;
    while (ticks < end) {
        tick();
        if (handlerEntered()) entries.push_back(ticks);
    }
    ASSERT_GE(entries.size(), 20u);
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i] - entries[i - 1], 3328 * ticksPerUs) << i;
    for (size_t i = 0; i + 6 < entries.size(); ++i) EXPECT_EQ(entries[i + 6] - entries[i], frameUs * ticksPerUs);
}

TEST_F(RasterTest, ResynchronisedTwoHsyncEndsAfterVsyncStart) {
    // The counter as VSYNC starts; two HSYNC ends later it is 0, with an interrupt only when it
    // had passed 31 (or wrapped from 51 on the way).
    struct Row {
        uint8_t atVsync;
        bool interrupt;
    } rows[] = {{5, false}, {29, false}, {30, true}, {40, true}, {50, true}};
    for (const Row& row : rows) {
        boot(false); // the first interrupt is taken, then they stay off
        ASSERT_TRUE(runToVsyncStart());
        ASSERT_TRUE(runToVsyncStart());
        ASSERT_EQ(z80.iff1, 0);
        gateArray.rasterCounter = row.atVsync;
        gateArray.pendingInterrupt = 0;
        z80.intLine = 1;
        ASSERT_TRUE(runToHsyncEnd());
        EXPECT_EQ(gateArray.rasterCounter, (row.atVsync + 1) % 52);
        ASSERT_TRUE(runToHsyncEnd());
        EXPECT_EQ(gateArray.rasterCounter, 0) << int(row.atVsync);
        EXPECT_EQ(gateArray.pendingInterrupt != 0, row.interrupt) << int(row.atVsync);
        for (int t = 0; t < 16; ++t) tick();
        EXPECT_EQ(z80.intLine == 0, row.interrupt) << int(row.atVsync); // on the INT line by phase 0
    }
}

TEST_F(RasterTest, AcknowledgeClearsBit5) {
    // Interrupts stay off after the first handler; the request is held on INT until the test
    // enables interrupts with the counter at `at`. The acknowledge clears bit 5, so the next
    // request comes 52 - (at & 0x1F) lines after it instead of 52 - at.
    for (uint8_t at : {uint8_t(40), uint8_t(20)}) {
        boot(false);
        ASSERT_TRUE(runUntil([&] { return handlerEntered(); }));
        ASSERT_TRUE(runUntil([] { return z80.intLine == 0; })); // the next request, not taken
        ASSERT_TRUE(runUntil([&] { return gateArray.rasterCounter == at; }));
        z80.iff1 = z80.iff2 = 1;
        ASSERT_TRUE(runUntil([&] { return handlerEntered(); }, 64 * ticksPerUs));
        EXPECT_EQ(gateArray.rasterCounter, at & 0x1F);
        uint64_t ack = ticks;
        z80.iff1 = z80.iff2 = 1;
        ASSERT_TRUE(runUntil([] { return z80.intLine == 0; }));
        uint64_t lines = 52 - (at & 0x1F);
        EXPECT_GT(ticks - ack, (lines - 1) * lineUs * ticksPerUs) << int(at);
        EXPECT_LE(ticks - ack, lines * lineUs * ticksPerUs) << int(at);
    }
}

TEST_F(RasterTest, ModeWriteWithBit4ResetsTheCounter) {
    boot(false);
    ASSERT_TRUE(runUntil([&] { return handlerEntered(); }));
    ASSERT_TRUE(runUntil([] { return z80.intLine == 0; })); // a request waits on INT
    ASSERT_TRUE(runUntil([&] { return gateArray.rasterCounter == 20 && (clockPhase & 15) == 10; }));
    gateArrayWrite(0x90);      // mode 0, ROMs on, counter reset, as an OUT would at phase 10
    EXPECT_EQ(z80.intLine, 1); // withdrawn at once
    // The reset moves on at the next phase 8 and clears the counter at the phase 8 after it.
    ASSERT_TRUE(runUntil([] { return (clockPhase & 15) == 9; }));
    EXPECT_EQ(gateArray.rasterCounter, 20);
    EXPECT_EQ(gateArray.resetPending, 1);
    for (int t = 0; t < 16; ++t) tick();
    EXPECT_EQ(gateArray.rasterCounter, 0);
    EXPECT_EQ(gateArray.resetPending, 0);
    uint64_t cleared = ticks;
    ASSERT_TRUE(runUntil([] { return z80.intLine == 0; }));
    EXPECT_GT(ticks - cleared, 51 * lineUs * ticksPerUs);
    EXPECT_LE(ticks - cleared, 52 * lineUs * ticksPerUs);
}
} // namespace
