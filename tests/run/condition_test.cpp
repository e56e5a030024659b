/*
 * Checks the expression evaluator behind conditional breakpoints at two levels: the parser's
 * signed 32-bit value with its error state, and the yes-or-no answer of evaluateCondition. Both
 * read the same fixed registers and four small memory pages, so an expected number can be worked
 * out by hand. A last test feeds nesting far deeper than a person would type and checks that it
 * ends in an error, while moderate nesting still parses.
 */
#include "core/run/condition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// One array per 16 KB quarter of the address space: 0xC001 is page 3, offset 1. Bytes that
// machine() does not set stay 0.
uint8_t pages[4][0x4000];
uint8_t* const pageMap[4] = {pages[0], pages[1], pages[2], pages[3]};

// A = 0x3E, F = 0x41 (Z and C), B = 5, C = 0x10, HL' = 0x1234; byte 0xAA at 0x4000 and 0x55 at 0xC001.
ConditionInputs machine() {
    pages[1][0] = 0xAA;
    pages[3][1] = 0x55;
    // The values are positional: AF, BC, DE, HL, IX, IY, PC, SP, the four shadow pairs, I, R and
    // the page map. Reordering the fields of ConditionInputs would shift them without a compile
    // error.
    return ConditionInputs{0x3E41, 0x0510, 0x1122, 0x3344, 0xDD01, 0xFD02, 0x8000, 0xBFF0,
                           0xAAFF, 0xBBCC, 0xDDEE, 0x1234, 0x38,   0x7F,   pageMap};
}

// The value is checked in the error rows too, as the parser returns what it had computed so far.
struct ValueCase {
    const char* text;
    int32_t value;
    const char* error; // nullptr: no error
};

// Comparison binds tighter than &, as in C: "6 & 3 == 3" is 6 & 1, which is 0. Shift counts wrap
// at 32, so "1 << 33" is 2, and addresses wrap at 16 bits, so [#1C001] reads 0xC001. Division by
// zero gives 0 without an error.
TEST(Condition, ValuesOfExpressions) {
    const ValueCase cases[] = {
        // precedence and associativity
        {"1 + 2 * 3", 7, nullptr},
        {"(1 + 2) * 3", 9, nullptr},
        {"7 - 2 - 1", 4, nullptr},
        {"100 / 10 / 5", 2, nullptr},
        {"1 | 3 ^ 1", 3, nullptr},
        {"6 & 3 == 3", 0, nullptr},
        {"3 < 5 == 1", 1, nullptr},
        {"1 + 1 << 2", 8, nullptr},
        {"5", 5, nullptr},
        {"5 && 2", 1, nullptr},
        {"0 || 7", 1, nullptr},
        {"0 && 1 || 0", 0, nullptr},
        // unary
        {"--3", 3, nullptr},
        {"-+-3", 3, nullptr},
        {"-!0", -1, nullptr},
        {"!5", 0, nullptr},
        {"~0", -1, nullptr},
        {"-(2 + 3)", -5, nullptr},
        // numbers
        {"12H", 18, nullptr},
        {"12h + 1", 19, nullptr},
        {"0x1f", 31, nullptr},
        {"$FF", 255, nullptr},
        {"#ff", 255, nullptr},
        {"&7fff", 0x7FFF, nullptr},
        {"&x101", 5, nullptr},
        {"&X10 == 2", 1, nullptr},
        {"4294967296", 0, nullptr},
        // signed 32-bit arithmetic with wrap-around
        {"-7 / 2", -3, nullptr},
        {"-7 % 2", -1, nullptr},
        {"10 / 0", 0, nullptr},
        {"10 % 0", 0, nullptr},
        {"#80000000 / -1", INT32_MIN, nullptr},
        {"#80000000 % -1", 0, nullptr},
        {"7 / -1", -7, nullptr},
        {"#7FFFFFFF + 1", INT32_MIN, nullptr},
        {"#80000000 - 1", INT32_MAX, nullptr},
        {"#10000 * #10000", 0, nullptr},
        {"-#80000000", INT32_MIN, nullptr},
        {"#80000000 < 0", 1, nullptr},
        {"B < -1", 0, nullptr},
        {"1 << 33", 2, nullptr},
        {"1 << 31", INT32_MIN, nullptr},
        {"-8 >> 1", -4, nullptr},
        {"#80000000 >> 31", -1, nullptr},
        // registers, flags, memory
        {"A", 0x3E, nullptr},
        {"a == 62", 1, nullptr},
        {"F", 0x41, nullptr},
        {"B * 256 + C == BC", 1, nullptr},
        {"d == &11 && e == &22 && h == &33 && l == &44", 1, nullptr},
        {"IXH == &DD && IXL == 1 && IYH == &FD && IYL == 2", 1, nullptr},
        {"IX + IY", 0xDD01 + 0xFD02, nullptr},
        {"PC == &8000 && SP == &BFF0", 1, nullptr},
        {"HL'", 0x1234, nullptr},
        {"af' + bc' + de'", (0xAAFF + 0xBBCC + 0xDDEE), nullptr},
        {"I * 256 + R", 0x387F, nullptr},
        {"FZ + FC * 2 + FS * 4 + FH * 8 + FN * 16 + FP * 32 + FPV * 64", 3, nullptr},
        {"[&4000]", 0xAA, nullptr},
        {"[#C000 + 1]", 0x55, nullptr},
        {"[#1C001]", 0x55, nullptr},
        // errors: the value computed so far is returned
        {"(1", 1, "expected ')'"},
        {"[&4000", 0xAA, "expected ']'"},
        {"&G", 0, "expected hex digit"},
        {"0x", 0, "expected hex digit"},
        {"&X2", 0, "expected binary digit"},
        {"FOO", 0, "unknown identifier"},
        {"1 +", 1, "unexpected token"},
        {"", 0, "unexpected token"},
        {"(FOO) + (1", 1, "unknown identifier"},
    };
    const ConditionInputs in = machine();
    for (const auto& c : cases) {
        ConditionParser parser(c.text, in);
        // This is the loosest-binding level, so it takes in a whole expression.
        EXPECT_EQ(parser.parseLogicalOr(), c.value) << c.text;
        EXPECT_EQ(parser.error, c.error != nullptr) << c.text;
        if (c.error) {
            // With two mistakes the first message stays: "(FOO) + (1" reports the unknown name,
            // not the missing bracket.
            EXPECT_EQ(parser.message, c.error) << c.text;
        }
    }
}

// A blank condition holds, and so does one that fails to parse or leaves characters over, so a
// mistyped condition stops the machine instead of being passed by. "10 / 0" parses and yields 0,
// so it does not hold.
TEST(Condition, WhenABreakpointHolds) {
    struct Case {
        const char* text;
        bool holds;
    };
    const Case cases[] = {
        {"", true},
        {" \t ", true},
        {"A == &3E", true},
        {"A == &3F", false},
        {"FZ && B < 10", true},
        {"FZ && B < 5", false},
        {"!FZ || B == 6", false},
        {"B < -1", false},
        {"10 / 0", false},
        {"1 || 10 / 0", true},
        {"[&4000] == &AA", true},
        {"[&4000] != &AA", false},
        {"A == 0)", true},     // characters left over
        {"&X102 == 99", true}, // the 2 is left over
        {"FOO == 1", true},    // does not parse
        {"A ==", true},
        {"  A == &3F  ", false}, // trailing white space is no leftover
        {"#80000000 / -1 == #80000000", true},
    };
    const ConditionInputs in = machine();
    for (const auto& c : cases) EXPECT_EQ(evaluateCondition(c.text, in), c.holds) << '"' << c.text << '"';
}

TEST(Condition, DeepNestingIsAnErrorNotACrash) {
    const ConditionInputs in = machine();
    // The run of "!" is the telling case: it needs no closing character, so its error can come
    // only from the depth limit. The brackets are also left unclosed.
    for (const char* open : {"(", "[", "-(", "!"}) {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += open;
        text += "0";
        ConditionParser parser(text.c_str(), in);
        parser.parseLogicalOr();
        EXPECT_TRUE(parser.error) << open;
        // The error makes the condition hold, by the same rule as for other text that does not
        // parse.
        EXPECT_TRUE(evaluateCondition(text, in)) << open;
    }
    // Sixty closed levels must still parse, which keeps the depth limit from being set too low.
    std::string shallow(60, '(');
    shallow += "A == &3E" + std::string(60, ')');
    ConditionParser parser(shallow.c_str(), in);
    EXPECT_EQ(parser.parseLogicalOr(), 1);
    EXPECT_FALSE(parser.error);
}

} // namespace
