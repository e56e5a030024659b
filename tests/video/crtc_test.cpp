#include "core/video/crtc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<CRTC> makeCrtc(int type) {
    std::unique_ptr<CRTC> c;
    switch (type) {
    case 0: c = std::make_unique<CRTC0>(); break;
    case 1: c = std::make_unique<CRTC1>(); break;
    case 2: c = std::make_unique<CRTC2>(); break;
    default: c = std::make_unique<CRTCASIC>(); break;
    }
    c->reset();
    return c;
}

// Between microseconds, so the ASIC applies it at once.
void writeRegister(CRTC& c, uint8_t reg, uint8_t value) {
    c.writePort(0, reg);
    c.writePort(1, value);
}

// One microsecond as the machine clocks it.
void step(CRTC& c) {
    c.beginCycle();
    c.tick();
}

// Microseconds at which VSYNC rises, up to `count` of them.
std::vector<long> vsyncRises(CRTC& c, size_t count, long limitUs = 400000) {
    std::vector<long> rises;
    uint8_t previous = c.vsync;
    for (long t = 0; t < limitUs && rises.size() < count; ++t) {
        step(c);
        if (c.vsync && !previous) rises.push_back(t);
        previous = c.vsync;
    }
    return rises;
}

// Frame length from the second to the third VSYNC, in microseconds; -1 without VSYNC.
long frameUs(CRTC& c) {
    const std::vector<long> rises = vsyncRises(c, 3);
    return rises.size() < 3 ? -1 : rises[2] - rises[1];
}

// Steps until `done` holds after a tick; false when it never does within the limit.
template <class Predicate>
bool runUntil(CRTC& c, Predicate done, long limitUs = 400000) {
    for (long t = 0; t < limitUs; ++t) {
        step(c);
        if (done(c)) return true;
    }
    return false;
}

// Characters of the next whole line (c0 after each tick) with `line` set.
template <class Line>
std::vector<int> columnsOfNextLine(CRTC& c, Line line) {
    runUntil(c, [](CRTC& k) { return k.c0 == 0; });
    std::vector<int> columns;
    do {
        if (line(c)) columns.push_back(c.c0);
        step(c);
    } while (c.c0 != 0);
    return columns;
}

constexpr int allTypes[] = {0, 1, 2, 3};

TEST(Crtc, ResetGivesThe312LineFrame) {
    for (int type : allTypes) {
        SCOPED_TRACE(type);
        auto c = makeCrtc(type);
        const std::vector<long> rises = vsyncRises(*c, 2);
        ASSERT_EQ(rises.size(), 2u);
        EXPECT_EQ(rises[1] - rises[0], 312 * 64);
        // Row 30 starts after 30 rows of 8 lines of 64 characters.
        EXPECT_EQ(rises[0], 30 * 8 * 64 - 1);
    }
}

struct RegisterWrite {
    uint8_t reg;
    uint8_t value;
};

TEST(Crtc, FrameLengthForRegisterSets) {
    const struct {
        const char* name;
        std::vector<RegisterWrite> writes;
        long expectedUs[4]; // types 0, 1, 2, ASIC
    } rows[] = {
        {"reset values", {}, {19968, 19968, 19968, 19968}},
        {"2 adjust lines", {{5, 2}}, {20096, 20096, 20096, 20096}},
        {"31 adjust lines", {{5, 31}}, {343 * 64, 343 * 64, 343 * 64, 343 * 64}},
        {"20 rows of 16 lines", {{4, 19}, {9, 15}, {7, 15}}, {20480, 20480, 20480, 20480}},
        {"32 character lines", {{0, 31}, {2, 10}}, {9984, 9984, 9984, 9984}},
        {"128 rows of one line", {{9, 0}, {4, 127}, {7, 100}}, {8192, 8192, 8192, 8192}},
        // Type 0 with R0 = 1 runs one more line after the last row before the frame starts.
        {"2 character lines", {{0, 1}}, {313 * 2, 312 * 2, 312 * 2, 312 * 2}},
    };
    for (const auto& row : rows) {
        for (int type : allTypes) {
            SCOPED_TRACE(testing::Message() << row.name << ", type " << type);
            auto c = makeCrtc(type);
            for (const RegisterWrite& w : row.writes) writeRegister(*c, w.reg, w.value);
            EXPECT_EQ(frameUs(*c), row.expectedUs[type]);
        }
    }
}

TEST(Crtc, HsyncWidthAndRestart) {
    const struct {
        const char* name;
        uint8_t width;
        int writeAtColumn; // R2 := newR2 after the tick that reaches this column; -1: none
        uint8_t newR2;
        int start[4]; // first column with HSYNC (types 0, 1, 2, ASIC); -1: no HSYNC
        int length[4];
    } rows[] = {
        {"width 0", 0, -1, 0, {-1, -1, 46, 47}, {0, 0, 16, 16}},
        {"width 1", 1, -1, 0, {46, 46, 46, 47}, {1, 1, 1, 1}},
        {"width 14", 14, -1, 0, {46, 46, 46, 47}, {14, 14, 14, 14}},
        {"width 15", 15, -1, 0, {46, 46, 46, 47}, {15, 15, 15, 15}},
        // R2 moved ahead into the running pulse: type 0 keeps counting, the others restart.
        {"R2 reached again", 6, 48, 50, {46, 46, 46, 47}, {6, 10, 10, 10}},
    };
    for (const auto& row : rows) {
        for (int type : allTypes) {
            SCOPED_TRACE(testing::Message() << row.name << ", type " << type);
            auto c = makeCrtc(type);
            writeRegister(*c, 3, uint8_t(0x80 | row.width));
            runUntil(*c, [](CRTC& k) { return k.c0 == 0; });
            std::vector<int> columns;
            do {
                step(*c);
                if (c->hsync) columns.push_back(c->c0);
                if (c->c0 == row.writeAtColumn) writeRegister(*c, 2, row.newR2);
            } while (c->c0 != 0);
            EXPECT_EQ(columns.empty() ? -1 : columns.front(), row.start[type]);
            EXPECT_EQ(int(columns.size()), row.length[type]);
        }
    }
}

TEST(Crtc, VsyncLengthByType) {
    const struct {
        uint8_t r3;
        int lines[4]; // types 0, 1, 2, ASIC
    } rows[] = {
        {0x8E, {8, 16, 16, 8}},
        {0x0E, {16, 16, 16, 16}},
        {0xAE, {10, 16, 16, 10}},
        // The ASIC starts VSYNC again at a line start while the row is still R7.
        {0x3E, {3, 16, 16, 9}},
    };
    for (const auto& row : rows) {
        for (int type : allTypes) {
            SCOPED_TRACE(testing::Message() << "R3 " << int(row.r3) << ", type " << type);
            auto c = makeCrtc(type);
            writeRegister(*c, 3, row.r3);
            ASSERT_TRUE(runUntil(*c, [](CRTC& k) { return k.vsync == 1; }));
            long us = 1;
            while (runUntil(*c, [](CRTC&) { return true; }) && c->vsync) ++us;
            EXPECT_EQ(us, row.lines[type] * 64);
        }
    }
}

TEST(Crtc, Type2HsyncAcrossTheLineEnd) {
    // HSYNC from character 60 for 8 characters runs into the next line: type 2 gives those
    // lines no display and, with c4 reaching R7 inside the pulse, no VSYNC output at all.
    for (int type : allTypes) {
        SCOPED_TRACE(type);
        auto c = makeCrtc(type);
        writeRegister(*c, 2, 60);
        writeRegister(*c, 3, 0x88);
        long vsyncUs = 0, pictureUs = 0;
        for (long t = 0; t < 19968; ++t) // the line after the reset still has its display
            step(*c);
        for (long t = 0; t < 3 * 19968; ++t) {
            step(*c);
            vsyncUs += c->vsync;
            pictureUs += !c->displayDisabled;
        }
        if (type == 2) {
            EXPECT_EQ(vsyncUs, 0);
            EXPECT_EQ(pictureUs, 0);
        } else {
            EXPECT_EQ(vsyncUs, 3 * (type == 1 ? 16 : 8) * 64);
            EXPECT_EQ(pictureUs, 3 * 200 * 40);
        }
    }
}

TEST(Crtc, Type2SuppressedVsyncStillEndsAfter16Lines) {
    // The suppressed VSYNC period lasts 16 lines; a VSYNC position moved into it must not
    // start a second one in the same frame.
    auto c = makeCrtc(2);
    writeRegister(*c, 2, 60);
    writeRegister(*c, 3, 0x88);
    ASSERT_TRUE(runUntil(*c, [](CRTC& k) { return k.c4 == 30; }));
    EXPECT_EQ(static_cast<CRTC2&>(*c).vsyncSuppressed, 1);
    writeRegister(*c, 2, 46);
    ASSERT_TRUE(runUntil(*c, [](CRTC& k) { return static_cast<CRTC2&>(k).vsyncSuppressed == 0; }));
    EXPECT_EQ(c->c4, 32);
    EXPECT_EQ(c->vsync, 0);
}

TEST(Crtc, Type0R7WriteInTheCurrentRow) {
    const struct {
        int column;    // c0 when R7 is written with the current row
        bool vsyncNow; // VSYNC starts in this row
    } rows[] = {{0, false}, {1, false}, {2, true}, {30, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.column);
        auto c = makeCrtc(0);
        ASSERT_TRUE(runUntil(*c, [&](CRTC& k) { return k.c4 == 10 && k.c0 == row.column; }));
        writeRegister(*c, 7, 10);
        ASSERT_TRUE(runUntil(*c, [](CRTC& k) { return k.vsync == 1 || k.c4 == 11; }));
        EXPECT_EQ(c->vsync == 1, row.vsyncNow);
        if (row.vsyncNow) {
            // Started inside a line: that partial line does not count towards the 8.
            long us = 1;
            while (runUntil(*c, [](CRTC&) { return true; }) && c->vsync) ++us;
            EXPECT_EQ(us, (64 - (row.column + 1)) + 8 * 64);
        }
        // Next frame, VSYNC comes at row 10 whatever happened here.
        ASSERT_TRUE(runUntil(*c, [](CRTC& k) { return k.c4 == 0; }));
        ASSERT_TRUE(runUntil(*c, [](CRTC& k) { return k.vsync == 1; }));
        EXPECT_EQ(c->c4, 10);
    }
}

TEST(Crtc, ZeroHsyncWidthWrittenDuringHsync) {
    // Type 1 ends the running pulse at once; type 0 lets its counter run out.
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        auto c = makeCrtc(type);
        ASSERT_TRUE(runUntil(*c, [](CRTC& k) { return k.c0 == 50; }));
        ASSERT_EQ(c->hsync, 1);
        writeRegister(*c, 3, 0x80);
        EXPECT_EQ(c->hsync, type == 0 ? 1 : 0);
    }
}

TEST(Crtc, SkewDelaysThePicture) {
    const struct {
        uint8_t r8;
        int first[4]; // first picture column on a display line (types 0, 1, 2, ASIC); -1: none
    } rows[] = {{0x00, {0, 0, 0, 0}}, {0x10, {1, 0, 0, 1}}, {0x20, {2, 0, 0, 2}}, {0x30, {-1, 0, 0, -1}}};
    for (const auto& row : rows) {
        for (int type : allTypes) {
            SCOPED_TRACE(testing::Message() << "R8 " << int(row.r8) << ", type " << type);
            auto c = makeCrtc(type);
            writeRegister(*c, 8, row.r8);
            runUntil(*c, [](CRTC& k) { return k.c4 == 2; });
            const std::vector<int> picture = columnsOfNextLine(*c, [](CRTC& k) { return !k.displayDisabled; });
            if (row.first[type] < 0) {
                EXPECT_TRUE(picture.empty());
            } else {
                ASSERT_EQ(picture.size(), 40u);
                EXPECT_EQ(picture.front(), row.first[type]);
            }
        }
    }
}

TEST(Crtc, PictureLinesPerFrame) {
    const struct {
        const char* name;
        std::vector<RegisterWrite> writes;
        int lines[4]; // lines with picture in a frame (types 0, 1, 2, ASIC)
    } rows[] = {
        {"reset values", {}, {200, 200, 200, 200}},
        // Types 0 and 2 enable the display on the frame's first line only.
        {"R6 = 0", {{6, 0}}, {1, 0, 1, 0}},
        {"R1 = 0", {{1, 0}}, {0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        for (int type : allTypes) {
            SCOPED_TRACE(testing::Message() << row.name << ", type " << type);
            auto c = makeCrtc(type);
            for (const RegisterWrite& w : row.writes) writeRegister(*c, w.reg, w.value);
            runUntil(*c, [](CRTC& k) { return k.vsync == 1; });
            runUntil(*c, [](CRTC& k) { return k.c4 == 0 && k.c9 == 0; });
            int lines = 0;
            bool picture = false;
            for (long t = 0; t < 19968; ++t) {
                step(*c);
                if (c->c0 == 0) {
                    lines += picture;
                    picture = false;
                }
                picture = picture || !c->displayDisabled;
            }
            EXPECT_EQ(lines, row.lines[type]);
        }
    }
}

TEST(Crtc, R6ZeroGivesBorderAtTheStartOfEachMicrosecond) {
    for (int type : {0, 2}) {
        SCOPED_TRACE(type);
        auto c = makeCrtc(type);
        writeRegister(*c, 6, 0);
        runUntil(*c, [](CRTC& k) { return k.c4 == 1; });
        runUntil(*c, [](CRTC& k) { return k.c4 == 0 && k.c0 == 10; });
        ASSERT_EQ(c->displayDisabled, 0);
        c->beginCycle();
        EXPECT_EQ(c->displayDisabled, 1);
        c->tick();
        EXPECT_EQ(c->displayDisabled, 0);
    }
}

TEST(Crtc, R9LoweredBelowTheRasterAddress) {
    // The ASIC ends the row at the next line end; the others count c9 on to 31 and wrap.
    for (int type : allTypes) {
        SCOPED_TRACE(type);
        auto c = makeCrtc(type);
        ASSERT_TRUE(runUntil(*c, [](CRTC& k) { return k.c4 == 5 && k.c9 == 5 && k.c0 == 20; }));
        writeRegister(*c, 9, 2);
        int lineEnds = 0;
        ASSERT_TRUE(runUntil(*c, [&](CRTC& k) {
            lineEnds += k.c0 == 0;
            return k.c4 == 6;
        }));
        EXPECT_EQ(lineEnds, type == 3 ? 1 : 30);
    }
}

TEST(Crtc, RegisterWrites) {
    // Each register written with 0xFF, read back through its field.
    auto c = makeCrtc(0);
    const struct {
        uint8_t reg;
        const uint8_t CRTC::*field;
        uint8_t stored;
    } rows[] = {
        {0, &CRTC::r0, 0xFF},         {1, &CRTC::r1, 0xFF},   {2, &CRTC::r2, 0xFF},   {3, &CRTC::hsyncWidth, 0x0F},
        {3, &CRTC::vsyncWidth, 0x0F}, {4, &CRTC::r4, 0x7F},   {5, &CRTC::r5, 0x1F},   {6, &CRTC::r6, 0x7F},
        {7, &CRTC::r7, 0x7F},         {8, &CRTC::r8, 0xFF},   {9, &CRTC::r9, 0x1F},   {12, &CRTC::r12, 0x3F},
        {13, &CRTC::r13, 0xFF},       {14, &CRTC::r14, 0x3F}, {15, &CRTC::r15, 0xFF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.reg));
        writeRegister(*c, row.reg, 0xFF);
        EXPECT_EQ((*c).*row.field, row.stored);
    }

    // R10, R11 and 16-31 store nothing; the register number is the low 5 bits.
    auto registers = [](const CRTC& k) {
        return std::vector<uint8_t>{k.r0, k.r1, k.r2, k.hsyncWidth, k.vsyncWidth, k.r4,  k.r5, k.r6,
                                    k.r7, k.r8, k.r9, k.r12,        k.r13,        k.r14, k.r15};
    };
    auto d = makeCrtc(0);
    const std::vector<uint8_t> before = registers(*d);
    for (int reg : {10, 11, 16, 17, 25, 31}) writeRegister(*d, uint8_t(reg), 0x55);
    EXPECT_EQ(registers(*d), before);
    writeRegister(*d, 0x20, 0x12);
    EXPECT_EQ(d->r0, 0x12);
    EXPECT_EQ(d->selectedRegister, 0x20);
}

TEST(Crtc, ReadPortByModel) {
    const struct {
        const char* name;
        int type;
        uint8_t reg; // selected register, after writing 0xFF into it where writable
        uint8_t function;
        uint8_t expected;
    } rows[] = {
        {"type 0 status", 0, 0, 2, 0xFF},
        {"type 0 R12 masked", 0, 12, 3, 0x3F},
        {"type 0 R13", 0, 13, 3, 0xFF},
        {"type 0 R15", 0, 15, 3, 0xFF},
        {"type 0 R1", 0, 1, 3, 0},
        {"type 0 function 1", 0, 12, 1, 0},
        {"type 1 R12", 1, 12, 3, 0},
        {"type 1 R14", 1, 14, 3, 0},
        {"type 1 R31", 1, 31, 3, 0xFF},
        {"type 1 status outside the blank", 1, 0, 2, 0},
        {"type 2 status", 2, 0, 2, 0xFF},
        {"type 2 R14", 2, 14, 3, 0x3F},
        {"type 2 R15", 2, 15, 3, 0xFF},
        {"type 2 R12", 2, 12, 3, 0},
        {"ASIC R12 by its low 3 bits", 3, 12, 3, 0x3F},
        {"ASIC R13", 3, 13, 3, 0xFF},
        {"ASIC R14 through function 2", 3, 14, 2, 0x3F},
        {"ASIC R15", 3, 15, 3, 0xFF},
        {"ASIC R8 reads 0", 3, 8, 3, 0},
        {"ASIC function 0", 3, 15, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto c = makeCrtc(row.type);
        writeRegister(*c, row.reg, 0xFF);
        EXPECT_EQ(c->readPort(row.function), row.expected);
    }
}

TEST(Crtc, Type1VerticalBlankStatus) {
    auto c = makeCrtc(1);
    const struct {
        int row;
        int line;
        uint8_t status;
    } rows[] = {{10, 3, 0}, {25, 0, 0}, {25, 1, 0x20}, {38, 7, 0x20}, {0, 0, 0x20}, {0, 1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "row " << row.row << " line " << row.line);
        ASSERT_TRUE(runUntil(*c, [&](CRTC& k) { return k.c4 == row.row && k.c9 == row.line && k.c0 == 5; }));
        EXPECT_EQ(c->readPort(2), row.status);
    }
}

TEST(Crtc, AsicStatusRegisters) {
    const struct {
        const char* name;
        int frames; // frames started before the position
        int row, line, column;
        uint8_t status1, status2;
    } rows[] = {
        {"inside a line", 0, 2, 3, 10, 0xFE, 0x37},
        {"c0 = R0 / 2", 0, 2, 3, 31, 0xFC, 0x37},
        {"c0 = R1 - 1", 0, 2, 3, 39, 0xFA, 0x37},
        {"c0 = R2", 0, 2, 3, 46, 0xF6, 0x37},
        {"c0 = R2 + HSYNC width", 0, 2, 3, 60, 0xEE, 0x37},
        {"line end", 0, 2, 3, 63, 0xFF, 0x37},
        {"line end, row start low byte 0", 0, 0, 3, 63, 0x7F, 0x37},
        {"address low byte 0xFF", 0, 6, 3, 15, 0x7E, 0x37},
        {"last VSYNC line", 0, 30, 7, 10, 0xDE, 0x17},
        {"first line of a row", 0, 2, 0, 10, 0xFE, 0xB7},
        {"row end", 0, 2, 7, 63, 0xFF, 0x97},
        {"end of row R6 - 1", 0, 24, 7, 63, 0xFF, 0x95},
        {"end of row R7 - 1", 0, 29, 7, 63, 0xFF, 0x93},
        {"frame end", 0, 38, 7, 63, 0xFF, 0x96},
        {"after 16 frames", 16, 2, 3, 10, 0xFE, 0x3F},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CRTCASIC c;
        c.reset();
        ASSERT_TRUE(runUntil(
            c,
            [&](CRTC& k) {
                return c.frameCounter == row.frames && k.c4 == row.row && k.c9 == row.line && k.c0 == row.column;
            },
            20 * 19968));
        c.writePort(0, 2);
        EXPECT_EQ(c.readPort(3), row.status1);
        c.writePort(0, 0x0B); // low 3 bits select
        EXPECT_EQ(c.readPort(2), row.status2);
    }
}

TEST(Crtc, AsicWriteDelay) {
    // In the first half of a microsecond (after beginCycle, before tick) a write is held;
    // it is armed by the next beginCycle and applied by the tick after it.
    CRTCASIC c;
    c.reset();
    c.writePort(0, 1);
    c.beginCycle();
    c.writePort(1, 20);
    EXPECT_EQ(c.r1, 40);
    c.tick();
    EXPECT_EQ(c.r1, 40);
    c.beginCycle();
    EXPECT_EQ(c.r1, 40);
    c.tick();
    EXPECT_EQ(c.r1, 20);

    // In the second half it acts at once.
    c.writePort(1, 30);
    EXPECT_EQ(c.r1, 30);

    // Two writes in successive first halves keep only the second.
    c.beginCycle();
    c.writePort(1, 21);
    c.tick();
    c.beginCycle();
    c.writePort(1, 22);
    c.tick();
    EXPECT_EQ(c.r1, 30);
    c.beginCycle();
    c.tick();
    EXPECT_EQ(c.r1, 22);

    // The register select is held the same way.
    c.beginCycle();
    c.writePort(0, 6);
    c.tick();
    EXPECT_EQ(c.selectedRegister, 1);
    step(c);
    EXPECT_EQ(c.selectedRegister, 6);

    // The other models write at once whatever the half.
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        auto other = makeCrtc(type);
        other->writePort(0, 1);
        other->beginCycle();
        other->writePort(1, 20);
        EXPECT_EQ(other->r1, 20);
    }
}

TEST(Crtc, ResetFromAnyPointGivesTheFullFirstFrame) {
    // A vertical adjust pending or running when the reset comes must not stretch the first
    // frame after it (to 344 lines on type 0 with R5 back to 0).
    const struct {
        const char* name;
        int row, line, column;
    } rows[] = {
        {"last line of the last row", 38, 7, 10},
        {"in vertical adjust", -1, 1, 20},
        {"in VSYNC", 30, 4, 50},
        {"in HSYNC", 12, 3, 50},
    };
    for (const auto& row : rows) {
        for (int type : allTypes) {
            SCOPED_TRACE(testing::Message() << row.name << ", type " << type);
            auto c = makeCrtc(type);
            writeRegister(*c, 5, 4);
            runUntil(*c, [](CRTC& k) { return k.c4 == 0 && k.c9 == 1; });
            ASSERT_TRUE(runUntil(*c, [&](CRTC& k) {
                return (row.row < 0 ? k.inVerticalAdjust == 1 : k.c4 == row.row) && k.c9 == row.line &&
                       k.c0 == row.column;
            }));
            c->reset();
            const std::vector<long> rises = vsyncRises(*c, 2);
            ASSERT_EQ(rises.size(), 2u);
            EXPECT_EQ(rises[0], 30 * 8 * 64 - 1);
            EXPECT_EQ(rises[1] - rises[0], 312 * 64);
        }
    }
}

std::vector<uint8_t> stateBlock(const CRTC& c) {
    std::vector<uint8_t> block;
    c.saveState(block);
    return block;
}

TEST(Crtc, LoadStateChecksTheLength) {
    for (int type : allTypes) {
        SCOPED_TRACE(type);
        auto source = makeCrtc(type);
        runUntil(*source, [](CRTC& k) { return k.c4 == 30 && k.c0 == 50; });
        const std::vector<uint8_t> block = stateBlock(*source);
        EXPECT_EQ(block.size(), type == 2 ? 25u : 13u);

        auto target = makeCrtc(type);
        const std::vector<uint8_t> untouched = stateBlock(*target);
        const uint8_t* cursor = block.data();
        EXPECT_FALSE(target->loadState(cursor, block.size() - 1));
        EXPECT_EQ(cursor, block.data());
        EXPECT_EQ(stateBlock(*target), untouched);
        EXPECT_FALSE(target->loadState(cursor, 0));

        EXPECT_TRUE(target->loadState(cursor, block.size() + 7));
        EXPECT_EQ(cursor, block.data() + block.size());
        EXPECT_EQ(stateBlock(*target), block);
    }
}

TEST(Crtc, LoadStateReadsFlagBytesAsOne) {
    for (int type : allTypes) {
        SCOPED_TRACE(type);
        auto c = makeCrtc(type);
        std::vector<uint8_t> block = stateBlock(*c);
        std::vector<size_t> flags = {0, 1, 2, 3, 4};
        if (type == 2) flags.insert(flags.end(), {17, 18, 19, 20, 21, 22, 23, 24});
        for (size_t i : flags) block[i] = 0x80;
        const uint8_t* cursor = block.data();
        ASSERT_TRUE(c->loadState(cursor, block.size()));
        const std::vector<uint8_t> loaded = stateBlock(*c);
        for (size_t i : flags) EXPECT_EQ(loaded[i], 1) << i;
    }
}

struct Outputs {
    uint8_t hsync, vsync, displayDisabled, c9;
    uint16_t ma;
    bool operator==(const Outputs&) const = default;
};

std::vector<Outputs> trace(CRTC& c, long us) {
    std::vector<Outputs> out;
    for (long t = 0; t < us; ++t) {
        step(c);
        out.push_back({c.hsync, c.vsync, c.displayDisabled, c.c9, c.ma});
    }
    return out;
}

TEST(Crtc, SaveStateRoundTrip) {
    // Run N, save, restore into a fresh controller with the same registers (as a snapshot
    // load does: reset, registers, state block), run M and compare with N + M uninterrupted.
    // Type 2's block holds its whole frame state, so it matches from the restore on. The
    // blocks of the other models leave out the row start address, the vertical adjust state
    // and the VSYNC flags, so they match from the next frame on, and only where no vertical
    // adjust is running or (type 0) pending.
    const std::vector<RegisterWrite> registers = {{5, 3}, {3, 0x6A}, {2, 47}, {8, 0x10}};
    const struct {
        const char* name;
        int row, line, column;
        unsigned types; // bit n: type n (3 = ASIC) resumes the same frame timing
    } rows[] = {
        {"mid line", 5, 2, 17, 0xF},  {"in HSYNC", 12, 7, 50, 0xF},
        {"in VSYNC", 30, 3, 2, 0xF},  {"last line of the last row", 38, 7, 62, 0xE},
        {"line end", 20, 4, 63, 0xF}, {"in vertical adjust", 39, 1, 30, 0x4},
    };
    constexpr long frameUs = 315 * 64;
    for (const auto& row : rows) {
        for (int type : allTypes) {
            if (!(row.types & (1u << type))) continue;
            SCOPED_TRACE(testing::Message() << row.name << ", type " << type);
            auto original = makeCrtc(type);
            for (const RegisterWrite& w : registers) writeRegister(*original, w.reg, w.value);
            runUntil(*original, [](CRTC& k) { return k.c4 == 1; });
            ASSERT_TRUE(runUntil(*original,
                                 [&](CRTC& k) { return k.c4 == row.row && k.c9 == row.line && k.c0 == row.column; }));
            const std::vector<uint8_t> block = stateBlock(*original);

            auto restored = makeCrtc(type);
            for (const RegisterWrite& w : registers) writeRegister(*restored, w.reg, w.value);
            const uint8_t* cursor = block.data();
            ASSERT_TRUE(restored->loadState(cursor, block.size()));

            const long skip = type == 2 ? 0 : frameUs;
            const std::vector<Outputs> expected = trace(*original, skip + 2 * frameUs);
            const std::vector<Outputs> actual = trace(*restored, skip + 2 * frameUs);
            EXPECT_TRUE(std::equal(expected.begin() + skip, expected.end(), actual.begin() + skip));
            EXPECT_EQ(stateBlock(*restored), stateBlock(*original));
        }
    }
}

TEST(Crtc, SelectCrtcTypePicksTheModel) {
    const struct {
        int requested;
        CRTC* model;
        int stored;
    } rows[] = {{0, &crtc0, 0},    {1, &crtc1, 1}, {2, &crtc2, 2}, {3, &crtcAsic, 3},
                {4, &crtcAsic, 4}, {5, &crtc0, 0}, {-1, &crtc0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.requested);
        selectCrtcType(row.requested);
        EXPECT_EQ(currentCrtc, row.model);
        EXPECT_EQ(crtcType, row.stored);
    }
    selectCrtcType(0);
}

} // namespace
