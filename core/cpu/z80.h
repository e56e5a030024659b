#pragma once
// Zilog Z80 (NMOS) as a bus-cycle machine. One call of busCycleStep is one T-state; memory,
// I/O and interrupt-acknowledge accesses wait for `ready` (phase 4 of the microsecond on the
// CPC), so every instruction stretches to whole microseconds without a table of lengths.
// When a bus cycle ends the executor of the current opcode table runs once, does the work of
// that machine cycle and chooses the next bus cycle.
#include <array>
#include <cstdint>

enum class OpcodeTable : uint32_t { Main, ED, CB, Indexed, IndexedCB, InterruptAck };

enum class BusCycleKind : uint32_t {
    Fetch,    // 4, 5 or 6 T-states (m1ExtraTable), refresh at T3
    MemRead,  // 3, waits at T2, latches at T3
    MemWrite, // 3, writes at T2 (every repetition), waits at T2
    IoRead,   // 4, waits at T3, reads at T4
    IoWrite,  // 4, writes at T2, waits at T3
    Internal3,
    Internal4,
    Internal5,
    IntAck,          // 7, releases the request at T2, waits at T4
    AddDisplacement, // 4, addressLatch += signed dataLatch at T4
    BlockWriteInc,   // 5, MemWrite then DE, HL += 1 and BC -= 1
    BlockWriteDec,   // 5, MemWrite then DE, HL -= 1 and BC -= 1
    MemReadPlus1,    // 4
    MemReadPlus2,    // 5
    MemWritePlus2,   // 5
    MemWritePlus1,   // 4
};

struct RegisterPair {
    uint8_t* high;
    uint8_t* low;
};

// Index of each pair in Z80Cpu::pairs.
enum PairIndex : int { PairAF, PairBC, PairDE, PairHL, PairIX, PairIY, PairAF_, PairBC_, PairDE_, PairHL_ };

struct Z80Cpu {
    uint8_t ready;               // 1 only on the T-state at phase 4 of the microsecond
    uint8_t instructionBoundary; // 1 on the T-state that chose the next instruction's fetch
    uint8_t intLine;             // active low
    uint8_t busStep;             // cycleKind << 3 | tState (1-based, within the bus cycle)
    uint8_t machineCycle;        // 1-based, within the instruction
    uint8_t mreq, iorq, rd, wr;  // active low
    uint16_t pc, sp;
    uint8_t A, F, B, C, D, E, H, L, IXh, IXl, IYh, IYl;
    uint8_t A_, F_, B_, C_, D_, E_, H_, L_; // the shadow set
    uint8_t W, Z;
    RegisterPair pairs[10];                                          // AF BC DE HL IX IY AF' BC' DE' HL'
    uint8_t flagS, flagZ, flagH, flagPV, flagN, flagC, flagX, flagY; // 0 or 1 each; F only after packFlags
    uint8_t I, R;
    uint8_t opcode;
    uint8_t dataLatch;
    uint16_t addressLatch;
    OpcodeTable opcodeTable;
    uint8_t iff1, iff2, eiPending, halted, interruptMode;
    uint32_t tStates; // T-state calls since reset, waits included
    uint8_t m1;
    uint8_t busByte; // 0xFF during an acknowledge; executor scratch otherwise
    RegisterPair wz;
    int8_t displacement;
    uint8_t indexedOperand;
    RegisterPair* indexPair; // IX or IY, chosen by the last DD or FD prefix
    uint16_t temp;           // executor scratch kept between machine cycles
    uint8_t instructionDone;
    uint8_t cycleDone;
};

extern Z80Cpu z80;

// The bus cycle that runs next (or is running) and the T-state within it, both in busStep so
// that one byte selects the step of every T-state.
inline BusCycleKind cycleKind() { return BusCycleKind(z80.busStep >> 3); }
inline uint8_t tState() { return z80.busStep & 7; }

// Chooses the next bus cycle; only between cycles, where tState is 1.
inline void setCycleKind(BusCycleKind kind) { z80.busStep = uint8_t(uint32_t(kind) << 3 | 1); }

// The packed register record exchanged with the debugger, snapshots and conditions.
struct Z80State {
    uint16_t AF, BC, DE, HL, IX, IY, PC, SP, AF_, BC_, DE_, HL_;
    uint8_t S, Z, Y, H, X, PV, N, C; // 0 or 1, in F's bit order from bit 7
    uint8_t intLine, IFF1, IFF2, R, I, IM;
    uint32_t microseconds; // (tStates + 3) / 4
};

constexpr std::array<uint8_t, 256> makeParityTable() {
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        int bits = 0;
        for (int b = 0; b < 8; ++b) bits += (v >> b) & 1;
        table[v] = (bits & 1) ? 0 : 1;
    }
    return table;
}

inline constexpr std::array<uint8_t, 256> parityTable = makeParityTable(); // 1 for even parity

uint8_t execMain();
uint8_t execED();
uint8_t execCB();
uint8_t execIndexed();
uint8_t execIndexedCB();
uint8_t executeInterruptAck();

void packFlags();
void unpackFlags();
void getZ80State(Z80State& state);
void setZ80State(const Z80State& state);

// One T-state of the current bus cycle, true when it ended the cycle (z80_bus_cycles.h, inline
// so the machine tick steps a T-state without a call).
inline bool busCycleStep();

// Power-on reset of the CPU: the register bytes of both sets and the flags keep their values.
void resetZ80();

// A run of DD and FD prefixes has no instruction boundary for as long as it lasts (memory full
// of them never ends an instruction), yet a prefix followed by another changes nothing but R
// and PC, as a NOP would. True on the T-state that ended such a prefix's fetch with DD or FD
// next: the state is then the one at the fresh fetch of that next prefix in the main table,
// which fetches it in the same four T-states with the same refresh. Not an instruction
// boundary: no interrupt is taken there and the stop test never sees it.
bool z80BeforeRepeatedPrefix();

// Where a copy of the machine may be taken, tested after a T-state's last tick: an instruction
// boundary, or a prefix before another, which this turns into the fresh fetch it stands for so
// that the state is one a snapshot holds.
bool z80AtSaveBoundary();

// The executor of the current opcode table, for the machine cycle that just ended.
inline uint8_t runExecutor() {
    if (z80.opcodeTable == OpcodeTable::Main) // most machine cycles, tested first
        return execMain();
    switch (z80.opcodeTable) {
    case OpcodeTable::Main: return execMain();
    case OpcodeTable::ED: return execED();
    case OpcodeTable::CB: return execCB();
    case OpcodeTable::Indexed: return execIndexed();
    case OpcodeTable::IndexedCB: return execIndexedCB();
    case OpcodeTable::InterruptAck: return executeInterruptAck();
    }
    return 1;
}

// After a finished bus cycle: the next machine cycle, or the end of the instruction with
// interrupt acceptance and the EI delay.
inline void endMachineCycle() {
    if (!z80.instructionDone) {
        ++z80.machineCycle;
        return;
    }
    z80.machineCycle = 1;
    if (z80.intLine == 0 && z80.iff1 && !z80.eiPending) {
        setCycleKind(BusCycleKind::IntAck);
        z80.iff1 = z80.iff2 = 0;
        if (z80.halted) {
            ++z80.pc;
            z80.halted = 0;
        }
    } else {
        z80.opcodeTable = OpcodeTable::Main;
        setCycleKind(BusCycleKind::Fetch);
        z80.instructionBoundary = 1;
        if (z80.eiPending) {
            z80.iff1 = z80.iff2 = 1;
            z80.eiPending = 0;
        }
    }
}

// First half of one T-state as the machine tick runs it; the tick does its phase work and
// then calls z80TStateEnd.
[[gnu::always_inline]] inline void z80TStateBegin(uint8_t ready) {
    z80.instructionBoundary = 0;
    z80.ready = ready;
    if (busCycleStep()) z80.instructionDone = runExecutor();
}

[[gnu::always_inline]] inline void z80TStateEnd() {
    if (z80.cycleDone) endMachineCycle();
}

#include "core/cpu/z80_bus_cycles.h"
