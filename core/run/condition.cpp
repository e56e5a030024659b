/*
 * Evaluates a condition straight from its text by recursive descent, computing values while
 * parsing and building no tree. evaluateCondition enters at the loosest operator, ||; each binary
 * level calls the next tighter one for its operands and loops, so operators of one level group
 * from the left, and parseUnary calls parseLogicalOr again inside brackets. The cursor, the
 * nesting depth and the first error live in the parser object. Parsing goes on after an error, and
 * evaluateCondition looks at the flag at the end.
 */
#include "core/run/condition.h"

#include <cctype>
#include <cstring>

namespace {

// Parentheses, brackets and unary operators nest through parseUnary; a deeper text is an
// error rather than a stack overflow on the emulator thread.
constexpr int maxNestingDepth = 64;

// Signed 32-bit arithmetic with wrap-around, done in unsigned so that no case is undefined.
int32_t wrap(uint32_t v) { return int32_t(v); }

// The terminating NUL does not count as space, so skipSpace stops at the end of the text.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Lengths are compared first, so "A" does not match "AF" and memcmp stays inside both strings.
bool nameEquals(const std::string& name, const char* text) {
    const size_t n = std::strlen(text);
    return name.size() == n && std::memcmp(name.data(), text, n) == 0;
}

void ConditionParser::skipSpace() {
    while (isSpace(*cursor)) ++cursor;
}

// Keeps the first message: a failure inside a bracket can make the closing bracket fail too, and
// that later text would hide the cause.
void ConditionParser::fail(const char* text) {
    if (!error) {
        error = true;
        message = text;
    }
}

int32_t ConditionParser::parseLogicalOr() {
    int32_t v = parseLogicalAnd();
    for (;;) {
        skipSpace();
        if (cursor[0] != '|' || cursor[1] != '|') return v;
        cursor += 2;
        // The right side is parsed even when v already decides the result, because the cursor has
        // to move past it.
        const int32_t r = parseLogicalAnd();
        v = (v != 0 || r != 0) ? 1 : 0;
    }
}

// Binds tighter than ||: 1 || 0 && 0 is 1 || (0 && 0), which gives 1.
int32_t ConditionParser::parseLogicalAnd() {
    int32_t v = parseBitOr();
    for (;;) {
        skipSpace();
        if (cursor[0] != '&' || cursor[1] != '&') return v;
        cursor += 2;
        const int32_t r = parseBitOr();
        v = (v != 0 && r != 0) ? 1 : 0;
    }
}

int32_t ConditionParser::parseBitOr() {
    int32_t v = parseBitXor();
    for (;;) {
        skipSpace();
        // A doubled | is left for parseLogicalOr. cursor[1] is read only when cursor[0] is not the
        // terminator.
        if (cursor[0] != '|' || cursor[1] == '|') return v;
        ++cursor;
        v = wrap(uint32_t(v) | uint32_t(parseBitXor()));
    }
}

int32_t ConditionParser::parseBitXor() {
    int32_t v = parseBitAnd();
    for (;;) {
        skipSpace();
        if (cursor[0] != '^') return v;
        ++cursor;
        v = wrap(uint32_t(v) ^ uint32_t(parseBitAnd()));
    }
}

// As in C, & binds looser than ==: F & 64 == 64 means F & (64 == 64), so a masked comparison needs
// brackets, (F & 64) == 64.
int32_t ConditionParser::parseBitAnd() {
    int32_t v = parseEquality();
    for (;;) {
        skipSpace();
        // Between operands & is the operator, but where an operand starts parseUnary takes it as a
        // number prefix. In A & &0F the first is the operator and the second the prefix; without
        // the space, && is the logical operator.
        if (cursor[0] != '&' || cursor[1] == '&') return v;
        ++cursor;
        v = wrap(uint32_t(v) & uint32_t(parseEquality()));
    }
}

int32_t ConditionParser::parseEquality() {
    int32_t v = parseRelational();
    for (;;) {
        skipSpace();
        const bool equal = cursor[0] == '=' && cursor[1] == '=';
        const bool notEqual = cursor[0] == '!' && cursor[1] == '=';
        if (!equal && !notEqual) return v;
        cursor += 2;
        const int32_t r = parseRelational();
        // Comparing with equal turns the test round for !=: with 3 != 4, v == r and equal are both
        // false, so the result is 1.
        v = ((v == r) == equal) ? 1 : 0;
    }
}

// Comparisons give 0 or 1 and group from the left: 5 > 3 > 1 becomes 1 > 1, which is 0. They are
// signed, but registers are zero-extended, so HL at 0xFFFF compares as 65535 and not as -1.
int32_t ConditionParser::parseRelational() {
    int32_t v = parseShift();
    for (;;) {
        skipSpace();
        const char c = cursor[0], next = c ? cursor[1] : '\0'; // nothing past the end
        if (c == '<' && next == '=') {
            cursor += 2;
            v = v <= parseShift();
        } else if (c == '>' && next == '=') {
            cursor += 2;
            v = v >= parseShift();
        } else if (c == '<' && next != '<') {
            ++cursor;
            v = v < parseShift();
        } else if (c == '>' && next != '>') {
            ++cursor;
            v = v > parseShift();
        } else {
            return v;
        }
    }
}

int32_t ConditionParser::parseShift() {
    int32_t v = parseAdditive();
    for (;;) {
        skipSpace();
        const bool left = cursor[0] == '<' && cursor[1] == '<';
        const bool right = cursor[0] == '>' && cursor[1] == '>';
        if (!left && !right) return v;
        cursor += 2;
        // Only the low five bits count, since shifting a 32-bit value by 32 or more is undefined:
        // 33 shifts by 1, and -1 by 31.
        const int count = parseAdditive() & 31;
        v = left ? wrap(uint32_t(v) << count) : (v >> count); // >> of a signed value is arithmetic
    }
}

int32_t ConditionParser::parseAdditive() {
    int32_t v = parseMultiplicative();
    for (;;) {
        skipSpace();
        const char c = cursor[0];
        if (c != '+' && c != '-') return v;
        ++cursor;
        const uint32_t r = uint32_t(parseMultiplicative());
        v = wrap(c == '+' ? uint32_t(v) + r : uint32_t(v) - r);
    }
}

int32_t ConditionParser::parseMultiplicative() {
    int32_t v = parseUnary();
    for (;;) {
        skipSpace();
        const char c = cursor[0];
        if (c != '*' && c != '/' && c != '%') return v;
        ++cursor;
        const int32_t r = parseUnary();
        if (c == '*') {
            v = wrap(uint32_t(v) * uint32_t(r));
        } else if (r == 0) {
            // Division and remainder by zero give 0 and raise no error, so dividing by a register
            // that happens to be 0 is no failure.
            v = 0;
        } else if (r == -1) {
            // x / -1 is the negation with wrap-around (INT32_MIN stays), x % -1 is 0; done
            // apart because the hardware division traps on INT32_MIN / -1.
            v = c == '/' ? wrap(0u - uint32_t(v)) : 0;
        } else {
            v = c == '/' ? v / r : v % r;
        }
    }
}

int32_t ConditionParser::parseUnary() {
    // The test comes before depth is raised, so this early return leaves the count balanced. A
    // number in 63 brackets uses all 64 levels; each ! or ~ also costs one, while signs are taken
    // by the loop below and cost none.
    if (depth >= maxNestingDepth) {
        fail("expression nested too deeply");
        return 0;
    }
    ++depth;
    // Signs collect into a factor of 1 or 0xFFFFFFFF that is applied after the operand: --5 is 5,
    // and -[HL] negates the byte read.
    uint32_t sign = 1;
    for (;;) {
        skipSpace();
        if (*cursor == '-')
            sign = 0u - sign;
        else if (*cursor != '+')
            break;
        ++cursor;
    }
    uint32_t v = 0;
    const char c = *cursor;
    if (c == '(' || c == '[') {
        ++cursor;
        v = uint32_t(parseLogicalOr());
        skipSpace();
        const char close = c == '(' ? ')' : ']';
        if (*cursor == close)
            ++cursor;
        else
            fail(c == '(' ? "expected ')'" : "expected ']'");
        if (c == '[') {
            // The address wraps to 16 bits, so [-1] reads 0xFFFF. Its top two bits choose the bank
            // and the rest the offset: 0xC123 is offset 0x0123 of bank 3.
            const uint16_t address = uint16_t(v);
            v = inputs.readMap[address >> 14][address & 0x3FFF];
        }
    } else if (c == '!') {
        ++cursor;
        v = parseUnary() == 0 ? 1 : 0;
    } else if (c == '~') {
        ++cursor;
        v = ~uint32_t(parseUnary());
    } else if (c == '#' || c == '$' || c == '&' || std::isdigit(static_cast<unsigned char>(c))) {
        v = uint32_t(parseNumber());
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        v = uint32_t(parseIdentifier());
    } else {
        fail("unexpected token");
    }
    --depth;
    return wrap(v * sign);
}

int32_t ConditionParser::parseNumber() {
    skipSpace();
    uint32_t v = 0;
    auto readHex = [&] {
        if (hexValue(*cursor) < 0) {
            fail("expected hex digit");
            return;
        }
        while (hexValue(*cursor) >= 0) v = v * 16 + uint32_t(hexValue(*cursor++));
    };
    const char c = *cursor;
    // Tested before the plain & prefix, which would otherwise take it for hex: &x101 is 5, &10 is
    // 16. In each notation a number too long for 32 bits keeps its low 32 bits.
    if (c == '&' && (cursor[1] == 'x' || cursor[1] == 'X')) {
        cursor += 2;
        if (*cursor != '0' && *cursor != '1') {
            fail("expected binary digit");
            return 0;
        }
        while (*cursor == '0' || *cursor == '1') v = v * 2 + uint32_t(*cursor++ - '0');
    } else if (c == '#' || c == '$' || c == '&') {
        ++cursor;
        readHex();
    } else if (c == '0' && (cursor[1] == 'x' || cursor[1] == 'X')) {
        cursor += 2;
        readHex();
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
        const char* start = cursor;
        while (std::isdigit(static_cast<unsigned char>(*cursor))) v = v * 10 + uint32_t(*cursor++ - '0');
        // A trailing H has the same digits read again as hex: 38H is first 38, then 3 * 16 + 8 =
        // 56.
        if (*cursor == 'H' || *cursor == 'h') {
            v = 0;
            for (const char* p = start; p != cursor; ++p) v = v * 16 + uint32_t(*p - '0');
            ++cursor;
        }
    } else {
        fail("expected number");
    }
    return wrap(v);
}

// Takes the whole run of letters, digits, _ and ' before the lookup, in upper case, so af' finds
// AF' and a longer unknown name is an error rather than a register with a remainder.
int32_t ConditionParser::parseIdentifier() {
    std::string name;
    while (std::isalnum(static_cast<unsigned char>(*cursor)) || *cursor == '_' || *cursor == '\'')
        name += char(std::toupper(static_cast<unsigned char>(*cursor++)));
    const ConditionInputs& in = inputs;
    const uint8_t f = uint8_t(in.af);
    struct Named {
        const char* name;
        uint32_t value;
    };
    // The names starting with F that pick a flag give one bit as 0 or 1: with F at 0x41, FZ and FC
    // are 1 and FS is 0. FP and FPV are the same bit.
    const Named names[] = {
        {"A", uint32_t(in.af >> 8)},
        {"F", f},
        {"B", uint32_t(in.bc >> 8)},
        {"C", uint32_t(in.bc & 0xFF)},
        {"D", uint32_t(in.de >> 8)},
        {"E", uint32_t(in.de & 0xFF)},
        {"H", uint32_t(in.hl >> 8)},
        {"L", uint32_t(in.hl & 0xFF)},
        {"IXH", uint32_t(in.ix >> 8)},
        {"IXL", uint32_t(in.ix & 0xFF)},
        {"IYH", uint32_t(in.iy >> 8)},
        {"IYL", uint32_t(in.iy & 0xFF)},
        {"R", in.r},
        {"I", in.i},
        {"AF", in.af},
        {"BC", in.bc},
        {"DE", in.de},
        {"HL", in.hl},
        {"IX", in.ix},
        {"IY", in.iy},
        {"PC", in.pc},
        {"SP", in.sp},
        {"AF'", in.af2},
        {"BC'", in.bc2},
        {"DE'", in.de2},
        {"HL'", in.hl2},
        {"FS", uint32_t(f >> 7) & 1},
        {"FZ", uint32_t(f >> 6) & 1},
        {"FH", uint32_t(f >> 4) & 1},
        {"FP", uint32_t(f >> 2) & 1},
        {"FPV", uint32_t(f >> 2) & 1},
        {"FN", uint32_t(f >> 1) & 1},
        {"FC", uint32_t(f) & 1},
    };
    for (const auto& n : names)
        if (nameEquals(name, n.name)) return wrap(n.value);
    fail("unknown identifier");
    return 0;
}

bool evaluateCondition(const std::string& text, const ConditionInputs& inputs) {
    const char* p = text.c_str();
    while (isSpace(*p)) ++p;
    if (*p == 0) return true;
    ConditionParser parser(p, inputs);
    const int32_t value = parser.parseLogicalOr();
    parser.skipSpace();
    // A text that fails to parse, or leaves something unread, counts as true, so a breakpoint with
    // a broken condition stops the machine. A = 5 does this: the parser stops at the single =.
    return value != 0 || parser.error || *parser.cursor != 0;
}
