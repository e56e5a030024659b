/*
 * Drives the tape deck one microsecond at a time and compares the level it puts out with
 * hand-computed pulse lengths. A test builds an image, inserts it into the global deck, turns the
 * motor on and steps; play() turns the steps into run lengths, and Train builds the list they are
 * compared with. The deck's mode is 3 with a CDT, 1 with a WAV and 0 once it has run out. Since
 * the deck is one shared global, the fixture restores it around each test, and tests that loop
 * over rows also call reset() themselves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/io/tape.h"
#include "tests/tape/cassette_records.h"
#include "tests/tape/tape_images.h"

namespace {

// A copy of the deck taken before the tests run. Assigning it back also restores fields that
// ejecting might leave, such as the sound switch or the motor.
const TapePlayer pristineTape = tape;

// A CDT begins with this much pause at level 1 before its first block; it is the 2000000 that
// opens the expected trains.
constexpr uint32_t startPauseUs = 2000000;

class TapeTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        // Ejecting has to come before the assignment, which overwrites the image pointer the deck
        // holds.
        tapeEject();
        tape = pristineTape;
    }
};

// A failed ASSERT here leaves this helper but not the calling test, which goes on with whatever
// the deck holds.
void insert(const std::vector<uint8_t>& bytes) {
    std::string error;
    ASSERT_TRUE(tapeInsertFile(bytes.data(), bytes.size(), error)) << error;
}

// The level over time as run lengths in microseconds, from the first step with the motor on
// until the deck falls silent (mode 0) or limitUs have passed.
struct Played {
    // Neighbouring runs have opposite levels, so entries 0, 2, 4 are at firstLevel and entries 1,
    // 3, 5 at the other one.
    std::vector<uint32_t> runs;
    uint8_t firstLevel = 0;
    uint8_t lastLevel = 0;
};

// Leaves the motor on and does not reset the deck first. The default limit is ten minutes of tape
// time, which keeps a tape that never ends from hanging the test.
Played play(uint64_t limitUs = 600000000) {
    Played p;
    tapeSetMotor(1);
    // 2 is neither level, so the first step opens a run whatever the level is, and runs.back()
    // exists by the time it is counted up.
    uint8_t current = 2;
    for (uint64_t us = 0; us < limitUs && tape.mode != 0; ++us) {
        tapeStep();
        // The step that stops the deck is not counted as part of the last run.
        if (tape.mode == 0) break;
        uint8_t level = tapeInputLevel();
        if (level != current) {
            if (current == 2) p.firstLevel = level;
            p.runs.push_back(0);
            current = level;
        }
        ++p.runs.back();
    }
    p.lastLevel = tapeInputLevel();
    return p;
}

// Inserts over whatever was in the deck, without a reset, so state left by an earlier tape is
// still there to be tested.
Played play(const CdtImage& cdt) {
    insert(cdt.bytes());
    return play();
}

// The expected runs, built in tape order. The level inverts at each pulse, so two pulses of equal
// length stay two entries and are not added together.
struct Train {
    std::vector<uint32_t> us;
    Train& pulse(uint32_t len, uint32_t n = 1) {
        us.insert(us.end(), n, len);
        return *this;
    }
    // Two pulses per bit, most significant bit first.
    Train& byte(uint8_t b, uint32_t zero, uint32_t one, int bits = 8) {
        // With fewer than 8 bits the top ones are sent: 0x40 with bits = 2 gives 0 then 1, so two
        // zero pulses and two one pulses.
        for (int i = 0; i < bits; ++i) pulse((b << i) & 0x80 ? one : zero, 2);
        return *this;
    }
    // The tape's last microsecond: the end inverts the level once more.
    Train& end() { return pulse(1); }
};

struct BlockRow {
    const char* name;
    CdtImage image;
    Train expected;
};

std::vector<BlockRow> blockRows() {
    std::vector<BlockRow> rows;
    // The standard block's timings are rounded to the nearest microsecond, unlike the truncated
    // turbo ones: 667 T = 190.6 gives 191 here and 190 there, and 1710 T = 488.6 gives 489 against
    // 488. The pilot count depends on the first data byte: 8063 pulses for 0x00, 3223 for 0xFF and
    // for 0x2C.
    auto std10 = [](Train t, uint32_t pilots, const std::vector<uint8_t>& d, uint32_t pauseUs) {
        t.pulse(2000000).pulse(619, pilots).pulse(191).pulse(210);
        for (uint8_t b : d) t.byte(b, 244, 489);
        return t.pulse(pauseUs).end();
    };
    rows.push_back(
        {"StandardHeaderFlag", CdtImage().standard(1000, {0x00, 0xA5}), std10({}, 8063, {0x00, 0xA5}, 1000000)});
    rows.push_back(
        {"StandardDataFlagFF", CdtImage().standard(500, {0xFF, 0x01}), std10({}, 3223, {0xFF, 0x01}, 500000)});
    rows.push_back({"StandardSyncByte2C", CdtImage().standard(1, {0x2C}), std10({}, 3223, {0x2C}, 1000)});
    // 2168 T = 619.4 us, 667 T = 190.6, 735 T = 210, 7 T = 2, 1710 T = 488.6: all truncated.
    rows.push_back(
        {"TurboConvertsTStates", CdtImage().turbo(2168, 667, 735, 7, 1710, 10, 8, 0, {0x80, 0x01}),
         Train().pulse(2000000).pulse(619, 10).pulse(190).pulse(210).byte(0x80, 2, 488).byte(0x01, 2, 488).end()});
    // 350 T are 100 us, so two pilot and two sync pulses make four equal runs. The last byte sends
    // 2 bits, 0 and 1, and the 3 ms pause follows as one more run.
    rows.push_back(
        {"TurboLastByteBits", CdtImage().turbo(350, 350, 350, 700, 1400, 2, 2, 3, {0xFF, 0x40}),
         Train().pulse(2000000).pulse(100, 4).byte(0xFF, 200, 400).byte(0x40, 200, 400, 2).pulse(3000).end()});
    // One pilot and two sync pulses, then the pause straight away: without data there is no bit
    // pulse in between.
    rows.push_back({"TurboEmptyDataGoesToPause", CdtImage().turbo(350, 350, 350, 700, 1400, 1, 8, 7, {}),
                    Train().pulse(2000000).pulse(100, 3).pulse(7000).end()});
    rows.push_back({"PureTone", CdtImage().tone(3500, 5), Train().pulse(2000000).pulse(1000, 5).end()});
    rows.push_back({"PulseSequence", CdtImage().pulses({350, 700, 7}),
                    Train().pulse(2000000).pulse(100).pulse(200).pulse(2).end()});
    // No pilot or sync comes first. The top 3 bits of 0xA0 are 1, 0, 1.
    rows.push_back({"PureDataLastByte3Bits", CdtImage().pureData(855, 1710, 3, 10, {0xFF, 0xA0}),
                    Train().pulse(2000000).byte(0xFF, 244, 488).byte(0xA0, 244, 488, 3).pulse(10000).end()});
    // The format allows 1-8 bits; 0 and values above 8 send the whole last byte.
    rows.push_back({"PureDataLastByteBits0", CdtImage().pureData(700, 1400, 0, 0, {0x0F}),
                    Train().pulse(2000000).byte(0x0F, 200, 400).end()});
    rows.push_back({"PureDataLastByteBits9", CdtImage().pureData(700, 1400, 9, 0, {0x81}),
                    Train().pulse(2000000).byte(0x81, 200, 400).end()});
    // A length beyond the image ends the block at the image's end, then its pause plays.
    rows.push_back({"DataLongerThanImage", CdtImage().turbo(350, 350, 350, 700, 1400, 1, 8, 2, {0x55, 0xAA}, 0xFFFFFF),
                    Train().pulse(2000000).pulse(100, 3).byte(0x55, 200, 400).byte(0xAA, 200, 400).pulse(2000).end()});
    // A pause inverts the level as a pulse does, so it shows as a run of its own between the two
    // tones.
    rows.push_back({"PauseBlock", CdtImage().tone(3500, 1).pause(50).tone(3500, 1),
                    Train().pulse(2000000).pulse(1000).pulse(50000).pulse(1000).end()});
    // A pause of 0 neither stops the deck nor inverts the level: the second tone follows as the
    // next ordinary pulse.
    rows.push_back({"PauseOfZeroChangesNothing", CdtImage().tone(3500, 1).pause(0).tone(3500, 1),
                    Train().pulse(2000000).pulse(1000, 2).end()});
    // The loop body is a tone of 1000 us and a pause of 1 ms, so three passes give six runs of
    // 1000. The jump of 0xFFFE, -2 as a signed number, is not followed, and the last tone gives
    // the 200.
    rows.push_back({"LoopOfThreeAndJumpPassedOver",
                    CdtImage().u8(0x24).u16(3).tone(3500, 1).pause(1).u8(0x25).u8(0x23).u16(0xFFFE).tone(700, 1),
                    Train()
                        .pulse(2000000)
                        .pulse(1000)
                        .pulse(1000)
                        .pulse(1000)
                        .pulse(1000)
                        .pulse(1000)
                        .pulse(1000)
                        .pulse(200)
                        .end()});
    // A count of 0 must not wrap round to 65536 passes or drop the body: its two pulses play once.
    rows.push_back({"LoopCountZeroPlaysOnce", CdtImage().u8(0x24).u16(0).tone(3500, 2).u8(0x25),
                    Train().pulse(2000000).pulse(1000, 2).end()});
    // The recording itself is not played: the level does not move while it is passed.
    rows.push_back({"DirectRecordingSkipped",
                    CdtImage().tone(3500, 1).u8(0x15).u16(79).u16(0).u8(8).u24(4).raw({0xFF, 0, 0xFF, 0}).tone(3500, 1),
                    Train().pulse(2000000).pulse(1000, 2).end()});
    rows.push_back({"UnknownIdWithFittingLengthSkipped",
                    CdtImage().tone(3500, 1).u8(0x19).u32(3).raw({1, 2, 3}).tone(3500, 1),
                    Train().pulse(2000000).pulse(1000, 2).end()});
    // An unknown block that does not fit ends the tape at once, with level 0.
    rows.push_back({"UnknownIdTooLongEndsTape", CdtImage().tone(3500, 2).u8(0x19).u32(100).raw({1, 2, 3}).tone(3500, 1),
                    Train().pulse(2000000).pulse(1000, 2).pulse(1)});
    // The snapshot declares 100 bytes where 5 are left, so the tone after it is never reached.
    rows.push_back({"SnapshotTooLongEndsTape", CdtImage().tone(3500, 2).u8(0x40).u8(0).u24(100).tone(3500, 1),
                    Train().pulse(2000000).pulse(1000, 2).pulse(1)});
    return rows;
}

TEST_F(TapeTest, BlocksPlayTheirPulses) {
    for (const BlockRow& row : blockRows()) {
        SCOPED_TRACE(row.name);
        reset();
        Played p = play(row.image);
        EXPECT_EQ(p.firstLevel, 1); // the start pause inverts the start level 0
        // The sizes must agree before the loop, which indexes both lists by the same i. As an
        // ASSERT it also ends the test at the first bad row.
        ASSERT_EQ(p.runs.size(), row.expected.us.size());
        for (size_t i = 0; i < p.runs.size(); ++i) ASSERT_EQ(p.runs[i], row.expected.us[i]) << "pulse " << i;
        EXPECT_EQ(tape.mode, 0);
        EXPECT_NE(tape.image, nullptr); // a CDT that ran out stays loaded until ejected
    }
}

// Informational and control blocks: a tone, the block, a tone plays as the two tones alone.
TEST_F(TapeTest, SkippedBlocksLeaveNoTrace) {
    struct Row {
        const char* name;
        std::vector<uint8_t> block;
    };
    // Each row is a block id, then the length or count in that block's own form, then its
    // contents. A wrong skip would take contents for block ids: the call sequence has 2 entries of
    // 2 bytes, the hardware list 2 entries of 3, and the custom block a 16-byte name before its
    // 32-bit length.
    const std::vector<Row> rows = {
        {"GroupStart", {0x21, 3, 'a', 'b', 'c'}},
        {"GroupEnd", {0x22}},
        {"CallSequence", {0x26, 2, 0, 1, 0, 2, 0}},
        {"ReturnFromSequence", {0x27}},
        {"SelectBlock", {0x28, 4, 0, 1, 2, 3, 4}},
        {"ConditionalStop", {0x2A, 0, 0, 0, 0}},
        {"SetSignalLevel", {0x2B, 1, 0, 0, 0, 1}},
        {"TextDescription", {0x30, 2, 'h', 'i'}},
        {"Message", {0x31, 5, 2, 'h', 'i'}},
        {"ArchiveInformation", {0x32, 3, 0, 1, 0, 'x'}},
        {"HardwareType", {0x33, 2, 0, 1, 2, 0, 3, 4}},
        {"EmulationInformation", {0x34, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"CustomInformation",
         {0x35, 'C', 'u', 's', 't', 'o', 'm', ' ', 'i', 'n', 'f', 'o', ' ', ' ', ' ', ' ', ' ', 2, 0, 0, 0, 9, 9}},
        {"Snapshot", {0x40, 0, 2, 0, 0, 7, 7}},
        {"Glue", {0x5A, 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        Played p = play(CdtImage().tone(3500, 1).data(row.block).tone(700, 1));
        EXPECT_EQ(p.runs, Train().pulse(2000000).pulse(1000).pulse(200).end().us);
    }
}

// A loop left open at the end of one tape: the next tape's loop end has nothing to repeat.
TEST_F(TapeTest, NewTapeStartsWithNoOpenLoop) {
    // The loop body starts at byte 23: a 10-byte header, two tones of 5 bytes and a loop start of
    // 3. The next tape is 21 bytes long, so a jump back to that old position would miss its last
    // tone.
    play(CdtImage().tone(3500, 1).tone(3500, 1).u8(0x24).u16(5).tone(3500, 1));
    Played p = play(CdtImage().tone(3500, 1).u8(0x25).tone(700, 1));
    EXPECT_EQ(p.runs, Train().pulse(2000000).pulse(1000).pulse(200).end().us);
}

TEST_F(TapeTest, StartPauseAndRewind) {
    insert(CdtImage().tone(3500, 3).bytes());
    tapeSetMotor(1);
    for (uint32_t us = 0; us < startPauseUs; ++us) {
        tapeStep();
        ASSERT_EQ(tapeInputLevel(), 1) << us;
    }
    tapeStep();
    EXPECT_EQ(tapeInputLevel(), 0); // the first tone pulse
    // The block is read whole when it starts: the position is already at the end while two of the
    // three pulses are still to play.
    EXPECT_EQ(tape.cdtPosition, tape.cdtSize);

    tapeRewind();
    // Rewinding goes back to the first block after the header, and the start pause plays again in
    // full.
    EXPECT_EQ(tape.cdtPosition, 10u);
    Played p = play();
    EXPECT_EQ(p.runs, Train().pulse(2000000).pulse(1000, 3).end().us);
}

TEST_F(TapeTest, MotorGatesTheCdt) {
    CdtImage cdt = CdtImage().turbo(2168, 667, 735, 855, 1710, 20, 8, 5, {0x3C, 0xC3});
    insert(cdt.bytes());
    // The same tape without interruption gives the runs to compare with.
    Played whole = play();

    reset();
    insert(cdt.bytes());
    std::vector<uint8_t> heard;
    uint64_t on = 0;
    for (uint64_t us = 0; tape.mode != 0; ++us) {
        // us / 700000 numbers stretches of 0.7 s and every third one is off: steps 1400000 to
        // 2099999 find the motor stopped.
        bool motor = (us / 700000) % 3 != 2; // off one third of the time, across pulses and the pause
        tapeSetMotor(motor);
        // A copy of the whole deck, so that a step with the motor off can be shown to leave level,
        // position and rest of the pulse alone.
        TapePlayer before = tape;
        tapeStep();
        if (!motor) {
            ASSERT_EQ(tape.level, before.level);
            ASSERT_EQ(tape.cdtPosition, before.cdtPosition);
            ASSERT_EQ(tape.pulseRemaining, before.pulseRemaining);
            continue;
        }
        // The same rule as in play(): the step that ends the tape is not heard, otherwise the last
        // run would differ by one.
        if (tape.mode != 0) heard.push_back(tapeInputLevel());
        ++on;
    }
    // Time with the motor off is missing from heard, so the joined runs must equal those of the
    // uninterrupted tape.
    std::vector<uint32_t> runs;
    for (size_t i = 0; i < heard.size(); ++i) {
        if (i == 0 || heard[i] != heard[i - 1]) runs.push_back(0);
        ++runs.back();
    }
    EXPECT_EQ(runs, whole.runs);
    // Running out does not clear the motor, which belongs to the machine and not to the tape.
    EXPECT_EQ(tape.motor, 1);
}

TEST_F(TapeTest, MotorByteFollowsPortC) {
    // 0x10 is port C with just bit 4 set; the deck stores 1, not the byte it was given.
    tapeSetMotor(0x10);
    EXPECT_EQ(tape.motor, 1);
    tapeSetMotor(0);
    EXPECT_EQ(tape.motor, 0);
}

TEST_F(TapeTest, SoundLevelFollowsTheSwitch) {
    insert(CdtImage().tone(3500, 1).bytes());
    tapeSetMotor(1);
    // One step into the start pause the level is 1, so a 0 from the sound side can only come from
    // the switch.
    tapeStep();
    ASSERT_EQ(tapeInputLevel(), 1);
    EXPECT_EQ(tapeSoundLevel(), 1);
    tape.soundEnabled = 0;
    EXPECT_EQ(tapeSoundLevel(), 0);
    EXPECT_EQ(tapeInputLevel(), 1);
}

// WAV samples at one frame per microsecond; the level after each.
struct WavRow {
    const char* name;
    uint16_t channels;
    uint16_t bits;
    std::vector<uint8_t> samples;
    std::vector<uint8_t> levels;
};

// Above the upper threshold the level becomes 1, below the lower one 0, and in between or exactly
// on one it stays. For 8 bits the thresholds are 160 and 96, for 16 bits 8192 and -8192, a quarter
// of full scale either side of the middle. So 95 gives 0, 160 keeps it and 161 gives 1. In stereo
// the first channel alone counts.
TEST_F(TapeTest, WavHysteresis) {
    const std::vector<WavRow> rows = {
        {"8Bit", 1, 8, {200, 100, 160, 96, 95, 159, 160, 161, 97}, {1, 1, 1, 1, 0, 0, 0, 1, 1}},
        {"8BitStartsLow", 1, 8, {128, 161, 128}, {0, 1, 1}},
        {"16Bit", 1, 16, samples16({8192, 8193, 8192, -8192, -8193, -8192, 32767, -32768}), {0, 1, 1, 1, 0, 0, 1, 0}},
        {"16BitStereoFirstChannel", 2, 16, samples16({9000, -9000, -9000, 9000, 0, 32767}), {1, 0, 0}},
        {"8BitStereoFirstChannel", 2, 8, {255, 0, 0, 255}, {1, 0}},
    };
    for (const WavRow& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        insert(wavFile(row.channels, 1000000, row.bits, row.samples));
        tapeSetMotor(1);
        for (size_t i = 0; i < row.levels.size(); ++i) {
            tapeStep();
            ASSERT_EQ(tapeInputLevel(), row.levels[i]) << "frame " << i;
        }
        // One step beyond the last frame. A WAV that ran out is dropped from the deck, where a CDT
        // stays loaded, and the level keeps its last value.
        tapeStep();
        EXPECT_EQ(tape.mode, 0); // ran out
        EXPECT_EQ(tape.image, nullptr);
        EXPECT_EQ(tapeInputLevel(), row.levels.back());
    }
}

TEST_F(TapeTest, WavFrameRate) {
    struct Row {
        uint32_t rate;
        uint32_t steps;
        uint32_t frames;
    };
    // A step moves on by at most one frame, so 2 MHz gives 1000 frames in 1000 steps, just as 1
    // MHz does. At 22050 Hz, 100 steps are worth 2.2 frames and give 2.
    for (Row row :
         {Row{44100, 1000000, 44100}, Row{1000000, 1000, 1000}, Row{2000000, 1000, 1000}, Row{22050, 100, 2}}) {
        SCOPED_TRACE(row.rate);
        reset();
        // Stereo 16-bit frames are 4 bytes, and 50000 of them outlast the longest row, which plays
        // 44100.
        insert(wavFile(2, row.rate, 16, std::vector<uint8_t>(4 * 50000, 0)));
        tapeSetMotor(1);
        for (uint32_t i = 0; i < row.steps; ++i) tapeStep();
        EXPECT_EQ(tape.wavPosition - tape.wavDataStart, 4 * row.frames);
    }
}

TEST_F(TapeTest, MotorGatesTheWav) {
    // At 500 kHz a frame takes two steps. The data starts at 44, so two steps bring the position
    // to 45.
    insert(wavFile(1, 500000, 8, {255, 0, 255, 0}));
    tapeSetMotor(1);
    tapeStep();
    tapeStep();
    ASSERT_EQ(tape.wavPosition, 45u);
    ASSERT_EQ(tapeInputLevel(), 1);
    tapeSetMotor(0);
    for (int i = 0; i < 1001; ++i) tapeStep(); // the rate accumulator keeps running: now mid-frame
    EXPECT_EQ(tape.wavPosition, 45u);
    EXPECT_EQ(tapeInputLevel(), 1);
    tapeSetMotor(1);
    // A single step reaches the next frame because the odd 1001 steps left the accumulator half
    // way. Had it stopped with the motor, this step would not be enough.
    tapeStep();
    EXPECT_EQ(tape.wavPosition, 46u);
    EXPECT_EQ(tapeInputLevel(), 0);
}

TEST_F(TapeTest, WavPartialFrameIsNotPlayed) {
    struct Row {
        const char* name;
        uint16_t channels;
        uint16_t bits;
        std::vector<uint8_t> samples;
        size_t frames;
    };
    // The bytes left over in the stereo row begin with 0x8000, the lowest sample: playing them
    // would pull the level to 0. In the row without channels the samples overlap: FF 7F is 32767
    // and sets the level, 7F FF is -129 and keeps it, and the one byte left ends the tape.
    const std::vector<Row> rows = {
        {"16BitStereoThreeBytesLeft", 2, 16, {0xFF, 0x7F, 0, 0, 0x00, 0x80, 0}, 1},
        {"16BitOneByteLeft", 1, 16, {0xFF, 0x7F, 0x00}, 1},
        // A layout of 0 channels (which the file loader refuses) plays frames of 1 byte; a
        // 16-bit sample still needs two.
        {"16BitNoChannels", 0, 16, {0xFF, 0x7F, 0xFF}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        const std::vector<uint8_t> file = wavFile(row.channels, 1000000, row.bits, row.samples);
        if (row.channels) {
            insert(file);
        } else {
            std::unique_ptr<uint8_t[]> image(new uint8_t[file.size()]);
            std::memcpy(image.get(), file.data(), file.size());
            // The layout is given by hand, with 44 as the length of the header that wavFile
            // writes. The deck takes over the image, so the pointer must not be used afterwards.
            tapeInsertWav(std::move(image), {44, uint32_t(file.size()), 1000000, 0, true});
        }
        tapeSetMotor(1);
        for (size_t i = 0; i < row.frames; ++i) {
            tapeStep();
            ASSERT_EQ(tape.mode, 1);
            EXPECT_EQ(tapeInputLevel(), 1);
        }
        tapeStep();
        EXPECT_EQ(tape.mode, 0);
        EXPECT_EQ(tapeInputLevel(), 1);
    }
}

TEST_F(TapeTest, WavRewind) {
    insert(wavFile(1, 1000000, 8, {255, 255, 255}));
    tapeSetMotor(1);
    tapeStep();
    tapeStep();
    tapeRewind();
    EXPECT_EQ(tape.wavPosition, tape.wavDataStart);
    // Rewinding also puts the level back to 0. A WAV has no start pause: the next step already
    // plays the first frame.
    EXPECT_EQ(tapeInputLevel(), 0);
    tapeStep();
    EXPECT_EQ(tape.wavPosition, tape.wavDataStart + 1);
}

TEST_F(TapeTest, InsertFileRefusesWhatCannotPlay) {
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        const char* message;
    };
    std::vector<uint8_t> noData = wavFile(1, 44100, 8, {});
    // 12 bytes of RIFF header and 24 of "fmt " remain, so the file ends cleanly before its "data"
    // chunk.
    noData.resize(36);
    std::vector<uint8_t> truncatedChunk = wavFile(1, 44100, 8, {});
    // Byte 16 is the low byte of the length: 240 in a file of 44 bytes.
    truncatedChunk[16] = 0xF0; // "fmt " length beyond the file
    // WAVE_FORMAT_EXTENSIBLE: a 40-byte "fmt " whose sub-format GUID starts with the real tag.
    auto extensible = [](uint16_t subFormat) {
        std::vector<uint8_t> f = wavFile(1, 44100, 16, {0, 0}, 0xFFFE);
        const uint8_t extension[24] = {
            22,   0, 16, 0,    4, 0,    0,    0,   uint8_t(subFormat), uint8_t(subFormat >> 8), 0, 0, 0, 0, 0x10, 0,
            0x80, 0, 0,  0xAA, 0, 0x38, 0x9B, 0x71};
        f[16] = 40;
        // The normal "fmt " ends at 20 + 16 = 36. The 24 extra bytes go in there and move the
        // samples from 44 to 68.
        f.insert(f.begin() + 36, extension, extension + 24);
        return f;
    };
    const std::vector<Row> rows = {
        {"24Bit", wavFile(1, 44100, 24, {0, 0, 0}), "24-bit"},
        {"32Bit", wavFile(1, 44100, 32, {0, 0, 0, 0}), "32-bit"},
        {"Float", wavFile(1, 44100, 16, {0, 0}, 3), "not PCM"},
        {"RateZero", wavFile(1, 0, 8, {0}), "rate of 0"},
        {"NoDataChunk", noData, "no \"data\""},
        {"ChunkPastEnd", truncatedChunk, "truncated"},
        {"NeitherKind", {'Z', 'X', 'T', 'a', 'p', 'e', '?', 0x1A}, "Not a tape image"},
        {"NoChannels", wavFile(0, 44100, 8, {0}), "0 channels"},
        {"ExtensibleFloat", extensible(3), "not PCM"},
        {"CdtShorterThanItsHeader", {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1}, "10-byte header"},
    };
    // A playable tape goes in first: a refused file must leave it in place, with the same mode and
    // the same image pointer.
    insert(CdtImage().tone(3500, 1).bytes());
    const uint8_t* before = tape.image;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_FALSE(tapeInsertFile(row.file.data(), row.file.size(), error));
        // The message column is a fragment, so the rest of the wording can change without breaking
        // the test.
        EXPECT_NE(error.find(row.message), std::string::npos) << error;
        EXPECT_EQ(tape.mode, 3);
        EXPECT_EQ(tape.image, before);
    }
    // The same extended header with sub-format 1, PCM, is accepted, so it was the float tag that
    // got it refused above.
    insert(extensible(1));
    EXPECT_EQ(tape.mode, 1);
    EXPECT_EQ(tape.wavDataStart, 68u);
}

TEST_F(TapeTest, InsertFileReadsTheChunkWalk) {
    // A "LIST" chunk of odd length before "fmt ", padded to even, and a "data" length beyond the file.
    std::vector<uint8_t> f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                              'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    std::vector<uint8_t> canonical = wavFile(2, 48000, 16, {1, 2, 3, 4, 5, 6});
    // The 12 bytes of RIFF header are already in f. "LIST" has 3 bytes from offset 20 and one of
    // padding, so "fmt " starts at 24; a walk without the padding would look for it at 23.
    f.insert(f.end(), canonical.begin() + 12, canonical.end());
    // The length field sits 4 bytes before the 6 sample bytes, hence size - 10.
    f[f.size() - 10] = 0xFF; // data length 255
    insert(f);
    EXPECT_EQ(tape.mode, 1);
    EXPECT_EQ(tape.wavDataStart, 24u + 8 + 16 + 8);
    // The declared 255 bytes are cut to the 6 that exist.
    EXPECT_EQ(tape.imageEnd, f.size());
    EXPECT_EQ(tape.wavFrameBytes, 4u);
    EXPECT_TRUE(tape.wav16Bit);
    EXPECT_EQ(tape.wavRate, 48000u);
}

// Truncated block headers: reads stop at the end of the image and take what was there.
TEST_F(TapeTest, ReadsStopAtTheEnd) {
    std::vector<uint8_t> bytes = CdtImage().raw({0x34, 0x12, 0x56}).bytes();
    insert(bytes);
    // The three bytes are no block, so the test sets the position and calls the readers directly
    // instead of stepping the deck.
    tape.cdtPosition = 10;
    EXPECT_TRUE(tapeReadU16());
    EXPECT_EQ(tape.scratch16, 0x1234);
    tape.scratch32 = 0xDEADBEEF;
    // One byte is left: it arrives in scratch16, the read reports failure, and scratch32 keeps the
    // marker set above.
    EXPECT_FALSE(tapeReadU24());
    EXPECT_EQ(tape.scratch16, 0x56);
    EXPECT_EQ(tape.scratch32, 0xDEADBEEFu);
    EXPECT_EQ(tape.cdtPosition, tape.cdtSize);
    tape.cdtPosition = 10;
    EXPECT_FALSE(tapeReadU32());
    // Three of four bytes were there: 34 12 make the low word and 56 the high one, with 0 for the
    // missing byte.
    EXPECT_EQ(tape.scratch32, 0x561234u);
    EXPECT_EQ(tape.lastReadByte, 0x56);
    EXPECT_FALSE(tapeReadU16());
    // With no byte left the read fails, and scratch16 holds the low word from before, not 0.
    EXPECT_EQ(tape.scratch16, 0x1234);
}

TEST_F(TapeTest, SkipPastTheEndEndsTheTape) {
    // A group start of 200 bytes in a shorter image, then a call sequence of 65535 entries.
    for (std::vector<uint8_t> block :
         {std::vector<uint8_t>{0x21, 200, 1}, std::vector<uint8_t>{0x26, 0xFF, 0xFF}, std::vector<uint8_t>{0x35, 0}}) {
        reset();
        Played p = play(CdtImage().tone(3500, 1).data(block));
        // The skips aim past the end, the call sequence by as much as 65535 entries of 2 bytes.
        // The tape ends right after the tone as if it had run out normally.
        EXPECT_EQ(p.runs, Train().pulse(2000000).pulse(1000).end().us);
    }
}

// The machine's record format as a CDT and as a recording: both give the same pulse train.
TEST_F(TapeTest, CassetteRecordsPlayAsWritten) {
    cassette::File file{"SIGNAL", 2, 0x4000, 0x4000, {0x00, 0xFF, 0x5A, 0xA5, 0x01, 0x80}};
    std::vector<uint32_t> expected = Train().pulse(2000000).us;
    for (uint32_t p : cassette::pulsesOf(file)) expected.push_back(p);
    expected.push_back(1);
    // Exact equality holds because cdtOf adds 1 to the T-states: 333 us become 1166 T, which is
    // 333.1 us and truncates back to 333.
    EXPECT_EQ(play(cassette::cdtOf(file)).runs, expected);

    reset();
    constexpr uint32_t rate = 44100;
    insert(cassette::wavOf(file, rate));
    Played wav = play();
    // The first run is the recording's leading silence; each pulse after it comes out within
    // one sample period of its length.
    expected = {cassette::gapUs};
    for (uint32_t p : cassette::pulsesOf(file)) expected.push_back(p);
    // No closing microsecond is expected here: a WAV that runs out does not invert the level as a
    // CDT does.
    ASSERT_EQ(wav.runs.size(), expected.size());
    EXPECT_EQ(wav.firstLevel, 0);
    // The last run is left out, since the end of the recording and not a change of level closes
    // it. The tolerance at 44100 Hz is 22.7 + 1 us.
    for (size_t i = 0; i + 1 < expected.size(); ++i)
        ASSERT_NEAR(double(wav.runs[i]), double(expected[i]), 1e6 / rate + 1) << "pulse " << i;
}

// Recordings written by sox, an independent WAV writer: a 1 kHz square wave comes out as
// pulses of 500 us, within one sample period.
TEST_F(TapeTest, SoxRecordings) {
    // The redirect hides the shell's output; where the tool is not on the path the test is
    // skipped, not failed.
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    struct Row {
        const char* name;
        const char* format;
        uint32_t rate;
    };
    const std::vector<Row> rows = {
        {"8BitMono", "-r 44100 -b 8 -e unsigned-integer -c 1", 44100},
        {"16BitStereo", "-r 48000 -b 16 -e signed-integer -c 2", 48000},
        {"16BitMono22k", "-r 22050 -b 16 -e signed-integer -c 1", 22050},
    };
    std::string path = testing::TempDir() + "tape_sox.wav";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        // 0.05 s of 1 kHz are 50 cycles or about 100 runs, of which at least 90 must appear. A
        // volume of 0.8 lies well outside the thresholds at a quarter of full scale, and -D turns
        // dither off so that the samples are repeatable.
        std::string command = std::string("sox -D -n ") + row.format + " " + path + " synth 0.05 square 1000 vol 0.8";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(path, std::ios::binary);
        // The parentheses around the first iterator keep the line from being parsed as a function
        // declaration.
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        insert(file);
        Played p = play();
        ASSERT_GE(p.runs.size(), 90u);
        // The first and last runs are left out, because the edges of the recording bound them and
        // not two changes of level.
        for (size_t i = 1; i + 1 < p.runs.size(); ++i)
            ASSERT_NEAR(double(p.runs[i]), 500.0, 1e6 / row.rate + 1) << "pulse " << i;
    }
    std::remove(path.c_str());
}

} // namespace
