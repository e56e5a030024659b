// Expression evaluator: recursive descent straight over the token list, one function per
// precedence level, lowest first. Values are 64-bit and wrap; an undefined symbol counts as 0
// and clears the known flag, which is how pass 1 passes over forward references.

#include "assembler/core.h"

#include <algorithm>

namespace {

using enum TokenKind;

// Works out the value of an expression from the token list: each level calls the next tighter one
// and folds the results from the left, down to numbers, strings, names and parentheses. Around
// this sits what pass 1 needs for forward references: the tokens of a definition can be kept with
// the values of their moment frozen in, tried again as more names are defined, and settled for
// good at the end. The evaluations share tokenIndex, met and capture, so the nested evaluation of
// a definition saves and restores them. Loops whose count or condition stays uncertain are
// gathered as refusals and reported together.
ExprValue combine(const ExprValue& a, const ExprValue& b, qint64 value) { return {value, a.known && b.known}; }

// Signed overflow is undefined in C++, so the sum is formed unsigned and cast back: the largest
// value plus 1 becomes the smallest.
qint64 wrapAdd(qint64 a, qint64 b) { return qint64(quint64(a) + quint64(b)); }
qint64 wrapSub(qint64 a, qint64 b) { return qint64(quint64(a) - quint64(b)); }
qint64 wrapMul(qint64 a, qint64 b) { return qint64(quint64(a) * quint64(b)); }
// The count is taken modulo 64, since a shift by 64 or more or by a negative count is undefined: 1
// shifted by 65 gives 2, and a count of -1 shifts by 63.
qint64 shiftLeft(qint64 a, qint64 n) { return qint64(quint64(a) << (n & 63)); }
// The sign bit is copied in from the top, so -8 shifted by 1 gives -4.
qint64 shiftRight(qint64 a, qint64 n) { return a >> (n & 63); }

// Truncating division in wrapping arithmetic: the smallest value divided by -1 would trap.
qint64 quotient(qint64 a, qint64 b) { return b == -1 ? wrapSub(0, a) : a / b; }
// The smallest value by -1 would trap here too, and a remainder by -1 is 0 anyway. Otherwise the
// sign follows a: -7 by 3 leaves -1. Callers keep b == 0 out.
qint64 remainder(qint64 a, qint64 b) { return b == -1 ? 0 : a % b; }

bool isWord(const Token& t, const char* word) { return t.kind == Identifier && t.text == QLatin1String(word); }

} // namespace

// Both sides are evaluated even when the left one decides the result, because the tokens of the
// right one have to be consumed. The result is therefore known only if both sides are.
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

// A chain compares the 1 or 0 of the step before: 3 > 2 > 1 becomes 1 > 1, which gives 0.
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
    // The words differ from the signs in binding only: 4 + 1 and 1 is 4 + (1 and 1) = 5, while 4 +
    // 1 & 1 is (4 + 1) & 1 = 1.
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
        // A word that is no operator is left unconsumed, so the caller finds it as the current
        // token.
        if (op == None) return left;
        ++tokenIndex;
        const ExprValue right = evalUnary();
        const qint64 a = left.value, b = right.value;
        qint64 v = 0;
        switch (op) {
        case Mul: v = wrapMul(a, b); break;
        case Div:
            // A zero divisor must not reach the machine division. The result then stays 0, and
            // parsing goes on behind the operand.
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
        // The flag also silences the complaints about a missing operand or parenthesis while the
        // levels above unwind, so one message remains.
        if (!exprTooDeep) addErrorAtCurrent(QStringLiteral("Expression nested too deeply"));
        exprTooDeep = true;
        while (cur().kind != EndOfLine && cur().kind != EndOfInput && cur().kind != Colon) ++tokenIndex;
        // The skip stopped at a token that no operator loop accepts, so the outer levels return
        // without reading further.
        return {0, false};
    }
    // The destructor runs on each return path below, which keeps the depth balanced. Only the
    // outermost level clears the flag, so a definition worked out inside an expression counts
    // towards the same limit.
    struct Nesting {
        Core& core;
        explicit Nesting(Core& c) : core(c) { ++core.exprDepth; }
        ~Nesting() {
            if (--core.exprDepth == 0) core.exprTooDeep = false;
        }
    } nesting(*this);
    const Token& t = cur();
    // Unary operators recurse into this function and so bind tighter than a binary one: -2 * 3 is
    // (-2) * 3, and not 0 and 1 is (not 0) and 1 = 1.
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
        // While addresses can still move in pass 1 the value is only a guess. A capture freezes
        // the number at this token, because the kept expression may be evaluated again when the
        // current address is another.
        if (pcUnsettled) note(Certainty::Guess);
        if (capture) capturedValue(tokenIndex - 1, pc, pcUnsettled ? Certainty::Guess : Certainty::Settled);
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
    case DefinitionRef: ++tokenIndex; return {definitionValue(int(t.value)), true};
    default:
        if (!exprTooDeep) addErrorAtCurrent(QStringLiteral("Expected expression"));
        return {0, false};
    }
}

// t is the identifier just consumed (a reference into the list, which evaluation never edits).
ExprValue Core::evalIdentifier(const Token& t) {
    const QString& name = t.text;
    if (name == QLatin1String("@")) {
        if (outUnsettled) note(Certainty::Guess);
        if (capture) capturedValue(tokenIndex - 1, outAddress, outUnsettled ? Certainty::Guess : Certainty::Settled);
        return {outAddress, true};
    }
    if (name == QLatin1String("memory")) {
        if (cur().kind != OpenParen) {
            if (pass == 2) addError(t.line, QStringLiteral("memory(): expected '('"));
            return {0, true};
        }
        ++tokenIndex;
        // The address is cut to 16 bits, so -1 reads from &FFFF.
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
        // The word is stored low byte first and wraps at the top of memory: for address &FFFF the
        // high byte comes from 0. Bytes &34 and &12 give &1234.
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
        // A settled symbol needs no tracking unless a capture is running, which has to freeze its
        // value in the kept copy as well.
        if (symbolsTracked && (it->certainty != Certainty::Settled || capture))
            return trackedSymbol(name, it.value(), tokenIndex - 1);
        return {it->value, true};
    }
    if (pass == 2) {
        addError(t.line, QStringLiteral("Undefined symbol '%1'").arg(name));
    } else {
        // Pass 1 reports nothing here, since the name may still be defined further on. It marks
        // the evaluation as Pending and, for a loop expression, remembers the place once for
        // reportLoopRefusals.
        note(Certainty::Pending);
        const DiagnosticKey place{t.file, t.line, 1, name};
        if (loopUndefined && !loopUndefined->contains(place)) loopUndefined->append(place);
    }
    return {0, false};
}

// Reads a symbol during a tracked evaluation. A Pending one with a kept definition is tried again
// first; if that succeeds the symbol is updated, so later reads take the short way.
ExprValue Core::trackedSymbol(const QString& name, const Symbol& symbol, int at) {
    if (symbol.certainty != Certainty::Pending || symbol.definition < 0) {
        // Without a definition kept, a Pending value stays one for good.
        note(symbol.certainty);
        if (capture) capturedValue(at, symbol.value, symbol.certainty);
        return {symbol.value, true};
    }
    // The id is copied first: working out the definition can write to symbols, and the reference
    // symbol points into that table. It must not be used after the next line.
    const int id = symbol.definition;
    const qint64 value = definitionValue(id); // may change the table
    const Definition& d = definitions[size_t(id)];
    if (d.certainty != Certainty::Pending) {
        // The symbol holds the value from now on, unless a LET has given it another since.
        const auto it = symbols.find(name);
        if (it != symbols.end() && it->definition == id) {
            it->value = value;
            it->certainty = d.certainty;
            it->definition = -1;
        }
    }
    if (capture) {
        if (d.certainty != Certainty::Pending) {
            capturedValue(at, value, d.certainty);
        } else {
            // A value still Pending cannot be frozen as a number. The kept token refers to the
            // definition by id instead of by name, so a later change of the symbol does not alter
            // this expression. Settled is enough here, as evaluating the reference notes the
            // certainty of the definition itself.
            Token ref = tokens[at];
            ref.kind = DefinitionRef;
            ref.value = id;
            capturedAs(at, ref, Certainty::Settled);
        }
    }
    return {value, true};
}

// Returns the value of a kept definition, first trying to work it out if it is Pending. In a
// cycle, where a rests on b and b on a, the inner visit to a finds evaluating set, notes Pending
// and returns the value held so far.
qint64 Core::definitionValue(int id) {
    Definition& d = definitions[size_t(id)];
    // Once per name defined since it last stayed Pending, unless a refusal wants the names
    // it rests on; never inside itself.
    if (d.certainty == Certainty::Pending && !d.evaluating && (loopUndefined || d.triedAt != namesDefined)) {
        // The nested evaluation needs a certainty of its own, and must not record its tokens in a
        // capture running outside, whose positions belong to another list.
        const Certainty outer = met;
        Capture* const outerCapture = capture;
        met = Certainty::Settled;
        capture = nullptr;
        d.evaluating = true;
        ++muted;
        const ExprValue v = evalTokenList(d.expression);
        --muted;
        d.evaluating = false;
        capture = outerCapture;
        // Numbers frozen from a guess look like plain numbers by now; the floor taken at capture
        // keeps the result from passing as settled.
        const Certainty certainty = std::max(met, d.floor);
        if (v.known && certainty != Certainty::Pending) {
            d.value = v.value;
            d.certainty = certainty;
        } else {
            // Remembers the state of the names at the failed try, so the same work is not repeated
            // until another name is defined.
            d.triedAt = namesDefined;
        }
        // The outer certainty has to be back before the note below, or what this definition adds
        // to it would be lost.
        met = outer;
    }
    note(d.certainty);
    return d.value;
}

// Replacements are only listed here and applied to the copy later, because the running evaluation
// holds references into the token list. The floor can rise but not fall.
void Core::capturedAs(int at, const Token& replacement, Certainty certainty) {
    capture->replaced.append({at, replacement});
    if (certainty > capture->floor) capture->floor = certainty;
}

// Starts from a copy of the token, so the number keeps the file and line of what it replaces.
void Core::capturedValue(int at, qint64 value, Certainty certainty) {
    Token t = tokens[at];
    t.kind = Number;
    t.text.clear();
    t.value = value;
    capturedAs(at, t, certainty);
}

// Keeps the expression at from for later tries and returns its id, or -1 over budget, which a
// symbol reads as having no definition. The state is cleared at the end and not restored, so this
// must not be called from within a tracked evaluation.
int Core::captureDefinition(int from, int to, qint64 value) {
    // What definitions keep counts as tokens held; past the budget one is kept no more.
    const qint64 length = to - from + 1;
    if (qint64(tokens.size()) + heldTokens + length > budget.tokens) return -1;
    heldTokens += length;
    Capture c;
    const int saved = tokenIndex;
    tokenIndex = from;
    capture = &c;
    symbolsTracked = true;
    ++muted;
    // Run for its side effect alone: it fills c with the tokens to replace. The value was worked
    // out before and comes in as a parameter.
    evalExpression();
    --muted;
    symbolsTracked = false;
    capture = nullptr;
    tokenIndex = saved;
    QList<Token> list = tokens.mid(from, to);
    // Positions were recorded in the full list and are shifted to the start of the copy.
    for (const auto& [at, t] : std::as_const(c.replaced)) list[at - from] = t;
    list.append(Token());
    Definition d;
    d.expression = TokenList(std::move(list), 0);
    d.value = value;
    d.floor = c.floor;
    d.triedAt = namesDefined;
    definitions.push_back(std::move(d));
    return int(definitions.size() - 1);
}

void Core::settleDefinitions() {
    symbolsTracked = true;
    // Each definition once more, the last first, so that one resting on a later one finds it
    // worked out already however long the chain.
    ++namesDefined;
    for (int id = int(definitions.size()) - 1; id >= 0; --id) definitionValue(id);
    symbolsTracked = false;
    // Moves the results into the symbols. One still Pending keeps the value and certainty it had.
    for (auto it = symbols.begin(); it != symbols.end(); ++it) {
        if (it->definition < 0) continue;
        const Definition& d = definitions[size_t(it->definition)];
        if (d.certainty != Certainty::Pending) {
            it->value = d.value;
            it->certainty = d.certainty;
        }
        it->definition = -1; // pass 2 only assembles: it works nothing out again
    }
    // Safe in this order only: no symbol holds an id any more, so none can index the emptied list.
    definitions.clear();
}

// Evaluates and tells how far the result can be relied on. In pass 1 met is reset first and read
// afterwards, so it reflects this expression alone; in the other pass the answer is Settled.
ExprValue Core::evalTracked(Certainty& certainty) {
    if (pass != 1) {
        certainty = Certainty::Settled;
        return evalExpression();
    }
    symbolsTracked = true;
    met = Certainty::Settled;
    const ExprValue v = evalExpression();
    symbolsTracked = false;
    certainty = met;
    return v;
}

// Pass 1 unrolls loops and pass 2 only assembles the copies, so a count or condition that pass
// 1 cannot know for certain would give silently wrong code: the loop is refused, once at its
// place, and reported when pass 1 ends.
ExprValue Core::evalLoopExpression(const QString& what, const QString& file, int line, TokenList* list) {
    if (pass != 1) return list ? evalTokenList(*list) : evalExpression();
    QList<DiagnosticKey> undefined;
    // Points to a local list, so it must be cleared before the function returns. While it is set,
    // definitionValue retries even a definition that failed before, to collect the names it rests
    // on.
    loopUndefined = &undefined;
    symbolsTracked = true;
    met = Certainty::Settled;
    ExprValue v = list ? evalTokenList(*list) : evalExpression();
    symbolsTracked = false;
    loopUndefined = nullptr;
    if (met == Certainty::Settled) return v; // known, or not known for an error already given in it
    const DiagnosticKey place{file, line, 1, QStringLiteral("%1 must be known in pass 1").arg(what)};
    if (!loopRefusalPlaces.contains(place)) {
        loopRefusalPlaces.insert(place);
        loopRefusals.append({place, undefined});
    }
    v.known = false;
    return v;
}

// A symbol that is still undefined names the fault best; each is given once at its place. In a
// pass cut short by a budget, only one that the rest of the text defines nowhere is named.
void Core::reportLoopRefusals() {
    QSet<QString> maybeLater;
    if (budgetExceeded) {
        QSet<QString> names;
        for (const LoopRefusal& r : std::as_const(loopRefusals))
            for (const DiagnosticKey& k : r.undefined)
                if (!symbols.contains(k.message)) names.insert(k.message);
        if (!names.isEmpty()) maybeLater = definedFurtherOn(names);
    }
    QSet<DiagnosticKey> named;
    for (const LoopRefusal& r : loopRefusals) {
        bool undefined = false;
        for (const DiagnosticKey& k : r.undefined) {
            // A name defined by the end of the pass is no longer at fault; the loop merely used it
            // too early and gets the general message below.
            if (symbols.contains(k.message)) continue;
            if (maybeLater.contains(k.message)) continue;
            // Set before the duplicate test, so that a loop whose missing symbol was already named
            // elsewhere does not get the general message on top.
            undefined = true;
            if (named.contains(k)) continue;
            named.insert(k);
            addDiagnostic(k.file, k.line, QStringLiteral("Undefined symbol '%1'").arg(k.message), 1);
        }
        if (!undefined) addDiagnostic(r.place.file, r.place.line, r.place.message, 1);
    }
}

// A name is defined by a statement that starts with it (a label, EQU, DEFL, =) or by LET; a
// READ further on may define any.
QSet<QString> Core::definedFurtherOn(const QSet<QString>& names) const {
    QSet<QString> found;
    // Goes through one token list by statements and returns false at a READ, since the names in
    // that file cannot be seen from here.
    const auto scan = [&](const auto& list, int from, int to) {
        bool statementStart = true;
        for (int i = from; i < to; ++i) {
            const Token& t = list[i];
            if (t.kind == EndOfLine || t.kind == Colon) {
                statementStart = true;
                continue;
            }
            if (statementStart && t.kind == Identifier) {
                if (t.text == QLatin1String("read")) return false;
                // For let n = 4 the name is the token after the word; otherwise it is the first
                // token of the statement.
                const Token& name = t.text == QLatin1String("let") && i + 1 < to ? list[i + 1] : t;
                if (name.kind == Identifier && names.contains(name.text)) found.insert(name.text);
            }
            statementStart = false;
        }
        return true;
    };
    // The current list counts only from where the pass stopped, while macro and loop bodies count
    // whole. After a READ all names are returned as possibly defined, so none is wrongly called
    // undefined.
    bool complete = scan(tokens, tokenIndex, tokens.size());
    for (auto it = macros.cbegin(); complete && it != macros.cend(); ++it)
        complete = scan(it->body, 0, int(it->body.size()));
    for (auto it = whileLoops.cbegin(); complete && it != whileLoops.cend(); ++it)
        complete = scan(it->body, 0, int(it->body.size()));
    return complete ? found : names;
}

// Works on a copy, with the end token added that stops the operator loops.
ExprValue Core::evalTokenList(const QList<Token>& list) {
    QList<Token> copy = list;
    copy.append(Token());
    TokenList prepared(std::move(copy));
    return evalTokenList(prepared);
}

// list ends with an end-of-input token; it is swapped in as the token list for the evaluation.
ExprValue Core::evalTokenList(TokenList& list) {
    // Swapping avoids a copy, but list holds the outer tokens until the second swap and must not
    // be read in between.
    std::swap(tokens, list);
    const int savedIndex = tokenIndex;
    tokenIndex = 0;
    const ExprValue v = evalExpression();
    std::swap(tokens, list);
    tokenIndex = savedIndex;
    return v;
}
