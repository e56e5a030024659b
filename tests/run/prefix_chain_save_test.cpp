// A snapshot taken between two DD / FD prefixes, where a run of them has no instruction
// boundary, resumes exactly as the machine that was never stopped: restored and run on to the
// same tick, it saves the same file as the unbroken run. The program loops through a run of
// prefixes that takes most of its time while the frame interrupt (mode 1, a handler in RAM)
// comes, so an interrupt is often waiting at the save and must wait for the instruction's end
// in the resumed machine too.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "core/cpu/z80.h"
#include "core/machine/machine.h"
#include "core/memory/memory.h"
#include "frontend/snapshot/snapshot.h"
#include "tests/snapshot/file_difference.h"
#include "tests/support/screen_reader.h"

namespace {

constexpr uint16_t handlerAddress = 0x0038, programAddress = 0x4000, loopAddress = 0x4009;
constexpr int chainPrefixes = 300;
constexpr uint64_t frameTicks = 19968 * 16;
constexpr uint64_t comparedTicks = 5 * frameTicks; // from the start to the comparison
// The saves come two frames after the reset.
constexpr uint64_t saveAfterTicks = 2 * frameTicks;

struct Case {
    const char* name;
    uint8_t first, second; // the run of prefixes alternates these
    bool interruptWaiting; // at the save
};

const Case cases[] = {
    {"DD with an interrupt waiting", 0xDD, 0xDD, true},
    {"FD with an interrupt waiting", 0xFD, 0xFD, true},
    {"DD FD with an interrupt waiting", 0xDD, 0xFD, true},
    {"DD FD with none", 0xDD, 0xFD, false},
};

void poke(uint16_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        ramBanks[address >> 14][address & 0x3FFF] = b;
        ++address;
    }
}

// The machine just reset, the program in RAM and the CPU at its start.
std::vector<uint8_t> programStart(const Case& c) {
    std::string error;
    EXPECT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
    poke(handlerAddress, {0x08, 0x3C, 0x08, 0xFB, 0xC9}); // EX AF,AF'; INC A; EX AF,AF'; EI; RET
    poke(programAddress, {0xF3, 0xED, 0x56, 0x01, 0x8D, 0x7F, 0xED, 0x49, 0xFB}); // DI; IM 1; both ROMs off; EI
    uint16_t at = loopAddress;
    for (int i = 0; i < chainPrefixes; ++i) poke(at++, {i % 2 ? c.second : c.first});
    // LD IX or IY,&1234 (the last prefix chooses); INC DE; JP loop
    poke(at, {0x21, 0x34, 0x12, 0x13, 0xC3, uint8_t(loopAddress), uint8_t(loopAddress >> 8)});
    Z80State s;
    getZ80State(s);
    s.PC = programAddress;
    setZ80State(s);
    return buildSnapshot();
}

void runTicks(uint64_t ticks) {
    for (uint64_t t = 0; t < ticks; ++t) runOneTick();
}

// Ticks to the next instruction boundary, where the comparison is saved.
int runToInstructionBoundary() {
    int ticks = 0;
    do {
        runOneTick();
        ++ticks;
    } while (!(z80.instructionBoundary && (clockPhase & 3) == 0));
    return ticks;
}

TEST(PrefixChainSave, ResumedRunEqualsTheUnbrokenOne) {
    if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> start = programStart(c);

        ASSERT_TRUE(restoreSnapshot(start));
        runTicks(comparedTicks);
        const int unbrokenTail = runToInstructionBoundary();
        const std::vector<uint8_t> unbroken = buildSnapshot();

        // The first save point after saveAfterTicks with the interrupt as the case wants it.
        ASSERT_TRUE(restoreSnapshot(start));
        uint64_t ticks = 0;
        bool found = false;
        while (!found && ticks < comparedTicks - frameTicks) {
            runOneTick();
            ++ticks;
            found = ticks > saveAfterTicks && (clockPhase & 3) == 0 && z80BeforeRepeatedPrefix() &&
                    (z80.intLine == 0 && z80.iff1) == c.interruptWaiting;
        }
        ASSERT_TRUE(found);
        ASSERT_TRUE(z80AtSaveBoundary());
        const std::vector<uint8_t> saved = buildSnapshot();
        const uint16_t savedPc = uint16_t(saved[0x23] | saved[0x24] << 8);
        EXPECT_TRUE(savedPc > loopAddress && savedPc < loopAddress + chainPrefixes) << std::hex << savedPc;

        ASSERT_TRUE(restoreSnapshot(saved));
        runTicks(comparedTicks - ticks);
        EXPECT_EQ(runToInstructionBoundary(), unbrokenTail);
        const std::vector<uint8_t> resumed = buildSnapshot();
        EXPECT_TRUE(resumed == unbroken) << snapshotDifference(resumed, unbroken);
        // Interrupts were taken and the loop went round meanwhile.
        EXPECT_NE(unbroken[0x26 + 1], start[0x26 + 1]) << "A' unchanged";
        EXPECT_NE(unbroken[0x15], start[0x15]) << "E unchanged";
    }
}

} // namespace
