/*
 * Checks how expressions are evaluated, mostly by assigning them to a symbol and reading the
 * symbol table afterwards. The table rows cover operator order, arithmetic limits and the kinds of
 * operand. The separate tests cover operands that depend on the state of the run, such as memory
 * reads, the two address counters and undefined symbols, and then the limit on nesting.
 */
#include "asm_test_util.h"

#include <gtest/gtest.h>

namespace {

struct ExprCase {
    const char* expression;
    qint64 value;            // the low 32 bits are compared
    const char* diagnostics; // "" for none
};

class ExpressionTest : public ::testing::TestWithParam<ExprCase> {};

TEST_P(ExpressionTest, Value) {
    const ExprCase& c = GetParam();
    const AsmResult r = assemble(QStringLiteral("v = 4660\nx equ %1\n").arg(QString::fromUtf8(c.expression)));
    EXPECT_EQ(diagnosticsText(r), c.diagnostics) << c.expression;
    // A failed run skips the value check, so the 0 in the error rows is not compared.
    if (r.ok) {
        EXPECT_EQ(r.symbols.value(QStringLiteral("x")), qint32(c.value)) << c.expression;
    }
}

// The word operators do not rank like their symbol forms. They bind as tightly as multiplication
// and run left to right: 6 and 3 + 1 is (6 and 3) + 1 = 3, and 5 xor 1 shl 2 is 4 shl 2 = 16. With
// symbols, 1<<4|1 shifts first and gives 17. A single = compares inside an expression.
INSTANTIATE_TEST_SUITE_P(Precedence, ExpressionTest,
                         ::testing::Values(ExprCase{"2+3*4", 14, ""}, ExprCase{"(2+3)*4", 20, ""},
                                           ExprCase{"1<<4|1", 17, ""}, ExprCase{"7 & 3 == 3", 1, ""},
                                           ExprCase{"1 + 2 or 4", 7, ""}, ExprCase{"2 * 3 and 1", 0, ""},
                                           ExprCase{"6 and 3 + 1", 3, ""}, ExprCase{"5 xor 1 shl 2", 16, ""},
                                           ExprCase{"6 ^ 3 | 8", 13, ""}, ExprCase{"1 || 0 && 0", 1, ""},
                                           ExprCase{"2 < 3 < 4", 1, ""}, ExprCase{"3 > 2", 1, ""},
                                           ExprCase{"-1 < 0", 1, ""}, ExprCase{"5 <> 5", 0, ""},
                                           ExprCase{"5 = 5", 1, ""}, ExprCase{"4 <= 4 && 5 >= 6", 0, ""}));

// Division rounds toward zero and the remainder takes the sign of the left side, so -7/2 is -3 and
// -7 mod 2 is -1. Shift counts wrap at 64, so shifting by 65 shifts by 1, and right shifts keep
// the sign. Dividing the smallest 64-bit number by -1 overflows in C++ and can trap, so these rows
// require a wrapped quotient and a remainder of 0.
INSTANTIATE_TEST_SUITE_P(Arithmetic, ExpressionTest,
                         ::testing::Values(ExprCase{"NOT 0", -1, ""}, ExprCase{"not not 0", 0, ""},
                                           ExprCase{"!5", 0, ""}, ExprCase{"!0", 1, ""}, ExprCase{"-(-3)", 3, ""},
                                           ExprCase{"- - 5", 5, ""}, ExprCase{"+~0", -1, ""}, ExprCase{"-7/2", -3, ""},
                                           ExprCase{"-7 mod 2", -1, ""}, ExprCase{"7 % -2", 1, ""},
                                           ExprCase{"-16 >> 2", -4, ""}, ExprCase{"1 << 64", 1, ""},
                                           ExprCase{"1 shl 65", 2, ""}, ExprCase{"-16 shr 2", -4, ""},
                                           ExprCase{"&10000 * &10000 * &10000 * &10000", 0, ""},
                                           ExprCase{"(&8000000000000000 / -1) >> 32", qint64(0x80000000), ""},
                                           ExprCase{"&8000000000000000 mod -1", 0, ""},
                                           ExprCase{"&8000000000000000 % -1 + 9", 9, ""},
                                           ExprCase{"5/0", 0, "2: error: Division by zero"},
                                           ExprCase{"5 mod 0", 0, "2: error: Modulo by zero"}));

// A string counts as its first character, so "A" + "AB" is 65 + 65 = 130. The checksum row shows
// that nested brackets in the arguments are passed over and the rest of the expression is still
// added to the 0.
INSTANTIATE_TEST_SUITE_P(
    Operands, ExpressionTest,
    ::testing::Values(ExprCase{"\"A\" + \"AB\"", 130, ""}, ExprCase{"\"\"", 0, ""}, ExprCase{"'a'", 97, ""},
                      ExprCase{"v + 1", 4661, ""},
                      ExprCase{"checksum(1,(2),3) + 5", 5, "2: info: checksum(): not implemented; returning 0"},
                      ExprCase{"relocate_count", 0, "2: info: relocate_count: not implemented; returning 0"},
                      ExprCase{"memory(&C000)", 0, "2: info: memory(): no memory backend; returning 0"},
                      ExprCase{"", 0, "2: error: Expected expression"},
                      ExprCase{"1 +", 0, "2: error: Expected expression"},
                      ExprCase{"1 and", 0, "2: error: Expected expression"},
                      ExprCase{"(1", 0, "2: error: Expected ')'"},
                      ExprCase{"nowhere", 0, "2: error: Undefined symbol 'nowhere'"}));

TEST(Expression, MemoryWithoutCloseParen) {
    const AsmResult r = assemble(QStringLiteral("\n\nx = memory(1\n"));
    EXPECT_EQ(diagnosticsText(r),
              "3: error: memory(): expected ')'\n3: info: memory(): no memory backend; returning 0");
}

TEST(Expression, MemoryReadsWordThroughMapping) {
    QList<QList<int>> calls;
    const AsmMemoryReadCallback memory = [&](int address, int lower, int upper, int bank) {
        calls.append({address, lower, upper, bank});
        // A word is read low byte first: 134 hex is cut to 34, and the next address supplies 12,
        // which makes 1234.
        return address == 0xC000 ? 0x134 : 0x12; // only the low 8 bits count
    };
    const AsmResult r =
        assemble(QStringLiteral(" write direct 0,3,&C4\nx = memory(&C000)\ny = memory(&FFFF)\n"), {}, memory);
    ASSERT_TRUE(r.ok) << diagnosticsText(r);
    EXPECT_EQ(r.symbols.value("x"), 0x1234);
    // The second byte of a word at FFFF comes from address 0, so addresses wrap at 16 bits.
    EXPECT_EQ(r.symbols.value("y"), 0x1212);
    // Pass 1 reads through the default mapping (WRITE takes effect in pass 2), pass 2 through the chosen one.
    ASSERT_EQ(calls.size(), 8);
    // Two words of two bytes each make four reads per pass, so calls 0 to 3 belong to pass 1 and 4
    // to 7 to pass 2.
    EXPECT_EQ(calls[0], (QList<int>{0xC000, -1, -1, 0xC0}));
    EXPECT_EQ(calls[4], (QList<int>{0xC000, 0, 3, 0xC4}));
    EXPECT_EQ(calls[7], (QList<int>{0x0000, 0, 3, 0xC4}));
}

TEST(Expression, CurrentAndOutputAddress) {
    // ORG takes a run address and an output address; $ follows the first and @ the second. Within
    // one DB, $ moves on with each item, so the two items give 4001 and 4002, and their low bytes
    // are stored.
    const AsmResult r = assemble(QStringLiteral(" org &4000,&8000\n nop\nhere = $\noutp = @\n db $,$\n"));
    ASSERT_TRUE(r.ok) << diagnosticsText(r);
    EXPECT_EQ(r.symbols.value("here"), 0x4001);
    EXPECT_EQ(r.symbols.value("outp"), 0x8001);
    EXPECT_EQ(hexBytes(r), "00 01 02");
}

TEST(Expression, UndefinedSymbolReportedOncePerUseInPass2) {
    // Pass 1 cannot tell an undefined symbol from one defined further down, so the report waits
    // for pass 2. The two uses share one line with a count.
    const AsmResult r = assemble(QStringLiteral(" dw a + a\n"));
    EXPECT_EQ(diagnosticsText(r), "1: error: Undefined symbol 'a' (2 times)");
}

} // namespace

namespace {

TEST(Expression, NestingPastTheLimitIsOneErrorNotACrash) {
    // Far deeper than the limit, so a parser that recursed without one could exhaust the stack.
    // The brackets are balanced, so no other message is due.
    const QString deep = QString(20000, u'(') + u'1' + QString(20000, u')');
    const struct {
        const char* name;
        QString source;
        const char* diagnostics;
    } cases[] = {
        {"20,000 parentheses", QStringLiteral(" db ") + deep + QStringLiteral("\n nop\n"),
         "1: error: Expression nested too deeply"},
        {"a million unary minus signs", QStringLiteral("x equ ") + QString(1000000, u'-') + QStringLiteral("1\n"),
         "1: error: Expression nested too deeply"},
        {"the next statement on the line still runs", QStringLiteral(" db ") + deep + QStringLiteral(" : db (1\n"),
         "1: error: Expression nested too deeply\n1: error: Expected ')'"},
        {"just inside the limit",
         QStringLiteral(" db ") + QString(200, u'(') + QStringLiteral("-~1") + QString(200, u')'), ""},
    };
    // The exact text also shows that the rest of a too deep statement is skipped without further
    // messages, while the statement after the colon is still parsed and reports its own error. The
    // last case, with 200 brackets and two unary operators, must stay accepted if the limit is
    // changed.
    for (const auto& c : cases) {
        const AsmResult r = assemble(c.source);
        EXPECT_EQ(diagnosticsText(r), c.diagnostics) << c.name;
    }
}

} // namespace
