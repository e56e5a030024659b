/*
 * Checks three pieces of the sound code: the callback that fills an output buffer, the function
 * that mixes an effect into a channel, and the loader that turns a WAV file into samples. The
 * callback works on global state, so a fixture resets those globals around its tests, which push
 * stereo pairs into the ring, set the click or hum variables, and compare the filled frames. The
 * mixer and loader tests are tables of inputs and expected results. The loader's inputs are real
 * files written to a temporary folder.
 */
#include "core/io/sample_ring.h"
#include "core/run/sound.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<int16_t, int16_t>>;

class AudioCallback : public ::testing::Test {
protected:
    void SetUp() override {
        sampleRingWrite = 0;
        sampleRingRead = 0;
        // An empty ring repeats this pair, so zeros here are what let the click and hum tests
        // expect pure effect output without pushing anything.
        lastSampleLeft = lastSampleRight = 0;
        audioEnabled = true;
        driveSoundsEnabled = true;
        driveMotorSound = 0;
        stepSoundRestart = false;
        stepSound = nullptr;
        stepSoundLength = stepSoundPos = 0;
        spinSound = nullptr;
        spinSoundLength = spinSoundPos = 0;
        audioStarvedCount = 0;
        audioUnderrunCount = 0;
    }
    // Tests point stepSound and spinSound at arrays local to their bodies; the reset drops those
    // pointers once the arrays are gone.
    void TearDown() override { SetUp(); }

    static void push(const Pairs& pairs) {
        // A failed ASSERT returns from push only, so the calling test carries on.
        for (const auto& [l, r] : pairs) ASSERT_TRUE(pushSamplePair(l, r));
    }
    static Pairs fill(unsigned long frames, bool underflow = false) {
        // The filler value makes a frame the callback left unwritten show up in the comparison.
        std::vector<int16_t> out(frames * 2, 0x7777);
        fillAudioBuffer(out.data(), frames, underflow);
        Pairs pairs;
        for (unsigned long i = 0; i < frames; ++i) pairs.push_back({out[2 * i], out[2 * i + 1]});
        return pairs;
    }
};

TEST_F(AudioCallback, DrainsTheRingThenHoldsTheLastPairTaken) {
    push({{100, -100}, {200, -200}, {300, -300}});
    // Dry in the middle of the buffer: the most recent pair is held.
    EXPECT_EQ(fill(5), (Pairs{{100, -100}, {200, -200}, {300, -300}, {300, -300}, {300, -300}}));
    // Counted once per buffer, although two of the five frames found no pair.
    EXPECT_EQ(audioStarvedCount, 1);
    EXPECT_EQ(sampleRingRead, sampleRingWrite);
    // An empty ring repeats it for a whole buffer.
    EXPECT_EQ(fill(2), (Pairs{{300, -300}, {300, -300}}));
    EXPECT_EQ(audioStarvedCount, 2);
    push({{7, 8}, {9, 10}});
    EXPECT_EQ(fill(2), (Pairs{{7, 8}, {9, 10}}));
    EXPECT_EQ(audioStarvedCount, 2);
}

TEST_F(AudioCallback, ReadsAcrossTheRingEnd) {
    // Indices count single values, two to a pair: the first pair takes the last two slots, the
    // second wraps to 0 and 1, leaving both indices at 2.
    sampleRingWrite = sampleRingRead = sampleRingEntries - 2;
    push({{1, 2}, {3, 4}});
    EXPECT_EQ(sampleRingWrite, 2u);
    EXPECT_EQ(fill(2), (Pairs{{1, 2}, {3, 4}}));
    EXPECT_EQ(sampleRingRead, 2u);
}

TEST_F(AudioCallback, UnderflowsAreCounted) {
    push({{1, 1}});
    fill(1, true);
    fill(1, false);
    fill(1, true);
    EXPECT_EQ(audioUnderrunCount, 2);
}

TEST_F(AudioCallback, SoundOffIsSilenceButStillDrains) {
    audioEnabled = false;
    push({{1000, 2000}, {3000, 4000}});
    EXPECT_EQ(fill(2), (Pairs{{0, 0}, {0, 0}}));
    EXPECT_EQ(sampleRingRead, sampleRingWrite);
    audioEnabled = true;
    // Muting zeroes the output but not the held pair, so the last pair drained in silence is heard
    // now.
    EXPECT_EQ(fill(1), (Pairs{{3000, 4000}}));
}

TEST_F(AudioCallback, StepClickPlaysOnceFromEachRestart) {
    int16_t click[3] = {1000, 2000, 3000};
    stepSound = click;
    // A position equal to the length means the click has finished.
    stepSoundLength = stepSoundPos = 3;
    EXPECT_EQ(fill(2), (Pairs{{0, 0}, {0, 0}})); // silent until restarted
    stepSoundRestart = true;
    EXPECT_EQ(fill(2), (Pairs{{1000, 1000}, {2000, 2000}}));
    EXPECT_FALSE(stepSoundRestart);
    stepSoundRestart = true; // a step during the click starts it again
    EXPECT_EQ(fill(5), (Pairs{{1000, 1000}, {2000, 2000}, {3000, 3000}, {0, 0}, {0, 0}}));
    driveSoundsEnabled = false;
    stepSoundRestart = true;
    EXPECT_EQ(fill(1), (Pairs{{0, 0}}));
}

TEST_F(AudioCallback, HumLoopsWhileTheMotorRunsAndRestartsAfter) {
    int16_t hum[2] = {500, 600};
    spinSound = hum;
    spinSoundLength = 2;
    driveMotorSound = 1;
    EXPECT_EQ(fill(3), (Pairs{{500, 500}, {600, 600}, {500, 500}}));
    driveMotorSound = 0;
    EXPECT_EQ(fill(1), (Pairs{{0, 0}}));
    // Three frames of a two-sample hum end partway through the loop; stopping the motor must
    // rewind it, so the next start gives 500, not 600.
    EXPECT_EQ(spinSoundPos, 0);
    driveMotorSound = 1;
    EXPECT_EQ(fill(1), (Pairs{{500, 500}}));
}

TEST(MixEffect, StaysInRangeAndLeavesSilenceAlone) {
    struct Case {
        int16_t channel, effect, result;
    };
    // A plain sum of 16384 and 16384 is 32768, one past int16_t; 24576 is expected instead.
    const Case cases[] = {
        {1234, 0, 1234},       {-1234, 0, -1234},        {0, 0, 0},
        {16384, 16384, 24576}, {16384, -8192, 8192},     {-16384, 16384, 8192},
        {32767, 32767, 32767}, {-32768, -32768, -32768}, {-32768, 16384, 0},
        {0, -32768, -32768},
    };
    for (const auto& c : cases) EXPECT_EQ(mixEffect(c.channel, c.effect), c.result) << c.channel << " + " << c.effect;
}

QByteArray wav(const QByteArray& data, uint32_t sizeField) {
    // The explicit length keeps the zero bytes, which would otherwise end the string.
    QByteArray b("RIFF\0\0\0\0WAVEfmt ", 16);
    b += QByteArray(16, '\0');
    b += "data";
    // Little-endian size, written as given so that it can disagree with the data that follows.
    for (int i = 0; i < 4; ++i) b += char((sizeField >> (8 * i)) & 0xFF);
    return b + data;
}

TEST(LoadWavSamples, ReadsUnsignedBytesOrNothing) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray file;
        std::vector<int16_t> samples;
    };
    // Each byte b becomes (b - 128) * 256: 0x80 is 0, 0xFF is 32512, 0x00 is -32768 and 0x81 is
    // 256.
    const QByteArray bytes("\x80\xFF\x00\x81", 4);
    const Case cases[] = {
        {"good", wav(bytes, 4), {0, 127 << 8, -128 << 8, 256}},
        {"size reaches past the end", wav(bytes, 5), {}},
        {"size 0", wav(bytes, 0), {}},
        {"no marker", QByteArray("RIFF\0\0\0\0WAVEfmt nothing here", 28), {}},
        {"marker before offset 12", QByteArray("datx\x02\0\0\0\x80\x80", 10), {}},
        {"marker without a size", QByteArray("RIFF\0\0\0\0WAVEdata\x01", 17), {}},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.file);
        f.close();
        // Neither starting value is a valid result, so a failed load must itself set null and 0.
        int16_t* samples = reinterpret_cast<int16_t*>(1);
        int count = -1;
        loadWavSamples(path, samples, count);
        EXPECT_EQ(std::vector<int16_t>(samples, samples + count), c.samples) << c.name;
        if (c.samples.empty()) {
            EXPECT_EQ(samples, nullptr) << c.name;
        }
        // The caller owns the array; deleting null after a failed load does nothing.
        delete[] samples;
    }
    int16_t* samples;
    int count;
    loadWavSamples(dir.filePath("missing"), samples, count);
    EXPECT_EQ(samples, nullptr);
    EXPECT_EQ(count, 0);
}

} // namespace
