// The Z80 record, the bus-cycle engine, the interrupt acknowledge and the packed state.
#include "core/cpu/z80.h"

#include <array>

#include "core/bus.h"

namespace {
// Start-up values: lines idle, pointers at their register bytes, everything else 0.
constexpr Z80Cpu initialZ80()
{
    Z80Cpu c{};
    c.intLine = 1;
    c.tState = 1;
    c.machineCycle = 1;
    c.mreq = c.iorq = c.rd = c.wr = 1;
    c.pairs[PairAF] = {&z80.A, &z80.F};
    c.pairs[PairBC] = {&z80.B, &z80.C};
    c.pairs[PairDE] = {&z80.D, &z80.E};
    c.pairs[PairHL] = {&z80.H, &z80.L};
    c.pairs[PairIX] = {&z80.IXh, &z80.IXl};
    c.pairs[PairIY] = {&z80.IYh, &z80.IYl};
    c.pairs[PairAF_] = {&z80.A_, &z80.F_};
    c.pairs[PairBC_] = {&z80.B_, &z80.C_};
    c.pairs[PairDE_] = {&z80.D_, &z80.E_};
    c.pairs[PairHL_] = {&z80.H_, &z80.L_};
    c.wz = {&z80.W, &z80.Z};
    c.indexPair = &z80.pairs[PairIX];
    return c;
}
}  // namespace

constinit Z80Cpu z80 = initialZ80();

namespace {


// Fetch length by opcode table and opcode. Class 1 (DJNZ, RET cc, PUSH, RST) and class 2
// (INC rr, DEC rr, LD SP,HL) take 5 T-states in the main and indexed tables; after ED,
// class 3 (block I/O) takes 6 and class 4 (LD I,A / R,A / A,I / A,R) takes 5.
constexpr std::array<std::array<uint8_t, 256>, 6> makeFetchLengths()
{
    std::array<uint8_t, 256> m1Extra{};
    for (int op : {0x10, 0xC0, 0xC5, 0xC7, 0xC8, 0xCF, 0xD0, 0xD5, 0xD7, 0xD8, 0xDF, 0xE0, 0xE5,
                   0xE7, 0xE8, 0xEF, 0xF0, 0xF5, 0xF7, 0xF8, 0xFF})
        m1Extra[op] = 1;
    for (int op : {0x03, 0x0B, 0x13, 0x1B, 0x23, 0x2B, 0x33, 0x3B, 0xF9})
        m1Extra[op] = 2;
    for (int op : {0xA2, 0xA3, 0xAA, 0xAB, 0xB2, 0xB3, 0xBA, 0xBB})
        m1Extra[op] = 3;
    for (int op : {0x47, 0x4F, 0x57, 0x5F})
        m1Extra[op] = 4;

    std::array<std::array<uint8_t, 256>, 6> lengths{};
    for (int table = 0; table < 6; ++table) {
        for (int op = 0; op < 256; ++op) {
            uint8_t length = 4;
            const uint8_t cls = m1Extra[op];
            if ((cls == 1 || cls == 2) &&
                (table == int(OpcodeTable::Main) || table == int(OpcodeTable::Indexed)))
                length = 5;
            if (cls == 3 && table == int(OpcodeTable::ED))
                length = 6;
            if (cls == 4 && table == int(OpcodeTable::ED))
                length = 5;
            lengths[table][op] = length;
        }
    }
    return lengths;
}

constexpr auto fetchLengths = makeFetchLengths();

inline uint8_t readMemory(uint16_t a) { return readMap[a >> 14][a & 0x3FFF]; }
inline void writeMemory(uint16_t a, uint8_t v) { writeMap[a >> 14][a & 0x3FFF] = v; }

inline void nextTState()
{
    z80.cycleDone = 0;
    ++z80.tState;
}

inline void endCycle()
{
    z80.cycleDone = 1;
    z80.tState = 1;
}

// A waiting step: counted, but the same step runs again on the next T-state.
inline bool waitForReady()
{
    if (z80.ready)
        return false;
    z80.cycleDone = 0;
    return true;
}

inline void refresh() { z80.R = (z80.R & 0x80) | ((z80.R + 1) & 0x7F); }

inline void stepPairs(int delta)
{
    const uint16_t de = uint16_t(((z80.D << 8) | z80.E) + delta);
    const uint16_t hl = uint16_t(((z80.H << 8) | z80.L) + delta);
    z80.D = de >> 8;
    z80.E = uint8_t(de);
    z80.H = hl >> 8;
    z80.L = uint8_t(hl);
}

inline void decrementBc()
{
    const uint16_t bc = uint16_t(((z80.B << 8) | z80.C) - 1);
    z80.B = bc >> 8;
    z80.C = uint8_t(bc);
}

constexpr uint32_t at(BusCycleKind kind, int t) { return (uint32_t(kind) << 3) | uint32_t(t); }

}  // namespace


void busCycleStep()
{
    using K = BusCycleKind;
    ++z80.tStates;
    switch (at(z80.cycleKind, z80.tState)) {
    case at(K::Fetch, 1):
        z80.mreq = z80.m1 = z80.rd = 0;
        z80.dataLatch = readMemory(z80.pc);
        nextTState();
        return;
    case at(K::Fetch, 2):
        if (waitForReady())
            return;
        if (z80.halted) {
            z80.opcode = 0;
        } else {
            z80.opcode = z80.dataLatch;
            ++z80.pc;
        }
        nextTState();
        return;
    case at(K::Fetch, 3):
        z80.mreq = z80.rd = z80.m1 = 1;
        refresh();
        nextTState();
        return;
    case at(K::Fetch, 4):
    case at(K::Fetch, 5):
        if (z80.tState >= fetchLengths[uint32_t(z80.opcodeTable)][z80.opcode])
            endCycle();
        else
            nextTState();
        return;
    case at(K::Fetch, 6):
        endCycle();
        return;

    case at(K::MemRead, 1):
    case at(K::MemReadPlus1, 1):
    case at(K::MemReadPlus2, 1):
        z80.mreq = z80.rd = 0;
        nextTState();
        return;
    case at(K::MemRead, 2):
    case at(K::MemReadPlus1, 2):
    case at(K::MemReadPlus2, 2):
        if (waitForReady())
            return;
        nextTState();
        return;
    case at(K::MemRead, 3):
        z80.dataLatch = readMemory(z80.addressLatch);
        z80.mreq = z80.rd = 1;
        endCycle();
        return;
    case at(K::MemReadPlus1, 3):
    case at(K::MemReadPlus2, 3):
        z80.dataLatch = readMemory(z80.addressLatch);
        z80.mreq = z80.rd = 1;
        nextTState();
        return;
    case at(K::MemReadPlus1, 4):
    case at(K::MemReadPlus2, 5):
        endCycle();
        return;
    case at(K::MemReadPlus2, 4):
        nextTState();
        return;

    case at(K::MemWrite, 1):
    case at(K::BlockWriteInc, 1):
    case at(K::BlockWriteDec, 1):
    case at(K::MemWritePlus1, 1):
    case at(K::MemWritePlus2, 1):
        z80.mreq = 0;
        nextTState();
        return;
    case at(K::MemWrite, 2):
    case at(K::BlockWriteInc, 2):
    case at(K::BlockWriteDec, 2):
    case at(K::MemWritePlus1, 2):
    case at(K::MemWritePlus2, 2):
        z80.wr = 0;
        writeMemory(z80.addressLatch, z80.dataLatch);
        if (waitForReady())
            return;
        nextTState();
        return;
    case at(K::MemWrite, 3):
        z80.mreq = z80.wr = 1;
        endCycle();
        return;
    case at(K::BlockWriteInc, 3):
    case at(K::BlockWriteDec, 3):
    case at(K::MemWritePlus1, 3):
    case at(K::MemWritePlus2, 3):
        z80.mreq = z80.wr = 1;
        nextTState();
        return;
    case at(K::BlockWriteInc, 4):
        stepPairs(1);
        nextTState();
        return;
    case at(K::BlockWriteDec, 4):
        stepPairs(-1);
        nextTState();
        return;
    case at(K::BlockWriteInc, 5):
    case at(K::BlockWriteDec, 5):
        decrementBc();
        endCycle();
        return;
    case at(K::MemWritePlus1, 4):
    case at(K::MemWritePlus2, 5):
        endCycle();
        return;
    case at(K::MemWritePlus2, 4):
        nextTState();
        return;

    case at(K::IoRead, 1):
    case at(K::IoWrite, 1):
        nextTState();
        return;
    case at(K::IoRead, 2):
        z80.iorq = z80.rd = 0;
        nextTState();
        return;
    case at(K::IoWrite, 2):
        z80.iorq = z80.wr = 0;
        ioWrite(z80.addressLatch, z80.dataLatch);
        nextTState();
        return;
    case at(K::IoRead, 3):
    case at(K::IoWrite, 3):
        if (waitForReady())
            return;
        nextTState();
        return;
    case at(K::IoRead, 4):
        z80.dataLatch = ioRead(z80.addressLatch);
        z80.iorq = z80.rd = 1;
        endCycle();
        return;
    case at(K::IoWrite, 4):
        z80.iorq = z80.wr = 1;
        endCycle();
        return;

    case at(K::Internal3, 3):
    case at(K::Internal4, 4):
    case at(K::Internal5, 5):
        endCycle();
        return;

    case at(K::IntAck, 1):
        z80.m1 = z80.iorq = 0;
        nextTState();
        return;
    case at(K::IntAck, 2):
        z80.intLine = 1;
        z80.busByte = 0xFF;
        gateArrayAcknowledgeInterrupt();
        nextTState();
        return;
    case at(K::IntAck, 4):
        if (waitForReady())
            return;
        nextTState();
        return;
    case at(K::IntAck, 7):
        z80.iorq = z80.m1 = 1;
        z80.opcodeTable = OpcodeTable::InterruptAck;
        refresh();
        endCycle();
        return;

    case at(K::AddDisplacement, 4):
        z80.addressLatch = uint16_t(z80.addressLatch + int8_t(z80.dataLatch));
        endCycle();
        return;

    default:  // T-states without bus activity
        nextTState();
        return;
    }
}

uint8_t executeInterruptAck()
{
    switch (z80.machineCycle) {
    case 1:
        z80.cycleKind = BusCycleKind::MemWrite;
        z80.addressLatch = --z80.sp;
        z80.dataLatch = z80.pc >> 8;
        return 0;
    case 2:
        z80.addressLatch = --z80.sp;
        z80.dataLatch = uint8_t(z80.pc);
        return 0;
    case 3:
        switch (z80.interruptMode) {
        case 0:
            z80.pc = z80.busByte & 0x38;  // the RST 38h that 0xFF encodes
            return 1;
        case 2:
            z80.cycleKind = BusCycleKind::MemRead;
            z80.addressLatch = uint16_t((z80.I << 8) | z80.busByte);
            return 0;
        default:
            z80.pc = 0x0038;
            return 1;
        }
    case 4:
        z80.Z = z80.dataLatch;
        ++z80.addressLatch;
        return 0;
    default:
        z80.W = z80.dataLatch;
        z80.pc = uint16_t((z80.W << 8) | z80.Z);
        return 1;
    }
}

void packFlags()
{
    z80.F = uint8_t(z80.flagS << 7 | z80.flagZ << 6 | z80.flagY << 5 | z80.flagH << 4 |
                    z80.flagX << 3 | z80.flagPV << 2 | z80.flagN << 1 | z80.flagC);
}

void unpackFlags()
{
    const uint8_t f = z80.F;
    z80.flagS = (f >> 7) & 1;
    z80.flagZ = (f >> 6) & 1;
    z80.flagY = (f >> 5) & 1;
    z80.flagH = (f >> 4) & 1;
    z80.flagX = (f >> 3) & 1;
    z80.flagPV = (f >> 2) & 1;
    z80.flagN = (f >> 1) & 1;
    z80.flagC = f & 1;
}

namespace {
uint16_t pairValue(int index)
{
    const RegisterPair& p = z80.pairs[index];
    return uint16_t((*p.high << 8) | *p.low);
}

void setPairValue(int index, uint16_t value)
{
    const RegisterPair& p = z80.pairs[index];
    *p.high = value >> 8;
    *p.low = uint8_t(value);
}
}  // namespace

void getZ80State(Z80State& state)
{
    packFlags();
    state.AF = pairValue(PairAF);
    state.BC = pairValue(PairBC);
    state.DE = pairValue(PairDE);
    state.HL = pairValue(PairHL);
    state.IX = pairValue(PairIX);
    state.IY = pairValue(PairIY);
    state.PC = z80.pc;
    state.SP = z80.sp;
    state.AF_ = pairValue(PairAF_);
    state.BC_ = pairValue(PairBC_);
    state.DE_ = pairValue(PairDE_);
    state.HL_ = pairValue(PairHL_);
    state.S = z80.flagS;
    state.Z = z80.flagZ;
    state.Y = z80.flagY;
    state.H = z80.flagH;
    state.X = z80.flagX;
    state.PV = z80.flagPV;
    state.N = z80.flagN;
    state.C = z80.flagC;
    state.intLine = z80.intLine;
    state.IFF1 = z80.iff1;
    state.IFF2 = z80.iff2;
    state.R = z80.R;
    state.I = z80.I;
    state.IM = z80.interruptMode;
    state.microseconds = (z80.tStates + 3) / 4;
}

void setZ80State(const Z80State& state)
{
    setPairValue(PairAF, state.AF);
    setPairValue(PairBC, state.BC);
    setPairValue(PairDE, state.DE);
    setPairValue(PairHL, state.HL);
    setPairValue(PairAF_, state.AF_);
    setPairValue(PairBC_, state.BC_);
    setPairValue(PairDE_, state.DE_);
    setPairValue(PairHL_, state.HL_);
    setPairValue(PairIX, state.IX);
    setPairValue(PairIY, state.IY);
    // A HALT left standing at a PC moved from outside would make the next interrupt
    // return past an instruction that was never the HALT.
    if (state.PC != z80.pc)
        z80.halted = 0;
    z80.pc = state.PC;
    z80.sp = state.SP;
    unpackFlags();
    z80.intLine = state.intLine;
    z80.iff1 = state.IFF1;
    z80.iff2 = state.IFF2;
    z80.R = state.R;
    z80.I = state.I;
    // The acknowledge knows modes 0-2 only: a mode above 2 from outside (a snapshot) keeps
    // the mode the CPU had.
    if (state.IM <= 2)
        z80.interruptMode = state.IM;
}

void resetZ80()
{
    z80.pc = z80.sp = 0;
    z80.ready = 1;
    z80.instructionBoundary = 0;
    z80.intLine = 1;
    z80.tState = 1;
    z80.machineCycle = 1;
    z80.mreq = z80.iorq = z80.rd = z80.wr = 1;
    z80.interruptMode = 0;
    z80.opcodeTable = OpcodeTable::Main;
    z80.cycleKind = BusCycleKind::Fetch;
    z80.iff1 = z80.iff2 = z80.eiPending = z80.halted = 0;
    z80.addressLatch = 0;
    z80.I = z80.R = z80.opcode = z80.dataLatch = 0;
    z80.tStates = 0;
    z80.m1 = 0;
    z80.busByte = 0;
}
