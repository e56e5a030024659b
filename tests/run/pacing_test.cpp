/*
 * Checks the pacing arithmetic with a made-up clock, so no test sleeps or reads real time. A Pacer
 * carries its base time and ring state from one paceStep call to the next; the call takes a
 * chunk's length and the current time and gives an absolute deadline, or -1 for no sleep. The last
 * two tests check the ring fill and the latency choice by themselves.
 */
#include "core/run/pacing.h"
#include "core/run/run_control.h"

#include <gtest/gtest.h>

namespace {

PaceInputs withStream(int32_t fill, int latency = 256) { return PaceInputs{fill, true, latency, 1, false}; }

TEST(Pacing, RingFillMovesThePeriodWithHysteresis) {
    struct Step {
        int32_t fill;
        bool stream;
        int latency;
        int32_t state, periodUs;
    };
    // The rows share one Pacer, so their order matters: 1800 frames gives state 1 only because
    // 2001 came before it. At latency 128 the lower threshold halves from 1200 to 600, so 599 is
    // too empty.
    const Step steps[] = {
        {1600, true, 256, 0, 20000},                              // between the thresholds
        {2001, true, 256, 1, 20100},                              // too full: slower
        {1800, true, 256, 1, 20100},                              // hysteresis
        {1700, true, 256, 0, 20000}, {1199, true, 256, 2, 19900}, // too empty: faster
        {1499, true, 256, 2, 19900}, {1500, true, 256, 0, 20000},
        {4000, true, 512, 0, 20000},                               // thresholds scale with the latency
        {4001, true, 512, 1, 20100}, {8000, false, 256, 0, 20000}, // no stream: exactly 20000, whatever the ring holds
        {0, false, 256, 0, 20000},   {599, true, 128, 2, 19900},
    };
    Pacer p;
    int64_t now = 0;
    for (const auto& s : steps) {
        paceStep(p, 5000, now, PaceInputs{s.fill, s.stream, s.latency, 1, false});
        // The clock moves to the pacer's own base, so no debt or lead builds up between the rows.
        now = p.paceBaseUs;
        EXPECT_EQ(p.paceState, s.state) << "fill " << s.fill;
        EXPECT_EQ(p.framePeriodUs, s.periodUs) << "fill " << s.fill;
    }
}

TEST(Pacing, ChunksAheadOfTheClockSleepUntilTheirDeadline) {
    struct Case {
        const char* name;
        int us;
        int multiplier;
        int64_t nowUs;
        int64_t deadlineUs; // -1: no sleep
    };
    const Case cases[] = {
        {"one chunk at 1x", 5000, 1, 0, 5000},
        {"part of it already spent", 5000, 1, 3000, 5000},
        {"exactly in time", 5000, 1, 5000, -1},
        {"4x pays a quarter", 5000, 4, 0, 1250},
        {"2x", 5000, 2, 0, 2500},
        {"multiplier 0 is 1x", 5000, 0, 0, 5000},
        {"a short frame end", 1234, 1, 0, 1234},
    };
    for (const auto& c : cases) {
        // A fresh Pacer per case starts from time 0. Deadlines are points in time, not remaining
        // waits: with 3000 us spent the answer is still 5000.
        Pacer p;
        EXPECT_EQ(paceStep(p, c.us, c.nowUs, PaceInputs{1600, false, 256, c.multiplier, false}), c.deadlineUs)
            << c.name;
    }
}

TEST(Pacing, UnlockedSpeedNeverSleepsAndFollowsTheClock) {
    Pacer p;
    for (int64_t now : {0, 10, 50000, 50001}) {
        EXPECT_EQ(paceStep(p, 5000, now, PaceInputs{1600, false, 256, 1, true}), -1);
        EXPECT_EQ(p.paceBaseUs, now);
    }
    // Back to 1x, the next chunk is paid from now on, not from the time run ahead.
    EXPECT_EQ(paceStep(p, 5000, 50001, withStream(1600)), 55001);
}

TEST(Pacing, AfterAStallTheCatchUpIsCapped) {
    Pacer p;
    ASSERT_EQ(paceStep(p, 5000, 0, withStream(1600)), 5000);
    const int64_t stallEnd = 1005000; // one second late
    // The clock stands still through the loop: five chunks return -1, and the sixth gives 1010000.
    int64_t now = stallEnd;
    int64_t caughtUpUs = 0;
    int64_t deadline = -1;
    while ((deadline = paceStep(p, 5000, now, withStream(1600))) < 0) caughtUpUs += 5000;
    // 20000 us of debt run with no sleep, plus the chunk that lands exactly on the clock;
    // then pacing goes on at one chunk per chunk.
    EXPECT_EQ(caughtUpUs, 25000);
    EXPECT_EQ(deadline, now + 5000);
    now = deadline;
    EXPECT_EQ(paceStep(p, 5000, now, withStream(1600)), now + 5000);
}

TEST(Pacing, RingFillIsCountedModulo8192Frames) {
    struct Case {
        uint32_t write, read;
        int32_t frames;
    };
    // The indices count samples, two to a frame, and wrap at 16384: write 10 and read 16000 are
    // 394 samples apart, 197 frames.
    const Case cases[] = {
        {0, 0, 0}, {200, 0, 100}, {10, 16000, 197}, {0, 2, 8191}, {16382, 0, 8191},
    };
    for (const auto& c : cases) EXPECT_EQ(ringFillFrames(c.write, c.read), c.frames) << c.write << " " << c.read;
}

TEST(Pacing, LatencyOutsideTheChoicesIsTaken256) {
    // Other values are neither rounded nor clamped: 300 and 1024 both give 256.
    const int cases[][2] = {{128, 128}, {256, 256}, {512, 512}, {300, 256}, {0, 256}, {-128, 256}, {1024, 256}};
    for (const auto& c : cases) {
        audioLatencyFrames = c[0];
        EXPECT_EQ(effectiveLatencyFrames(), c[1]) << c[0];
    }
    // The setting is a global that outlives this test.
    audioLatencyFrames = 256;
}

} // namespace
