// Runs of DD and FD prefixes: the points between two of them, where a save may be taken, and
// the fresh fetch in the main table such a point is turned into, which must go on T-state for
// T-state as the run of prefixes does, an interrupt still held off to the instruction's end.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cpu/test_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testbus::codeAddress;
using testbus::startAt;

struct ChainCase {
    const char* name;
    Bytes code;
    std::vector<uint16_t> savePcs; // at each point between two prefixes: the next one's address
};

const ChainCase chains[] = {
    {"DD DD LD IX,nn", {0xDD, 0xDD, 0x21, 0x34, 0x12}, {0x4001}},
    {"FD FD FD INC IY", {0xFD, 0xFD, 0xFD, 0x23}, {0x4001, 0x4002}},
    {"DD FD DD FD LD A,IYh", {0xDD, 0xFD, 0xDD, 0xFD, 0x7C}, {0x4001, 0x4002, 0x4003}},
    {"FD DD after a NOP", {0x00, 0xFD, 0xDD, 0x24}, {0x4002}},
    {"LD IX,nn with DD DD as its operand", {0xDD, 0x21, 0xDD, 0xDD}, {}},
    {"DD CB d op with DD as d", {0xDD, 0xCB, 0xDD, 0x06}, {}},
    {"FD ED: the ED opcode applies", {0xFD, 0xED, 0x44}, {}},
    {"ED DD: an ED opcode", {0xED, 0xDD, 0x00}, {}},
    {"CB DD: SET 3,L", {0xCB, 0xDD, 0x00}, {}},
};

TEST(PrefixChain, SavePointsLieBetweenTwoPrefixesOnly) {
    for (const ChainCase& c : chains) {
        startAt(c.code);
        const uint16_t end = uint16_t(codeAddress + c.code.size());
        std::vector<uint16_t> seen;
        for (int t = 0; t < 200 && !(z80.instructionBoundary && z80.pc == end); ++t) {
            testbus::tState();
            if (z80BeforeRepeatedPrefix()) {
                seen.push_back(z80.pc);
                EXPECT_FALSE(z80.instructionBoundary) << c.name;
            }
        }
        EXPECT_EQ(z80.pc, end) << c.name;
        EXPECT_EQ(seen, c.savePcs) << c.name;
    }
}

struct TStateTrace {
    uint16_t pc;
    uint8_t R, busStep, m1, mreq, iorq, rd, wr;
    bool operator==(const TStateTrace&) const = default;
};

struct ChainRun {
    std::vector<TStateTrace> trace;
    uint32_t acknowledgeTState = 0, lastSavePoint = 0;
    uint16_t ix = 0, iy = 0, af = 0, returnAddress = 0;
};

// The code with an interrupt waiting from the start (mode 1); at every save point the CPU is
// turned into the fresh fetch when `takeSaves`. Runs on 20 T-states past the acknowledge.
ChainRun runChain(const Bytes& code, bool takeSaves) {
    startAt(code);
    z80.intLine = 0;
    z80.iff1 = z80.iff2 = 1;
    z80.interruptMode = 1;
    ChainRun r;
    for (int t = 0; t < 300 && (testbus::acknowledgeCount == 0 || z80.tStates < testbus::acknowledgeTState + 20); ++t) {
        testbus::tState();
        if (z80BeforeRepeatedPrefix()) {
            r.lastSavePoint = z80.tStates;
            if (takeSaves) {
                EXPECT_TRUE(z80AtSaveBoundary());
                EXPECT_FALSE(z80BeforeRepeatedPrefix()) << "still inside the prefix after the save point";
            }
        }
        r.trace.push_back({z80.pc, z80.R, z80.busStep, z80.m1, z80.mreq, z80.iorq, z80.rd, z80.wr});
    }
    r.acknowledgeTState = testbus::acknowledgeTState;
    r.ix = uint16_t(z80.IXh << 8 | z80.IXl);
    r.iy = uint16_t(z80.IYh << 8 | z80.IYl);
    packFlags();
    r.af = uint16_t(z80.A << 8 | z80.F);
    r.returnAddress = uint16_t(testbus::memory[0x7FFF] << 8 | testbus::memory[0x7FFE]);
    return r;
}

TEST(PrefixChain, TheFreshFetchAtASavePointGoesOnAsThePrefixesDo) {
    for (const ChainCase& c : chains) {
        const ChainRun plain = runChain(c.code, false), saved = runChain(c.code, true);
        ASSERT_GT(plain.acknowledgeTState, 0u) << c.name;
        EXPECT_TRUE(plain.trace == saved.trace) << c.name;
        EXPECT_EQ(plain.acknowledgeTState, saved.acknowledgeTState) << c.name;
        EXPECT_EQ(plain.returnAddress, saved.returnAddress) << c.name;
        EXPECT_EQ(plain.ix, saved.ix) << c.name;
        EXPECT_EQ(plain.iy, saved.iy) << c.name;
        EXPECT_EQ(plain.af, saved.af) << c.name;
        // No interrupt between two prefixes: the first instruction, prefixes and all, ends first.
        EXPECT_GT(plain.acknowledgeTState, plain.lastSavePoint) << c.name;
    }
    // The prefix that is fetched last chooses the register.
    const ChainRun chain = runChain({0xDD, 0xFD, 0xDD, 0xFD, 0x21, 0x34, 0x12}, true);
    EXPECT_EQ(chain.iy, 0x1234);
    EXPECT_EQ(chain.ix, 0);
    EXPECT_EQ(chain.returnAddress, codeAddress + 7);
}

} // namespace
