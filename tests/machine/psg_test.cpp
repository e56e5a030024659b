#include <gtest/gtest.h>

#include <vector>

#include "core/bus.h"
#include "core/io/psg.h"
#include "core/io/sample_ring.h"
#include "tests/machine/device_fakes.h"

namespace {
struct Pair {
    int left, right;
    bool operator==(const Pair&) const = default;
};

class PsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes.reset();
        resetPsg();
        sampleRingWrite = 0;
        sampleRingRead = 0;
        audioOutputMode = 2;
    }
    void TearDown() override { audioOutputMode = 1; }

    static void set(int reg, uint8_t value) {
        psg.registerSelect = uint8_t(reg);
        psg.dataBus = value;
        psgWriteRegister();
    }
    // Runs n sample periods of 16 microseconds and returns the pairs they produced.
    static std::vector<Pair> samples(int n) {
        uint32_t start = sampleRingWrite;
        for (int i = 0; i < 16 * n; ++i) psgTick();
        std::vector<Pair> out;
        for (uint32_t p = start; p != sampleRingWrite; p = (p + 2) & sampleRingMask)
            out.push_back({sampleRing[p], sampleRing[(p + 1) & sampleRingMask]});
        return out;
    }
    static std::vector<int> lefts(int n) {
        std::vector<int> out;
        for (const Pair& p : samples(n)) out.push_back(p.left);
        return out;
    }
};

TEST_F(PsgTest, ToneSquareWaveByPeriod) {
    // Channel A alone at amplitude 15, tone only. Each sample is two mixer steps of 8 us; on
    // the hard stereo mix channel A counts twice on the left: 2 x 9546 per step, halved.
    struct Row {
        const char* name;
        uint16_t period;
        std::vector<int> left;
    } rows[] = {
        {"period 0 acts as 1", 0, {9546, 9546, 9546, 9546}},
        {"period 1", 1, {9546, 9546, 9546, 9546}},
        {"period 3", 3, {0, 19092, 9546, 0, 19092, 9546}},
        {"period 4", 4, {0, 9546, 19092, 9546, 0, 9546}},
    };
    for (const Row& row : rows) {
        SetUp();
        set(0, uint8_t(row.period));
        set(1, uint8_t(row.period >> 8));
        set(7, 0x3E); // tone A only
        set(8, 15);
        EXPECT_EQ(lefts(int(row.left.size())), row.left) << row.name;
    }
}

TEST_F(PsgTest, MixerByOutputMode) {
    // One channel held open (tone and noise disabled) at amplitude 15 = 9546.
    struct Row {
        const char* name;
        int mode;
        int channel;
        Pair pair;
    } rows[] = {
        {"mono A", 0, 0, {9546, 9546}},
        {"mono C", 0, 2, {9546, 9546}},
        {"hard A", 2, 0, {19092, 0}},
        {"hard B", 2, 1, {9546, 9546}},
        {"hard C", 2, 2, {0, 19092}},
        // Stereo: 3/4 and 1/4 of the hard value, rounded down.
        {"stereo A", 1, 0, {14319, 4773}},
        {"stereo C", 1, 2, {4773, 14319}},
    };
    for (const Row& row : rows) {
        SetUp();
        audioOutputMode = row.mode;
        set(7, 0x3F);
        set(8 + row.channel, 15);
        EXPECT_EQ(samples(2), (std::vector<Pair>{row.pair, row.pair})) << row.name;
    }
}

TEST_F(PsgTest, AmplitudeLevelsAndTapeSound) {
    set(7, 0x3F);
    set(9, 7); // channel B, level 1307 on both sides
    EXPECT_EQ(samples(1)[0], (Pair{1307, 1307}));
    fakes.tapeSound = 1;
    fakes.tapeLevel = 1;
    EXPECT_EQ(samples(1)[0], (Pair{1307 + 2580, 1307 + 2580}));
    fakes.tapeSound = 0;
    EXPECT_EQ(samples(1)[0], (Pair{1307, 1307}));
}

TEST_F(PsgTest, NoiseFromSeventeenBitShiftRegister) {
    // Noise only on A; the register starts at 1, so the first 1 reaches bit 0 on the 17th
    // shift. Period 0 acts as 1; period 2 holds every bit twice as long.
    auto run = [&](uint8_t period, int n) {
        SetUp();
        set(6, period);
        set(7, 0x37); // noise A only
        set(8, 15);
        return lefts(n);
    };
    std::vector<int> one = run(1, 64);
    EXPECT_EQ(run(0, 64), one);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(one[i], 0) << i;
    EXPECT_EQ(one[17], 19092);
    int ones = 0;
    for (int v : one) {
        EXPECT_TRUE(v == 0 || v == 19092);
        ones += v != 0;
    }
    EXPECT_GT(ones, 4);
    std::vector<int> two = run(2, 128);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(two[2 * i + 1], one[i]) << i;
}

TEST_F(PsgTest, EnvelopeShapes) {
    // Envelope period 1: one step per 16 us sample period. Levels after each period.
    auto levels = [&](uint8_t shape, int n) {
        SetUp();
        set(11, 1);
        set(12, 0);
        set(13, shape);
        std::vector<int> out{psg.envelopeLevel};
        for (int i = 0; i < n; ++i) {
            for (int t = 0; t < 16; ++t) psgTick();
            out.push_back(psg.envelopeLevel);
        }
        return out;
    };
    auto ramp = [](int from, int to) {
        std::vector<int> v;
        for (int l = from; from <= to ? l <= to : l >= to; from <= to ? ++l : --l) v.push_back(l);
        return v;
    };
    auto cat = [](std::vector<std::vector<int>> parts) {
        std::vector<int> v;
        for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    // 0x0A triangle: down, the bottom held one step, up, the top held one step, down.
    EXPECT_EQ(levels(0x0A, 40), cat({ramp(15, 0), {0}, ramp(1, 15), {15}, ramp(14, 7)}));
    // 0x09 falls once and stays at 0; 0x0D rises once and stays at 15.
    EXPECT_EQ(levels(0x09, 20), cat({ramp(15, 0), {0, 0, 0, 0, 0}}));
    EXPECT_EQ(levels(0x0D, 20), cat({ramp(0, 15), {15, 15, 15, 15, 15}}));
    // 0x08 saw: falls, restarts at 15. 0x00 (no continue) falls once, then 0.
    EXPECT_EQ(levels(0x08, 20), cat({ramp(15, 0), ramp(15, 11)}));
    EXPECT_EQ(levels(0x04, 20), cat({ramp(0, 15), {0, 0, 0, 0, 0}}));
    // 0x0B falls, then holds 15; 0x0F rises, then holds 0.
    EXPECT_EQ(levels(0x0B, 20), cat({ramp(15, 0), {15, 15, 15, 15, 15}}));
    EXPECT_EQ(levels(0x0F, 20), cat({ramp(0, 15), {0, 0, 0, 0, 0}}));
}

TEST_F(PsgTest, EnvelopePeriodZeroActsAsOneAndPeriodScalesSteps) {
    auto levelAfter = [&](uint16_t period, int us) {
        SetUp();
        set(11, uint8_t(period));
        set(12, uint8_t(period >> 8));
        set(13, 0x08);
        for (int t = 0; t < us; ++t) psgTick();
        return int(psg.envelopeLevel);
    };
    EXPECT_EQ(levelAfter(0, 16 * 5), 10);
    EXPECT_EQ(levelAfter(1, 16 * 5), 10);
    EXPECT_EQ(levelAfter(3, 16 * 3 * 5), 10);
    EXPECT_EQ(levelAfter(3, 16 * 3 * 5 - 1), 11);
}

TEST_F(PsgTest, EnvelopeDrivesAmplitudeAndRestartsOnSameShape) {
    set(7, 0x3F);
    set(8, 0x10); // A follows the envelope
    set(11, 1);
    set(13, 0x0D);
    // The envelope steps before the mixer on the same microsecond: the first sample mixes
    // levels 0 and 1 (0 and 131, each twice on the left), the second levels 1 and 2.
    std::vector<int> left = lefts(2);
    EXPECT_EQ(left[0], (2 * 0 + 2 * 131 + 1) >> 1);
    EXPECT_EQ(left[1], (2 * 131 + 2 * 196 + 1) >> 1);
    for (int t = 0; t < 16 * 20; ++t) psgTick();
    EXPECT_EQ(psg.envelopeLevel, 15);
    EXPECT_EQ(psg.envelopeRunning, 0);
    set(13, 0x0D); // the same value restarts it
    EXPECT_EQ(psg.envelopeLevel, 0);
    EXPECT_EQ(psg.envelopeRunning, 1);
}

TEST_F(PsgTest, FullRingDropsThePair) {
    sampleRingRead = 0;
    sampleRingWrite = 16382; // 16382 entries waiting
    for (int t = 0; t < 16; ++t) psgTick();
    EXPECT_EQ(sampleRingWrite, 16382u);
    sampleRingWrite = 16380;
    for (int t = 0; t < 16; ++t) psgTick();
    EXPECT_EQ(sampleRingWrite, 16382u);
    // The fill is taken modulo the ring: a write index below the read index still counts.
    sampleRingRead = 10;
    sampleRingWrite = 8;
    for (int t = 0; t < 16; ++t) psgTick();
    EXPECT_EQ(sampleRingWrite, 8u);
}

TEST_F(PsgTest, RegisterReadBackMasksAndPort15) {
    for (int r = 0; r < 14; ++r) set(r, 0xFF);
    const uint8_t masks[14] = {255, 15, 255, 15, 255, 15, 31, 255, 31, 31, 31, 255, 255, 15};
    psg.busBdir = 0;
    psg.busBc1 = 1;
    for (int r = 0; r < 14; ++r) {
        psg.registerSelect = uint8_t(r);
        psgBusCycle();
        EXPECT_EQ(psg.readBack, masks[r]) << r;
    }
    set(15, 0x5A);
    set(7, 0x3F);
    psg.registerSelect = 15;
    psgBusCycle();
    EXPECT_EQ(psg.readBack, 0xFF);
    set(7, 0xBF);
    psg.registerSelect = 15;
    psgBusCycle();
    EXPECT_EQ(psg.readBack, 0x5A);
}
} // namespace
