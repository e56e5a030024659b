#include "core/video/crtc.h"

#include <gtest/gtest.h>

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
        if (c.vsync && !previous)
            rises.push_back(t);
        previous = c.vsync;
    }
    return rises;
}

// Frame length from the second to the third VSYNC, in microseconds; -1 without VSYNC.
long frameUs(CRTC& c) {
    const std::vector<long> rises = vsyncRises(c, 3);
    return rises.size() < 3 ? -1 : rises[2] - rises[1];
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
        long expectedUs[4];   // types 0, 1, 2, ASIC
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
            for (const RegisterWrite& w : row.writes)
                writeRegister(*c, w.reg, w.value);
            EXPECT_EQ(frameUs(*c), row.expectedUs[type]);
        }
    }
}

TEST(Crtc, SelectCrtcTypePicksTheModel) {
    const struct {
        int requested;
        CRTC* model;
        int stored;
    } rows[] = {{0, &crtc0, 0}, {1, &crtc1, 1}, {2, &crtc2, 2}, {3, &crtcAsic, 3},
                {4, &crtcAsic, 4}, {5, &crtc0, 0}, {-1, &crtc0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.requested);
        selectCrtcType(row.requested);
        EXPECT_EQ(currentCrtc, row.model);
        EXPECT_EQ(crtcType, row.stored);
    }
    selectCrtcType(0);
}

}  // namespace
