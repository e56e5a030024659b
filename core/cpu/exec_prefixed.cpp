// Executors of the ED-prefixed opcodes, of the opcodes after DD / FD (IX or IY in place of
// HL) and of DD CB d op / FD CB d op. Legend as in exec_main.cpp; IX stands for the pair
// the last DD or FD prefix chose, (IX+d) for memory at IX plus the signed displacement.
#include "core/cpu/z80_ops.h"

namespace {

const RegisterPair& hlPair() { return fixedPairs[PairHL]; }

// IN r,(C) and IN (C) (r = 6: flags only).
uint8_t stepInRegC(int r) {
    if (z80.machineCycle == 1) {
        startCycle(BusCycleKind::IoRead, bc());
        return 0;
    }
    const uint8_t v = z80.dataLatch;
    if (r != 6) reg8(r) = v;
    z80.flagS = v >> 7;
    z80.flagZ = v == 0;
    z80.flagH = 0;
    z80.flagPV = parityTable[v];
    z80.flagN = 0;
    setXY(v);
    return 1;
}

// OUT (C),r and OUT (C),0 (r = 6).
uint8_t stepOutRegC(int r) {
    if (z80.machineCycle == 1) {
        startCycle(BusCycleKind::IoWrite, bc());
        z80.dataLatch = r == 6 ? 0 : reg8(r);
        return 0;
    }
    return 1;
}

// ADC HL,rr / SBC HL,rr: I4, I3, then the result.
uint8_t stepAdcSbcHl(uint16_t value, bool subtract) {
    switch (z80.machineCycle) {
    case 1: startInternal(BusCycleKind::Internal4); return 0;
    case 2: startInternal(BusCycleKind::Internal3); return 0;
    default: pairSet(hlPair(), subtract ? sbc16(hl(), value) : adc16(hl(), value)); return 1;
    }
}

uint8_t stepAdcHl(uint16_t value) { return stepAdcSbcHl(value, false); }
uint8_t stepSbcHl(uint16_t value) { return stepAdcSbcHl(value, true); }

// LD A,I / LD A,R.
void loadAFromSpecial(uint8_t v) {
    z80.A = v;
    z80.flagS = v >> 7;
    z80.flagZ = v == 0;
    z80.flagH = 0;
    z80.flagPV = z80.iff2;
    z80.flagN = 0;
    setXY(v);
}

// RRD / RLD: R(HL), W+1(HL) with the new memory byte, W(HL) again, then the flags.
uint8_t stepRotateDigit(bool left) {
    switch (z80.machineCycle) {
    case 1: startRead(hl()); return 0;
    case 2: {
        const uint8_t m = z80.dataLatch;
        z80.busByte = m;
        z80.dataLatch = left ? uint8_t(m << 4 | (z80.A & 0x0F)) : uint8_t(z80.A << 4 | m >> 4);
        setCycleKind(BusCycleKind::MemWritePlus1);
        return 0;
    }
    case 3: {
        const uint8_t m = z80.busByte;
        z80.A = left ? uint8_t((z80.A & 0xF0) | m >> 4) : uint8_t((z80.A & 0xF0) | (m & 0x0F));
        setCycleKind(BusCycleKind::MemWrite);
        return 0;
    }
    default:
        z80.flagS = z80.A >> 7;
        z80.flagZ = z80.A == 0;
        z80.flagH = 0;
        z80.flagPV = parityTable[z80.A];
        z80.flagN = 0;
        setXY(z80.A);
        return 1;
    }
}

// The last machine cycle of a repeating block instruction: fetch it again.
uint8_t repeatBlock() {
    z80.pc = uint16_t(z80.pc - 2);
    return 1;
}

uint8_t blockLd(bool increment, bool repeat) {
    switch (z80.machineCycle) {
    case 1: startRead(hl()); return 0;
    case 2: {
        const uint8_t n = uint8_t(z80.A + z80.dataLatch);
        z80.flagX = (n >> 3) & 1;
        z80.flagY = (n >> 1) & 1;
        startCycle(increment ? BusCycleKind::BlockWriteInc : BusCycleKind::BlockWriteDec, de());
        return 0;
    }
    case 3:
        z80.flagH = 0;
        z80.flagPV = bc() != 0;
        z80.flagN = 0;
        if (!repeat || bc() == 0) return 1;
        startInternal(BusCycleKind::Internal5);
        return 0;
    default: return repeatBlock();
    }
}

uint8_t blockLdi(bool repeat) { return blockLd(true, repeat); }
uint8_t blockLdd(bool repeat) { return blockLd(false, repeat); }

uint8_t blockCp(bool increment, bool repeat) {
    switch (z80.machineCycle) {
    case 1: startRead(hl()); return 0;
    case 2:
        pairSet(hlPair(), uint16_t(hl() + (increment ? 1 : -1)));
        pairSet(fixedPairs[PairBC], uint16_t(bc() - 1));
        startInternal(BusCycleKind::Internal5);
        return 0;
    case 3: {
        const uint8_t v = z80.dataLatch;
        const uint8_t difference = uint8_t(z80.A - v);
        const uint8_t halfBorrow = (z80.A & 0x0F) < (v & 0x0F);
        const uint8_t n = uint8_t(difference - halfBorrow);
        z80.flagS = difference >> 7;
        z80.flagZ = difference == 0;
        z80.flagH = halfBorrow;
        z80.flagPV = bc() != 0;
        z80.flagN = 1;
        z80.flagX = (n >> 3) & 1;
        z80.flagY = (n >> 1) & 1;
        if (!repeat || difference == 0 || bc() == 0) return 1;
        startInternal(BusCycleKind::Internal5);
        return 0;
    }
    default: return repeatBlock();
    }
}

uint8_t blockCpi(bool repeat) { return blockCp(true, repeat); }
uint8_t blockCpd(bool repeat) { return blockCp(false, repeat); }

// The flags INI, IND, OUTI and OUTD share; k is the byte plus the adjusted C or the new L.
void blockIoFlags(uint8_t v, unsigned k) {
    z80.flagS = z80.B >> 7;
    z80.flagZ = z80.B == 0;
    z80.flagH = k > 255;
    z80.flagPV = parityTable[(k & 7) ^ z80.B];
    z80.flagN = v >> 7;
    z80.flagC = k > 255;
    setXY(z80.B);
}

uint8_t blockIni(bool repeat, bool increment) {
    switch (z80.machineCycle) {
    case 1: startCycle(BusCycleKind::IoRead, bc()); return 0;
    case 2:
        z80.temp = uint16_t(z80.dataLatch + uint8_t(z80.C + (increment ? 1 : -1)));
        startWrite(hl(), z80.dataLatch);
        return 0;
    case 3:
        pairSet(hlPair(), uint16_t(hl() + (increment ? 1 : -1)));
        --z80.B;
        blockIoFlags(z80.dataLatch, z80.temp);
        if (!repeat || z80.B == 0) return 1;
        startInternal(BusCycleKind::Internal5);
        return 0;
    default: return repeatBlock();
    }
}

uint8_t blockOuti(bool repeat, bool increment) {
    switch (z80.machineCycle) {
    case 1: startRead(hl()); return 0;
    case 2:
        --z80.B;
        startCycle(BusCycleKind::IoWrite, bc());
        return 0;
    case 3:
        pairSet(hlPair(), uint16_t(hl() + (increment ? 1 : -1)));
        blockIoFlags(z80.dataLatch, unsigned(z80.dataLatch) + z80.L);
        if (!repeat || z80.B == 0) return 1;
        startInternal(BusCycleKind::Internal4);
        return 0;
    default: return repeatBlock();
    }
}

// (IX+d) addressing: R(PC) of d, then D from IX.
bool indexedAddressStep() {
    switch (z80.machineCycle) {
    case 1: startReadPc(); return true;
    case 2: startCycle(BusCycleKind::AddDisplacement, indexValue()); return true;
    default: return false;
    }
}

// LD r,(IX+d) and LD (IX+d),r: r is H or L, never an index half.
uint8_t stepIndexedLoad(uint8_t op) {
    if (indexedAddressStep()) return 0;
    if (z80.machineCycle == 3) {
        if ((op & 0xF8) == 0x70) {
            z80.dataLatch = reg8(op & 7);
            setCycleKind(BusCycleKind::MemWrite);
        } else {
            setCycleKind(BusCycleKind::MemRead);
        }
        return 0;
    }
    if ((op & 0xF8) != 0x70) reg8((op >> 3) & 7) = z80.dataLatch;
    return 1;
}

uint8_t stepAluIndexed(int operation) {
    if (indexedAddressStep()) return 0;
    if (z80.machineCycle == 3) {
        setCycleKind(BusCycleKind::MemRead);
        return 0;
    }
    aluOperation(operation, z80.dataLatch);
    return 1;
}

// INC (IX+d) / DEC (IX+d): d, D, R+1, W.
uint8_t stepChangeIndexed(bool decrement) {
    if (indexedAddressStep()) return 0;
    switch (z80.machineCycle) {
    case 3: setCycleKind(BusCycleKind::MemReadPlus1); return 0;
    case 4:
        if (decrement)
            aluDec(z80.dataLatch);
        else
            aluInc(z80.dataLatch);
        setCycleKind(BusCycleKind::MemWrite);
        return 0;
    default: return 1;
    }
}

// LD (IX+d),n: d, R+2 of n, W.
uint8_t stepStoreImmIndexed() {
    switch (z80.machineCycle) {
    case 1: startReadPc(); return 0;
    case 2:
        z80.displacement = int8_t(z80.dataLatch);
        startCycle(BusCycleKind::MemReadPlus2, z80.pc++);
        return 0;
    case 3: startWrite(uint16_t(indexValue() + z80.displacement), z80.dataLatch); return 0;
    default: return 1;
    }
}

} // namespace

uint8_t execED() {
    const uint8_t op = z80.opcode;
    const int y = (op >> 3) & 7;
    const int rr = (op >> 4) & 3;
    switch (op) {
    case 0x40:
    case 0x48:
    case 0x50:
    case 0x58:
    case 0x60:
    case 0x68:
    case 0x70:
    case 0x78: return stepInRegC(y); // IN r,(C); 70 is IN (C)
    case 0x41:
    case 0x49:
    case 0x51:
    case 0x59:
    case 0x61:
    case 0x69:
    case 0x71:
    case 0x79: return stepOutRegC(y); // OUT (C),r; 71 is OUT (C),0
    case 0x42:
    case 0x52:
    case 0x62:
    case 0x72: // SBC HL,rr
        return stepSbcHl(rrGet(rr, hlPair()));
    case 0x43:
    case 0x53:
    case 0x63:
    case 0x73: // LD (nn),rr
        return stepStoreWordAbs(rrGet(rr, hlPair()));
    case 0x44:
    case 0x4C:
    case 0x54:
    case 0x5C:
    case 0x64:
    case 0x6C:
    case 0x74:
    case 0x7C:
        aluNeg(); // NEG
        return 1;
    case 0x45:
    case 0x4D:
    case 0x55:
    case 0x5D:
    case 0x65:
    case 0x6D:
    case 0x75:
    case 0x7D:
        if (z80.machineCycle == 1) // RETN / RETI
            z80.iff1 = z80.iff2;
        return stepRet();
    case 0x46:
    case 0x4E:
    case 0x66:
    case 0x6E: // IM 0
        z80.interruptMode = 0;
        return 1;
    case 0x47: // LD I,A
        z80.I = z80.A;
        return 1;
    case 0x4A:
    case 0x5A:
    case 0x6A:
    case 0x7A: // ADC HL,rr
        return stepAdcHl(rrGet(rr, hlPair()));
    case 0x4B:
    case 0x5B:
    case 0x6B:
    case 0x7B: // LD rr,(nn)
        return stepLoadWordAbs(rr, hlPair());
    case 0x4F: // LD R,A: all eight bits
        z80.R = z80.A;
        return 1;
    case 0x56:
    case 0x76: // IM 1
        z80.interruptMode = 1;
        return 1;
    case 0x57: // LD A,I
        loadAFromSpecial(z80.I);
        return 1;
    case 0x5E:
    case 0x7E: // IM 2
        z80.interruptMode = 2;
        return 1;
    case 0x5F: // LD A,R
        loadAFromSpecial(z80.R);
        return 1;
    case 0x67: // RRD
        return stepRotateDigit(false);
    case 0x6F: // RLD
        return stepRotateDigit(true);
    case 0xA0: return blockLdi(false);
    case 0xA1: return blockCpi(false);
    case 0xA2: return blockIni(false, true);
    case 0xA3: return blockOuti(false, true);
    case 0xA8: return blockLdd(false);
    case 0xA9: return blockCpd(false);
    case 0xAA: return blockIni(false, false);
    case 0xAB: return blockOuti(false, false);
    case 0xB0: return blockLdi(true);
    case 0xB1: return blockCpi(true);
    case 0xB2: return blockIni(true, true);
    case 0xB3: return blockOuti(true, true);
    case 0xB8: return blockLdd(true);
    case 0xB9: return blockCpd(true);
    case 0xBA: return blockIni(true, false);
    case 0xBB: return blockOuti(true, false);
    }
    return 1; // the other ED opcodes do nothing
}

uint8_t execIndexed() {
    const uint8_t op = z80.opcode;
    const int y = (op >> 3) & 7;
    const int r = op & 7;
    const RegisterPair& ix = *z80.indexPair;

    if (op >= 0x40 && op < 0x80 && op != 0x76) {
        if (r == 6 || y == 6) return stepIndexedLoad(op); // LD r,(IX+d) / LD (IX+d),r
        indexReg8(y) = indexReg8(r);                      // LD with IXh / IXl in place of H / L
        return 1;
    }
    if (op >= 0x80 && op < 0xC0) {
        if (r == 6) return stepAluIndexed(y); // ALU A,(IX+d)
        aluOperation(y, indexReg8(r));        // ALU A,IXh / IXl
        return 1;
    }

    switch (op) {
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39: // ADD IX,rr
        return stepAddHl(ix, rrGet(op >> 4, ix));
    case 0x21: // LD IX,nn
        return stepLoadWordImm(2, ix);
    case 0x22: // LD (nn),IX
        return stepStoreWordAbs(indexValue());
    case 0x23: // INC IX
        pairSet(ix, uint16_t(indexValue() + 1));
        return 1;
    case 0x24:
    case 0x2C: // INC IXh / IXl
        aluInc(indexReg8(y));
        return 1;
    case 0x25:
    case 0x2D: // DEC IXh / IXl
        aluDec(indexReg8(y));
        return 1;
    case 0x26:
    case 0x2E: // LD IXh,n / LD IXl,n
        return stepLoadRegImm(indexReg8(y));
    case 0x2A: // LD IX,(nn)
        return stepLoadWordAbs(2, ix);
    case 0x2B: // DEC IX
        pairSet(ix, uint16_t(indexValue() - 1));
        return 1;
    case 0x34: // INC (IX+d)
        return stepChangeIndexed(false);
    case 0x35: // DEC (IX+d)
        return stepChangeIndexed(true);
    case 0x36: // LD (IX+d),n
        return stepStoreImmIndexed();
    case 0xCB: // DD CB d op / FD CB d op
        z80.opcodeTable = OpcodeTable::IndexedCB;
        return execIndexedCB();
    case 0xE1: // POP IX
        return stepPop(ix);
    case 0xE3: // EX (SP),IX
        return stepExSp(ix);
    case 0xE5: // PUSH IX
        return stepPush(indexValue());
    case 0xE9: // JP (IX)
        z80.pc = indexValue();
        return 1;
    case 0xF9: // LD SP,IX
        z80.sp = indexValue();
        return 1;
    }
    return execMain(); // the prefix does not apply: H, L and HL keep their meaning
}

uint8_t execIndexedCB() {
    switch (z80.machineCycle) {
    case 1: // the CB fetch ended: d
        startReadPc();
        return 0;
    case 2: // op, read as memory
        z80.displacement = int8_t(z80.dataLatch);
        startCycle(BusCycleKind::MemReadPlus2, z80.pc++);
        return 0;
    case 3:
        z80.busByte = z80.dataLatch;
        startCycle(BusCycleKind::MemReadPlus1, uint16_t(indexValue() + z80.displacement));
        return 0;
    case 4: {
        const uint8_t op = z80.busByte;
        const int y = (op >> 3) & 7;
        const int r = op & 7;
        z80.indexedOperand = z80.dataLatch;
        switch (op >> 6) {
        case 0: z80.indexedOperand = shiftValue(y, z80.indexedOperand); break;
        case 1: // BIT b,(IX+d): X/Y from the high byte of IX+d
            bitTest(y, z80.indexedOperand, uint8_t(z80.addressLatch >> 8));
            return 1;
        case 2: z80.indexedOperand &= uint8_t(~(1 << y)); break;
        default: z80.indexedOperand |= uint8_t(1 << y); break;
        }
        if (r != 6) reg8(r) = z80.indexedOperand;
        z80.dataLatch = z80.indexedOperand;
        setCycleKind(BusCycleKind::MemWrite);
        return 0;
    }
    default: return 1;
    }
}
