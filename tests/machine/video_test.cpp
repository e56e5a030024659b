#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <functional>

#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/machine/machine.h"
#include "core/memory/memory.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"
#include "tests/support/screen_reader.h"

namespace {
// A machine whose firmware is DI; HALT, so nothing but the test touches the hardware.
class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"BIOS_6128.bin", "BASIC_6128.bin", "AMSDOS_6128.bin"}) {
            QByteArray rom(pageBytes, '\0');
            if (QString(name) == "BIOS_6128.bin") rom.replace(0, 2, QByteArray("\xF3\x76", 2));
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(rom);
        }
        std::string error;
        ASSERT_TRUE(bootMachine(2, dir.path().toStdString(), error)) << error;
    }
    static bool runUntil(const std::function<bool()>& pred, int limit = 2 * 19968 * 16) {
        for (int i = 0; i < limit; ++i) {
            runOneTick();
            if (pred()) return true;
        }
        return false;
    }
    static bool runToVsyncStart() {
        uint8_t before = currentCrtc->vsync;
        return runUntil([&] {
            bool rose = !before && currentCrtc->vsync;
            before = currentCrtc->vsync;
            return rose;
        });
    }
    QTemporaryDir dir;
};

TEST_F(VideoTest, ResetKeepsRegistersAndMonitor) {
    z80.B = 0x12;
    z80.H = 0x34;
    z80.IXh = 0x56;
    z80.A_ = 0x78;
    z80.pc = 0x1234;
    z80.sp = 0x4321;
    setMonitorType(3);
    gateArray.inks[2] = 9;
    resetMachine();
    EXPECT_EQ(z80.B, 0x12);
    EXPECT_EQ(z80.H, 0x34);
    EXPECT_EQ(z80.IXh, 0x56);
    EXPECT_EQ(z80.A_, 0x78);
    EXPECT_EQ(z80.pc, 0);
    EXPECT_EQ(z80.sp, 0);
    EXPECT_EQ(gateArray.monitorType, 3);
    EXPECT_EQ(gateArray.palette.load(), &whiteMonitorPalette[0][0]);
    EXPECT_EQ(gateArray.inks[2], 0);
    EXPECT_EQ(clockPhase, 0);
    setMonitorType(1);
}

TEST_F(VideoTest, SyncIsBlackAndTheLinesAfterVsyncAreBlank) {
    gateArrayWrite(0x10);
    gateArrayWrite(0x40 | 12); // border hardware colour 12
    ASSERT_TRUE(runToVsyncStart());
    // 26 HSYNC ends from here every pixel is sync black or blank grey, whatever the border.
    int hsyncEnds = 0, black = 0, grey = 0;
    uint8_t before = currentCrtc->hsync;
    while (hsyncEnds < 25) {
        runOneTick();
        const uint8_t* c = gateArray.currentColour;
        if (currentCrtc->hsync || currentCrtc->vsync) {
            EXPECT_EQ(c, syncColour);
            ++black;
        } else if (c != syncColour) {
            EXPECT_EQ(c, blankColour);
            ++grey;
        }
        if (before && !currentCrtc->hsync) ++hsyncEnds;
        before = currentCrtc->hsync;
    }
    EXPECT_GT(black, 1000);
    EXPECT_GT(grey, 1000);
    // After the blank the border shows again.
    ASSERT_TRUE(runUntil([] { return gateArray.blankCounter == 0 && !currentCrtc->hsync; }));
    ASSERT_TRUE(runUntil([] { return !currentCrtc->hsync && gateArray.forcedColour == nullptr; }));
    runOneTick();
    EXPECT_EQ(gateArray.currentColour, &colourMonitorPalette[12][0]);
}

TEST_F(VideoTest, ModeChangeWaitsForTheHsyncEnd) {
    ASSERT_TRUE(runUntil([] { return currentCrtc->c0 == 10; }));
    gateArrayWrite(0x82); // mode 2 in the middle of the line
    EXPECT_EQ(gateArray.screenMode, 0);
    ASSERT_TRUE(runUntil([] { return currentCrtc->hsync != 0; }));
    EXPECT_EQ(gateArray.screenMode, 0);
    ASSERT_TRUE(runUntil([] { return currentCrtc->hsync == 0; }));
    EXPECT_EQ(gateArray.screenMode, 2);
}

TEST_F(VideoTest, ScreenComesFromBaseRamWhateverTheCpuSees) {
    // Screen at &C000 (R12 = &30 after reset): base page 3 holds pen 15 everywhere, page 7
    // (which configuration 1 maps into the CPU's bank 3) pen 0, and the upper ROM is on too.
    std::memset(ramBanks[3], 0xFF, pageBytes);
    std::memset(ramBanks[7], 0x00, pageBytes);
    gateArrayWrite(0xC1);
    gateArrayWrite(0x80); // mode 0, both ROMs enabled
    gateArrayWrite(0x0F);
    gateArrayWrite(0x40 | 18); // pen 15: hardware colour 18
    gateArrayWrite(0x00);
    gateArrayWrite(0x40 | 6); // pen 0: hardware colour 6
    runFrames(2);
    const uint8_t* pen15 = colourMonitorPalette[18];
    const uint8_t* pen0 = colourMonitorPalette[6];
    int lit = 0, dark = 0;
    for (int i = 0; i < frameBufferBytes; i += 3) {
        lit += std::memcmp(frameBuffer + i, pen15, 3) == 0;
        dark += std::memcmp(frameBuffer + i, pen0, 3) == 0;
    }
    EXPECT_GT(lit, 640 * 200 / 2);
    EXPECT_EQ(dark, 0);
}

TEST_F(VideoTest, FirstFetchOfAFrame) {
    // With ma = &3000 and c9 = 0 the first fetch reads &C000 and &C001.
    ramBanks[3][0] = 0xA5;
    ramBanks[3][1] = 0x5A;
    ASSERT_TRUE(runToVsyncStart());
    ASSERT_TRUE(runUntil([] {
        return currentCrtc->c4 == 0 && currentCrtc->c9 == 0 && currentCrtc->c0 == 0 && (clockPhase & 15) == 13;
    }));
    EXPECT_EQ(gateArray.fetchedBytes[0], 0xA5);
    EXPECT_EQ(gateArray.fetchedBytes[1], 0x5A);
}
} // namespace
