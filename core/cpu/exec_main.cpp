// Executors of the unprefixed and the CB-prefixed opcodes, one machine cycle per call.
// Legend: r 8-bit register, rr register pair, n / nn immediate byte / word, e relative
// displacement, cc condition, (HL) memory at HL, p restart address. Cycles: R MemRead,
// W MemWrite, R+1 MemReadPlus1, I3/I4/I5 internal, D AddDisplacement, OR/OW I/O.
#include "core/cpu/z80_ops.h"

namespace {

// LD r,r' / LD r,(HL) / LD (HL),r (40-7F without 76).
uint8_t loadRegister(uint8_t op) {
    const int destination = (op >> 3) & 7;
    const int source = op & 7;
    if (source == 6) return stepLoadRegFromHl(reg8(destination));
    if (destination == 6) return stepStoreRegToHl(reg8(source));
    reg8(destination) = reg8(source);
    return 1;
}

// ALU A,r / ALU A,(HL) (80-BF).
uint8_t aluRegister(uint8_t op) {
    const int operation = (op >> 3) & 7;
    const int source = op & 7;
    if (source != 6) {
        aluOperation(operation, reg8(source));
        return 1;
    }
    if (z80.machineCycle == 1) {
        startRead(hl());
        return 0;
    }
    aluOperation(operation, z80.dataLatch);
    return 1;
}

void exchangeAf() {
    packFlags();
    const uint8_t a = z80.A, f = z80.F;
    z80.A = z80.A_;
    z80.F = z80.F_;
    z80.A_ = a;
    z80.F_ = f;
    unpackFlags();
}

void exchangeShadowSet() {
    for (int i = PairBC; i <= PairHL; ++i) {
        const uint16_t v = pairGet(fixedPairs[i]);
        pairSet(fixedPairs[i], pairGet(fixedPairs[i + PairAF_]));
        pairSet(fixedPairs[i + PairAF_], v);
    }
}

void exchangeDeHl() {
    const uint16_t v = de();
    pairSet(fixedPairs[PairDE], hl());
    pairSet(fixedPairs[PairHL], v);
}

// A prefix byte: the next byte is fetched as an opcode and decoded by another table as
// machine cycle 1 again.
uint8_t prefix(OpcodeTable table) {
    --z80.machineCycle;
    z80.opcodeTable = table;
    return 0;
}

// DJNZ e: R, then B -= 1 and I5 when B is not 0.
uint8_t stepDjnz() {
    switch (z80.machineCycle) {
    case 1: startReadPc(); return 0;
    case 2:
        if (--z80.B == 0) return 1;
        startInternal(BusCycleKind::Internal5);
        return 0;
    default: z80.pc = uint16_t(z80.pc + int8_t(z80.dataLatch)); return 1;
    }
}

// LD (nn),A.
uint8_t stepStoreAToAbs() {
    if (!readWordFromPc()) return 0;
    if (z80.machineCycle == 3) {
        startWrite(wordFromPc(), z80.A);
        return 0;
    }
    return 1;
}

// LD A,(nn).
uint8_t stepLoadAFromAbs() {
    if (!readWordFromPc()) return 0;
    if (z80.machineCycle == 3) {
        startRead(wordFromPc());
        return 0;
    }
    z80.A = z80.dataLatch;
    return 1;
}

// LD (HL),n.
uint8_t stepStoreImmToHl() {
    switch (z80.machineCycle) {
    case 1: startReadPc(); return 0;
    case 2: startWrite(hl(), z80.dataLatch); return 0;
    default: return 1;
    }
}

// ALU A,n.
uint8_t stepAluImm(int operation) {
    if (z80.machineCycle == 1) {
        startReadPc();
        return 0;
    }
    aluOperation(operation, z80.dataLatch);
    return 1;
}

// OUT (n),A: port A << 8 | n.
uint8_t stepOutImmA() {
    switch (z80.machineCycle) {
    case 1: startReadPc(); return 0;
    case 2:
        startCycle(BusCycleKind::IoWrite, uint16_t(z80.A << 8 | z80.dataLatch));
        z80.dataLatch = z80.A;
        return 0;
    default: return 1;
    }
}

// IN A,(n): port A << 8 | n, no flags.
uint8_t stepInAImm() {
    switch (z80.machineCycle) {
    case 1: startReadPc(); return 0;
    case 2: startCycle(BusCycleKind::IoRead, uint16_t(z80.A << 8 | z80.dataLatch)); return 0;
    default: z80.A = z80.dataLatch; return 1;
    }
}

// POP AF: the flag bytes from the popped F.
uint8_t stepPopAf() {
    if (!stepPop(fixedPairs[PairAF])) return 0;
    unpackFlags();
    return 1;
}

// Opcode bits 5-3 (a register, a condition or an operation), worked out only in the cases
// that use them.
inline int middleBits(uint8_t op) { return (op >> 3) & 7; }

} // namespace

uint8_t execMain() {
    const uint8_t op = z80.opcode;
    const RegisterPair& hlPair = fixedPairs[PairHL];

    switch (op) {
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x46:
    case 0x47:
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x4D:
    case 0x4E:
    case 0x4F:
    case 0x50:
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x54:
    case 0x55:
    case 0x56:
    case 0x57:
    case 0x58:
    case 0x59:
    case 0x5A:
    case 0x5B:
    case 0x5C:
    case 0x5D:
    case 0x5E:
    case 0x5F:
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B:
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x77:
    case 0x78:
    case 0x79:
    case 0x7A:
    case 0x7B:
    case 0x7C:
    case 0x7D:
    case 0x7E:
    case 0x7F: return loadRegister(op); // LD r,r' / LD r,(HL) / LD (HL),r
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x84:
    case 0x85:
    case 0x86:
    case 0x87:
    case 0x88:
    case 0x89:
    case 0x8A:
    case 0x8B:
    case 0x8C:
    case 0x8D:
    case 0x8E:
    case 0x8F:
    case 0x90:
    case 0x91:
    case 0x92:
    case 0x93:
    case 0x94:
    case 0x95:
    case 0x96:
    case 0x97:
    case 0x98:
    case 0x99:
    case 0x9A:
    case 0x9B:
    case 0x9C:
    case 0x9D:
    case 0x9E:
    case 0x9F:
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA4:
    case 0xA5:
    case 0xA6:
    case 0xA7:
    case 0xA8:
    case 0xA9:
    case 0xAA:
    case 0xAB:
    case 0xAC:
    case 0xAD:
    case 0xAE:
    case 0xAF:
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB5:
    case 0xB6:
    case 0xB7:
    case 0xB8:
    case 0xB9:
    case 0xBA:
    case 0xBB:
    case 0xBC:
    case 0xBD:
    case 0xBE:
    case 0xBF: return aluRegister(op); // ALU A,r / ALU A,(HL)
    case 0x00:                         // NOP
        return 1;
    case 0x01:
    case 0x11:
    case 0x21:
    case 0x31: // LD rr,nn
        return stepLoadWordImm(op >> 4, hlPair);
    case 0x02: // LD (BC),A
        return stepStoreRegToAddress(z80.A, bc());
    case 0x03:
    case 0x13:
    case 0x23:
    case 0x33: // INC rr
        rrSet(op >> 4, hlPair, uint16_t(rrGet(op >> 4, hlPair) + 1));
        return 1;
    case 0x04:
    case 0x0C:
    case 0x14:
    case 0x1C:
    case 0x24:
    case 0x2C:
    case 0x3C: // INC r
        aluInc(reg8(middleBits(op)));
        return 1;
    case 0x05:
    case 0x0D:
    case 0x15:
    case 0x1D:
    case 0x25:
    case 0x2D:
    case 0x3D: // DEC r
        aluDec(reg8(middleBits(op)));
        return 1;
    case 0x06:
    case 0x0E:
    case 0x16:
    case 0x1E:
    case 0x26:
    case 0x2E:
    case 0x3E: // LD r,n
        return stepLoadRegImm(reg8(middleBits(op)));
    case 0x07:
    case 0x0F:
    case 0x17:
    case 0x1F: // RLCA RRCA RLA RRA
        rotateA(middleBits(op));
        return 1;
    case 0x08: // EX AF,AF'
        exchangeAf();
        return 1;
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39: // ADD HL,rr
        return stepAddHl(hlPair, rrGet(op >> 4, hlPair));
    case 0x0A: // LD A,(BC)
        return stepLoadRegFromAddress(z80.A, bc());
    case 0x0B:
    case 0x1B:
    case 0x2B:
    case 0x3B: // DEC rr
        rrSet(op >> 4, hlPair, uint16_t(rrGet(op >> 4, hlPair) - 1));
        return 1;
    case 0x10: // DJNZ e
        return stepDjnz();
    case 0x12: // LD (DE),A
        return stepStoreRegToAddress(z80.A, de());
    case 0x18: // JR e
        return stepJrCond(true);
    case 0x1A: // LD A,(DE)
        return stepLoadRegFromAddress(z80.A, de());
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38: // JR cc,e
        return stepJrCond(condition(middleBits(op) - 4));
    case 0x22: // LD (nn),HL
        return stepStoreWordAbs(hl());
    case 0x27: // DAA
        aluDaa();
        return 1;
    case 0x2A: // LD HL,(nn)
        return stepLoadWordAbs(2, hlPair);
    case 0x2F: // CPL
        aluCpl();
        return 1;
    case 0x32: // LD (nn),A
        return stepStoreAToAbs();
    case 0x34: // INC (HL)
        return stepChangeMemory(hl(), ChangeInc, 0);
    case 0x35: // DEC (HL)
        return stepChangeMemory(hl(), ChangeDec, 0);
    case 0x36: // LD (HL),n
        return stepStoreImmToHl();
    case 0x37: // SCF
        aluScf();
        return 1;
    case 0x3A: // LD A,(nn)
        return stepLoadAFromAbs();
    case 0x3F: // CCF
        aluCcf();
        return 1;
    case 0x76: // HALT: the fetches that follow latch NOPs at the HALT's own address
        --z80.pc;
        z80.halted = 1;
        return 1;
    case 0xC0:
    case 0xC8:
    case 0xD0:
    case 0xD8:
    case 0xE0:
    case 0xE8:
    case 0xF0:
    case 0xF8: return stepRetCond(middleBits(op)); // RET cc
    case 0xC1:
    case 0xD1:
    case 0xE1: // POP rr
        return stepPop(fixedPairs[PairBC + ((op >> 4) & 3)]);
    case 0xC2:
    case 0xCA:
    case 0xD2:
    case 0xDA:
    case 0xE2:
    case 0xEA:
    case 0xF2:
    case 0xFA: return stepJpCond(condition(middleBits(op))); // JP cc,nn
    case 0xC3:                                               // JP nn
        return stepJpCond(true);
    case 0xC4:
    case 0xCC:
    case 0xD4:
    case 0xDC:
    case 0xE4:
    case 0xEC:
    case 0xF4:
    case 0xFC: return stepCallCond(condition(middleBits(op))); // CALL cc,nn
    case 0xC5:
    case 0xD5:
    case 0xE5: // PUSH rr
        return stepPush(pairGet(fixedPairs[PairBC + ((op >> 4) & 3)]));
    case 0xC6:
    case 0xCE:
    case 0xD6:
    case 0xDE:
    case 0xE6:
    case 0xEE:
    case 0xF6:
    case 0xFE: return stepAluImm(middleBits(op)); // ALU A,n
    case 0xC7:
    case 0xCF:
    case 0xD7:
    case 0xDF:
    case 0xE7:
    case 0xEF:
    case 0xF7:
    case 0xFF: return stepRst(op & 0x38); // RST p
    case 0xC9:                            // RET
        return stepRet();
    case 0xCB: return prefix(OpcodeTable::CB);
    case 0xCD: // CALL nn
        return stepCallCond(true);
    case 0xD3: // OUT (n),A
        return stepOutImmA();
    case 0xD9: // EXX
        exchangeShadowSet();
        return 1;
    case 0xDB: // IN A,(n)
        return stepInAImm();
    case 0xDD: z80.indexPair = &z80.pairs[PairIX]; return prefix(OpcodeTable::Indexed);
    case 0xE3: // EX (SP),HL
        return stepExSp(hlPair);
    case 0xE9: // JP (HL)
        z80.pc = hl();
        return 1;
    case 0xEB: // EX DE,HL
        exchangeDeHl();
        return 1;
    case 0xED: return prefix(OpcodeTable::ED);
    case 0xF1: // POP AF
        return stepPopAf();
    case 0xF3: // DI
        z80.iff1 = z80.iff2 = 0;
        return 1;
    case 0xF5: // PUSH AF: F packed once, at the fetch's end
        if (z80.machineCycle == 1) packFlags();
        return stepPush(pairGet(fixedPairs[PairAF]));
    case 0xF9: // LD SP,HL
        z80.sp = hl();
        return 1;
    case 0xFB: // EI: takes effect at the end of this instruction, after the acceptance test
        z80.eiPending = 1;
        return 1;
    case 0xFD: z80.indexPair = &z80.pairs[PairIY]; return prefix(OpcodeTable::Indexed);
    }
    return 1;
}

uint8_t execCB() {
    const uint8_t op = z80.opcode;
    const int y = (op >> 3) & 7;
    const int r = op & 7;
    if (r == 6) {
        switch (op >> 6) {
        case 0: return stepShiftMemory(y); // RLC..SRL (HL)
        case 1: return stepBitMemory(y);   // BIT b,(HL)
        case 2: return stepResMemory(y);   // RES b,(HL)
        default: return stepSetMemory(y);  // SET b,(HL)
        }
    }
    uint8_t& reg = reg8(r);
    switch (op >> 6) {
    case 0: reg = shiftValue(y, reg); break;  // RLC..SRL r
    case 1: bitReg(y, &reg); break;           // BIT b,r
    case 2: reg &= uint8_t(~(1 << y)); break; // RES b,r
    default: reg |= uint8_t(1 << y); break;   // SET b,r
    }
    return 1;
}
