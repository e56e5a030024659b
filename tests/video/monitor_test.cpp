#include "core/video/monitor.h"

#include "core/video/crtc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Stands in for the Gate Array: HSYNC events every `lineTicks` ticks from `firstHsync` on
// (none when lineTicks is 0), and a VSYNC event before the HSYNC that ends each
// `vsyncEveryLines`-th line (none when 0). The pixel colour carries the tick's position in
// the line, so a column of frameBuffer shows where each line started.
struct SyncSource {
    long lineTicks = 1024;
    long firstHsync = 1023;
    long vsyncEveryLines = 312;
    long tick = 0;
    long hsyncs = 0;
    uint8_t hsyncEvent = 0;
    uint8_t vsyncEvent = 0;
    uint8_t colour[3] = {};

    // One tick; checks that the beam never points outside frameBuffer.
    void step(Monitor& m) {
        if (lineTicks && tick >= firstHsync && (tick - firstHsync) % lineTicks == 0) {
            hsyncEvent = 1;
            ++hsyncs;
            if (vsyncEveryLines && hsyncs % vsyncEveryLines == 0) vsyncEvent = 1;
        }
        const long phase = lineTicks ? (tick - firstHsync) % lineTicks : tick;
        colour[0] = uint8_t(phase);
        colour[1] = uint8_t(phase >> 8);
        colour[2] = 0x77;
        m.step(hsyncEvent, vsyncEvent, colour);
        ++tick;
        ASSERT_GE(m.writePtr, frameBuffer);
        ASSERT_LE(m.lineEnd, frameBuffer + frameBufferBytes);
        ASSERT_LE(m.writePtr, m.lineEnd);
    }

    // Four ticks in one through stepFour when none of them has an HSYNC; false, with nothing
    // done, otherwise.
    bool stepFour(Monitor& m) {
        for (long t = tick; t < tick + 4; ++t)
            if (lineTicks && t >= firstHsync && (t - firstHsync) % lineTicks == 0) return false;
        const uint32_t colours[4] = {};
        if (!m.stepFour(0, colours)) return false;
        tick += 4;
        return true;
    }

    // Ticks until the monitor starts a new frame (clearing frameDone); -1 past the limit.
    long untilFrame(Monitor& m, long limit = 4'000'000) {
        for (long t = 1; t <= limit; ++t) {
            step(m);
            if (m.frameDone) {
                m.frameDone = 0;
                return t;
            }
        }
        return -1;
    }
};

Monitor freshMonitor(int32_t vHold = 40, int32_t hHold = 16) {
    Monitor m;
    m.screenHold = {vHold, hHold};
    m.reset();
    return m;
}

class MonitorTest : public testing::Test {
protected:
    void SetUp() override {
        selectCrtcType(0);
        crtc0.hsyncWidth = 14;
        std::memset(frameBuffer, 0xEE, frameBufferBytes);
    }
    void TearDown() override { crtc0.hsyncWidth = 14; }
};

TEST_F(MonitorTest, StandardTimingIsStable) {
    Monitor m = freshMonitor();
    SyncSource sync;
    for (int frame = 0; frame < 3; ++frame) sync.untilFrame(m);
    EXPECT_EQ(sync.untilFrame(m), 312 * 1024);
    EXPECT_EQ(m.frameLines, 312);
    // Every line starts with the pixel of the HSYNC tick, in the same column.
    for (int line = 0; line < 312; ++line) {
        const uint8_t* pixel = frameBuffer + line * frameBufferLineBytes;
        ASSERT_EQ(pixel[0], 0) << line;
        ASSERT_EQ(pixel[1], 0) << line;
        ASSERT_EQ(pixel[2], 0x77) << line;
        ASSERT_EQ(pixel[3 * 600], uint8_t(600)) << line;
    }
}

TEST_F(MonitorTest, HsyncTooSoonIsIgnored) {
    const struct {
        long gapTicks;
        bool accepted;
    } rows[] = {{895, false}, {896, true}, {100, false}, {1024, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.gapTicks);
        Monitor m = freshMonitor();
        SyncSource sync;
        sync.lineTicks = 0;
        uint8_t vsync = 0;
        for (long t = 0; t < 1000; ++t) sync.step(m);
        uint8_t hsync = 1;
        m.step(hsync, vsync, sync.colour);
        ASSERT_EQ(m.lineCount, 1);
        for (long t = 1; t < row.gapTicks; ++t) m.step(sync.hsyncEvent, vsync, sync.colour);
        hsync = 1;
        m.step(hsync, vsync, sync.colour);
        EXPECT_EQ(hsync, 0);
        EXPECT_EQ(m.lineCount, row.accepted ? 2 : 1);
    }
}

TEST_F(MonitorTest, FreeRunningFrames) {
    // Without VSYNC a frame ends after frameLines + vHold lines; without HSYNC as well, after
    // as many lines of 1024 ticks, and also when lines are longer than 64 us.
    const struct {
        const char* name;
        long lineTicks; // 0: no HSYNC
        int32_t vHold;
        long frameTicks;
    } rows[] = {
        {"no VSYNC", 1024, 40, 352 * 1024},
        {"no VSYNC, hold 85", 1024, 85, 397 * 1024},
        {"no VSYNC, hold -45", 1024, -45, 267 * 1024},
        {"hold above the range", 1024, 1000, 397 * 1024},
        {"hold below the range", 1024, -100, 267 * 1024},
        {"no sync at all", 0, 40, 352 * 1024},
        {"65 us lines", 1040, 40, 352 * 1024},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Monitor m = freshMonitor(row.vHold);
        SyncSource sync;
        sync.lineTicks = row.lineTicks;
        sync.vsyncEveryLines = 0;
        sync.untilFrame(m);
        EXPECT_EQ(sync.untilFrame(m), row.frameTicks);
        EXPECT_EQ(sync.untilFrame(m), row.frameTicks);
    }
}

// A beam restored from the state of one in the middle of a frame, taken inside a stretch of
// stepFour, ends its next frames on the same ticks: the free-running count goes with the
// state, also when the frame does not end on a sync.
TEST_F(MonitorTest, RestoredBeamEndsItsFramesOnTheSameTicks) {
    const struct {
        const char* name;
        long lineTicks; // 0: no HSYNC
        long vsyncEveryLines;
    } rows[] = {
        {"standard timing", 1024, 312},
        {"65 us lines, no VSYNC", 1040, 0},
        {"no HSYNC", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Monitor m = freshMonitor();
        SyncSource sync;
        sync.lineTicks = row.lineTicks;
        sync.vsyncEveryLines = row.vsyncEveryLines;
        for (int frame = 0; frame < 2; ++frame) sync.untilFrame(m);
        for (long t = 0; t < 150000; ++t) sync.step(m);
        int groups = 0;
        while (groups < 50 && sync.stepFour(m)) ++groups;
        ASSERT_EQ(groups, 50);

        Monitor restored = freshMonitor();
        ASSERT_TRUE(restored.restoreBeam(m.beamState()));
        EXPECT_EQ(restored.beamState(), m.beamState());
        SyncSource restoredSync = sync;
        for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(restoredSync.untilFrame(restored), sync.untilFrame(m));
    }
}

TEST_F(MonitorTest, NoHsyncRedrawsTheSameLine) {
    Monitor m = freshMonitor();
    SyncSource sync;
    sync.lineTicks = 0;
    for (long t = 0; t < 5000; ++t) sync.step(m);
    EXPECT_EQ(m.lineCount, 0);
    // Each sweep of 1024 ticks writes line 0 again from its start.
    EXPECT_EQ(frameBuffer[3 * 0], uint8_t(4 * 1024 - 1));
    EXPECT_EQ(frameBuffer[3 * 904], uint8_t(4999));
    EXPECT_EQ(frameBuffer[3 * 905], uint8_t(4999 - 1023));
    EXPECT_EQ(frameBuffer[frameBufferLineBytes], 0xEE);
}

TEST_F(MonitorTest, VsyncWindow) {
    const struct {
        const char* name;
        int vsyncLine;
        int32_t vHold;
        bool accepted;
        int32_t frameLines;
    } rows[] = {
        {"too early", 250, 40, false, 312},
        {"inside the window", 300, 40, true, 300},
        {"late inside the window", 340, 40, true, 340},
        {"below the lowest height", 270, 85, true, 280},
        {"above the highest height", 350, 40, true, 344},
        {"hold 0, one line early", 311, 0, false, 312},
        {"hold 0, on time", 312, 0, true, 312},
        {"hold above the range acts as 85", 200, 1000, false, 312},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Monitor m = freshMonitor(row.vHold);
        SyncSource sync;
        sync.vsyncEveryLines = row.vsyncLine;
        while (sync.hsyncs < row.vsyncLine) sync.step(m);
        EXPECT_EQ(m.frameDone, row.accepted ? 1 : 0);
        EXPECT_EQ(m.lineCount, row.accepted ? 0 : row.vsyncLine);
        EXPECT_EQ(sync.vsyncEvent, 0);
        EXPECT_EQ(m.frameLines, row.frameLines);
    }
}

TEST_F(MonitorTest, HorizontalHoldPullsTheBeam) {
    // HSYNC 200 pixels into the beam's sweep: hold 1 locks at once, larger holds follow over
    // many lines. A hold outside 1..64 is taken at the nearest end of that range.
    const struct {
        int32_t hHold;
        int32_t columnAfterFirst;
    } rows[] = {{1, 0}, {16, 188}, {64, 197}, {0, 0}, {-5, 0}, {1000, 197}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hHold);
        Monitor m = freshMonitor(40, row.hHold);
        SyncSource sync;
        sync.firstHsync = 1024 + 200;
        while (sync.hsyncs < 1) sync.step(m);
        EXPECT_EQ(m.beamColumn(), row.columnAfterFirst);
        int32_t previous = m.beamColumn();
        while (sync.hsyncs < 1000) {
            sync.step(m);
            if (sync.tick % 1024 == 201 % 1024) {
                ASSERT_LE(m.beamColumn(), previous);
                previous = m.beamColumn();
            }
        }
        EXPECT_EQ(m.beamColumn(), 0);
    }
}

TEST_F(MonitorTest, LeftMarginFollowsTheHsyncWidth) {
    const struct {
        uint8_t width;
        int32_t marginBytes;
    } rows[] = {{3, 72}, {4, 48}, {5, 24}, {2, 0}, {6, 0}, {14, 0}, {0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.width));
        std::memset(frameBuffer, 0xEE, frameBufferBytes);
        crtc0.hsyncWidth = row.width;
        Monitor m = freshMonitor(40, 1);
        SyncSource sync;
        while (sync.hsyncs < 4) sync.step(m);
        EXPECT_EQ(m.leftMargin, row.marginBytes);
        const uint8_t* line = frameBuffer + 2 * frameBufferLineBytes;
        for (int32_t i = 0; i < row.marginBytes; ++i) ASSERT_EQ(line[i], 0xEE) << i;
        EXPECT_EQ(line[row.marginBytes], 0); // the HSYNC tick's pixel
        EXPECT_EQ(line[row.marginBytes + 2], 0x77);
        // The line's right end is cut at the line's end.
        EXPECT_EQ(line[frameBufferLineBytes - 3], uint8_t(1023 - row.marginBytes / 3));
        EXPECT_EQ(line[frameBufferLineBytes - 1], 0x77);
    }
}

TEST_F(MonitorTest, TallFrameWritesNothingBelowTheBuffer) {
    Monitor m = freshMonitor();
    SyncSource sync;
    sync.vsyncEveryLines = 340;
    for (int frame = 0; frame < 3; ++frame) sync.untilFrame(m);
    EXPECT_EQ(m.frameLines, 340);
    std::vector<uint8_t> lastLine(frameBuffer + 311 * frameBufferLineBytes, frameBuffer + frameBufferBytes);
    std::vector<uint8_t> firstLine(frameBuffer, frameBuffer + frameBufferLineBytes);
    while (m.lineCount < 312) sync.step(m);
    std::memset(frameBuffer + 311 * frameBufferLineBytes, 0x55, frameBufferLineBytes);
    std::memset(frameBuffer, 0x55, frameBufferLineBytes);
    while (m.lineCount < 339) sync.step(m);
    for (int i = 0; i < frameBufferLineBytes; ++i) {
        ASSERT_EQ(frameBuffer[i], 0x55) << i;
        ASSERT_EQ(frameBuffer[311 * frameBufferLineBytes + i], 0x55) << i;
    }
}

} // namespace
