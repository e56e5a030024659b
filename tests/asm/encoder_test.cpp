/*
 * Checks the bytes and messages the assembler gives for Z80 instructions, one table row at a time.
 * Each row is a small program assembled on its own, and both its diagnostics and its hex dump must
 * match exactly. The rows show two kinds of failure: an operand form that has no encoding gives a
 * message and no bytes, while an immediate, displacement or relative jump that is out of range
 * gives a message and still emits the instruction with the value cut to 8 bits. The last test
 * covers that second kind over a longer program.
 */
#include "asm_test_util.h"

#include <gtest/gtest.h>

namespace {

// Source, the bytes it assembles to, and its diagnostics ("" for none).
struct LineCase {
    const char* source;
    const char* bytes;
    const char* diagnostics;
};

// Holds no state of its own; it only ties the row type to the test, so rows can be added or
// reordered freely.
class EncoderTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(EncoderTest, Bytes) {
    const LineCase& c = GetParam();
    const AsmResult r = assemble(QString::fromUtf8(c.source));
    // Both checks are EXPECT, so a row with a wrong message still reports its bytes, and the
    // source is printed to identify the row.
    EXPECT_EQ(diagnosticsText(r), c.diagnostics) << c.source;
    EXPECT_EQ(hexBytes(r), c.bytes) << c.source;
}

// An immediate keeps its low 8 bits: 300 is 12C hex and gives 2C, and -129 gives 7F. LD A reports
// both, yet accepts -128, while LD (HL),300 emits 2C with no message. In (ix-1+2) the minus covers
// the whole sum, so the displacement is -3, or FD. H cannot pair with IXL because the DD prefix
// turns H into IXH for the whole instruction. In b+1 the b is read as a symbol, not a register;
// being undefined it counts as 0, which leaves 01 in the output.
INSTANTIATE_TEST_SUITE_P(
    Load, EncoderTest,
    ::testing::Values(LineCase{" ld a,'x'", "3E 78", ""}, LineCase{" ld a,\"x\"", "3E 78", ""},
                      LineCase{" ld a,\"xy\"", "", "1: error: Invalid LD operands"},
                      LineCase{" ld b,ixh\n ld xl,a\n ld hy,ly", "DD 44 DD 6F FD 65", ""},
                      LineCase{" ld ixh,iyl", "", "1: error: Cannot mix IX and IY halves"},
                      LineCase{" ld ixh,(hl)", "", "1: error: Cannot use IX/IY half with (HL)"},
                      LineCase{" ld (hl),iyl", "", "1: error: Cannot use IX/IY half with (HL)"},
                      LineCase{" ld ixl,(ix+1)", "", "1: error: Cannot use IX/IY half with (IX+d)/(IY+d)"},
                      LineCase{" ld h,ixl", "", "1: error: Invalid LD operands"},
                      LineCase{" ld ixh,l", "", "1: error: Invalid LD operands"},
                      LineCase{" ld a,300", "3E 2C", "1: error: 8-bit immediate out of range: 300"},
                      LineCase{" ld a,-129", "3E 7F", "1: error: 8-bit immediate out of range: -129"},
                      LineCase{" ld a,-128\n ld (hl),300", "3E 80 36 2C", ""},
                      LineCase{" ld i,5", "", "1: error: Invalid LD destination"},
                      LineCase{" ld r,(hl)", "", "1: error: Invalid LD"},
                      LineCase{" ld i,b", "", "1: error: Invalid LD operands"},
                      LineCase{" ld (ix-1+2),a", "DD 77 FD", ""}, LineCase{" ld (iy),5", "FD 36 00 05", ""},
                      LineCase{" ld a,(ix+128)", "DD 7E 80", "1: error: Displacement out of range"},
                      LineCase{" ld (1234h),af", "", "1: error: Invalid LD source"},
                      LineCase{" ld af,1", "", "1: error: Invalid LD destination"},
                      LineCase{" ld sp,de", "", "1: error: Invalid LD operands"},
                      LineCase{" ld b,(de)", "", "1: error: Invalid LD operands"},
                      LineCase{" ld a", "", "1: error: LD requires 2 operands"},
                      LineCase{" ld b,b+1", "06 01", "1: error: Undefined symbol 'b'"}));

// Relative jumps count from the end of the two-byte instruction, so a jump to itself is -2, or FE.
// DJNZ $+129 therefore stores 127, the largest allowed, and $-127 needs -129, which is reported
// and stored as 7F. The name c is taken as the carry condition when an address follows it. JP
// accepts a bracketed number as a plain address, but JR does not. RST 38 fails because 38 is
// decimal; &38 is 56 and gives FF.
INSTANTIATE_TEST_SUITE_P(
    Jumps, EncoderTest,
    ::testing::Values(LineCase{"x: jr c,x\n jp c,x\n call c,x\n ret c", "38 FE DA 00 00 DC 00 00 D8", ""},
                      LineCase{" jr po,0", "", "1: error: JR only supports NZ/Z/NC/C"},
                      LineCase{" jr 1,0", "", "1: error: Invalid JR operands"},
                      LineCase{" jr (5)", "", "1: error: JR requires an address"}, LineCase{"x: jr x", "18 FE", ""},
                      LineCase{" djnz $+129", "10 7F", ""},
                      LineCase{" djnz $-127", "10 7F", "1: error: DJNZ out of range (displacement -129)"},
                      LineCase{" djnz b", "", "1: error: DJNZ requires an address"},
                      LineCase{" jp (hl)\n jp (ix)\n jp (iy)\n jp (1234h)", "E9 DD E9 FD E9 C3 34 12", ""},
                      LineCase{" jp (ix+0)", "", "1: error: Invalid JP operand"},
                      LineCase{" jp (bc)", "", "1: error: Invalid JP operand"},
                      LineCase{" jp hl,1", "", "1: error: Invalid JP operands"},
                      LineCase{" call 1,2,3", "", "1: error: Invalid CALL operands"},
                      LineCase{" ret 5", "", "1: error: Invalid RET operands"},
                      LineCase{" rst 38", "", "1: error: RST target must be 0/8/16/24/32/40/48/56"},
                      LineCase{" rst -8", "", "1: error: RST target must be 0/8/16/24/32/40/48/56"},
                      LineCase{" rst &38\n rst 0", "FF C7", ""},
                      LineCase{" rst a", "", "1: error: RST requires a constant"}));

// The index forms reuse the HL opcodes behind a DD or FD prefix, so add ix,ix is DD 29. One prefix
// cannot name both index registers, which is why add ix,iy has no encoding. The accumulator may be
// written or left out for SUB, and both forms give 90. XOR 300 is cut to 2C without a message,
// unlike LD A,300. A displacement of 200 is above 127, so it is reported, but C8 is still emitted.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, EncoderTest,
    ::testing::Values(LineCase{" add hl,sp\n add ix,ix\n add iy,de\n adc hl,bc\n sbc hl,hl",
                               "39 DD 29 FD 19 ED 4A ED 62", ""},
                      LineCase{" add hl,ix", "", "1: error: ADD HL: invalid source"},
                      LineCase{" add hl,5", "", "1: error: ADD HL, rr requires 16-bit source"},
                      LineCase{" add ix,iy", "", "1: error: ADD IX/IY: invalid source"},
                      LineCase{" adc hl,af", "", "1: error: ADC HL: invalid source"},
                      LineCase{" sbc hl,ix", "", "1: error: SBC HL: invalid source"},
                      LineCase{" add bc,de", "", "1: error: Invalid ALU operands"},
                      LineCase{" sub a,b\n sub b\n and ixl\n cp (iy-2)\n xor 300", "90 90 DD A5 FD BE FE EE 2C", ""},
                      LineCase{" or b,c", "", "1: error: Invalid ALU operands"},
                      LineCase{" cp i", "", "1: error: Invalid ALU operand"},
                      LineCase{" cp (de)", "", "1: error: Invalid ALU operand"},
                      LineCase{" inc ixh\n dec (ix+5)\n inc sp\n dec iy", "DD 24 DD 35 05 33 FD 2B", ""},
                      LineCase{" inc (ix+200)", "DD 34 C8", "1: error: Displacement out of range"},
                      LineCase{" inc af", "", "1: error: INC/DEC: invalid register"},
                      LineCase{" inc r", "", "1: error: Invalid INC/DEC operand"},
                      LineCase{" dec (bc)", "", "1: error: Invalid INC/DEC operand"},
                      LineCase{" inc", "", "1: error: INC/DEC requires 1 operand"}));

// For indexed CB instructions the displacement comes before the final opcode byte, as in FD CB 01
// 36. A port number keeps its low byte without a message, so &1FE becomes FE. Bit numbers and
// interrupt modes outside their range emit nothing, unlike immediates. The last row shows that
// mnemonics and register names ignore case.
INSTANTIATE_TEST_SUITE_P(
    Other, EncoderTest,
    ::testing::Values(
        LineCase{" ex hl,de\n ex af,af'\n ex (sp),iy", "EB 08 FD E3", ""},
        LineCase{" ex af,af", "", "1: error: Invalid EX operands"},
        LineCase{" ex de", "", "1: error: EX requires 2 operands"}, LineCase{" push af\n pop ix", "F5 DD E1", ""},
        LineCase{" push sp", "", "1: error: PUSH/POP: invalid register"},
        LineCase{" pop af'", "", "1: error: PUSH/POP: invalid register"},
        LineCase{" push 5", "", "1: error: PUSH/POP requires a 16-bit register"},
        LineCase{" in f,(c)", "", "1: error: Invalid IN operands"},
        LineCase{" in ixh,(c)", "", "1: error: Invalid IN destination"},
        LineCase{" in a,(c)\n in a,(&1FE)\n out (c),h\n out (5),a", "ED 78 DB FE ED 61 D3 05", ""},
        LineCase{" out (c),r", "", "1: error: Invalid OUT source"},
        LineCase{" out (c),5", "", "1: error: Invalid OUT operands"},
        LineCase{" out (c)", "", "1: error: OUT requires 2 operands"},
        LineCase{" im 3", "", "1: error: IM must be 0, 1, or 2"}, LineCase{" im a", "", "1: error: IM requires 0/1/2"},
        LineCase{" sll (iy+1)\n srl a", "FD CB 01 36 CB 3F", ""}, LineCase{" rlc ixh", "", "1: error: Invalid operand"},
        LineCase{" rl", "", "1: error: Rotate/shift requires 1 operand"},
        LineCase{" bit 0,ixl", "", "1: error: Invalid operand"},
        LineCase{" set 8,a", "", "1: error: Bit number must be 0..7"},
        LineCase{" res a,1", "", "1: error: BIT/RES/SET requires bit number and operand"},
        LineCase{" res 7,(ix-1)", "DD CB FF BE", ""}, LineCase{" nop 1", "", "1: error: NOP takes no operands"},
        LineCase{"x: frob 1", "", "1: error: Unknown mnemonic 'frob'"},
        LineCase{" NOP\n Ld A,B\n LDIR", "00 78 ED B0", ""}));

TEST(Encoder, OutOfRangeJrStillEmitsBothBytes) {
    // The target is at 130 and the jump counts from 2, so the displacement is 128, one more than
    // the limit of 127. The size of 130 is the two jump bytes plus the 128 reserved ones, so the
    // error does not shift the code after it.
    const AsmResult r = assemble(QStringLiteral(" jr x\n ds 128\nx:\n"));
    ASSERT_EQ(r.blocks.size(), 1);
    EXPECT_EQ(r.blocks[0].bytes.size(), 130);
    // The cast makes the comparison unsigned; as a signed char, 80 hex would read as -128.
    EXPECT_EQ(quint8(r.blocks[0].bytes[1]), 0x80);
}

} // namespace
