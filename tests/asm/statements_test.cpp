/*
 * Assembles short sources with assemble() and compares the resulting diagnostics, bytes, memory
 * blocks and symbols with expected values. Two tables of cases drive parameterized fixtures: one
 * compares diagnostics and bytes, the other expects a failed run with exact phase errors. The
 * plain tests look into the result itself, for what a string of hex bytes cannot show: where a
 * block starts, where it is output and what a symbol is worth. Each test assembles its own source
 * and hands nothing on to another.
 */
#include "asm_test_util.h"

#include <gtest/gtest.h>

namespace {

// An empty diagnostics string means that none may appear, so a case also fails on an unexpected
// message. Messages are separated by a newline and start with the source line, counted from 1. In
// these tables a case that expects an error expects no bytes either, even when earlier lines were
// valid.
struct StatementCase {
    const char* source;
    const char* bytes;
    const char* diagnostics;
};

class StatementTest : public ::testing::TestWithParam<StatementCase> {};

TEST_P(StatementTest, Assembles) {
    const StatementCase& c = GetParam();
    const AsmResult r = assemble(QString::fromUtf8(c.source));
    // Both checks are non-fatal, so a wrong case shows its bytes as well as its messages, together
    // with the source that identifies it.
    EXPECT_EQ(diagnosticsText(r), c.diagnostics) << c.source;
    EXPECT_EQ(hexBytes(r), c.bytes) << c.source;
}

// A label may stand with or without a colon, and a colon also separates statements: in the first
// case a and b are both 0, two nops give 00 00 and the dw four more zeros. A repeated label is
// accepted while its address is the same (x at 0 twice) and rejected when it differs (0, then 2).
// A repeated equ is rejected even with an equal value, whereas let may assign again and the latest
// value counts.
INSTANTIATE_TEST_SUITE_P(
    LabelsAndSymbols, StatementTest,
    ::testing::Values(StatementCase{"a\nb:\n nop : nop\n dw a,b", "00 00 00 00 00 00", ""},
                      StatementCase{"x: nop\n nop\nx: nop", "", "3: error: Duplicate symbol 'x'"},
                      StatementCase{"x:\nx: nop\n dw x", "00 00 00", ""},
                      StatementCase{"x equ 1\nx equ 1", "", "2: error: Duplicate symbol 'x'"},
                      StatementCase{"x defl 1\nx = 2", "", "2: error: Duplicate symbol 'x'"},
                      StatementCase{" let x = 1\n let x = 2\n db x", "02", ""},
                      StatementCase{" let 5", "", "1: error: LET: expected symbol name"},
                      StatementCase{" let x 5", "", "1: error: LET: expected '='"},
                      StatementCase{"x equ y\n db x\ny equ 7", "07", ""},
                      StatementCase{" 5", "", "1: error: Expected mnemonic or directive"},
                      StatementCase{"x: 5", "", "1: error: Expected mnemonic or directive after label"},
                      StatementCase{" include \"x.asm\"\nx 5", "",
                                    "1: error: Unknown directive 'include'\n2: error: Unknown directive 'x'"},
                      StatementCase{" Include (1)\n nop", "", "1: error: Unknown directive 'include'"},
                      StatementCase{" equ 5", "", "1: error: Unknown mnemonic 'equ'"},
                      StatementCase{" mend\n db mend", "00", ""},
                      StatementCase{" rend", "", "1: error: Unknown mnemonic 'rend'"},
                      StatementCase{"x: repeat 2", "", "1: error: Unknown mnemonic 'repeat'"}));

// Values are cut to their size: 300 is &12C and gives 2C, and &12345 in a dw gives 45 23, low byte
// first. str sets bit 7 of the last byte of each item, so "AB" gives 41 C2, 1 gives 81 and an
// empty string gives nothing. align pads up to the next multiple: after one nop, align 4 adds
// three zeros. Sizes that move the address must be known in pass 1, so a later label is refused
// there.
INSTANTIATE_TEST_SUITE_P(
    Data, StatementTest,
    ::testing::Values(StatementCase{" db \"AB\",1\n db \"A\"+1\n db 300\n defm \"\"", "41 42 01 42 2C", ""},
                      StatementCase{" text 'xy' : byte 1 : dm 2", "78 79 01 02", ""},
                      StatementCase{" dw 1,-1,&12345\n word 2\n defw 3", "01 00 FF FF 45 23 02 00 03 00", ""},
                      StatementCase{" str \"AB\"\n str 1\n str \"\",\"C\"", "41 C2 81 C3", ""},
                      StatementCase{" ds 3,&FF\n defs 1\n rmem 0", "FF FF FF 00", ""},
                      StatementCase{" ds 65537", "", "1: error: DS count out of range: 65537 (pc=&0)"},
                      StatementCase{" org &1234\n ds -1", "", "2: error: DS count out of range: -1 (pc=&1234)"},
                      StatementCase{" ds later\nlater:", "", "1: error: DS size must be known in pass 1"},
                      StatementCase{" align later\nlater:", "", "1: error: ALIGN value must be known in pass 1"},
                      StatementCase{" align 0", "", "1: error: ALIGN value must be positive"},
                      StatementCase{" nop\n align 4\n db 9", "00 00 00 00 09", ""}, StatementCase{" brk", "F7", ""},
                      StatementCase{" assert 1\n assert 0", "", "2: error: ASSERT failed"},
                      StatementCase{" nolist whatever, (\n list", "", ""},
                      StatementCase{" charset 1,2", "", "1: info: CHARSET: directive not implemented; ignored"},
                      StatementCase{" nop\n end\n frob frob\n nop", "00", ""},
                      StatementCase{" nop\n stop\n nop", "", "2: error: Assembly Stopped"}));

// Latin-1 characters are their bytes; a character above U+00FF fits in no byte, wherever a
// string or character literal becomes one.
INSTANTIATE_TEST_SUITE_P(
    Characters, StatementTest,
    ::testing::Values(
        StatementCase{" db \"\u00e9\",'\u00ff'\n str \"\u00e0\"", "E9 FF E0", ""},
        StatementCase{" db \"a\u20acb\"", "", "1: error: Character '\u20ac' (U+20AC) does not fit in a byte"},
        StatementCase{" nop\n str \"x\u20ac\"", "", "2: error: Character '\u20ac' (U+20AC) does not fit in a byte"},
        StatementCase{" dw '\u20ac'", "", "1: error: Character '\u20ac' (U+20AC) does not fit in a byte"},
        StatementCase{" db \"\u20ac\"+1", "", "1: error: Character '\u20ac' (U+20AC) does not fit in a byte"},
        StatementCase{" ld a,'\u0100'", "", "1: error: Character '\u0100' (U+0100) does not fit in a byte"},
        StatementCase{" ld hl,\"\u20ac\"", "", "1: error: Character '\u20ac' (U+20AC) does not fit in a byte"},
        StatementCase{" db '\U0001F600'", "", "1: error: Character '\U0001F600' (U+1F600) does not fit in a byte"}));

TEST(Statements, Print) {
    // 4660 is &1234: $v prints it in hex and &v in decimal. The undefined $w and the lone & stay
    // as written, and each print argument makes its own message.
    const AsmResult r = assemble(QStringLiteral("v = 4660\n print \"V=$v &v $w &\", 1+1\n"));
    EXPECT_EQ(diagnosticsText(r), "2: info: V=1234 4660 $w &\n2: info: 2");
}

TEST(Statements, AlignFillsToTheBoundary) {
    const AsmResult r = assemble(QStringLiteral(" org &8001\n align 256\nhere:\n"));
    ASSERT_TRUE(r.ok) << diagnosticsText(r);
    EXPECT_EQ(r.symbols.value("here"), 0x8100);
    // Fatal, because the next line indexes the block.
    ASSERT_EQ(r.blocks.size(), 1);
    // From &8001 to the next multiple of 256, &8100, there are &FF = 255 bytes of fill.
    EXPECT_EQ(r.blocks[0].bytes, QByteArray(255, 0));
}

TEST(Statements, LimitDropsBytesPastIt) {
    // Reported once per run of dropped bytes, already in pass 1, so the run yields nothing.
    const AsmResult r =
        assemble(QStringLiteral(" limit &4002\n org &4000\n db 1,2,3,4,5\n org 0\n nop\n org &5000\n nop\n"));
    // The limit itself may still be used: 1, 2 and 3 go to &4000-&4002 and the fourth byte, at
    // &4003, is reported. The fifth belongs to the same run and adds no message. The nop at 0 is
    // within the limit and ends that run, so the one at &5000 is reported anew.
    EXPECT_EQ(diagnosticsText(r),
              "3: error: code exceeds LIMIT &4002 (pc=&4003)\n7: error: code exceeds LIMIT &4002 (pc=&5000)");
    EXPECT_TRUE(r.blocks.isEmpty());
}

TEST(Statements, OrgWithOutputAddress) {
    const AsmResult r = assemble(QStringLiteral(" org &4000,&8000\nstart: nop\n org 0\n org 5\n nop\n org 9\n"));
    ASSERT_TRUE(r.ok) << diagnosticsText(r);
    // The org 0 is followed by another org before any byte, so it leaves no block. The last org 9
    // does leave one, though it is empty.
    ASSERT_EQ(r.blocks.size(), 3);
    EXPECT_EQ(r.blocks[0].pc, 0x4000);
    EXPECT_EQ(r.blocks[0].outAddress, 0x8000);
    EXPECT_EQ(r.blocks[1].pc, 5);
    // An org without a second operand outputs to its own address again; the earlier &8000 does not
    // carry over.
    EXPECT_EQ(r.blocks[1].outAddress, 5);
    EXPECT_TRUE(r.blocks[2].bytes.isEmpty());
    // Labels follow the address the code runs at, not the one it is output to.
    EXPECT_EQ(r.symbols.value("start"), 0x4000);
}

TEST(Statements, NocodeCountsWithoutStoring) {
    const AsmResult r = assemble(QStringLiteral(" org &100\n nop\n nocode\n ds 10\n code\n nop\n code\n nop\n"));
    ASSERT_TRUE(r.ok) << diagnosticsText(r);
    ASSERT_EQ(r.blocks.size(), 2);
    // The uncoded bytes still move the address: &100 + 1 for the nop + 10 for the ds = &10B. The
    // second code changes nothing, so both later nops share this block.
    EXPECT_EQ(r.blocks[1].pc, 0x10B);
    EXPECT_EQ(r.blocks[1].bytes.size(), 2);
}

TEST(Statements, BlockWrapsPastTheTopOfMemory) {
    const AsmResult r = assemble(QStringLiteral(" org &FFFF\n db 1,2\nx:\n"));
    ASSERT_EQ(r.blocks.size(), 1);
    EXPECT_EQ(r.blocks[0].bytes.size(), 2);
    // The second byte lands at address 0, so the label after it is 1, while both bytes stay in one
    // block.
    EXPECT_EQ(r.symbols.value("x"), 1);
}

// Pass 2 giving a symbol another value than pass 1 means code built on stale addresses.
struct PhaseCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    const char* source;
    const char* diagnostics;
};

class PhaseTest : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseTest, Reported) {
    const AsmResult r = assemble(QString::fromUtf8(GetParam().source));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(diagnosticsText(r), GetParam().diagnostics);
}

// In the first case pass 1 does not know later yet, skips the nop and puts the label at 0; pass 2
// knows it, assembles the nop and arrives at 1. The ds counts 0 bytes in pass 1 and 2 in pass 2,
// and the org goes to 0 and then to 1, so the labels behind them move. In the last case the nop is
// present in pass 1 alone, which shifts here, size and late from 1 to 0. Labels are reported as
// hex addresses, other symbols as decimal numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseTest,
    ::testing::Values(PhaseCase{"IfdefOfLaterSymbol", " ifdef later\n nop\n endif\nlater: ret",
                                "4: error: Phase error: label 'later' is &0 in pass 1 but &1 in pass 2"},
                      PhaseCase{"ForwardEquFeedingDs", "size equ fill\n ds size\nx: nop\nfill equ 2",
                                "3: error: Phase error: label 'x' is &0 in pass 1 but &2 in pass 2"},
                      PhaseCase{"ForwardOrg", " org later\n nop\nlater: nop",
                                "3: error: Phase error: label 'later' is &1 in pass 1 but &2 in pass 2"},
                      PhaseCase{"ConstantFromShiftedLabel",
                                " ifndef late\n nop\n endif\nhere:\nsize equ here\nlate: nop",
                                "4: error: Phase error: label 'here' is &1 in pass 1 but &0 in pass 2\n"
                                "5: error: Phase error: symbol 'size' is 1 in pass 1 but 0 in pass 2\n"
                                "6: error: Phase error: label 'late' is &1 in pass 1 but &0 in pass 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Statements, ForwardConstantsAndLetVariablesAreNoPhaseError) {
    // x has no value until y is known, and n ends pass 1 as 2 but starts pass 2 as 1. Neither
    // counts as a phase error, and db n takes the value current at its line, 1.
    const AsmResult r = assemble(QStringLiteral("x equ y\n let n = 1\n db n\n let n = 2\ny equ 5\n db x\n"));
    ASSERT_TRUE(r.ok) << diagnosticsText(r);
    EXPECT_EQ(hexBytes(r), "01 05");
}

} // namespace
