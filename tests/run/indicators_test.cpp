// The status bar's indicator values as the emulator thread takes them from the disc controller
// and the tape deck, and their trip through the word the GUI thread reads.
#include "core/run/indicators.h"

#include "core/disc/fdc.h"
#include "core/io/tape.h"

#include <gtest/gtest.h>

namespace {

// A seek lights its drive's lamp even with the motor off. A command does so in the Busy or
// Execution phase when the motor runs and unitBits selects that drive. ResultOnlySeeks selects
// unit 1, yet only lamp A lights, from its seek; unit 2 lights neither.
TEST(MediaIndicators, DriveLampsFromSeeksAndBusyCommands) {
    struct Row {
        const char* name;
        uint8_t motor;
        FdcPhase phase;
        uint8_t unitBits;
        uint8_t seekingA, seekingB;
        bool ledA, ledB;
    };
    const Row rows[] = {
        {"Idle", 0, FdcPhase::Command, 0, 0, 0, false, false},
        {"SeekOnA", 0, FdcPhase::Command, 0, 1, 0, true, false},
        {"SeekOnBMotorOff", 0, FdcPhase::Command, 1, 0, 1, false, true},
        {"BusyOnB", 1, FdcPhase::Busy, 1, 0, 0, false, true},
        {"ExecutionOnA", 1, FdcPhase::Execution, 0, 0, 0, true, false},
        {"ExecutionMotorOff", 0, FdcPhase::Execution, 0, 0, 0, false, false},
        {"ResultOnlySeeks", 1, FdcPhase::Result, 1, 1, 0, true, false},
        {"BusyOnUnitTwo", 1, FdcPhase::Busy, 2, 0, 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fdc.motor = row.motor;
        fdc.phase = row.phase;
        fdc.unitBits = row.unitBits;
        fdc.seeking[0] = row.seekingA;
        fdc.seeking[1] = row.seekingB;
        const MediaIndicators m = currentMediaIndicators();
        EXPECT_EQ(m.ledA, row.ledA);
        EXPECT_EQ(m.ledB, row.ledB);
    }
    // fdc is global, so its idle state goes back by hand; a seek left on drive A would spoil the
    // final comparison in PublishedWordCarriesEveryValue.
    fdc.motor = 0;
    fdc.phase = FdcPhase::Command;
    fdc.unitBits = 0;
    fdc.seeking[0] = fdc.seeking[1] = 0;
}

TEST(MediaIndicators, TapeProgressAndMotor) {
    struct Row {
        const char* name;
        int32_t mode;
        uint32_t dataStart, position, cdtPosition, end;
        int percent;
    };
    // Mode 1 expects (position - dataStart) * 100 / (end - dataStart): 500 * 100 / 1000 = 50. Mode
    // 3 expects cdtPosition against end, 250 of 1000; its wavPosition of 44 would give 4.
    // WavWithoutSamples has a zero span and must still yield 0. RunOut keeps mid-tape positions,
    // but mode 0 reports 0.
    const Row rows[] = {
        {"WavAtItsStart", 1, 44, 44, 0, 1044, 0},
        {"WavHalfWay", 1, 44, 544, 0, 1044, 50},
        {"WavAtItsEnd", 1, 44, 1044, 0, 1044, 100},
        {"WavWithoutSamples", 1, 44, 44, 0, 44, 0},
        {"WavOfAGigabyte", 1, 44, 44 + 750'000'000, 0, 44 + 1'000'000'000, 75}, // 32-bit products overflow
        {"Cdt", 3, 0, 44, 250, 1000, 25},
        {"RunOut", 0, 44, 544, 250, 1044, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tape.mode = row.mode;
        tape.wavDataStart = row.dataStart;
        tape.wavPosition = row.position;
        tape.cdtPosition = row.cdtPosition;
        tape.imageEnd = row.end;
        EXPECT_EQ(currentMediaIndicators().tapePercent, row.percent);
    }
    // The last row left mode at 0, so the motor flag has to show even without progress.
    tape.motor = 1;
    EXPECT_TRUE(currentMediaIndicators().tapeMotor);
    tape.motor = 0;
    EXPECT_FALSE(currentMediaIndicators().tapeMotor);
    tape.mode = 0;
    tape.wavPosition = tape.wavDataStart = tape.imageEnd = tape.cdtPosition = 0;
}

TEST(MediaIndicators, PublishedWordCarriesEveryValue) {
    fdc.seeking[1] = 1;
    tape.motor = 1;
    tape.mode = 3;
    tape.cdtPosition = 99;
    tape.imageEnd = 100;
    const MediaIndicators now = currentMediaIndicators();
    // Setting the globals must not change the word before it is published; this also keeps the
    // equality below from passing on an old match.
    EXPECT_NE(mediaIndicators(), now);
    publishMediaIndicators();
    EXPECT_EQ(mediaIndicators(), now);
    EXPECT_EQ(mediaIndicators().tapePercent, 99);
    fdc.seeking[1] = 0;
    tape.motor = 0;
    tape.mode = 0;
    tape.cdtPosition = tape.imageEnd = 0;
    // The second publish has to clear lamp, motor and percent, so old bits must not linger in the
    // word.
    publishMediaIndicators();
    EXPECT_EQ(mediaIndicators(), MediaIndicators{});
}

} // namespace
