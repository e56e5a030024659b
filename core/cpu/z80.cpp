// The Z80 record, the interrupt acknowledge, the power-on reset and the packed state.
#include "core/cpu/z80.h"

namespace {
// Start-up values: lines idle, pointers at their register bytes, everything else 0.
constexpr Z80Cpu initialZ80() {
    Z80Cpu c{};
    c.intLine = 1;
    c.busStep = 1; // Fetch, T1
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
} // namespace

constinit Z80Cpu z80 = initialZ80();

uint8_t executeInterruptAck() {
    switch (z80.machineCycle) {
    case 1:
        setCycleKind(BusCycleKind::MemWrite);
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
            z80.pc = z80.busByte & 0x38; // the RST 38h that 0xFF encodes
            return 1;
        case 2:
            setCycleKind(BusCycleKind::MemRead);
            z80.addressLatch = uint16_t((z80.I << 8) | z80.busByte);
            return 0;
        default: z80.pc = 0x0038; return 1;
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

void packFlags() {
    z80.F = uint8_t(z80.flagS << 7 | z80.flagZ << 6 | z80.flagY << 5 | z80.flagH << 4 | z80.flagX << 3 |
                    z80.flagPV << 2 | z80.flagN << 1 | z80.flagC);
}

void unpackFlags() {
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
uint16_t pairValue(int index) {
    const RegisterPair& p = z80.pairs[index];
    return uint16_t((*p.high << 8) | *p.low);
}

void setPairValue(int index, uint16_t value) {
    const RegisterPair& p = z80.pairs[index];
    *p.high = value >> 8;
    *p.low = uint8_t(value);
}
} // namespace

void getZ80State(Z80State& state) {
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

void setZ80State(const Z80State& state) {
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
    if (state.PC != z80.pc) z80.halted = 0;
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
    if (state.IM <= 2) z80.interruptMode = state.IM;
}

void resetZ80() {
    z80.pc = z80.sp = 0;
    z80.ready = 1;
    z80.instructionBoundary = 0;
    z80.intLine = 1;
    z80.machineCycle = 1;
    z80.mreq = z80.iorq = z80.rd = z80.wr = 1;
    z80.interruptMode = 0;
    z80.opcodeTable = OpcodeTable::Main;
    setCycleKind(BusCycleKind::Fetch);
    z80.iff1 = z80.iff2 = z80.eiPending = z80.halted = 0;
    z80.addressLatch = 0;
    z80.I = z80.R = z80.opcode = z80.dataLatch = 0;
    z80.tStates = 0;
    z80.m1 = 0;
    z80.busByte = 0;
}

bool z80BeforeRepeatedPrefix() {
    // Only a prefix leaves the indexed table with another fetch chosen as the cycle ends.
    if (z80.opcodeTable != OpcodeTable::Indexed || !z80.cycleDone || cycleKind() != BusCycleKind::Fetch ||
        tState() != 1)
        return false;
    const uint8_t next = z80bus::readMemory(z80.pc);
    return next == 0xDD || next == 0xFD;
}

bool z80AtSaveBoundary() {
    if (z80.instructionBoundary) return true;
    if (!z80BeforeRepeatedPrefix()) return false;
    z80.opcodeTable = OpcodeTable::Main; // the next prefix chooses IX or IY again
    return true;
}
