#pragma once
// The bus-cycle engine of the Z80: one call of busCycleStep per T-state. Included by z80.h.
#include "core/bus.h"
#include "core/cpu/z80.h"

namespace z80bus {
// Fetch length by opcode table and opcode. Class 1 (DJNZ, RET cc, PUSH, RST) and class 2
// (INC rr, DEC rr, LD SP,HL) take 5 T-states in the main and indexed tables; after ED,
// class 3 (block I/O) takes 6 and class 4 (LD I,A / R,A / A,I / A,R) takes 5.
constexpr std::array<std::array<uint8_t, 256>, 6> makeFetchLengths() {
    std::array<uint8_t, 256> m1Extra{};
    for (int op : {0x10, 0xC0, 0xC5, 0xC7, 0xC8, 0xCF, 0xD0, 0xD5, 0xD7, 0xD8, 0xDF,
                   0xE0, 0xE5, 0xE7, 0xE8, 0xEF, 0xF0, 0xF5, 0xF7, 0xF8, 0xFF})
        m1Extra[op] = 1;
    for (int op : {0x03, 0x0B, 0x13, 0x1B, 0x23, 0x2B, 0x33, 0x3B, 0xF9}) m1Extra[op] = 2;
    for (int op : {0xA2, 0xA3, 0xAA, 0xAB, 0xB2, 0xB3, 0xBA, 0xBB}) m1Extra[op] = 3;
    for (int op : {0x47, 0x4F, 0x57, 0x5F}) m1Extra[op] = 4;

    std::array<std::array<uint8_t, 256>, 6> lengths{};
    for (int table = 0; table < 6; ++table) {
        for (int op = 0; op < 256; ++op) {
            uint8_t length = 4;
            const uint8_t cls = m1Extra[op];
            if ((cls == 1 || cls == 2) && (table == int(OpcodeTable::Main) || table == int(OpcodeTable::Indexed)))
                length = 5;
            if (cls == 3 && table == int(OpcodeTable::ED)) length = 6;
            if (cls == 4 && table == int(OpcodeTable::ED)) length = 5;
            lengths[table][op] = length;
        }
    }
    return lengths;
}

inline constexpr auto fetchLengths = makeFetchLengths();

inline uint8_t readMemory(uint16_t a) { return readMap[a >> 14][a & 0x3FFF]; }
inline void writeMemory(uint16_t a, uint8_t v) { writeMap[a >> 14][a & 0x3FFF] = v; }

inline void nextTState() {
    z80.cycleDone = 0;
    ++z80.busStep;
}

// Ends the cycle of the given kind: tState back to 1, the kind kept until the executor
// chooses another.
inline bool endCycle(BusCycleKind kind) {
    z80.cycleDone = 1;
    z80.busStep = uint8_t(uint32_t(kind) << 3 | 1);
    return true;
}

// A waiting step: counted, but the same step runs again on the next T-state.
inline bool waitTState() {
    z80.cycleDone = 0;
    return false;
}

// The bus lines all at once: each cycle starts with them idle, so every step knows them all.
inline void setBusLines(uint8_t mreq, uint8_t iorq, uint8_t rd, uint8_t wr) {
    z80.mreq = mreq;
    z80.iorq = iorq;
    z80.rd = rd;
    z80.wr = wr;
}

constexpr std::array<uint8_t, 256> makeRefreshTable() {
    std::array<uint8_t, 256> table{};
    for (int r = 0; r < 256; ++r) table[r] = uint8_t((r & 0x80) | ((r + 1) & 0x7F));
    return table;
}

inline constexpr std::array<uint8_t, 256> refreshNext = makeRefreshTable();

inline void refresh() { z80.R = refreshNext[z80.R]; }

inline void stepPairs(int delta) {
    const uint16_t de = uint16_t(((z80.D << 8) | z80.E) + delta);
    const uint16_t hl = uint16_t(((z80.H << 8) | z80.L) + delta);
    z80.D = de >> 8;
    z80.E = uint8_t(de);
    z80.H = hl >> 8;
    z80.L = uint8_t(hl);
}

inline void decrementBc() {
    const uint16_t bc = uint16_t(((z80.B << 8) | z80.C) - 1);
    z80.B = bc >> 8;
    z80.C = uint8_t(bc);
}

constexpr uint32_t stepOf(BusCycleKind kind, int t) { return (uint32_t(kind) << 3) | uint32_t(t); }

} // namespace z80bus

// One T-state of the current bus cycle. Every call counts in tStates; the call that ends
// the cycle sets cycleDone, puts tState back to 1 and returns true. Inline in the T-state so
// that a tick of known phase folds `ready` away; `ready` is read before any memory write,
// which could alias the record.
[[gnu::always_inline]] inline bool busCycleStep() {
    using K = BusCycleKind;
    using namespace z80bus;
    const uint8_t ready = z80.ready;
    ++z80.tStates;
    switch (z80.busStep) { // a table of all 256 values: no range check
    case stepOf(K::Fetch, 1):
        setBusLines(0, 1, 0, 1);
        z80.m1 = 0;
        z80.dataLatch = readMemory(z80.pc);
        nextTState();
        return false;
    case stepOf(K::Fetch, 2):
        if (!ready) return waitTState();
        if (z80.halted) {
            z80.opcode = 0;
        } else {
            z80.opcode = z80.dataLatch;
            ++z80.pc;
        }
        nextTState();
        return false;
    case stepOf(K::Fetch, 3):
        setBusLines(1, 1, 1, 1);
        z80.m1 = 1;
        refresh();
        nextTState();
        return false;
    case stepOf(K::Fetch, 4):
        if (fetchLengths[uint32_t(z80.opcodeTable)][z80.opcode] <= 4) return endCycle(K::Fetch);
        nextTState();
        return false;
    case stepOf(K::Fetch, 5):
        if (fetchLengths[uint32_t(z80.opcodeTable)][z80.opcode] <= 5) return endCycle(K::Fetch);
        nextTState();
        return false;
    case stepOf(K::Fetch, 6): return endCycle(K::Fetch);

    case stepOf(K::MemRead, 1):
    case stepOf(K::MemReadPlus1, 1):
    case stepOf(K::MemReadPlus2, 1):
        setBusLines(0, 1, 0, 1);
        nextTState();
        return false;
    case stepOf(K::MemRead, 2):
    case stepOf(K::MemReadPlus1, 2):
    case stepOf(K::MemReadPlus2, 2):
        if (!ready) return waitTState();
        nextTState();
        return false;
    case stepOf(K::MemRead, 3):
        z80.dataLatch = readMemory(z80.addressLatch);
        setBusLines(1, 1, 1, 1);
        return endCycle(K::MemRead);
    case stepOf(K::MemReadPlus1, 3):
    case stepOf(K::MemReadPlus2, 3):
        z80.dataLatch = readMemory(z80.addressLatch);
        setBusLines(1, 1, 1, 1);
        nextTState();
        return false;
    case stepOf(K::MemReadPlus1, 4): return endCycle(K::MemReadPlus1);
    case stepOf(K::MemReadPlus2, 5): return endCycle(K::MemReadPlus2);

    case stepOf(K::MemWrite, 1):
    case stepOf(K::BlockWriteInc, 1):
    case stepOf(K::BlockWriteDec, 1):
    case stepOf(K::MemWritePlus1, 1):
    case stepOf(K::MemWritePlus2, 1):
        setBusLines(0, 1, 1, 1);
        nextTState();
        return false;
    case stepOf(K::MemWrite, 2):
    case stepOf(K::BlockWriteInc, 2):
    case stepOf(K::BlockWriteDec, 2):
    case stepOf(K::MemWritePlus1, 2):
    case stepOf(K::MemWritePlus2, 2):
        setBusLines(0, 1, 1, 0);
        if (!ready) {
            writeMemory(z80.addressLatch, z80.dataLatch);
            return waitTState();
        }
        nextTState();
        writeMemory(z80.addressLatch, z80.dataLatch);
        return false;
    case stepOf(K::MemWrite, 3): setBusLines(1, 1, 1, 1); return endCycle(K::MemWrite);
    case stepOf(K::BlockWriteInc, 3):
    case stepOf(K::BlockWriteDec, 3):
    case stepOf(K::MemWritePlus1, 3):
    case stepOf(K::MemWritePlus2, 3):
        setBusLines(1, 1, 1, 1);
        nextTState();
        return false;
    case stepOf(K::BlockWriteInc, 4):
        stepPairs(1);
        nextTState();
        return false;
    case stepOf(K::BlockWriteDec, 4):
        stepPairs(-1);
        nextTState();
        return false;
    case stepOf(K::BlockWriteInc, 5): decrementBc(); return endCycle(K::BlockWriteInc);
    case stepOf(K::BlockWriteDec, 5): decrementBc(); return endCycle(K::BlockWriteDec);
    case stepOf(K::MemWritePlus1, 4): return endCycle(K::MemWritePlus1);
    case stepOf(K::MemWritePlus2, 5): return endCycle(K::MemWritePlus2);

    case stepOf(K::IoRead, 2):
        setBusLines(1, 0, 0, 1);
        nextTState();
        return false;
    case stepOf(K::IoWrite, 2):
        setBusLines(1, 0, 1, 0);
        nextTState();
        ioWrite(z80.addressLatch, z80.dataLatch);
        return false;
    case stepOf(K::IoRead, 3):
    case stepOf(K::IoWrite, 3):
        if (!ready) return waitTState();
        nextTState();
        return false;
    case stepOf(K::IoRead, 4):
        setBusLines(1, 1, 1, 1);
        endCycle(K::IoRead);
        z80.dataLatch = ioRead(z80.addressLatch);
        return true;
    case stepOf(K::IoWrite, 4): setBusLines(1, 1, 1, 1); return endCycle(K::IoWrite);

    case stepOf(K::Internal3, 3): return endCycle(K::Internal3);
    case stepOf(K::Internal4, 4): return endCycle(K::Internal4);
    case stepOf(K::Internal5, 5): return endCycle(K::Internal5);

    case stepOf(K::IntAck, 1):
        setBusLines(1, 0, 1, 1);
        z80.m1 = 0;
        nextTState();
        return false;
    case stepOf(K::IntAck, 2):
        z80.intLine = 1;
        z80.busByte = 0xFF;
        nextTState();
        gateArrayAcknowledgeInterrupt();
        return false;
    case stepOf(K::IntAck, 4):
        if (!ready) return waitTState();
        nextTState();
        return false;
    case stepOf(K::IntAck, 7):
        setBusLines(1, 1, 1, 1);
        z80.m1 = 1;
        z80.opcodeTable = OpcodeTable::InterruptAck;
        refresh();
        return endCycle(K::IntAck);

    case stepOf(K::AddDisplacement, 4):
        z80.addressLatch = uint16_t(z80.addressLatch + int8_t(z80.dataLatch));
        return endCycle(K::AddDisplacement);

    case 0:
    case 255: // never run; with a body of their own they make the table span the byte
        return endCycle(K::Fetch);

    default: // T-states without bus activity
        nextTState();
        return false;
    }
}
