// Instruction lengths with the CPC's waits, and bus-cycle traces T-state by T-state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpu/test_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testbus::codeAddress;
using testbus::startAt;

// Microseconds from the completion of the instruction's first opcode fetch to that of the
// next instruction. Memory is zero, so whatever follows, or wherever a jump goes, is NOPs.
int elapsedMicroseconds(const Bytes& code, void (*setup)() = nullptr) {
    testbus::reset();
    testbus::load(codeAddress, code);
    z80.pc = codeAddress;
    z80.sp = 0x8000;
    if (setup) setup();
    std::vector<uint32_t> fetchDone;
    // Lets only the first opcode fetch of an instruction count. In DD 23 the fetch of DD is
    // recorded and that of 23 is passed over, since no boundary lies between them.
    bool newInstruction = true;
    while (fetchDone.size() < 2 && z80.tStates < 1000) {
        testbus::tState();
        // The unqualified tState() is the number of the T-state to come, while testbus::tState()
        // runs one. A 3 here means that T2 and its waits are over. T2 ends on phase 4, the only
        // one with ready, so two such points lie whole microseconds apart: LD B,(HL) has them at 2
        // and 10 T-states, which is 2.
        if (newInstruction && cycleKind() == BusCycleKind::Fetch && tState() == 3) {
            fetchDone.push_back(z80.tStates);
            newInstruction = false;
        }
        if (z80.instructionBoundary) newInstruction = true;
    }
    // A distance that is no multiple of 4 comes back as a negative T-state count, 10 as -10, which
    // matches no table entry and still shows the length; -1 says that no second fetch came within
    // 1000 T-states.
    if (fetchDone.size() < 2) return -1;
    const uint32_t tStates = fetchDone[1] - fetchDone[0];
    return tStates % 4 == 0 ? int(tStates / 4) : -int(tStates);
}

struct TimingCase {
    const char* name;
    Bytes code;
    int microseconds;
    // A plain function pointer, so a lambda given here may not capture. Null leaves the registers
    // and flags at the zeros of reset, which is why JP Z needs no setup to be not taken.
    void (*setup)() = nullptr;
};

void setB2() { z80.B = 2; }
void setB1() { z80.B = 1; }
void setZero() { z80.flagZ = 1; }
// BC of 1 becomes 0 in the step, so LDIR ends; 2 leaves 1 and makes it repeat.
void setBc1() { z80.B = 0, z80.C = 1; }
void setBc2() { z80.B = 0, z80.C = 2; }
// CPIR also stops on a match. HL is 0 and memory is zero there, so 55h in A keeps it repeating.
void setBcCpirRepeat() { z80.B = 0, z80.C = 2, z80.A = 0x55; }
void setB2C() { z80.B = 2, z80.C = 0; }
void setHalted() { z80.halted = 1; }

// Microseconds include the waits that push the next fetch back. INC BC takes 5 T-states, so that
// fetch has T1 on phase 4 and stays in T2 from phase 8 until phase 4 comes round: 8 T-states from
// fetch to fetch, or 2.
const TimingCase unprefixed[] = {
    {"NOP", {0x00}, 1},
    {"LD B,C", {0x41}, 1},
    {"LD B,B", {0x40}, 1},
    {"INC A", {0x3C}, 1},
    {"ADD A,B", {0x80}, 1},
    {"EX AF,AF'", {0x08}, 1},
    {"EXX", {0xD9}, 1},
    {"EX DE,HL", {0xEB}, 1},
    {"DI", {0xF3}, 1},
    {"EI", {0xFB}, 1},
    {"DAA", {0x27}, 1},
    {"CPL", {0x2F}, 1},
    {"SCF", {0x37}, 1},
    {"CCF", {0x3F}, 1},
    {"RLCA", {0x07}, 1},
    {"JP (HL)", {0xE9}, 1},
    {"halted NOP", {0x76}, 1, setHalted},
    {"LD B,n", {0x06, 0x12}, 2},
    {"LD B,(HL)", {0x46}, 2},
    {"LD (HL),B", {0x70}, 2},
    {"LD A,(BC)", {0x0A}, 2},
    {"LD (BC),A", {0x02}, 2},
    {"ADD A,n", {0xC6, 0x01}, 2},
    {"ADD A,(HL)", {0x86}, 2},
    {"INC BC", {0x03}, 2},
    {"DEC SP", {0x3B}, 2},
    {"LD SP,HL", {0xF9}, 2},
    {"JR NZ not taken", {0x20, 0x10}, 2, setZero},
    {"RET NZ not taken", {0xC0}, 2, setZero},
    {"RLC B", {0xCB, 0x00}, 2},
    {"BIT 0,B", {0xCB, 0x40}, 2},
    {"SET 0,B", {0xCB, 0xC0}, 2},
    {"LD (HL),n", {0x36, 0x12}, 3},
    {"LD BC,nn", {0x01, 0x34, 0x12}, 3},
    {"POP BC", {0xC1}, 3},
    {"ADD HL,BC", {0x09}, 3},
    {"INC (HL)", {0x34}, 3},
    {"JP nn", {0xC3, 0x00, 0x10}, 3},
    {"JP Z not taken", {0xCA, 0x00, 0x10}, 3},
    {"JR e", {0x18, 0x10}, 3},
    {"JR Z taken", {0x28, 0x10}, 3, setZero},
    {"DJNZ not taken", {0x10, 0x10}, 3, setB1},
    {"CALL Z not taken", {0xCC, 0x00, 0x10}, 3},
    {"RET", {0xC9}, 3},
    {"OUT (n),A", {0xD3, 0x12}, 3},
    {"IN A,(n)", {0xDB, 0x12}, 3},
    {"BIT 0,(HL)", {0xCB, 0x46}, 3},
    {"LD A,(nn)", {0x3A, 0x00, 0x10}, 4},
    {"LD (nn),A", {0x32, 0x00, 0x10}, 4},
    {"PUSH BC", {0xC5}, 4},
    {"RST 38h", {0xFF}, 4},
    {"DJNZ taken", {0x10, 0x10}, 4, setB2},
    {"RET Z taken", {0xC8}, 4, setZero},
    {"RLC (HL)", {0xCB, 0x06}, 4},
    {"SET 0,(HL)", {0xCB, 0xC6}, 4},
    {"LD HL,(nn)", {0x2A, 0x00, 0x10}, 5},
    {"LD (nn),HL", {0x22, 0x00, 0x10}, 5},
    {"CALL nn", {0xCD, 0x00, 0x10}, 5},
    {"EX (SP),HL", {0xE3}, 6},
};

const TimingCase prefixed[] = {
    {"NEG", {0xED, 0x44}, 2},
    {"IM 1", {0xED, 0x56}, 2},
    {"ED 77", {0xED, 0x77}, 2},
    {"ED 00", {0xED, 0x00}, 2},
    {"JP (IX)", {0xDD, 0xE9}, 2},
    {"LD B,IXh", {0xDD, 0x44}, 2},
    {"INC IXl", {0xDD, 0x2C}, 2},
    {"ADD A,IYh", {0xFD, 0x84}, 2},
    {"DD NOP", {0xDD, 0x00}, 2},
    {"LD A,I", {0xED, 0x57}, 3},
    {"LD A,R", {0xED, 0x5F}, 3},
    {"LD I,A", {0xED, 0x47}, 3},
    {"LD R,A", {0xED, 0x4F}, 3},
    {"INC IX", {0xDD, 0x23}, 3},
    {"DEC IY", {0xFD, 0x2B}, 3},
    {"IN B,(C)", {0xED, 0x40}, 4},
    {"OUT (C),B", {0xED, 0x41}, 4},
    {"ADC HL,BC", {0xED, 0x4A}, 4},
    {"SBC HL,BC", {0xED, 0x42}, 4},
    {"RETN", {0xED, 0x45}, 4},
    {"RETI", {0xED, 0x4D}, 4},
    {"CPI", {0xED, 0xA1}, 4},
    {"CPD", {0xED, 0xA9}, 4},
    {"LD IX,nn", {0xDD, 0x21, 0x00, 0x10}, 4},
    {"POP IX", {0xDD, 0xE1}, 4},
    {"ADD IX,BC", {0xDD, 0x09}, 4},
    {"LDI", {0xED, 0xA0}, 5},
    {"LDD", {0xED, 0xA8}, 5},
    {"LDIR last", {0xED, 0xB0}, 5, setBc1},
    {"INI", {0xED, 0xA2}, 5},
    {"IND", {0xED, 0xAA}, 5},
    {"OUTI", {0xED, 0xA3}, 5},
    {"OUTD", {0xED, 0xAB}, 5},
    {"RRD", {0xED, 0x67}, 5},
    {"RLD", {0xED, 0x6F}, 5},
    {"PUSH IX", {0xDD, 0xE5}, 5},
    {"LD B,(IX+d)", {0xDD, 0x46, 0x01}, 5},
    {"LD (IX+d),B", {0xDD, 0x70, 0x01}, 5},
    {"ADD A,(IX+d)", {0xDD, 0x86, 0x01}, 5},
    {"LDIR repeating", {0xED, 0xB0}, 6, setBc2},
    {"LDDR repeating", {0xED, 0xB8}, 6, setBc2},
    {"CPIR repeating", {0xED, 0xB1}, 6, setBcCpirRepeat},
    {"CPDR repeating", {0xED, 0xB9}, 6, setBcCpirRepeat},
    {"INIR repeating", {0xED, 0xB2}, 6, setB2C},
    {"INDR repeating", {0xED, 0xBA}, 6, setB2C},
    {"OTIR repeating", {0xED, 0xB3}, 6, setB2C},
    {"OTDR repeating", {0xED, 0xBB}, 6, setB2C},
    {"LD (nn),BC", {0xED, 0x43, 0x00, 0x10}, 6},
    {"LD SP,(nn)", {0xED, 0x7B, 0x00, 0x10}, 6},
    {"LD (IX+d),n", {0xDD, 0x36, 0x01, 0x12}, 6},
    {"INC (IX+d)", {0xDD, 0x34, 0x01}, 6},
    {"DEC (IY+d)", {0xFD, 0x35, 0x01}, 6},
    {"BIT 0,(IX+d)", {0xDD, 0xCB, 0x01, 0x46}, 6},
    {"EX (SP),IX", {0xDD, 0xE3}, 7},
    {"RLC (IX+d)", {0xDD, 0xCB, 0x01, 0x06}, 7},
    {"SET 7,(IY+d),A", {0xFD, 0xCB, 0x01, 0xFF}, 7},
};

TEST(InstructionTiming, UnprefixedAndCbWithWaits) {
    for (const auto& c : unprefixed) EXPECT_EQ(elapsedMicroseconds(c.code, c.setup), c.microseconds) << c.name;
}

TEST(InstructionTiming, EdIndexedAndBlockWithWaits) {
    for (const auto& c : prefixed) EXPECT_EQ(elapsedMicroseconds(c.code, c.setup), c.microseconds) << c.name;
}

// T-states without waits: the lengths the bus cycles themselves give, at ready on every
// T-state.
struct LengthCase {
    const char* name;
    Bytes code;
    uint32_t tStates;
    void (*setup)() = nullptr;
};

// These are the bare sums of the bus cycles: JR e is a fetch of 4, a read of 3 and 4 for the
// displacement, 11 in all, where the table with waits gives 3 microseconds, or 12 T-states.
const LengthCase lengths[] = {
    {"INC BC", {0x03}, 5},
    {"DEC SP", {0x3B}, 5},
    {"LD SP,HL", {0xF9}, 5},
    {"JR e", {0x18, 0x10}, 11},
    {"JR Z taken", {0x28, 0x10}, 11, setZero},
    {"JR NZ not taken", {0x20, 0x10}, 7, setZero},
    {"DJNZ taken", {0x10, 0x10}, 13, setB2},
    {"DJNZ not taken", {0x10, 0x10}, 8, setB1},
    {"LD B,B", {0x40}, 4},
    {"EX (SP),HL", {0xE3}, 19},
    {"CALL nn", {0xCD, 0x00, 0x10}, 17},
    {"RET NZ not taken", {0xC0}, 5, setZero},
    {"ED 77", {0xED, 0x77}, 8},
    {"ED 7F", {0xED, 0x7F}, 8},
    {"ED FF", {0xED, 0xFF}, 8},
    {"LDIR last", {0xED, 0xB0}, 16, setBc1},
    {"LDIR repeating", {0xED, 0xB0}, 21, setBc2},
    {"OTIR repeating", {0xED, 0xB3}, 21, setB2C},
    {"INIR repeating", {0xED, 0xB2}, 22, setB2C},
    {"INI", {0xED, 0xA2}, 16 + 1},
    {"RRD", {0xED, 0x67}, 18},
    {"INC IX", {0xDD, 0x23}, 9},
    {"PUSH IX", {0xDD, 0xE5}, 15},
    {"EX (SP),IX", {0xDD, 0xE3}, 23},
    {"LD (IX+d),n", {0xDD, 0x36, 0x01, 0x12}, 19},
    {"INC (IX+d)", {0xDD, 0x34, 0x01}, 23 - 1},
    {"RLC (IX+d)", {0xDD, 0xCB, 0x01, 0x06}, 23},
    {"BIT 0,(IX+d)", {0xDD, 0xCB, 0x01, 0x46}, 20},
};

TEST(InstructionTiming, BusCycleLengthsWithoutWaits) {
    for (const auto& c : lengths) {
        testbus::reset();
        testbus::load(codeAddress, c.code);
        z80.pc = codeAddress;
        z80.sp = 0x8000;
        if (c.setup) c.setup();
        uint32_t tStates = 0;
        do {
            // testbus::tState would give ready on phase 4 only, so the CPU is stepped directly.
            // The count ends with the instruction itself, not with the next fetch. An instruction
            // that never ends stops at 100 and fails the comparison.
            z80TStateBegin(1);
            z80TStateEnd();
            ++tStates;
        } while (!z80.instructionBoundary && tStates < 100);
        EXPECT_EQ(tStates, c.tStates) << c.name;
    }
}

// Trace of the T-states: "<cycle><T-state>:<phase>", F fetch, R read, W write, OR / OW I/O,
// A acknowledge, D displacement, I internal.
std::string traceTStates(int count) {
    // Indexed by the numeric value of BusCycleKind, so the order has to follow that enum; several
    // kinds share a letter.
    static const char* names[] = {"F", "R", "W", "OR", "OW", "I", "I", "I", "A", "D", "W", "W", "R", "R", "W", "W"};
    std::string trace;
    for (int i = 0; i < count; ++i) {
        if (!trace.empty()) trace += ' ';
        // Read before the step, so each entry names the T-state about to run and its phase. When
        // the trace returns, the last one named has run too, which the checks on memory and ports
        // rely on.
        trace += names[uint32_t(cycleKind())] + std::to_string(tState()) + ":" + std::to_string(testbus::phase);
        testbus::tState();
    }
    return trace;
}

TEST(BusCycles, WorkedExamples) {
    startAt({0x7E, 0x00}); // LD A,(HL), then NOP
    // T1 of the NOP falls on phase 12, so its T2 finds no ready on 0 and repeats on 4: the 7
    // T-states of LD A,(HL) cost 8.
    EXPECT_EQ(traceTStates(12), "F1:0 F2:4 F3:8 F4:12 R1:0 R2:4 R3:8 F1:12 F2:0 F2:4 F3:8 F4:12");

    startAt({0x18, 0x10}); // JR e
    EXPECT_EQ(traceTStates(14), "F1:0 F2:4 F3:8 F4:12 R1:0 R2:4 R3:8 D1:12 D2:0 D3:4 D4:8 F1:12 F2:0 F2:4");

    startAt({0xED, 0x79, 0x00}); // OUT (C),A
    z80.B = 0x7F, z80.C = 0x00, z80.A = 0x8D;
    // An I/O cycle takes its waits in T3, not in T2: the ready on phase 4 during T2 goes unused
    // and T3 runs on 8, 12, 0 and 4 before T4.
    EXPECT_EQ(traceTStates(18), "F1:0 F2:4 F3:8 F4:12 F1:0 F2:4 F3:8 F4:12 "
                                "OW1:0 OW2:4 OW3:8 OW3:12 OW3:0 OW3:4 OW4:8 F1:12 F2:0 F2:4");
    ASSERT_EQ(testbus::ioLog.size(), 1u);
    EXPECT_TRUE(testbus::ioLog[0].write);
    EXPECT_EQ(testbus::ioLog[0].port, 0x7F00);
    EXPECT_EQ(testbus::ioLog[0].value, 0x8D);
    EXPECT_EQ(testbus::ioLog[0].phase, 4); // at T2
    EXPECT_EQ(testbus::ioLog[0].tState, 10u);

    startAt({0xED, 0x78}); // IN A,(C)
    z80.B = 0xF4, z80.C = 0x12;
    testbus::ioReadValue = 0x5A;
    // The trace stops with T4 of the port read, so A must hold the byte by then. A read reaches
    // the bus after the waits, a write before them.
    EXPECT_EQ(traceTStates(15), "F1:0 F2:4 F3:8 F4:12 F1:0 F2:4 F3:8 F4:12 "
                                "OR1:0 OR2:4 OR3:8 OR3:12 OR3:0 OR3:4 OR4:8");
    ASSERT_EQ(testbus::ioLog.size(), 1u);
    EXPECT_FALSE(testbus::ioLog[0].write);
    EXPECT_EQ(testbus::ioLog[0].port, 0xF412);
    EXPECT_EQ(testbus::ioLog[0].phase, 8); // at T4
    EXPECT_EQ(z80.A, 0x5A);

    // A fetch whose T1 falls on phase 8 runs T2 three times.
    startAt({0x00, 0x00});
    testbus::phase = 8;
    EXPECT_EQ(traceTStates(6), "F1:8 F2:12 F2:0 F2:4 F3:8 F4:12");
}

// The 23 T-states from a NOP's fetch to the end of the second push, shared by the IM 1 and IM 2
// tests. The first push has T1 on phase 4 and needs three extra T2, the second on phase 12 needs
// one.
const std::string acknowledgeAndPushes = "F1:0 F2:4 F3:8 F4:12 A1:0 A2:4 A3:8 A4:12 A4:0 A4:4 A5:8 A6:12 A7:0 "
                                         "W1:4 W2:8 W2:12 W2:0 W2:4 W3:8 W1:12 W2:0 W2:4 W3:8";

TEST(BusCycles, InterruptAcknowledgeIm1) {
    startAt({0x00}); // NOP at 4000h with a request waiting
    z80.iff1 = z80.iff2 = 1;
    z80.interruptMode = 1;
    // The line is active at 0. The request is there from the start, yet the NOP runs first, as it
    // is taken at an instruction's end.
    z80.intLine = 0;
    EXPECT_EQ(traceTStates(26), acknowledgeAndPushes + " F1:12 F2:0 F2:4");
    EXPECT_EQ(z80.pc, 0x0039); // the handler's first opcode is latched
    EXPECT_EQ(z80.R, 2);       // refreshed by the NOP and by the acknowledge
    EXPECT_EQ(z80.sp, 0x7FFE);
    EXPECT_EQ(testbus::memory[0x7FFF], 0x40);
    EXPECT_EQ(testbus::memory[0x7FFE], 0x01);
    EXPECT_EQ(z80.iff1, 0);
    EXPECT_EQ(z80.iff2, 0);
    // The request is released at T2 of the acknowledge, before its waits, together with
    // the raster counter's bit 5.
    EXPECT_EQ(testbus::acknowledgeCount, 1);
    EXPECT_EQ(testbus::acknowledgeTState, 6u);
    EXPECT_EQ(z80.intLine, 1);

    // The NOP and the acknowledge with its pushes; IM 0 takes the RST 38h of the bus byte FFh
    // in the same time.
    for (uint8_t mode : {0, 1}) {
        // Static because the lambda becomes a plain function pointer and cannot capture mode; it
        // is assigned on every pass, as an initializer would run just once.
        static uint8_t interruptMode;
        interruptMode = mode;
        EXPECT_EQ(elapsedMicroseconds({0x00},
                                      [] {
                                          z80.iff1 = z80.iff2 = 1;
                                          z80.interruptMode = interruptMode;
                                          z80.intLine = 0;
                                      }),
                  6)
            << "IM " << int(mode);
        EXPECT_EQ(z80.pc, 0x0039) << "IM " << int(mode);
    }
}

TEST(BusCycles, InterruptAcknowledgeIm2) {
    const auto setup = [] {
        z80.iff1 = z80.iff2 = 1;
        z80.interruptMode = 2;
        z80.intLine = 0;
        z80.I = 0x12;
        testbus::memory[0x12FF] = 0x34; // the table entry at offset FFh
        testbus::memory[0x1300] = 0x20;
    };
    startAt({0x00});
    setup();
    EXPECT_EQ(traceTStates(34), acknowledgeAndPushes + " R1:12 R2:0 R2:4 R3:8 R1:12 R2:0 R2:4 R3:8 F1:12 F2:0 F2:4");
    EXPECT_EQ(z80.pc, 0x2035);
    // Two more than in mode 1: each of the two table reads takes 4 T-states with its wait.
    EXPECT_EQ(elapsedMicroseconds({0x00}, setup), 8);
}

} // namespace
