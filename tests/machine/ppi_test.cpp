#include <gtest/gtest.h>

#include "core/bus.h"
#include "core/io/ppi.h"
#include "core/io/psg.h"
#include "tests/machine/device_fakes.h"

namespace {
class PpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes.reset();
        resetPpi();
        resetPsg();
    }
};

TEST_F(PpiTest, PortBReadsTapeAndVsync) {
    struct Row {
        uint8_t tape, vsync, expected;
    } rows[] = {{1, 1, 0xBF}, {0, 0, 0x3E}, {1, 0, 0xBE}, {0, 1, 0x3F}};
    for (const Row& row : rows) {
        fakes.tapeLevel = row.tape;
        fakes.vsync = row.vsync;
        EXPECT_EQ(ppiRead(1), row.expected) << int(row.tape) << int(row.vsync);
    }
    ppiWrite(3, 0x80); // port B output: the latch reads back
    ppiWrite(1, 0x12);
    EXPECT_EQ(ppiRead(1), 0x12);
}

TEST_F(PpiTest, AfterResetPortAReadsTheSoundGenerator) {
    EXPECT_EQ(ppiRead(3), 0x9B);
    psg.readBack = 0x5C;
    EXPECT_EQ(ppiRead(0), 0x5C);
    ppiWrite(3, 0x82); // port A output
    ppiWrite(0, 0x21);
    EXPECT_EQ(ppiRead(0), 0x21);
}

TEST_F(PpiTest, KeyboardScanAsTheFirmwareDoesIt) {
    fakes.keyboardRows[5] = 0x7B;
    ppiWrite(3, 0x82);
    ppiWrite(0, 14);
    ppiWrite(2, 0xC0); // latch address 14
    ppiWrite(2, 0x00);
    ppiWrite(3, 0x92);     // port A input
    ppiWrite(2, 0x40 + 5); // row select first, then the read cycle latches that row
    EXPECT_EQ(fakes.keyboardRow, 5);
    EXPECT_EQ(ppiRead(0), 0x7B);
    ppiWrite(2, 0x40 + 11); // rows 10-15 read as no key
    EXPECT_EQ(ppiRead(0), 0xFF);
}

TEST_F(PpiTest, WriteCycleTakesTheBusAtOnce) {
    ppiWrite(3, 0x82);
    ppiWrite(0, 8);
    ppiWrite(2, 0xC0); // latch R8
    ppiWrite(2, 0x80); // write state: the bus byte (8) goes into R8 now
    EXPECT_EQ(psg.registers[8], 8);
    ppiWrite(0, 12); // and every port A write while in that state
    EXPECT_EQ(psg.registers[8], 12);
    EXPECT_EQ(psg.amplitude[0], 12);
    ppiWrite(2, 0x00);
    ppiWrite(0, 3);
    EXPECT_EQ(psg.registers[8], 12);
}

TEST_F(PpiTest, PortCBitSetResetAndMotor) {
    ppiWrite(3, 0x82);
    ppiWrite(3, 0x09); // set bit 4: tape motor on
    EXPECT_EQ(fakes.tapeMotor, 1);
    EXPECT_EQ(ppiRead(2) & 0x10, 0x10);
    ppiWrite(3, 0x08);
    EXPECT_EQ(fakes.tapeMotor, 0);
    ppiWrite(3, 0x07); // set bit 3: row select 8
    EXPECT_EQ(fakes.keyboardRow, 8);
    EXPECT_EQ(ppiRead(2), 0x08);
    ppiWrite(3, 0x82); // a mode word clears the port C outputs
    EXPECT_EQ(fakes.keyboardRow, 0);
    EXPECT_EQ(ppiRead(2), 0x00);
}

TEST_F(PpiTest, PortCReadByDirection) {
    struct Row {
        const char* name;
        uint8_t mode;
        uint8_t written;
        uint8_t expected;
    } rows[] = {
        {"both halves input", 0x9B, 0x5A, 0xFF},
        {"lower input", 0x81, 0x5A, 0x5F},
        {"upper input", 0x88, 0x5A, 0xFA},
        {"both output", 0x80, 0x5A, 0x5A},
    };
    for (const Row& row : rows) {
        resetPpi();
        ppiWrite(3, row.mode);
        ppiWrite(2, row.written);
        EXPECT_EQ(ppiRead(2), row.expected) << row.name;
    }
}
} // namespace
