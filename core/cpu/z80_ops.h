#pragma once
// Pieces the executors share: register accessors, the ALU with its flags, and the
// multi-cycle steps. Each step is called once per finished machine cycle, switches on
// machineCycle, chooses the next bus cycle and returns 1 on the last one.
//
// Operand encodings: r = 0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 6 (HL), 7 A; rr = BC, DE, HL, SP
// (AF in place of SP for PUSH and POP); cc = NZ, Z, NC, C, PO, PE, P, M. hlSlot is the pair
// that stands for HL: HL itself, or IX / IY after a DD / FD prefix.
#include "core/cpu/z80.h"

// r 6 is the memory operand, which every caller handles before it gets here; its slot
// points at the data latch so a stray use stays harmless.
inline uint8_t* const registerPointers[8] = {&z80.B, &z80.C, &z80.D, &z80.E, &z80.H, &z80.L, &z80.dataLatch, &z80.A};

inline uint8_t& reg8(int r) { return *registerPointers[r]; }

// r after a DD or FD prefix: 4 and 5 are the index register's halves.
inline uint8_t& indexReg8(int r) {
    if (r == 4) return *z80.indexPair->high;
    if (r == 5) return *z80.indexPair->low;
    return *registerPointers[r];
}

// The pointers of z80.pairs as constants (they never change), so that a pair the code names
// is reached without loading its pointers.
inline constexpr RegisterPair fixedPairs[10] = {
    {&z80.A, &z80.F},     {&z80.B, &z80.C},   {&z80.D, &z80.E},   {&z80.H, &z80.L},   {&z80.IXh, &z80.IXl},
    {&z80.IYh, &z80.IYl}, {&z80.A_, &z80.F_}, {&z80.B_, &z80.C_}, {&z80.D_, &z80.E_}, {&z80.H_, &z80.L_}};

inline uint16_t pairGet(const RegisterPair& p) { return uint16_t((*p.high << 8) | *p.low); }

inline void pairSet(const RegisterPair& p, uint16_t v) {
    *p.high = uint8_t(v >> 8);
    *p.low = uint8_t(v);
}

inline uint16_t hl() { return pairGet(fixedPairs[PairHL]); }
inline uint16_t bc() { return pairGet(fixedPairs[PairBC]); }
inline uint16_t de() { return pairGet(fixedPairs[PairDE]); }
inline uint16_t indexValue() { return pairGet(*z80.indexPair); }

inline uint16_t rrGet(int rr, const RegisterPair& hlSlot) {
    switch (rr) {
    case 0: return bc();
    case 1: return de();
    case 2: return pairGet(hlSlot);
    default: return z80.sp;
    }
}

inline void rrSet(int rr, const RegisterPair& hlSlot, uint16_t v) {
    switch (rr) {
    case 0: pairSet(fixedPairs[PairBC], v); return;
    case 1: pairSet(fixedPairs[PairDE], v); return;
    case 2: pairSet(hlSlot, v); return;
    default: z80.sp = v; return;
    }
}

// The flag each condition pair tests: NZ Z, NC C, PO PE, P M; the odd one of a pair is true
// when the flag is 1.
inline const uint8_t* const conditionFlags[4] = {&z80.flagZ, &z80.flagC, &z80.flagPV, &z80.flagS};

inline bool condition(int cc) { return *conditionFlags[cc >> 1] == (cc & 1); }

// Choosing the next bus cycle.
inline void startCycle(BusCycleKind kind, uint16_t address) {
    setCycleKind(kind);
    z80.addressLatch = address;
}

inline void startRead(uint16_t address) { startCycle(BusCycleKind::MemRead, address); }
inline void startReadPc() { startRead(z80.pc++); }

inline void startWrite(uint16_t address, uint8_t value) {
    startCycle(BusCycleKind::MemWrite, address);
    z80.dataLatch = value;
}

inline void startInternal(BusCycleKind kind) { setCycleKind(kind); }

// Machine cycles 1 and 2 of an instruction with a word after the opcode: its low byte read
// into busByte, then its high byte; true from machine cycle 3 on, where wordFromPc has it.
inline bool readWordFromPc() {
    switch (z80.machineCycle) {
    case 1: startReadPc(); return false;
    case 2:
        z80.busByte = z80.dataLatch;
        startReadPc();
        return false;
    default: return true;
    }
}

// The word readWordFromPc read, in machine cycle 3.
inline uint16_t wordFromPc() { return uint16_t(z80.dataLatch << 8 | z80.busByte); }

// Flags. S, Z and X/Y from a result byte.
inline void setSZXY(uint8_t v) {
    z80.flagS = v >> 7;
    z80.flagZ = v == 0;
    z80.flagX = (v >> 3) & 1;
    z80.flagY = (v >> 5) & 1;
}

inline void setXY(uint8_t v) {
    z80.flagX = (v >> 3) & 1;
    z80.flagY = (v >> 5) & 1;
}

inline void aluAddWithCarry(uint8_t v, unsigned carry) {
    const unsigned a = z80.A;
    const unsigned sum = a + v + carry;
    const uint8_t result = uint8_t(sum);
    z80.flagS = result >> 7;
    z80.flagZ = result == 0;
    z80.flagH = (((a & 0x0F) + (v & 0x0F) + carry) >> 4) & 1;
    z80.flagPV = (((a ^ ~unsigned(v)) & (a ^ sum)) >> 7) & 1;
    z80.flagN = 0;
    z80.flagC = (sum >> 8) & 1;
    setXY(result);
    z80.A = result;
}

// Flags of a - v - carry except X/Y; returns the difference.
inline uint8_t subtractFlags(uint8_t a, uint8_t v, unsigned carry) {
    const unsigned difference = unsigned(a) - v - carry;
    const uint8_t result = uint8_t(difference);
    z80.flagS = result >> 7;
    z80.flagZ = result == 0;
    z80.flagH = ((unsigned(a & 0x0F) - (v & 0x0F) - carry) >> 4) & 1;
    z80.flagPV = (((a ^ v) & (a ^ result)) >> 7) & 1;
    z80.flagN = 1;
    z80.flagC = (difference >> 8) & 1;
    return result;
}

inline void aluAdd(uint8_t v) { aluAddWithCarry(v, 0); }
inline void aluAdc(uint8_t v) { aluAddWithCarry(v, z80.flagC); }

inline void aluSub(uint8_t v) {
    z80.A = subtractFlags(z80.A, v, 0);
    setXY(z80.A);
}

inline void aluSbc(uint8_t v) {
    z80.A = subtractFlags(z80.A, v, z80.flagC);
    setXY(z80.A);
}

inline void logicFlags(uint8_t result, uint8_t halfCarry) {
    z80.flagS = result >> 7;
    z80.flagZ = result == 0;
    z80.flagH = halfCarry;
    z80.flagPV = parityTable[result];
    z80.flagN = 0;
    z80.flagC = 0;
    setXY(result);
}

inline void aluAnd(uint8_t v) {
    z80.A &= v;
    logicFlags(z80.A, 1);
}

inline void aluXor(uint8_t v) {
    z80.A ^= v;
    logicFlags(z80.A, 0);
}

inline void aluOr(uint8_t v) {
    z80.A |= v;
    logicFlags(z80.A, 0);
}

inline void aluCp(uint8_t v) {
    subtractFlags(z80.A, v, 0);
    setXY(v);
}

// ADD ADC SUB SBC AND XOR OR CP, by opcode bits 5-3.
inline void aluOperation(int operation, uint8_t v) {
    switch (operation) {
    case 0: aluAdd(v); return;
    case 1: aluAdc(v); return;
    case 2: aluSub(v); return;
    case 3: aluSbc(v); return;
    case 4: aluAnd(v); return;
    case 5: aluXor(v); return;
    case 6: aluOr(v); return;
    default: aluCp(v); return;
    }
}

inline void aluInc(uint8_t& r) {
    const uint8_t old = r;
    r = uint8_t(old + 1);
    z80.flagS = r >> 7;
    z80.flagZ = r == 0;
    z80.flagH = (old & 0x0F) == 0x0F;
    z80.flagPV = old == 0x7F;
    z80.flagN = 0;
    setXY(r);
}

inline void aluDec(uint8_t& r) {
    const uint8_t old = r;
    r = uint8_t(old - 1);
    z80.flagS = r >> 7;
    z80.flagZ = r == 0;
    z80.flagH = (old & 0x0F) == 0;
    z80.flagPV = old == 0x80;
    z80.flagN = 1;
    setXY(r);
}

inline void aluNeg() {
    z80.A = subtractFlags(0, z80.A, 0);
    setXY(z80.A);
}

// RLC RRC RL RR SLA SRA SLL SRL (CB opcode bits 5-3) with their flags.
inline uint8_t shiftValue(int operation, uint8_t v) {
    uint8_t result;
    uint8_t carry;
    switch (operation) {
    case 0:
        carry = v >> 7;
        result = uint8_t(v << 1 | carry);
        break;
    case 1:
        carry = v & 1;
        result = uint8_t(v >> 1 | carry << 7);
        break;
    case 2:
        carry = v >> 7;
        result = uint8_t(v << 1 | z80.flagC);
        break;
    case 3:
        carry = v & 1;
        result = uint8_t(v >> 1 | z80.flagC << 7);
        break;
    case 4:
        carry = v >> 7;
        result = uint8_t(v << 1);
        break;
    case 5:
        carry = v & 1;
        result = uint8_t((v >> 1) | (v & 0x80));
        break;
    case 6:
        carry = v >> 7;
        result = uint8_t(v << 1 | 1);
        break;
    default:
        carry = v & 1;
        result = uint8_t(v >> 1);
        break;
    }
    z80.flagS = result >> 7;
    z80.flagZ = result == 0;
    z80.flagH = 0;
    z80.flagPV = parityTable[result];
    z80.flagN = 0;
    z80.flagC = carry;
    setXY(result);
    return result;
}

// RLCA RRCA RLA RRA: only H, N, C and X/Y change.
inline void rotateA(int operation) {
    const uint8_t a = z80.A;
    uint8_t carry;
    switch (operation) {
    case 0:
        carry = a >> 7;
        z80.A = uint8_t(a << 1 | carry);
        break;
    case 1:
        carry = a & 1;
        z80.A = uint8_t(a >> 1 | carry << 7);
        break;
    case 2:
        carry = a >> 7;
        z80.A = uint8_t(a << 1 | z80.flagC);
        break;
    default:
        carry = a & 1;
        z80.A = uint8_t(a >> 1 | z80.flagC << 7);
        break;
    }
    z80.flagH = 0;
    z80.flagN = 0;
    z80.flagC = carry;
    setXY(z80.A);
}

// BIT b of v; X/Y come from xySource (the operand, H, or the high byte of IX+d).
inline void bitTest(int b, uint8_t v, uint8_t xySource) {
    const uint8_t clear = ((v >> b) & 1) ^ 1;
    z80.flagS = b == 7 && !clear;
    z80.flagZ = clear;
    z80.flagH = 1;
    z80.flagPV = clear;
    z80.flagN = 0;
    setXY(xySource);
}

inline void bitReg(int b, const uint8_t* r) { bitTest(b, *r, *r); }

inline void aluDaa() {
    const uint8_t a = z80.A;
    const uint8_t lo = a & 0x0F;
    uint8_t correction;
    uint8_t carry;
    if (z80.flagH || lo > 9) {
        carry = a > 0x99 || z80.flagC;
        correction = carry ? 0x66 : 0x06;
    } else {
        carry = a > 0x9F || z80.flagC;
        correction = carry ? 0x60 : 0x00;
    }
    const uint8_t halfCarry = z80.flagN ? (z80.flagH && lo <= 5) : lo > 9;
    z80.A = z80.flagN ? uint8_t(a - correction) : uint8_t(a + correction);
    z80.flagS = z80.A >> 7;
    z80.flagZ = z80.A == 0;
    z80.flagH = halfCarry;
    z80.flagPV = parityTable[z80.A];
    z80.flagC = carry;
    setXY(z80.A);
}

inline void aluCpl() {
    z80.A = uint8_t(~z80.A);
    z80.flagH = 1;
    z80.flagN = 1;
    setXY(z80.A);
}

inline void aluScf() {
    z80.flagH = 0;
    z80.flagN = 0;
    z80.flagC = 1;
    setXY(z80.A);
}

inline void aluCcf() {
    z80.flagH = z80.flagC;
    z80.flagN = 0;
    z80.flagC = z80.flagC ^ 1;
    setXY(z80.A);
}

inline uint16_t add16(uint16_t a, uint16_t v) {
    const unsigned sum = unsigned(a) + v;
    z80.flagH = (((a & 0x0FFF) + (v & 0x0FFF)) >> 12) & 1;
    z80.flagN = 0;
    z80.flagC = (sum >> 16) & 1;
    setXY(uint8_t(sum >> 8));
    return uint16_t(sum);
}

inline uint16_t adc16(uint16_t a, uint16_t v) {
    const unsigned carry = z80.flagC;
    const unsigned sum = unsigned(a) + v + carry;
    const uint16_t result = uint16_t(sum);
    z80.flagS = result >> 15;
    z80.flagZ = result == 0;
    z80.flagH = (((a & 0x0FFF) + (v & 0x0FFF) + carry) >> 12) & 1;
    z80.flagPV = (((a ^ ~unsigned(v)) & (a ^ sum)) >> 15) & 1;
    z80.flagN = 0;
    z80.flagC = (sum >> 16) & 1;
    setXY(uint8_t(result >> 8));
    return result;
}

inline uint16_t sbc16(uint16_t a, uint16_t v) {
    const unsigned carry = z80.flagC;
    const unsigned difference = unsigned(a) - v - carry;
    const uint16_t result = uint16_t(difference);
    z80.flagS = result >> 15;
    z80.flagZ = result == 0;
    z80.flagH = ((unsigned(a & 0x0FFF) - (v & 0x0FFF) - carry) >> 12) & 1;
    z80.flagPV = (((a ^ v) & (a ^ result)) >> 15) & 1;
    z80.flagN = 1;
    z80.flagC = (difference >> 16) & 1;
    setXY(uint8_t(result >> 8));
    return result;
}

// Multi-cycle steps.

inline uint8_t stepLoadRegImm(uint8_t& r) {
    if (z80.machineCycle == 1) {
        startReadPc();
        return 0;
    }
    r = z80.dataLatch;
    return 1;
}

inline uint8_t stepLoadRegFromAddress(uint8_t& r, uint16_t address) {
    if (z80.machineCycle == 1) {
        startRead(address);
        return 0;
    }
    r = z80.dataLatch;
    return 1;
}

inline uint8_t stepStoreRegToAddress(uint8_t v, uint16_t address) {
    if (z80.machineCycle == 1) {
        startWrite(address, v);
        return 0;
    }
    return 1;
}

inline uint8_t stepLoadRegFromHl(uint8_t& r) { return stepLoadRegFromAddress(r, hl()); }
inline uint8_t stepStoreRegToHl(uint8_t v) { return stepStoreRegToAddress(v, hl()); }

inline uint8_t stepLoadWordImm(int rr, const RegisterPair& hlSlot) {
    if (!readWordFromPc()) return 0;
    rrSet(rr, hlSlot, wordFromPc());
    return 1;
}

// LD (nn),rr: nn low byte then high, the word low byte first.
inline uint8_t stepStoreWordAbs(uint16_t value) {
    if (!readWordFromPc()) return 0;
    switch (z80.machineCycle) {
    case 3: startWrite(wordFromPc(), uint8_t(value)); return 0;
    case 4: startWrite(uint16_t(z80.addressLatch + 1), uint8_t(value >> 8)); return 0;
    default: return 1;
    }
}

inline uint8_t stepLoadWordAbs(int rr, const RegisterPair& hlSlot) {
    if (!readWordFromPc()) return 0;
    switch (z80.machineCycle) {
    case 3: startRead(wordFromPc()); return 0;
    case 4:
        z80.temp = z80.dataLatch;
        startRead(uint16_t(z80.addressLatch + 1));
        return 0;
    default: rrSet(rr, hlSlot, uint16_t(z80.dataLatch << 8 | z80.temp)); return 1;
    }
}

// ADD HL,rr and ADD IX,rr: I4, I3, then the sum.
inline uint8_t stepAddHl(const RegisterPair& target, uint16_t value) {
    switch (z80.machineCycle) {
    case 1: startInternal(BusCycleKind::Internal4); return 0;
    case 2: startInternal(BusCycleKind::Internal3); return 0;
    default: pairSet(target, add16(pairGet(target), value)); return 1;
    }
}

inline uint8_t stepPush(uint16_t value) {
    switch (z80.machineCycle) {
    case 1: startWrite(--z80.sp, uint8_t(value >> 8)); return 0;
    case 2: startWrite(--z80.sp, uint8_t(value)); return 0;
    default: return 1;
    }
}

inline uint8_t stepPop(const RegisterPair& target) {
    switch (z80.machineCycle) {
    case 1: startRead(z80.sp++); return 0;
    case 2:
        z80.temp = z80.dataLatch;
        startRead(z80.sp++);
        return 0;
    default: pairSet(target, uint16_t(z80.dataLatch << 8 | z80.temp)); return 1;
    }
}

inline uint8_t stepRet() {
    switch (z80.machineCycle) {
    case 1: startRead(z80.sp++); return 0;
    case 2:
        z80.temp = z80.dataLatch;
        startRead(z80.sp++);
        return 0;
    default: z80.pc = uint16_t(z80.dataLatch << 8 | z80.temp); return 1;
    }
}

inline uint8_t stepRetCond(int cc) {
    if (z80.machineCycle == 1 && !condition(cc)) return 1;
    return stepRet();
}

inline uint8_t stepJpCond(bool taken) {
    if (!readWordFromPc()) return 0;
    if (taken) z80.pc = wordFromPc();
    return 1;
}

inline uint8_t stepJrCond(bool taken) {
    switch (z80.machineCycle) {
    case 1: startReadPc(); return 0;
    case 2:
        if (!taken) return 1;
        startCycle(BusCycleKind::AddDisplacement, z80.pc);
        return 0;
    default: z80.pc = z80.addressLatch; return 1;
    }
}

inline uint8_t stepCallCond(bool taken) {
    switch (z80.machineCycle) {
    case 1: startReadPc(); return 0;
    case 2:
        z80.Z = z80.dataLatch;
        if (taken)
            startCycle(BusCycleKind::MemReadPlus1, z80.pc++);
        else
            startReadPc();
        return 0;
    case 3:
        z80.W = z80.dataLatch;
        if (!taken) return 1;
        startWrite(--z80.sp, uint8_t(z80.pc >> 8));
        return 0;
    case 4: startWrite(--z80.sp, uint8_t(z80.pc)); return 0;
    default: z80.pc = pairGet(z80.wz); return 1;
    }
}

inline uint8_t stepRst(uint16_t target) {
    switch (z80.machineCycle) {
    case 1: startWrite(--z80.sp, uint8_t(z80.pc >> 8)); return 0;
    case 2: startWrite(--z80.sp, uint8_t(z80.pc)); return 0;
    default: z80.pc = target; return 1;
    }
}

// EX (SP),HL and EX (SP),IX: R into Z, R+1 into W, W of the high byte, W+2 of the low.
inline uint8_t stepExSp(const RegisterPair& target) {
    switch (z80.machineCycle) {
    case 1: startRead(z80.sp); return 0;
    case 2:
        z80.Z = z80.dataLatch;
        startCycle(BusCycleKind::MemReadPlus1, uint16_t(z80.sp + 1));
        return 0;
    case 3:
        z80.W = z80.dataLatch;
        startWrite(uint16_t(z80.sp + 1), *target.high);
        return 0;
    case 4:
        startCycle(BusCycleKind::MemWritePlus2, z80.sp);
        z80.dataLatch = *target.low;
        return 0;
    default: pairSet(target, pairGet(z80.wz)); return 1;
    }
}

// INC (HL), DEC (HL) and the CB shifts, SET and RES on (HL): R+1, change, W.
inline uint8_t stepChangeMemory(uint16_t address, int change, int operand) {
    switch (z80.machineCycle) {
    case 1: startCycle(BusCycleKind::MemReadPlus1, address); return 0;
    case 2:
        switch (change) {
        case 0: aluInc(z80.dataLatch); break;
        case 1: aluDec(z80.dataLatch); break;
        case 2: z80.dataLatch = shiftValue(operand, z80.dataLatch); break;
        case 3: z80.dataLatch &= uint8_t(~(1 << operand)); break;
        default: z80.dataLatch |= uint8_t(1 << operand); break;
        }
        setCycleKind(BusCycleKind::MemWrite);
        return 0;
    default: return 1;
    }
}

enum MemoryChange { ChangeInc, ChangeDec, ChangeShift, ChangeRes, ChangeSet };

inline uint8_t stepShiftMemory(int operation) { return stepChangeMemory(hl(), ChangeShift, operation); }
inline uint8_t stepResMemory(int b) { return stepChangeMemory(hl(), ChangeRes, b); }
inline uint8_t stepSetMemory(int b) { return stepChangeMemory(hl(), ChangeSet, b); }

inline uint8_t stepBitMemory(int b) {
    if (z80.machineCycle == 1) {
        startCycle(BusCycleKind::MemReadPlus1, hl());
        return 0;
    }
    bitTest(b, z80.dataLatch, z80.H);
    return 1;
}
