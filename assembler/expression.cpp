// Expression evaluator: recursive descent straight over the token list, one function per
// precedence level, lowest first. Values are 64-bit and wrap; an undefined symbol counts as 0
// and clears the known flag, which is how pass 1 passes over forward references.

#include "assembler/core.h"

namespace {

using enum TokenKind;

ExprValue combine(const ExprValue& a, const ExprValue& b, qint64 value) { return {value, a.known && b.known}; }

qint64 wrapAdd(qint64 a, qint64 b) { return qint64(quint64(a) + quint64(b)); }
qint64 wrapSub(qint64 a, qint64 b) { return qint64(quint64(a) - quint64(b)); }
qint64 wrapMul(qint64 a, qint64 b) { return qint64(quint64(a) * quint64(b)); }
qint64 shiftLeft(qint64 a, qint64 n) { return qint64(quint64(a) << (n & 63)); }
qint64 shiftRight(qint64 a, qint64 n) { return a >> (n & 63); }

// Truncating division in wrapping arithmetic: the smallest value divided by -1 would trap.
qint64 quotient(qint64 a, qint64 b) { return b == -1 ? wrapSub(0, a) : a / b; }
qint64 remainder(qint64 a, qint64 b) { return b == -1 ? 0 : a % b; }

bool isWord(const Token& t, const char* word) { return t.kind == Identifier && t.text == QLatin1String(word); }

} // namespace

ExprValue Core::evalExpression() {
    ExprValue left = evalLogicalAnd();
    while (cur().kind == LogicalOr) {
        ++tokenIndex;
        const ExprValue right = evalLogicalAnd();
        left = combine(left, right, (left.value != 0 || right.value != 0) ? 1 : 0);
    }
    return left;
}

ExprValue Core::evalLogicalAnd() {
    ExprValue left = evalBitOr();
    while (cur().kind == LogicalAnd) {
        ++tokenIndex;
        const ExprValue right = evalBitOr();
        left = combine(left, right, (left.value != 0 && right.value != 0) ? 1 : 0);
    }
    return left;
}

ExprValue Core::evalBitOr() {
    ExprValue left = evalBitXor();
    while (cur().kind == Bar) {
        ++tokenIndex;
        const ExprValue right = evalBitXor();
        left = combine(left, right, left.value | right.value);
    }
    return left;
}

ExprValue Core::evalBitXor() {
    ExprValue left = evalBitAnd();
    while (cur().kind == Caret) {
        ++tokenIndex;
        const ExprValue right = evalBitAnd();
        left = combine(left, right, left.value ^ right.value);
    }
    return left;
}

ExprValue Core::evalBitAnd() {
    ExprValue left = evalEquality();
    while (cur().kind == Ampersand) {
        ++tokenIndex;
        const ExprValue right = evalEquality();
        left = combine(left, right, left.value & right.value);
    }
    return left;
}

ExprValue Core::evalEquality() {
    ExprValue left = evalRelational();
    for (;;) {
        const TokenKind op = cur().kind;
        if (op != Equal && op != NotEqual) return left;
        ++tokenIndex;
        const ExprValue right = evalRelational();
        const bool equal = left.value == right.value;
        left = combine(left, right, (op == Equal ? equal : !equal) ? 1 : 0);
    }
}

ExprValue Core::evalRelational() {
    ExprValue left = evalShift();
    for (;;) {
        const TokenKind op = cur().kind;
        if (op != Less && op != Greater && op != LessEqual && op != GreaterEqual) return left;
        ++tokenIndex;
        const ExprValue right = evalShift();
        const qint64 a = left.value, b = right.value;
        const bool holds = op == Less ? a < b : op == Greater ? a > b : op == LessEqual ? a <= b : a >= b;
        left = combine(left, right, holds ? 1 : 0);
    }
}

ExprValue Core::evalShift() {
    ExprValue left = evalAdditive();
    for (;;) {
        const TokenKind op = cur().kind;
        if (op != ShiftLeft && op != ShiftRight) return left;
        ++tokenIndex;
        const ExprValue right = evalAdditive();
        left = combine(left, right,
                       op == ShiftLeft ? shiftLeft(left.value, right.value) : shiftRight(left.value, right.value));
    }
}

ExprValue Core::evalAdditive() {
    ExprValue left = evalMultiplicative();
    for (;;) {
        const TokenKind op = cur().kind;
        if (op != Plus && op != Minus) return left;
        ++tokenIndex;
        const ExprValue right = evalMultiplicative();
        left = combine(left, right, op == Plus ? wrapAdd(left.value, right.value) : wrapSub(left.value, right.value));
    }
}

// Besides * / %, the words and, xor, mod, shl, shr and or bind as tightly as multiplication.
ExprValue Core::evalMultiplicative() {
    enum Op { None, Mul, Div, Mod, And, Xor, Or, Shl, Shr };
    ExprValue left = evalUnary();
    for (;;) {
        const Token& t = cur();
        Op op = None;
        if (t.kind == Star)
            op = Mul;
        else if (t.kind == Slash)
            op = Div;
        else if (t.kind == Percent)
            op = Mod;
        else if (t.kind == Identifier) {
            if (t.text == QLatin1String("and"))
                op = And;
            else if (t.text == QLatin1String("xor"))
                op = Xor;
            else if (t.text == QLatin1String("mod"))
                op = Mod;
            else if (t.text == QLatin1String("shl"))
                op = Shl;
            else if (t.text == QLatin1String("shr"))
                op = Shr;
            else if (t.text == QLatin1String("or"))
                op = Or;
        }
        if (op == None) return left;
        ++tokenIndex;
        const ExprValue right = evalUnary();
        const qint64 a = left.value, b = right.value;
        qint64 v = 0;
        switch (op) {
        case Mul: v = wrapMul(a, b); break;
        case Div:
            if (b == 0)
                addErrorAtCurrent(QStringLiteral("Division by zero"));
            else
                v = quotient(a, b);
            break;
        case Mod:
            if (b == 0)
                addErrorAtCurrent(QStringLiteral("Modulo by zero"));
            else
                v = remainder(a, b);
            break;
        case And: v = a & b; break;
        case Xor: v = a ^ b; break;
        case Or: v = a | b; break;
        case Shl: v = shiftLeft(a, b); break;
        case Shr: v = shiftRight(a, b); break;
        case None: break;
        }
        left = combine(left, right, v);
    }
}

ExprValue Core::evalUnary() {
    // Every nesting (parentheses, unary operators) passes here: a limit keeps a hostile text
    // from overflowing the stack. The rest of the statement is skipped, once reported.
    if (exprDepth >= maxExpressionDepth) {
        if (!exprTooDeep) addErrorAtCurrent(QStringLiteral("Expression nested too deeply"));
        exprTooDeep = true;
        while (cur().kind != EndOfLine && cur().kind != EndOfInput && cur().kind != Colon) ++tokenIndex;
        return {0, false};
    }
    struct Nesting {
        Core& core;
        explicit Nesting(Core& c) : core(c) { ++core.exprDepth; }
        ~Nesting() {
            if (--core.exprDepth == 0) core.exprTooDeep = false;
        }
    } nesting(*this);
    const Token& t = cur();
    if (t.kind == Plus) {
        ++tokenIndex;
        return evalUnary();
    }
    if (t.kind == Minus) {
        ++tokenIndex;
        ExprValue v = evalUnary();
        v.value = wrapSub(0, v.value);
        return v;
    }
    if (t.kind == Tilde || isWord(t, "not")) {
        ++tokenIndex;
        ExprValue v = evalUnary();
        v.value = ~v.value;
        return v;
    }
    if (t.kind == Exclamation) {
        ++tokenIndex;
        ExprValue v = evalUnary();
        v.value = v.value == 0 ? 1 : 0;
        return v;
    }
    return evalPrimary();
}

ExprValue Core::evalPrimary() {
    const Token& t = cur();
    switch (t.kind) {
    case Number: ++tokenIndex; return {t.value, true};
    case String: {
        // A string stands for its first character.
        ++tokenIndex;
        qsizetype at = 0;
        return {t.text.isEmpty() ? 0 : literalByte(t.text, at, t.line), true};
    }
    case CurrentAddress:
        ++tokenIndex;
        if (pcUnsettled) metUnsettled = true;
        return {pc, true};
    case OpenParen: {
        ++tokenIndex;
        const ExprValue inner = evalExpression();
        if (cur().kind == CloseParen)
            ++tokenIndex;
        else if (!exprTooDeep)
            addErrorAtCurrent(QStringLiteral("Expected ')'"));
        return inner;
    }
    case Identifier: ++tokenIndex; return evalIdentifier(t);
    default:
        if (!exprTooDeep) addErrorAtCurrent(QStringLiteral("Expected expression"));
        return {0, false};
    }
}

// t is the identifier just consumed (a reference into the list, which evaluation never edits).
ExprValue Core::evalIdentifier(const Token& t) {
    const QString& name = t.text;
    if (name == QLatin1String("@")) {
        if (outUnsettled) metUnsettled = true;
        return {outAddress, true};
    }
    if (name == QLatin1String("memory")) {
        if (cur().kind != OpenParen) {
            if (pass == 2) addError(t.line, QStringLiteral("memory(): expected '('"));
            return {0, true};
        }
        ++tokenIndex;
        const int address = int(evalExpression().value & 0xFFFF);
        if (cur().kind == CloseParen)
            ++tokenIndex;
        else if (pass == 2)
            addErrorAtCurrent(QStringLiteral("memory(): expected ')'"));
        if (!memoryRead) {
            if (pass == 2) addInfo(t.line, QStringLiteral("memory(): no memory backend; returning 0"));
            return {0, true};
        }
        const int low = memoryRead(address, lower_rom, upper_rom, ram_bank) & 0xFF;
        const int high = memoryRead((address + 1) & 0xFFFF, lower_rom, upper_rom, ram_bank) & 0xFF;
        return {low + 256 * high, true};
    }
    if (name == QLatin1String("checksum")) {
        if (cur().kind == OpenParen) {
            int depth = 0;
            while (cur().kind != EndOfInput) {
                const TokenKind k = cur().kind;
                ++tokenIndex;
                if (k == OpenParen)
                    ++depth;
                else if (k == CloseParen && --depth == 0)
                    break;
            }
        }
        if (pass == 2) addInfo(t.line, QStringLiteral("%1(): not implemented; returning 0").arg(name));
        return {0, true};
    }
    if (name == QLatin1String("relocate_count") || name == QLatin1String("relocate_size")) {
        if (pass == 2) addInfo(t.line, QStringLiteral("%1: not implemented; returning 0").arg(name));
        return {0, true};
    }
    const auto it = symbols.constFind(name);
    if (it != symbols.cend()) {
        if (symbolsTracked && !metUnsettled && !unsettled.isEmpty() && unsettled.contains(name)) metUnsettled = true;
        return {it.value(), true};
    }
    if (pass == 2) {
        addError(t.line, QStringLiteral("Undefined symbol '%1'").arg(name));
    } else {
        metUnsettled = true;
        const DiagnosticKey place{t.file, t.line, 1, name};
        if (loopUndefined && !loopUndefined->contains(place)) loopUndefined->append(place);
    }
    return {0, false};
}

ExprValue Core::evalExpressionSettled(bool& settled, bool throughSymbols) {
    if (pass != 1) {
        settled = true;
        return evalExpression();
    }
    symbolsTracked = throughSymbols;
    metUnsettled = false;
    const ExprValue v = evalExpression();
    symbolsTracked = false;
    settled = v.known && !metUnsettled;
    return v;
}

// Pass 1 unrolls loops and pass 2 only assembles the copies, so a count or condition that pass
// 1 cannot know for certain would give silently wrong code: the loop is refused, once at its
// place, and reported when pass 1 ends.
ExprValue Core::evalLoopExpression(const QString& what, const QString& file, int line, TokenList* list) {
    if (pass != 1) return list ? evalTokenList(*list) : evalExpression();
    QList<DiagnosticKey> undefined;
    loopUndefined = &undefined;
    symbolsTracked = true;
    metUnsettled = false;
    ExprValue v = list ? evalTokenList(*list) : evalExpression();
    symbolsTracked = false;
    loopUndefined = nullptr;
    if (!metUnsettled) return v; // known, or not known for an error already given in it
    const DiagnosticKey place{file, line, 1, QStringLiteral("%1 must be known in pass 1").arg(what)};
    if (!loopRefusalPlaces.contains(place)) {
        loopRefusalPlaces.insert(place);
        loopRefusals.append({place, undefined});
    }
    v.known = false;
    return v;
}

// A symbol that is still undefined names the fault best; each is given once at its place.
void Core::reportLoopRefusals() {
    QSet<DiagnosticKey> named;
    for (const LoopRefusal& r : loopRefusals) {
        bool undefined = false;
        for (const DiagnosticKey& k : r.undefined) {
            if (symbols.contains(k.message)) continue;
            undefined = true;
            if (named.contains(k)) continue;
            named.insert(k);
            addDiagnostic(k.file, k.line, QStringLiteral("Undefined symbol '%1'").arg(k.message), 1);
        }
        if (!undefined) addDiagnostic(r.place.file, r.place.line, r.place.message, 1);
    }
}

ExprValue Core::evalTokenList(const QList<Token>& list) {
    QList<Token> copy = list;
    copy.append(Token());
    TokenList prepared(std::move(copy));
    return evalTokenList(prepared);
}

// list ends with an end-of-input token; it is swapped in as the token list for the evaluation.
ExprValue Core::evalTokenList(TokenList& list) {
    std::swap(tokens, list);
    const int savedIndex = tokenIndex;
    tokenIndex = 0;
    const ExprValue v = evalExpression();
    std::swap(tokens, list);
    tokenIndex = savedIndex;
    return v;
}
