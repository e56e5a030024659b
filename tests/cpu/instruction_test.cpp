// Instruction behaviour beyond single-step vectors: the flag rules chosen here, prefixes,
// interrupts with EI and HALT, and the packed register record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/cpu/test_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testbus::codeAddress;
using testbus::startAt;

// Joins the two halves through the pointers in z80.pairs, so it reads the registers as they are at
// the call; with D = 12h and E = 34h, pairOf(PairDE) gives 1234h.
uint16_t pairOf(int index) { return uint16_t(*z80.pairs[index].high << 8 | *z80.pairs[index].low); }

// One row of the table. A row that needs nothing beyond the startAt state gives nullptr as setup,
// but check is called without a test and must be present.
struct InstructionCase {
    const char* name;
    Bytes code;
    std::function<void()> setup;
    std::function<void()> check; // EXPECTs on the state after the instructions
    // Counts runInstruction calls, not opcodes: a prefix runs together with its opcode in one
    // call, while a repeating block instruction takes one call per repetition.
    int instructions = 1;
};

// Rows set just the registers they care about and rely on startAt for the rest: registers at zero,
// R included, and the stack at 8000h.
const InstructionCase cases[] = {
    {"IN A,(n) reads port A:n and keeps the flags",
     {0xDB, 0x34},
     [] {
         z80.A = 0x12;
         z80.F = 0xD7;
         // The flags live in separate fields, so a value put into F takes effect through
         // unpackFlags, and packFlags must rebuild F before the check compares it. D7h has S, H
         // and N set, which a flag-setting input of 00h would clear.
         unpackFlags();
         testbus::ioReadValue = 0x00;
     },
     [] {
         // The ASSERT leaves the lambda when nothing was logged, so ioLog[0] below is not read
         // from an empty log.
         ASSERT_EQ(testbus::ioLog.size(), 1u);
         EXPECT_EQ(testbus::ioLog[0].port, 0x1234);
         packFlags();
         EXPECT_EQ(z80.F, 0xD7);
     }},
    {"CP n takes X/Y from the operand",
     {0xFE, 0x28},
     [] { z80.A = 0x28; },
     [] {
         // A - 28h is 00h, so X and Y would be 0 if they came from the result; 28h has bits 3 and
         // 5 set.
         EXPECT_EQ(z80.flagZ, 1);
         EXPECT_EQ(z80.flagX, 1);
         EXPECT_EQ(z80.flagY, 1);
     }},
    {"SCF takes X/Y from A",
     {0x37},
     [] { z80.A = 0x28; },
     [] {
         EXPECT_EQ(z80.flagC, 1);
         EXPECT_EQ(z80.flagX, 1);
         EXPECT_EQ(z80.flagY, 1);
     }},
    {"SCF ignores F's own X/Y",
     {0x37},
     [] {
         z80.A = 0x00;
         // With A = 00h, a rule that ORs A with the old flags would leave both at 1, so this row
         // tells the two rules apart.
         z80.flagX = z80.flagY = 1;
     },
     [] {
         EXPECT_EQ(z80.flagX, 0);
         EXPECT_EQ(z80.flagY, 0);
     }},
    {"CCF with carry set",
     {0x3F},
     [] { z80.flagC = 1; },
     [] {
         // H takes the old carry, 1, before the carry itself is inverted to 0.
         EXPECT_EQ(z80.flagH, 1);
         EXPECT_EQ(z80.flagC, 0);
         EXPECT_EQ(z80.flagN, 0);
     }},
    {"BIT 7,(HL) takes X/Y from H",
     {0xCB, 0x7E},
     [] {
         z80.H = 0x28;
         z80.L = 0x00;
         // The tested byte has bits 3 and 5 clear, so X and Y can come only from the address high
         // byte, 28h.
         testbus::memory[0x2800] = 0x80;
     },
     [] {
         EXPECT_EQ(z80.flagZ, 0);
         EXPECT_EQ(z80.flagS, 1);
         EXPECT_EQ(z80.flagX, 1);
         EXPECT_EQ(z80.flagY, 1);
     }},
    {"SLL B shifts a 1 in",
     {0xCB, 0x30},
     [] { z80.B = 0x80; },
     [] {
         EXPECT_EQ(z80.B, 0x01);
         EXPECT_EQ(z80.flagC, 1);
     }},
    {"DAA after 15h + 27h", {0xC6, 0x27, 0x27}, [] { z80.A = 0x15; }, [] { EXPECT_EQ(z80.A, 0x42); }, 2},
    {"PUSH AF after POP AF of FFFFh",
     {0xF1, 0xF5},
     [] {
         testbus::memory[0x8000] = 0xFF;
         testbus::memory[0x8001] = 0xFF;
     },
     [] {
         // POP moves SP from 8000h to 8002h and PUSH writes F back to 8000h; a flag lost in
         // unpacking or packing would leave a 0 bit in that byte.
         EXPECT_EQ(testbus::memory[0x8000], 0xFF);
         EXPECT_EQ(z80.flagS + z80.flagZ + z80.flagY + z80.flagH + z80.flagX + z80.flagPV + z80.flagN + z80.flagC, 8);
     },
     2},
    {"LD B,B changes nothing", {0x40}, [] { z80.B = 0x5A; }, [] { EXPECT_EQ(z80.B, 0x5A); }},
    {"DD before an opcode without HL acts unprefixed",
     {0xDD, 0x04},
     [] { z80.B = 1; },
     [] {
         EXPECT_EQ(z80.B, 2);
         EXPECT_EQ(z80.pc, codeAddress + 2);
     }},
    {"DD EB exchanges DE and HL, not IX",
     {0xDD, 0xEB},
     [] { z80.D = 0x12, z80.E = 0x34, z80.H = 0x56, z80.L = 0x78, z80.IXh = 0x9A; },
     [] {
         EXPECT_EQ(pairOf(PairDE), 0x5678);
         EXPECT_EQ(pairOf(PairHL), 0x1234);
         EXPECT_EQ(z80.IXh, 0x9A);
     }},
    {"DD 09 adds BC to IX",
     {0xDD, 0x09},
     [] { z80.B = 0x01, z80.IXh = 0x10; },
     [] {
         // IX = 1000h plus BC = 0100h gives 1100h; HL must stay out of the sum and the result.
         EXPECT_EQ(pairOf(PairIX), 0x1100);
         EXPECT_EQ(pairOf(PairHL), 0);
     }},
    {"DD DD 21 loads IX", {0xDD, 0xDD, 0x21, 0x34, 0x12}, nullptr, [] { EXPECT_EQ(pairOf(PairIX), 0x1234); }},
    {"FD DD 21: the last prefix wins",
     {0xFD, 0xDD, 0x21, 0x34, 0x12},
     nullptr,
     [] {
         EXPECT_EQ(pairOf(PairIX), 0x1234);
         EXPECT_EQ(pairOf(PairIY), 0);
     }},
    {"DD 66 loads H, not IXh",
     {0xDD, 0x66, 0x01},
     [] {
         // The prefix turns the (HL) operand into (IX+1), address 2001h, and in that case the
         // register operand stays plain H.
         z80.IXh = 0x20;
         testbus::memory[0x2001] = 0x77;
     },
     [] {
         EXPECT_EQ(z80.H, 0x77);
         EXPECT_EQ(z80.IXh, 0x20);
     }},
    {"DD 64 changes nothing",
     {0xDD, 0x64},
     [] {
         // H and IXh start out different, so replacing just one side of the H-to-H load would show
         // in the other register.
         z80.IXh = 0x20;
         z80.H = 0x30;
     },
     [] {
         EXPECT_EQ(z80.IXh, 0x20);
         EXPECT_EQ(z80.H, 0x30);
     }},
    {"LD (IX-1),n with IX = 8000h",
     {0xDD, 0x36, 0xFF, 0x5A},
     [] { z80.IXh = 0x80; },
     [] {
         // The displacement FFh is signed: 8000h - 1 = 7FFFh. It comes before the immediate byte
         // in the code.
         EXPECT_EQ(testbus::memory[0x7FFF], 0x5A);
         EXPECT_EQ(testbus::memory[0x8000], 0);
     }},
    {"RLC (IX+5) touches no register",
     {0xDD, 0xCB, 0x05, 0x06},
     [] {
         z80.IXh = 0x20;
         testbus::memory[0x2005] = 0x81;
     },
     [] {
         EXPECT_EQ(testbus::memory[0x2005], 0x03);
         EXPECT_EQ(z80.B, 0);
         // R counts the DD and CB fetches; the displacement and the final opcode byte do not
         // advance it.
         EXPECT_EQ(z80.R, 2);
     }},
    {"RLC (IX+5),B also copies into B",
     {0xDD, 0xCB, 0x05, 0x00},
     [] {
         z80.IXh = 0x20;
         testbus::memory[0x2005] = 0x81;
     },
     [] {
         EXPECT_EQ(testbus::memory[0x2005], 0x03);
         // The low three bits of the last byte name the register that gets the copy: 0 is B, while
         // the 6 in the row above means none. 81h rotated left is 03h.
         EXPECT_EQ(z80.B, 0x03);
     }},
    {"DD CB 05 40 only tests bit 0",
     {0xDD, 0xCB, 0x05, 0x40},
     [] {
         z80.IXh = 0x28;
         testbus::memory[0x2805] = 0x01;
     },
     [] {
         EXPECT_EQ(z80.flagZ, 0);
         EXPECT_EQ(z80.B, 0);
         EXPECT_EQ(z80.flagX, 1); // from the high byte of IX+d
         EXPECT_EQ(z80.flagY, 1);
     }},
    {"ED 77 changes only R and PC",
     {0xED, 0x77},
     [] { z80.A = 0x11; },
     [] {
         EXPECT_EQ(z80.pc, codeAddress + 2);
         EXPECT_EQ(z80.R, 2);
         EXPECT_EQ(z80.A, 0x11);
     }},
    {"OUT (C),0 writes 0",
     {0xED, 0x71},
     [] { z80.B = 0x12, z80.C = 0x34, z80.A = 0xFF; },
     [] {
         // A holds FFh so that sending A by mistake would show in the logged value; the port is
         // the whole of BC.
         ASSERT_EQ(testbus::ioLog.size(), 1u);
         EXPECT_EQ(testbus::ioLog[0].port, 0x1234);
         EXPECT_EQ(testbus::ioLog[0].value, 0);
     }},
    {"IN (C) sets only the flags",
     {0xED, 0x70},
     [] {
         testbus::ioReadValue = 0x00;
         z80.B = 0x55;
     },
     [] {
         EXPECT_EQ(z80.flagZ, 1);
         EXPECT_EQ(z80.B, 0x55);
         EXPECT_EQ(z80.H, 0);
     }},
    {"INI with BC = 0110h",
     {0xED, 0xA2},
     [] { z80.B = 0x01, z80.C = 0x10; },
     [] {
         ASSERT_EQ(testbus::ioLog.size(), 1u);
         // INI puts BC on the port before decrementing B, hence 0110h; OUTI below decrements
         // first, hence 0010h for the same start values.
         EXPECT_EQ(testbus::ioLog[0].port, 0x0110);
         EXPECT_EQ(z80.B, 0x00);
         EXPECT_EQ(z80.flagZ, 1);
     }},
    {"OUTI sends on the decremented B",
     {0xED, 0xA3},
     [] { z80.B = 0x01, z80.C = 0x10; },
     [] {
         ASSERT_EQ(testbus::ioLog.size(), 1u);
         EXPECT_EQ(testbus::ioLog[0].port, 0x0010);
     }},
    {"LDIR with BC = 1 copies one byte",
     {0xED, 0xB0},
     [] {
         z80.C = 1, z80.H = 0x20, z80.D = 0x30;
         testbus::memory[0x2000] = 0x99;
     },
     [] {
         EXPECT_EQ(testbus::memory[0x3000], 0x99);
         EXPECT_EQ(pairOf(PairBC), 0);
         // PV tells whether BC is still non-zero. Here it reached 0, so PC moves past the
         // instruction instead of back to it.
         EXPECT_EQ(z80.flagPV, 0);
         EXPECT_EQ(z80.pc, codeAddress + 2);
     }},
    {"CPIR stops at a match",
     {0xED, 0xB1},
     [] {
         z80.C = 5, z80.H = 0x20, z80.A = 0x42;
         testbus::memory[0x2001] = 0x42;
     },
     [] {
         // The byte at 2000h does not match and the one at 2001h does, so two repetitions take BC
         // from 5 to 3. PV stays 1 because BC is not 0: Z, not PV, reports the match.
         EXPECT_EQ(z80.flagZ, 1);
         EXPECT_EQ(z80.flagPV, 1);
         EXPECT_EQ(pairOf(PairBC), 3);
         EXPECT_EQ(pairOf(PairHL), 0x2002);
         EXPECT_EQ(z80.pc, codeAddress + 2);
     },
     2},
    {"LD A,R: refresh count, bit 7 as written, PV from IFF2",
     {0x3E, 0x80, 0xED, 0x4F, 0xFB, 0xED, 0x5F},
     nullptr,
     [] {
         EXPECT_EQ(z80.A, 0x83); // R = 80h after LD R,A, then EI and the two fetches of LD A,R
         EXPECT_EQ(z80.flagPV, 1);
         EXPECT_EQ(z80.flagS, 1);
     },
     4},
};

// startAt comes before setup, which then changes the fresh state. A failed ASSERT inside a check
// leaves only that lambda, so the later rows still run.
TEST(Instructions, FlagRulesPrefixesAndEdgeCases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAt(c.code);
        if (c.setup) c.setup();
        for (int i = 0; i < c.instructions; ++i) testbus::runInstruction();
        c.check();
    }
}

TEST(Instructions, ExSpHlWritesTheHighByteFirst) {
    startAt({0xE3});
    z80.H = 0x12, z80.L = 0x34;
    testbus::memory[0x8000] = 0x78, testbus::memory[0x8001] = 0x56;
    std::vector<uint16_t> writes;
    uint8_t before[2] = {0x78, 0x56};
    // Watches both stack bytes after every T-state and records an address when its value changes,
    // which works because the new bytes 34h and 12h differ from the old 78h and 56h. The boundary
    // is tested after the T-state, so one left from before cannot end the loop at once.
    do {
        testbus::tState();
        for (int i = 0; i < 2; ++i)
            if (testbus::memory[0x8000 + i] != before[i]) {
                writes.push_back(uint16_t(0x8000 + i));
                before[i] = testbus::memory[0x8000 + i];
            }
    } while (!z80.instructionBoundary);
    EXPECT_EQ(writes, (std::vector<uint16_t>{0x8001, 0x8000}));
    EXPECT_EQ(pairOf(PairHL), 0x5678);
    EXPECT_EQ(testbus::memory[0x8001], 0x12);
    EXPECT_EQ(testbus::memory[0x8000], 0x34);
}

// The return address of an interrupt, low byte at SP. Call it right after the acknowledge, before
// anything else moves SP.
uint16_t pushedAddress() { return uint16_t(testbus::memory[z80.sp + 1] << 8 | testbus::memory[z80.sp]); }

TEST(Interrupts, EiDelaysAcceptanceByOneInstruction) {
    startAt({0xFB, 0x00, 0x00}); // EI, NOP
    z80.interruptMode = 1;
    // The line is active low: 0 requests an interrupt and stays requested until it is changed.
    z80.intLine = 0;
    testbus::runInstruction();
    EXPECT_EQ(z80.iff1, 1);
    EXPECT_EQ(z80.pc, codeAddress + 1); // EI ended without accepting
    testbus::runInstruction();          // the NOP, then the acknowledge
    // The acknowledge has no instruction boundary of its own before it, so one runInstruction
    // covers the NOP and the jump to 0038h.
    EXPECT_EQ(z80.pc, 0x0038);
    EXPECT_EQ(pushedAddress(), codeAddress + 2);

    startAt({0xFB, 0xFB, 0xFB, 0x00}); // a run of EIs keeps the interrupt out
    z80.interruptMode = 1;
    z80.intLine = 0;
    for (int i = 0; i < 3; ++i) {
        testbus::runInstruction();
        EXPECT_EQ(z80.pc, codeAddress + 1 + i);
    }
    testbus::runInstruction();
    EXPECT_EQ(pushedAddress(), codeAddress + 4);
}

TEST(Interrupts, HaltWaitsAndAnInterruptReturnsPastIt) {
    startAt({0x76});
    testbus::runInstruction();
    const uint8_t r = z80.R;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(testbus::runInstruction(), 4u); // halted NOPs, one microsecond each
    // PC stays on the HALT while halted, yet the acknowledge below pushes the address after it, so
    // the return does not halt again.
    EXPECT_EQ(z80.pc, codeAddress);
    EXPECT_EQ(z80.halted, 1);
    // Halted NOPs refresh memory too; the count wraps within the low seven bits of R.
    EXPECT_EQ(z80.R, uint8_t(r + 100) & 0x7F);

    // Setting the flip-flops directly avoids the one-instruction delay of EI, so the next boundary
    // can accept.
    z80.iff1 = z80.iff2 = 1;
    z80.interruptMode = 1;
    z80.intLine = 0;
    testbus::runInstruction(); // a halted NOP, then the acknowledge
    EXPECT_EQ(z80.halted, 0);
    EXPECT_EQ(pushedAddress(), codeAddress + 1);
    EXPECT_EQ(z80.pc, 0x0038);
}

TEST(Interrupts, AcceptedBetweenBlockRepetitions) {
    startAt({0xED, 0xB0});
    z80.C = 3, z80.H = 0x20, z80.D = 0x30;
    z80.iff1 = z80.iff2 = 1;
    z80.interruptMode = 1;
    testbus::runInstruction();
    // Requested after the first repetition, with BC = 2. The second leaves BC = 1 and PC back on
    // the ED byte, and that address is pushed.
    z80.intLine = 0;
    testbus::runInstruction();               // the second repetition, then the acknowledge
    EXPECT_EQ(pushedAddress(), codeAddress); // LDIR resumes after the handler
    EXPECT_EQ(pairOf(PairBC), 1);
}

TEST(Interrupts, Im2ReadsTheVectorAtOffsetFF) {
    startAt({0x00});
    z80.iff1 = z80.iff2 = 1;
    z80.interruptMode = 2;
    z80.I = 0x30;
    z80.intLine = 0;
    // The vector lies at I:FFh = 30FFh, so its high byte comes from 3100h, across a page: the
    // address must carry into its high half.
    testbus::memory[0x30FF] = 0x78, testbus::memory[0x3100] = 0x56;
    testbus::runInstruction(); // the NOP, then the acknowledge
    EXPECT_EQ(z80.pc, 0x5678);
}

TEST(Z80StateRecord, FlagsComeFromFAndMicrosecondsRoundUp) {
    testbus::reset();
    Z80State state{};
    getZ80State(state);
    EXPECT_EQ(state.microseconds, 0u);
    state.AF = 0x12FF;
    state.S = state.Z = state.C = 0; // ignored: the flags come from F
    setZ80State(state);
    EXPECT_EQ(z80.flagS + z80.flagZ + z80.flagY + z80.flagH + z80.flagX + z80.flagPV + z80.flagN + z80.flagC, 8);
    // Four T-states make a microsecond and a started one counts in full: 5 gives 2. The largest
    // count gives 0, as adding 3 in 32 bits wraps to 2 before the division by 4.
    for (auto [tStates, microseconds] : {std::pair{1u, 1u}, {4u, 1u}, {5u, 2u}, {0xFFFFFFFFu, 0u}}) {
        z80.tStates = tStates;
        getZ80State(state);
        EXPECT_EQ(state.microseconds, microseconds) << tStates;
    }

    // Every field of the record survives a round trip.
    const Z80State set = {0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x6789, 0x789A, 0x89AB, 0x9ABC,
                          0xABCD, 0xBCDE, 0xCDEF, 0,      0,      0,      0,      0,      0,
                          0,      0,      0,      1,      1,      0x7F,   0x3F,   2,      0};
    // The twelve register words all differ, so two swapped fields would show in the comparisons
    // below.
    setZ80State(set);
    Z80State got{};
    getZ80State(got);
    EXPECT_EQ(got.AF, set.AF);
    EXPECT_EQ(got.BC, set.BC);
    EXPECT_EQ(got.DE, set.DE);
    EXPECT_EQ(got.HL, set.HL);
    EXPECT_EQ(got.IX, set.IX);
    EXPECT_EQ(got.IY, set.IY);
    EXPECT_EQ(got.PC, set.PC);
    EXPECT_EQ(got.SP, set.SP);
    EXPECT_EQ(got.AF_, set.AF_);
    EXPECT_EQ(got.BC_, set.BC_);
    EXPECT_EQ(got.DE_, set.DE_);
    EXPECT_EQ(got.HL_, set.HL_);
    EXPECT_EQ(got.intLine, 0);
    EXPECT_EQ(got.IFF1, 1);
    EXPECT_EQ(got.IFF2, 1);
    EXPECT_EQ(got.R, 0x7F);
    EXPECT_EQ(got.I, 0x3F);
    EXPECT_EQ(got.IM, 2);
}

TEST(Z80StateRecord, MovingPcFromOutsideEndsHalt) {
    startAt({0x76});
    testbus::load(0x5000, {0x3E, 0x77}); // LD A,77h
    testbus::runInstruction();
    ASSERT_EQ(z80.halted, 1);
    Z80State state{};
    getZ80State(state);
    // Writing back an unedited record must not wake the processor; a PC that differs from the
    // current one is what ends the halt.
    setZ80State(state); // the same PC: still halted
    EXPECT_EQ(z80.halted, 1);
    state.PC = 0x5000;
    setZ80State(state);
    EXPECT_EQ(z80.halted, 0);
    testbus::runInstruction();
    EXPECT_EQ(z80.A, 0x77); // the instruction there runs
    EXPECT_EQ(z80.pc, 0x5002);

    // An interrupt now returns past the instruction at the new place, not into it.
    startAt({0x76});
    testbus::load(0x5000, {0x3E, 0x77});
    testbus::runInstruction();
    getZ80State(state);
    state.PC = 0x5000;
    state.IFF1 = state.IFF2 = 1;
    state.IM = 1;
    state.intLine = 0;
    setZ80State(state);
    testbus::runInstruction(); // LD A,77h, then the acknowledge
    EXPECT_EQ(z80.A, 0x77);
    // LD A,77h is two bytes long. A halt still in force would have pushed 5001h, the address of
    // its operand.
    EXPECT_EQ(pushedAddress(), 0x5002);
}

TEST(Z80StateRecord, InterruptModeAboveTwoKeepsTheMode) {
    startAt({0x00});
    Z80State state{};
    getZ80State(state);
    // Mode 1 is set first so that keeping the mode can be told from falling back to 0 when 3 is
    // rejected.
    state.IM = 1;
    setZ80State(state);
    state.IM = 3;
    state.IFF1 = state.IFF2 = 1;
    state.intLine = 0;
    setZ80State(state);
    EXPECT_EQ(z80.interruptMode, 1);
    testbus::runInstruction(); // the NOP, then an acknowledge that ends
    EXPECT_EQ(z80.pc, 0x0038);
    // After the acknowledge the next fetch must decode as an unprefixed opcode, so the main table
    // has to be selected again.
    EXPECT_EQ(z80.opcodeTable, OpcodeTable::Main);
}

} // namespace
