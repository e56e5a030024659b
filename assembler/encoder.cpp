// Operand parser and instruction encoder. Every valid instruction emits the same number of
// bytes in both passes; value range checks wait for pass 2, when all symbols are known.
//
// Legend: r 8-bit register field (B 0 C 1 D 2 E 3 H 4 L 5 A 7), rr register-pair code
// (BC 0 DE 1 HL 2 SP 3 AF 4 AF' 5 IX 6 IY 7), cc condition code, p index prefix (DD for IX
// and its halves, FD for IY and its halves), n byte, nn word, d index displacement.

#include "assembler/core.h"

namespace {

using enum TokenKind;
using K = AsmOperandKind;

enum Reg8 { B = 0, C = 1, H = 4, L = 5, A = 7, RegI = -1, RegR = -2 };
// The order matters. BC to SP equal the two-bit pair field of the opcodes, so encoders multiply
// them by 16 directly and encodeAlu tests for them with <= SP. The codes from AF up are not opcode
// fields and need their own handling.
enum Reg16 { BC = 0, DE = 1, HL = 2, SP = 3, AF = 4, AFPrime = 5, IX = 6, IY = 7 };

int reg8Code(const QString& n) {
    static const QHash<QString, int> codes = {
        {"b", 0},    {"c", 1},     {"d", 2},     {"e", 3},    {"h", 4},     {"l", 5},     {"a", 7},
        {"i", -1},   {"r", -2},    {"ixh", 100}, {"xh", 100}, {"hx", 100},  {"ixl", 101}, {"xl", 101},
        {"lx", 101}, {"iyh", 102}, {"yh", 102},  {"hy", 102}, {"iyl", 103}, {"yl", 103},  {"ly", 103},
    };
    return codes.value(n, -100);
}

// AF' has no entry because it reaches the parser as two tokens; parseOperand recognises it by the
// Prime token after af.
int registerPairCode(const QString& n) {
    static const QHash<QString, int> codes = {{"bc", 0}, {"de", 1}, {"hl", 2}, {"sp", 3},
                                              {"af", 4}, {"ix", 6}, {"iy", 7}};
    return codes.value(n, -1);
}

// Code 3, the carry condition, is left out on purpose: the name c is also a register and is parsed
// as one, and jumpCondition turns it into 3 where a condition is wanted.
int conditionCode(const QString& n) {
    static const QHash<QString, int> codes = {{"nz", 0}, {"z", 1}, {"nc", 2}, {"po", 4}, {"pe", 5}, {"p", 6}, {"m", 7}};
    return codes.value(n, -1);
}

// Splits an 8-bit register code into its index prefix (0 for none) and register field;
// false for I and R.
bool halfRegisterCode(int code, int& prefix, int& field) {
    // Codes 0 to 7 are already the opcode field. When the function returns false, prefix and field
    // are left unset, so callers must not read them.
    if (code >= 0 && code <= 7) {
        prefix = 0;
        field = code;
        return true;
    }
    if (code >= 100 && code <= 103) {
        // For example ixl is 101: below 102 gives DD, and odd gives field 5, the field of L.
        // Likewise iyh is 102 and gives FD with field 4, the field of H.
        prefix = code < 102 ? 0xDD : 0xFD;
        field = code % 2 == 0 ? 4 : 5;
        return true;
    }
    return false;
}

// Tells whether an identifier before this token is the whole operand. A name followed by anything
// else, such as an operator, is parsed as the start of an expression even if it spells a register.
bool endsOperand(TokenKind k) {
    return k == EndOfInput || k == EndOfLine || k == Comma || k == Colon || k == CloseParen;
}

bool isPlainReg(const AsmOperand& o) { return o.kind == K::Reg8 && o.reg8 >= 0 && o.reg8 <= 7; }
bool isHalf(const AsmOperand& o) { return o.kind == K::Reg8 && o.reg8 >= 100; }
bool isIR(const AsmOperand& o) { return o.kind == K::Reg8 && o.reg8 < 0; }
bool isPair(const AsmOperand& o, int code) { return o.kind == K::Reg16 && o.reg16 == code; }
bool isIndexed(const AsmOperand& o) { return o.kind == K::IndexIX || o.kind == K::IndexIY; }
// Jumps and calls accept the target with or without parentheses, because a parenthesised
// expression is parsed as Indirect.
bool isAddress(const AsmOperand& o) { return o.kind == K::Immediate || o.kind == K::Indirect; }
// Whatever is not IX yields FD, so callers must first make sure that the operand is an index
// register or an indexed address.
int indexPrefix(const AsmOperand& o) {
    return o.kind == K::IndexIX || (o.kind == K::Reg16 && o.reg16 == IX) ? 0xDD : 0xFD;
}

// The condition of JP, JR, CALL and RET, where register C stands for condition C; -1 for none.
int jumpCondition(const AsmOperand& o) {
    if (o.kind == K::Condition) return o.condition;
    if (o.kind == K::Reg8 && o.reg8 == C) return 3;
    return -1;
}

// The length is stored because a zero byte cannot mark the end: NOP itself is the single byte
// 0x00.
struct NoOperand {
    const char* name;
    quint8 bytes[2];
    int length;
};
// Same order as the rows of the word table.
const NoOperand noOperandInstructions[] = {
    {"nop", {0x00}, 1},        {"halt", {0x76}, 1},       {"di", {0xF3}, 1},         {"ei", {0xFB}, 1},
    {"rlca", {0x07}, 1},       {"rrca", {0x0F}, 1},       {"rla", {0x17}, 1},        {"rra", {0x1F}, 1},
    {"daa", {0x27}, 1},        {"cpl", {0x2F}, 1},        {"scf", {0x37}, 1},        {"ccf", {0x3F}, 1},
    {"exx", {0xD9}, 1},        {"neg", {0xED, 0x44}, 2},  {"reti", {0xED, 0x4D}, 2}, {"retn", {0xED, 0x45}, 2},
    {"rld", {0xED, 0x6F}, 2},  {"rrd", {0xED, 0x67}, 2},  {"ldi", {0xED, 0xA0}, 2},  {"ldir", {0xED, 0xB0}, 2},
    {"ldd", {0xED, 0xA8}, 2},  {"lddr", {0xED, 0xB8}, 2}, {"cpi", {0xED, 0xA1}, 2},  {"cpir", {0xED, 0xB1}, 2},
    {"cpd", {0xED, 0xA9}, 2},  {"cpdr", {0xED, 0xB9}, 2}, {"ini", {0xED, 0xA2}, 2},  {"inir", {0xED, 0xB2}, 2},
    {"ind", {0xED, 0xAA}, 2},  {"indr", {0xED, 0xBA}, 2}, {"outi", {0xED, 0xA3}, 2}, {"otir", {0xED, 0xB3}, 2},
    {"outd", {0xED, 0xAB}, 2}, {"otdr", {0xED, 0xBB}, 2},
};

} // namespace

// Classifies one operand by looking ahead up to two tokens, and leaves tokenIndex just past it.
// Parenthesised forms are tried first, then single-character strings, then lone register and
// condition names; whatever remains is evaluated as an expression.
AsmOperand Core::parseOperand() {
    AsmOperand op;
    const Token& t = cur();
    op.line = t.line;
    if (t.kind == OpenParen) {
        // Both tokens are only peeked at. Nothing is consumed until a form matches, so a failed
        // match can still fall through to the general expression case with tokenIndex on the
        // opening parenthesis.
        const Token& n1 = tok(tokenIndex + 1);
        const Token& n2 = tok(tokenIndex + 2);
        if (n1.kind == Identifier) {
            const int rr = registerPairCode(n1.text);
            if ((rr == BC || rr == DE || rr == HL || rr == SP) && n2.kind == CloseParen) {
                op.kind = K::RegIndirect;
                op.reg16 = rr;
                tokenIndex += 3;
                return op;
            }
            // Must come before the general case, which would evaluate c as an expression instead
            // of the port operand of IN and OUT.
            if (n1.text == QLatin1String("c") && n2.kind == CloseParen) {
                op.kind = K::PortC;
                tokenIndex += 3;
                return op;
            }
            if (rr == IX || rr == IY) {
                const K kind = rr == IX ? K::IndexIX : K::IndexIY;
                // A bare (IX) or (IY) leaves hasDisplacement untouched, and encodeJp relies on
                // that flag to tell JP (IX) from a form with a displacement.
                if (n2.kind == CloseParen) {
                    op.kind = kind;
                    tokenIndex += 3;
                    return op;
                }
                if (n2.kind == Plus || n2.kind == Minus) {
                    const bool negative = n2.kind == Minus;
                    // Steps over the parenthesis, the register and the sign, so that the
                    // expression starts right after the sign.
                    tokenIndex += 3;
                    const ExprValue v = evalExpression();
                    if (cur().kind == CloseParen)
                        ++tokenIndex;
                    else
                        addErrorAtCurrent(QStringLiteral("Expected ')'"));
                    op.kind = kind;
                    op.hasDisplacement = true;
                    // The negation is done in unsigned arithmetic, where it wraps; negating the
                    // smallest signed 64-bit value directly would be undefined behaviour.
                    op.displacement = negative ? qint64(0 - quint64(v.value)) : v.value;
                    op.known = v.known;
                    return op;
                }
            }
        }
        // Any other opening parenthesis at the start of an operand means an address in memory, not
        // grouping. A missing closing parenthesis is reported, but the operand is still returned
        // as Indirect so that encoding can go on.
        ++tokenIndex;
        const ExprValue v = evalExpression();
        if (cur().kind == CloseParen)
            ++tokenIndex;
        else
            addErrorAtCurrent(QStringLiteral("Expected ')'"));
        op.kind = K::Indirect;
        op.value = v.value;
        op.known = v.known;
        return op;
    }
    if (t.kind == String) {
        // A character outside the Basic Multilingual Plane takes two UTF-16 units in a QString, so
        // a surrogate pair still counts as one character.
        const bool pair = t.text.size() == 2 && t.text[0].isHighSurrogate() && t.text[1].isLowSurrogate();
        // A one-character string acts as a number and fits wherever an immediate does. Longer or
        // empty strings become Text, a kind that none of the instruction encoders below accepts.
        if (t.text.size() == 1 || pair) {
            op.kind = K::Immediate;
            qsizetype at = 0;
            op.value = literalByte(t.text, at, t.line);
        } else {
            op.kind = K::Text;
            op.text = t.text;
        }
        ++tokenIndex;
        return op;
    }
    if (t.kind == Identifier) {
        const Token& next = tok(tokenIndex + 1);
        // Checked before the plain name lookup, which would otherwise be reached with af alone and
        // leave the prime unread when it does not match.
        if (t.text == QLatin1String("af") && next.kind == Prime) {
            op.kind = K::Reg16;
            op.reg16 = AFPrime;
            tokenIndex += 2;
            return op;
        }
        // Registers are looked up before conditions, so c comes out as a register. A name found in
        // none of the three tables falls through and is evaluated as an expression, for instance
        // as a label.
        if (endsOperand(next.kind)) {
            if (const int rr = registerPairCode(t.text); rr >= 0) {
                op.kind = K::Reg16;
                op.reg16 = rr;
                ++tokenIndex;
                return op;
            }
            if (const int r = reg8Code(t.text); r != -100) {
                op.kind = K::Reg8;
                op.reg8 = r;
                ++tokenIndex;
                return op;
            }
            if (const int cc = conditionCode(t.text); cc >= 0) {
                op.kind = K::Condition;
                op.condition = cc;
                ++tokenIndex;
                return op;
            }
        }
    }
    const ExprValue v = evalExpression();
    op.kind = K::Immediate;
    op.value = v.value;
    op.known = v.known;
    return op;
}

// An empty list means that the statement had no operands. Otherwise there is at least one, and
// each comma demands another. Encoders call this first and check the count before indexing into
// the list.
Core::Operands Core::parseOperands() {
    Operands ops;
    if (atStatementEnd()) return ops;
    ops.append(parseOperand());
    while (cur().kind == Comma) {
        ++tokenIndex;
        ops.append(parseOperand());
    }
    return ops;
}

// The low byte is the two's complement form, so -5 becomes 0xFB. An out-of-range value is reported
// but still yields a byte, which keeps the instruction at its full length.
int Core::displacementByte(const AsmOperand& index, int line) {
    if (pass == 2 && (index.displacement < -128 || index.displacement > 127))
        addError(line, QStringLiteral("Displacement out of range"));
    return int(index.displacement & 0xFF);
}

// p, opcode, d for an (IX+d)/(IY+d) operand.
void Core::emitIndexed(int prefix, int opcode, const AsmOperand& index, int line) {
    const int d = displacementByte(index, line);
    emitByte(prefix);
    emitByte(opcode);
    emitByte(d);
}

// The index selects a row of noOperandInstructions. Unexpected operands are parsed and dropped,
// which moves the parser past them, and one error is reported instead of emitting the instruction.
void Core::encodeNoOperand(int line, int index) {
    const NoOperand& ins = noOperandInstructions[index];
    if (!atStatementEnd()) {
        parseOperands();
        addError(line, QStringLiteral("%1 takes no operands").arg(QString::fromLatin1(ins.name).toUpper()));
        return;
    }
    for (int i = 0; i < ins.length; ++i) emitByte(ins.bytes[i]);
}

// Compares the kinds of destination and source with one case after another. A case that matches
// either emits a whole instruction or reports an error, then returns; combinations that match none
// end in the call to invalid at the bottom. Operands of the wrong kind are rejected before the
// first byte goes out.
void Core::encodeLd(int line, int) {
    const Operands ops = parseOperands();
    if (ops.size() != 2) {
        addError(line, QStringLiteral("LD requires 2 operands"));
        return;
    }
    const AsmOperand& d = ops[0];
    const AsmOperand& s = ops[1];
    const auto invalid = [&] { addError(line, QStringLiteral("Invalid LD operands")); };

    if (d.kind == K::Reg8 && s.kind == K::Reg8) {
        if (d.reg8 == A && s.reg8 == RegI) {
            emitByte(0xED);
            emitByte(0x57);
            return;
        }
        if (d.reg8 == A && s.reg8 == RegR) {
            emitByte(0xED);
            emitByte(0x5F);
            return;
        }
        if (d.reg8 == RegI && s.reg8 == A) {
            emitByte(0xED);
            emitByte(0x47);
            return;
        }
        if (d.reg8 == RegR && s.reg8 == A) {
            emitByte(0xED);
            emitByte(0x4F);
            return;
        }
        int dp, dr, sp, sr;
        if (!halfRegisterCode(d.reg8, dp, dr) || !halfRegisterCode(s.reg8, sp, sr)) return invalid();
        // One prefix applies to the whole instruction, so it cannot select IX for one operand and
        // IY for the other.
        if (dp && sp && dp != sp) {
            addError(line, QStringLiteral("Cannot mix IX and IY halves"));
            return;
        }
        // With a prefix, H and L would silently become the index halves: no such instruction.
        if ((dp && !sp && (sr == H || sr == L)) || (sp && !dp && (dr == H || dr == L))) return invalid();
        // At this point the two prefixes are equal or at least one is zero, so the OR gives the
        // single prefix to emit. LD B, IXH has only a source prefix and becomes DD 44.
        if (dp | sp) emitByte(dp | sp);
        // The destination field sits in bits 3 to 5 and the source field in bits 0 to 2. No
        // register name has code 6, so the result cannot be 0x76, which is HALT.
        emitByte(0x40 + dr * 8 + sr);
        return;
    }
    if (d.kind == K::Reg8 && s.kind == K::Immediate) {
        int p, r;
        if (!halfRegisterCode(d.reg8, p, r)) {
            addError(line, QStringLiteral("Invalid LD destination"));
            return;
        }
        // Signed and unsigned spellings are both accepted: -1 and 255 give the same byte 0xFF. The
        // bytes are emitted even after the error, so the length does not change.
        if (pass == 2 && (s.value < -128 || s.value > 255))
            addError(line, QStringLiteral("8-bit immediate out of range: %1").arg(s.value));
        if (p) emitByte(p);
        emitByte(0x06 + r * 8);
        emitByte(int(s.value & 0xFF));
        return;
    }
    if (d.kind == K::Reg8 && s.kind == K::RegIndirect) {
        // Every plain register can be loaded through HL, but only A through BC or DE. LD A, (HL)
        // gives 0x46 + 7 * 8 = 0x7E.
        if (s.reg16 == HL) {
            if (isHalf(d)) {
                addError(line, QStringLiteral("Cannot use IX/IY half with (HL)"));
                return;
            }
            if (isIR(d)) {
                addError(line, QStringLiteral("Invalid LD"));
                return;
            }
            emitByte(0x46 + d.reg8 * 8);
            return;
        }
        if (d.reg8 == A && (s.reg16 == BC || s.reg16 == DE)) {
            emitByte(s.reg16 == BC ? 0x0A : 0x1A);
            return;
        }
        return invalid();
    }
    if (d.kind == K::Reg8 && d.reg8 == A && s.kind == K::Indirect) {
        emitByte(0x3A);
        emitWord(int(s.value & 0xFFFF));
        return;
    }
    // Handles both directions in one case: r is the register and x the indexed address, whichever
    // side each was written on.
    if ((d.kind == K::Reg8 && isIndexed(s)) || (isIndexed(d) && s.kind == K::Reg8)) {
        const AsmOperand& r = d.kind == K::Reg8 ? d : s;
        const AsmOperand& x = d.kind == K::Reg8 ? s : d;
        if (isHalf(r)) {
            addError(line, QStringLiteral("Cannot use IX/IY half with (IX+d)/(IY+d)"));
            return;
        }
        if (isIR(r)) {
            addError(line, QStringLiteral("Invalid LD"));
            return;
        }
        // The direction decides where the register field goes. LD B, (IX+5) is DD 46 05, and LD
        // (IX+5), B is DD 70 05.
        emitIndexed(indexPrefix(x), (d.kind == K::Reg8 ? 0x46 + r.reg8 * 8 : 0x70 + r.reg8), x, line);
        return;
    }
    if (d.kind == K::RegIndirect && d.reg16 == HL && s.kind == K::Reg8) {
        if (isHalf(s)) {
            addError(line, QStringLiteral("Cannot use IX/IY half with (HL)"));
            return;
        }
        if (isIR(s)) {
            addError(line, QStringLiteral("Invalid LD"));
            return;
        }
        emitByte(0x70 + s.reg8);
        return;
    }
    if (d.kind == K::RegIndirect && d.reg16 == HL && s.kind == K::Immediate) {
        emitByte(0x36);
        emitByte(int(s.value & 0xFF));
        return;
    }
    if (d.kind == K::RegIndirect && (d.reg16 == BC || d.reg16 == DE) && s.kind == K::Reg8 && s.reg8 == A) {
        emitByte(d.reg16 == BC ? 0x02 : 0x12);
        return;
    }
    if (isIndexed(d) && s.kind == K::Immediate) {
        // The displacement comes before the immediate, so LD (IX+2), 7 is DD 36 02 07. The
        // immediate must therefore follow emitIndexed.
        emitIndexed(indexPrefix(d), 0x36, d, line);
        emitByte(int(s.value & 0xFF));
        return;
    }
    if (d.kind == K::Indirect && s.kind == K::Reg8 && s.reg8 == A) {
        emitByte(0x32);
        emitWord(int(d.value & 0xFFFF));
        return;
    }
    if (d.kind == K::Indirect && s.kind == K::Reg16) {
        if (s.reg16 == AF || s.reg16 == AFPrime) {
            addError(line, QStringLiteral("Invalid LD source"));
            return;
        }
        // HL has a short opcode, which IX and IY share behind their prefix. BC, DE and SP need the
        // ED form, for example 0x43 + 3 * 16 = 0x73 for SP.
        if (s.reg16 == HL || s.reg16 == IX || s.reg16 == IY) {
            if (s.reg16 != HL) emitByte(indexPrefix(s));
            emitByte(0x22);
        } else {
            emitByte(0xED);
            emitByte(0x43 + s.reg16 * 16);
        }
        emitWord(int(d.value & 0xFFFF));
        return;
    }
    if (d.kind == K::Reg16 && (s.kind == K::Immediate || s.kind == K::Indirect)) {
        if (d.reg16 == AF || d.reg16 == AFPrime) {
            addError(line, QStringLiteral("Invalid LD destination"));
            return;
        }
        // Separates loading a constant from loading a word out of memory. LD DE, nn starts with
        // 0x11, while LD SP, (nn) starts with ED 7B, from 0x4B + 3 * 16.
        const bool indirect = s.kind == K::Indirect;
        if (d.reg16 == IX || d.reg16 == IY) {
            emitByte(indexPrefix(d));
            emitByte(indirect ? 0x2A : 0x21);
        } else if (!indirect) {
            emitByte(0x01 + d.reg16 * 16);
        } else if (d.reg16 == HL) {
            emitByte(0x2A);
        } else {
            emitByte(0xED);
            emitByte(0x4B + d.reg16 * 16);
        }
        // All the branches above emit only the prefix and opcode; the address or constant word is
        // common to them.
        emitWord(int(s.value & 0xFFFF));
        return;
    }
    // The only copy between 16-bit registers that is encoded is into SP, from HL, IX or IY.
    // Others, such as LD HL, DE, are reported as invalid.
    if (isPair(d, SP) && s.kind == K::Reg16 && (s.reg16 == HL || s.reg16 == IX || s.reg16 == IY)) {
        if (s.reg16 != HL) emitByte(indexPrefix(s));
        emitByte(0xF9);
        return;
    }
    invalid();
}

// A nonzero pop selects POP and zero selects PUSH; the two opcodes differ only in their base.
void Core::encodePushPop(int line, int pop) {
    const Operands ops = parseOperands();
    if (ops.size() != 1 || ops[0].kind != K::Reg16) {
        addError(line, QStringLiteral("PUSH/POP requires a 16-bit register"));
        return;
    }
    const int rr = ops[0].reg16;
    const int base = pop ? 0xC1 : 0xC5;
    // SP has to be refused here: its code 3 is the field that PUSH and POP use for AF, so it would
    // silently encode the wrong register.
    if (rr == SP || rr == AFPrime) {
        addError(line, QStringLiteral("PUSH/POP: invalid register"));
        return;
    }
    if (rr == IX || rr == IY) {
        emitByte(indexPrefix(ops[0]));
        emitByte(base + 0x20);
    } else {
        // AF is mapped from its code 4 to field 3, so PUSH AF is 0xC5 + 3 * 16 = 0xF5. Other pairs
        // use their code unchanged.
        emitByte(base + (rr == AF ? 3 : rr) * 16);
    }
}

// One operand is an unconditional jump, to an address or through HL, IX or IY; two are a condition
// and an address.
void Core::encodeJp(int line, int) {
    const Operands ops = parseOperands();
    if (ops.size() == 1) {
        const AsmOperand& t = ops[0];
        if (isAddress(t)) {
            emitByte(0xC3);
            emitWord(int(t.value & 0xFFFF));
        } else if (t.kind == K::RegIndirect && t.reg16 == HL) {
            emitByte(0xE9);
        } else if (isIndexed(t) && !t.hasDisplacement) {
            emitByte(indexPrefix(t));
            emitByte(0xE9);
        } else {
            addError(line, QStringLiteral("Invalid JP operand"));
        }
        return;
    }
    // With any count other than two, cc becomes -1 and the test below stops before it reads
    // ops[1]. CALL uses the same guard.
    const int cc = ops.size() == 2 ? jumpCondition(ops[0]) : -1;
    if (cc < 0 || !isAddress(ops[1])) {
        addError(line, QStringLiteral("Invalid JP operands"));
        return;
    }
    // The condition occupies bits 3 to 5: JP C, nn uses condition 3 and gives 0xC2 + 24 = 0xDA.
    emitByte(0xC2 + cc * 8);
    emitWord(int(ops[1].value & 0xFFFF));
}

// Offset of a relative jump from the instruction at pc, reported when out of range in pass 2.
int Core::relativeOffset(const AsmOperand& target, const char* family, int line) {
    // The offset counts from the end of the two-byte instruction, so a jump to itself at pc 0x8000
    // gives 0x8000 - 0x8002 = -2, emitted as 0xFE. The target is first reduced to a signed 32-bit
    // value. Callers must ask for the offset before emitting anything, while pc is still the start
    // of the instruction.
    const qint64 offset = qint64(qint32(quint32(quint64(target.value)))) - ((pc + 2) & 0xFFFF);
    if (pass == 2 && (offset < -128 || offset > 127))
        addError(line, QStringLiteral("%1 out of range (displacement %2)").arg(QLatin1String(family)).arg(offset));
    return int(offset & 0xFF);
}

void Core::encodeJr(int line, int) {
    const Operands ops = parseOperands();
    if (ops.size() != 1 && ops.size() != 2) {
        addError(line, QStringLiteral("Invalid JR operands"));
        return;
    }
    int opcode = 0x18;
    if (ops.size() == 2) {
        const int cc = jumpCondition(ops[0]);
        if (cc < 0) {
            addError(line, QStringLiteral("Invalid JR operands"));
            return;
        }
        // Only conditions 0 to 3 have a relative form. Condition 4 would give 0x20 + 32 = 0x40,
        // which is LD B, B.
        if (cc > 3) {
            addError(line, QStringLiteral("JR only supports NZ/Z/NC/C"));
            return;
        }
        opcode = 0x20 + cc * 8;
    }
    const AsmOperand& target = ops.last();
    // Unlike JP, a target in parentheses is refused here, because it is parsed as Indirect.
    if (target.kind != K::Immediate) {
        addError(line, QStringLiteral("JR requires an address"));
        return;
    }
    const int offset = relativeOffset(target, "JR", line);
    emitByte(opcode);
    emitByte(offset);
}

void Core::encodeDjnz(int line, int) {
    const Operands ops = parseOperands();
    if (ops.size() != 1 || ops[0].kind != K::Immediate) {
        addError(line, QStringLiteral("DJNZ requires an address"));
        return;
    }
    // Like JR, the offset is worked out before the opcode goes out, and an offset that is out of
    // range still produces both bytes.
    const int offset = relativeOffset(ops[0], "DJNZ", line);
    emitByte(0x10);
    emitByte(offset);
}

void Core::encodeCall(int line, int) {
    const Operands ops = parseOperands();
    if (ops.size() == 1 && isAddress(ops[0])) {
        emitByte(0xCD);
        emitWord(int(ops[0].value & 0xFFFF));
        return;
    }
    const int cc = ops.size() == 2 ? jumpCondition(ops[0]) : -1;
    if (cc < 0 || !isAddress(ops[1])) {
        addError(line, QStringLiteral("Invalid CALL operands"));
        return;
    }
    // For example CALL M, nn has condition 7 and gives 0xC4 + 56 = 0xFC.
    emitByte(0xC4 + cc * 8);
    emitWord(int(ops[1].value & 0xFFFF));
}

void Core::encodeRet(int line, int) {
    const Operands ops = parseOperands();
    if (ops.isEmpty()) {
        emitByte(0xC9);
        return;
    }
    // Two or more operands also give -1 and end in the error. A valid case such as RET C yields
    // 0xC0 + 3 * 8 = 0xD8.
    const int cc = ops.size() == 1 ? jumpCondition(ops[0]) : -1;
    if (cc < 0) {
        addError(line, QStringLiteral("Invalid RET operands"));
        return;
    }
    emitByte(0xC0 + cc * 8);
}

void Core::encodeRst(int line, int) {
    const Operands ops = parseOperands();
    if (ops.size() != 1 || ops[0].kind != K::Immediate) {
        addError(line, QStringLiteral("RST requires a constant"));
        return;
    }
    // The conversion to unsigned turns negative values into large ones, so the single upper bound
    // below rejects them: -8 is a multiple of 8 but becomes 0xFFFFFFF8.
    const quint32 v = quint32(quint64(ops[0].value));
    if (v % 8 != 0 || v > 56) {
        addError(line, QStringLiteral("RST target must be 0/8/16/24/32/40/48/56"));
        return;
    }
    // A valid target is a multiple of 8 up to 56 and so already sits in bits 3 to 5 of the opcode.
    // RST 56 gives 0xC7 + 0x38 = 0xFF.
    emitByte(int(0xC7 + v));
}

// The operation is the opcode field for the arithmetic: 0 is ADD, 1 ADC and 3 SBC, the three that
// also have 16-bit forms. Those are tried first; a 16-bit destination that matches none of them is
// then refused by the check on A below.
void Core::encodeAlu(int line, int operation) {
    const Operands ops = parseOperands();
    if (ops.size() == 2 && ops[0].kind == K::Reg16) {
        const AsmOperand& d = ops[0];
        const AsmOperand& s = ops[1];
        const bool plainSource = s.kind == K::Reg16 && s.reg16 <= SP;
        if (operation == 0 && d.reg16 == HL) {
            if (s.kind != K::Reg16)
                addError(line, QStringLiteral("ADD HL, rr requires 16-bit source"));
            else if (!plainSource)
                addError(line, QStringLiteral("ADD HL: invalid source"));
            else
                emitByte(0x09 + s.reg16 * 16);
            return;
        }
        if (operation == 0 && (d.reg16 == IX || d.reg16 == IY)) {
            // Behind an index prefix, the HL field means the index register itself. ADD IX
            // therefore takes IX but neither HL nor IY as its source.
            const bool ok =
                s.kind == K::Reg16 && (s.reg16 == BC || s.reg16 == DE || s.reg16 == SP || s.reg16 == d.reg16);
            if (!ok) {
                addError(line, QStringLiteral("ADD IX/IY: invalid source"));
                return;
            }
            emitByte(indexPrefix(d));
            // The index register takes the place of HL, so ADD IX, IX is DD 29, from 0x09 + 2 *
            // 16.
            emitByte(0x09 + (s.reg16 == d.reg16 ? HL : s.reg16) * 16);
            return;
        }
        if ((operation == 1 || operation == 3) && d.reg16 == HL && s.kind == K::Reg16) {
            if (!plainSource) {
                addError(line, operation == 1 ? QStringLiteral("ADC HL: invalid source")
                                              : QStringLiteral("SBC HL: invalid source"));
                return;
            }
            emitByte(0xED);
            // Example: SBC HL, DE gives ED 52, from 0x42 + 1 * 16.
            emitByte((operation == 1 ? 0x4A : 0x42) + s.reg16 * 16);
            return;
        }
    }
    // The A before the comma is optional for all eight operations, so SUB B and SUB A, B encode
    // alike; the source is the last operand in both.
    if (ops.isEmpty() || ops.size() > 2 || (ops.size() == 2 && !(ops[0].kind == K::Reg8 && ops[0].reg8 == A))) {
        addError(line, QStringLiteral("Invalid ALU operands"));
        return;
    }
    const AsmOperand& s = ops.last();
    const int k8 = operation * 8;
    int p, r;
    if (s.kind == K::Reg8 && halfRegisterCode(s.reg8, p, r)) {
        if (p) emitByte(p);
        // XOR A is operation 5 with register 7: 0x80 + 40 + 7 = 0xAF. The other forms share the
        // operation offset but start from 0xC6 for an immediate and from 0x86, register field 6,
        // for memory.
        emitByte(0x80 + k8 + r);
    } else if (s.kind == K::Immediate) {
        emitByte(0xC6 + k8);
        emitByte(int(s.value & 0xFF));
    } else if (s.kind == K::RegIndirect && s.reg16 == HL) {
        emitByte(0x86 + k8);
    } else if (isIndexed(s)) {
        emitIndexed(indexPrefix(s), 0x86 + k8, s, line);
    } else {
        addError(line, QStringLiteral("Invalid ALU operand"));
    }
}

// The value of dec is added to the 8-bit opcodes, so it must be exactly 0 for INC or 1 for DEC.
void Core::encodeIncDec(int line, int dec) {
    const Operands ops = parseOperands();
    if (ops.size() != 1) {
        addError(line, QStringLiteral("INC/DEC requires 1 operand"));
        return;
    }
    const AsmOperand& o = ops[0];
    int p, r;
    if (o.kind == K::Reg8 && halfRegisterCode(o.reg8, p, r)) {
        if (p) emitByte(p);
        // DEC A gives 0x04 + 1 + 7 * 8 = 0x3D. An index half uses the same opcode with the H or L
        // field behind its prefix.
        emitByte(0x04 + dec + r * 8);
    } else if (o.kind == K::Reg16) {
        if (o.reg16 == AF || o.reg16 == AFPrime) {
            addError(line, QStringLiteral("INC/DEC: invalid register"));
            return;
        }
        if (o.reg16 == IX || o.reg16 == IY) {
            emitByte(indexPrefix(o));
            emitByte(dec ? 0x2B : 0x23);
        } else {
            emitByte((dec ? 0x0B : 0x03) + o.reg16 * 16);
        }
    } else if (o.kind == K::RegIndirect && o.reg16 == HL) {
        emitByte(0x34 + dec);
    } else if (isIndexed(o)) {
        emitIndexed(indexPrefix(o), 0x34 + dec, o, line);
    } else {
        addError(line, QStringLiteral("Invalid INC/DEC operand"));
    }
}

void Core::encodeIn(int line, int) {
    const Operands ops = parseOperands();
    if (ops.size() != 2) {
        addError(line, QStringLiteral("IN requires 2 operands"));
        return;
    }
    const AsmOperand& d = ops[0];
    const AsmOperand& s = ops[1];
    // The form with a port number exists only for A. With the port in C, any plain register may be
    // the destination, so IN A, (C) is ED 78.
    if (d.kind == K::Reg8 && d.reg8 == A && s.kind == K::Indirect) {
        emitByte(0xDB);
        emitByte(int(s.value & 0xFF));
    } else if (d.kind == K::Reg8 && s.kind == K::PortC) {
        if (!isPlainReg(d)) {
            addError(line, QStringLiteral("Invalid IN destination"));
            return;
        }
        emitByte(0xED);
        emitByte(0x40 + d.reg8 * 8);
    } else {
        addError(line, QStringLiteral("Invalid IN operands"));
    }
}

void Core::encodeOut(int line, int) {
    const Operands ops = parseOperands();
    if (ops.size() != 2) {
        addError(line, QStringLiteral("OUT requires 2 operands"));
        return;
    }
    const AsmOperand& d = ops[0];
    const AsmOperand& s = ops[1];
    if (d.kind == K::Indirect && s.kind == K::Reg8 && s.reg8 == A) {
        emitByte(0xD3);
        emitByte(int(d.value & 0xFF));
    } else if (d.kind == K::PortC && s.kind == K::Reg8) {
        if (!isPlainReg(s)) {
            addError(line, QStringLiteral("Invalid OUT source"));
            return;
        }
        emitByte(0xED);
        // The register field goes into bits 3 to 5 as in IN, with the opcode one higher: OUT (C),
        // E gives 0x41 + 3 * 8 = 0x59.
        emitByte(0x41 + s.reg8 * 8);
    } else {
        addError(line, QStringLiteral("Invalid OUT operands"));
    }
}

// DE and HL may be written in either order, but AF must come before AF' and (SP) must come first.
void Core::encodeEx(int line, int) {
    const Operands ops = parseOperands();
    if (ops.size() != 2) {
        addError(line, QStringLiteral("EX requires 2 operands"));
        return;
    }
    const AsmOperand& a = ops[0];
    const AsmOperand& b = ops[1];
    if (isPair(a, AF) && isPair(b, AFPrime)) {
        emitByte(0x08);
    } else if ((isPair(a, DE) && isPair(b, HL)) || (isPair(a, HL) && isPair(b, DE))) {
        emitByte(0xEB);
    } else if (a.kind == K::RegIndirect && a.reg16 == SP && (isPair(b, HL) || isPair(b, IX) || isPair(b, IY))) {
        if (b.reg16 != HL) emitByte(indexPrefix(b));
        emitByte(0xE3);
    } else {
        addError(line, QStringLiteral("Invalid EX operands"));
    }
}

void Core::encodeIm(int line, int) {
    const Operands ops = parseOperands();
    if (ops.size() != 1 || ops[0].kind != K::Immediate) {
        addError(line, QStringLiteral("IM requires 0/1/2"));
        return;
    }
    // The opcodes do not follow from the mode by one step size, hence the table. The unsigned
    // conversion below makes negative modes fail the upper bound, which protects the array index.
    static const int modes[] = {0x46, 0x56, 0x5E};
    const quint32 mode = quint32(quint64(ops[0].value));
    if (mode > 2) {
        addError(line, QStringLiteral("IM must be 0, 1, or 2"));
        return;
    }
    emitByte(0xED);
    emitByte(modes[mode]);
}

void Core::encodeRotateShift(int line, int operation) {
    const Operands ops = parseOperands();
    if (ops.size() != 1) {
        addError(line, QStringLiteral("Rotate/shift requires 1 operand"));
        return;
    }
    const AsmOperand& o = ops[0];
    const int k8 = operation * 8;
    if (isPlainReg(o)) {
        emitByte(0xCB);
        // The operation fills bits 3 to 5 and the register bits 0 to 2; operation 4 on C gives
        // 0x20 + 1 = 0x21. Field 6 stands for memory in the cases below.
        emitByte(k8 + o.reg8);
    } else if (o.kind == K::RegIndirect && o.reg16 == HL) {
        emitByte(0xCB);
        emitByte(k8 + 6);
    } else if (isIndexed(o)) {
        // CB is passed in the opcode position because here the displacement comes before the final
        // opcode: the bytes are prefix, CB, d, opcode. BIT, RES and SET use the same layout.
        emitIndexed(indexPrefix(o), 0xCB, o, line);
        emitByte(k8 + 6);
    } else {
        addError(line, QStringLiteral("Invalid operand"));
    }
}

void Core::encodeBitResSet(int line, int base) {
    const Operands ops = parseOperands();
    if (ops.size() != 2 || ops[0].kind != K::Immediate) {
        addError(line, QStringLiteral("BIT/RES/SET requires bit number and operand"));
        return;
    }
    // As an unsigned number a negative bit becomes large, so the one comparison below also rejects
    // it.
    const quint32 bit = quint32(quint64(ops[0].value));
    if (bit > 7) {
        addError(line, QStringLiteral("Bit number must be 0..7"));
        return;
    }
    const AsmOperand& o = ops[1];
    // The base selects the instruction and the bit number goes into bits 3 to 5. With base 0x40,
    // which is BIT, bit 7 of (HL) gives 0x40 + 56 + 6 = 0x7E.
    const int op = base + int(bit) * 8;
    if (isPlainReg(o)) {
        emitByte(0xCB);
        emitByte(op + o.reg8);
    } else if (o.kind == K::RegIndirect && o.reg16 == HL) {
        emitByte(0xCB);
        emitByte(op + 6);
    } else if (isIndexed(o)) {
        emitIndexed(indexPrefix(o), 0xCB, o, line);
        emitByte(op + 6);
    } else {
        addError(line, QStringLiteral("Invalid operand"));
    }
}
