#pragma once
// Breakpoint conditions: a small C-like integer expression over the Z80 registers, flags and
// memory, parsed from its text at every evaluation. Arithmetic is 32-bit two's complement
// with wrap-around; comparisons, division and >> are signed.
#include <cstdint>
#include <string>

// What a condition can name: the register pairs as the CPU packs them (flags in F), and the
// four 16 KB pages the Z80 currently reads.
struct ConditionInputs {
    uint16_t af, bc, de, hl, ix, iy, pc, sp;
    uint16_t af2, bc2, de2, hl2; // the shadow set
    uint8_t i, r;
    uint8_t* const* readMap;
};

// One precedence level per function, lowest first. Errors never stop the parse: the first
// one sets error and message, and the value computed so far is returned.
struct ConditionParser {
    const char* cursor;
    bool error = false;
    std::string message;
    const ConditionInputs& inputs;
    int depth = 0;

    ConditionParser(const char* text, const ConditionInputs& in) : cursor(text), inputs(in) {}

    int32_t parseLogicalOr();
    int32_t parseLogicalAnd();
    int32_t parseBitOr();
    int32_t parseBitXor();
    int32_t parseBitAnd();
    int32_t parseEquality();
    int32_t parseRelational();
    int32_t parseShift();
    int32_t parseAdditive();
    int32_t parseMultiplicative();
    int32_t parseUnary();
    int32_t parseNumber();
    int32_t parseIdentifier();

    void skipSpace();
    void fail(const char* text);
};

// Identifier comparison: equal in length and bytes.
bool nameEquals(const std::string& name, const char* text);

// True when the text is empty or blank, when its value is non-zero, when it does not parse,
// or when characters are left after a complete expression.
bool evaluateCondition(const std::string& text, const ConditionInputs& inputs);
// The same over the CPU's current registers and memory map.
bool evaluateCondition(const std::string& text);
