// Conditional assembly, macros and the REPEAT and WHILE loops. All of them work on the token
// list: pass 1 cuts macro definitions out and splices expansions in, so pass 2 meets only code.

#include "assembler/core.h"

#include <algorithm>

namespace {

using enum TokenKind;

bool isWord(const Token& t, const char* word) { return t.kind == Identifier && t.text == QLatin1String(word); }

} // namespace

void Core::pushCondition(bool outerActive, bool active, bool taken, int line) {
    conditions.append({outerActive, active, taken, line, cur().file});
    if (!active) ++inactiveFrames;
}

void Core::recountInactive() {
    inactiveFrames = 0;
    for (const CondFrame& f : conditions) inactiveFrames += f.active ? 0 : 1;
}

void Core::handleConditional(const QString& word) {
    const bool m = allActive();
    const int line = cur().line;
    if (word == QLatin1String("if") || word == QLatin1String("ifnot")) {
        const qint64 v = evalTracked().value;
        const bool t = m && (word == QLatin1String("if") ? v != 0 : v == 0);
        pushCondition(m, t, t, line);
    } else if (word == QLatin1String("ifdef") || word == QLatin1String("ifndef")) {
        if (cur().kind != Identifier) {
            addError(line, QStringLiteral("%1: expected symbol name").arg(word.toUpper()));
            skipStatement();
            pushCondition(m, false, true, line);
            return;
        }
        const bool defined = symbols.contains(cur().text);
        ++tokenIndex;
        const bool t = m && (word == QLatin1String("ifdef") ? defined : !defined);
        pushCondition(m, t, t, line);
    } else if (word == QLatin1String("elseif")) {
        const qint64 v = evalTracked().value;
        if (conditions.isEmpty()) {
            addError(line, QStringLiteral("ELSEIF without matching IF/IFDEF"));
            return;
        }
        CondFrame& f = conditions.last();
        if (f.outerActive && !f.taken && v != 0) {
            f.active = true;
            f.taken = true;
        } else {
            f.active = false;
        }
        recountInactive();
    } else if (word == QLatin1String("else")) {
        if (conditions.isEmpty()) {
            addError(line, QStringLiteral("ELSE without matching IF/IFDEF"));
            return;
        }
        CondFrame& f = conditions.last();
        if (f.outerActive) {
            f.active = !f.taken;
            f.taken = true;
        } else {
            f.active = false;
        }
        recountInactive();
    } else { // endif
        if (conditions.isEmpty()) {
            addError(line, QStringLiteral("ENDIF without matching IF/IFDEF"));
            return;
        }
        if (!conditions.last().active) --inactiveFrames;
        conditions.removeLast();
    }
}

void Core::defineMacro() {
    const int start = tokenIndex;
    const int line = cur().line;
    const QString file = cur().file;
    ++tokenIndex;
    MacroDef def;
    def.name = cur().text;
    ++tokenIndex;
    while (cur().kind == Identifier && !isWord(cur(), "mend") && !isWord(cur(), "endm")) {
        def.parameters.append(cur().text);
        ++tokenIndex;
        if (cur().kind != Comma) break;
        ++tokenIndex;
    }
    while (cur().kind == EndOfLine || cur().kind == Colon) ++tokenIndex;
    for (;;) {
        const Token& t = cur();
        if (t.kind == EndOfInput) {
            addDiagnostic(file, line, QStringLiteral("MACRO '%1': missing MEND").arg(def.name), 1);
            break;
        }
        ++tokenIndex;
        if (isWord(t, "mend") || isWord(t, "endm")) break;
        def.body.append(t);
    }
    def.uses.fill(0, def.parameters.size());
    for (const Token& t : def.body)
        if (t.kind == Identifier)
            if (const qsizetype param = def.parameters.indexOf(t.text); param >= 0) ++def.uses[param];
    statementsRun += tokenIndex - start;
    if (macros.contains(def.name))
        addDiagnostic(file, line, QStringLiteral("MACRO '%1': duplicate definition").arg(def.name), 1);
    macros.insert(def.name, def);
    tokens.remove(start, tokenIndex);
    tokenIndex = start;
}

void Core::expandMacro(const MacroDef& macro) {
    const int start = tokenIndex;
    const int line = cur().line;
    ++tokenIndex;
    // Each argument as the range of its tokens in the call.
    QList<QPair<int, int>> args;
    if (!atStatementEnd()) {
        args.append({tokenIndex, tokenIndex});
        int depth = 0;
        while (!atStatementEnd()) {
            const Token& t = cur();
            if (t.kind == Comma && depth == 0) {
                args.append({tokenIndex + 1, tokenIndex + 1});
            } else {
                if (t.kind == OpenParen)
                    ++depth;
                else if (t.kind == CloseParen && depth > 0)
                    --depth;
                args.last().second = tokenIndex + 1;
            }
            ++tokenIndex;
        }
    }
    if (args.size() > macro.parameters.size())
        addError(line, QStringLiteral("MACRO '%1': too many arguments (%2 given, %3 expected)")
                           .arg(macro.name)
                           .arg(args.size())
                           .arg(macro.parameters.size()));
    const auto argumentOf = [&](const Token& t) {
        if (t.kind != Identifier) return -1;
        const int param = int(macro.parameters.indexOf(t.text));
        return param < args.size() ? param : -1;
    };
    // The expansion's length first, so that one too long for the budget is never built.
    qint64 length = macro.body.size();
    for (int i = 0; i < int(args.size()) && i < int(macro.uses.size()); ++i)
        length += qint64(macro.uses[i]) * (args[i].second - args[i].first - 1);
    const qint64 room = qint64(budget.tokens) - tokens.size() - heldTokens;
    if (macroExpansions > 99999 || room < 0 || length > room) {
        addError(line, QStringLiteral("MACRO '%1': expansion limit exceeded (recursive or runaway macro?)")
                           .arg(macro.name));
        return;
    }
    ++macroExpansions;
    // Built straight into the list after the call, whose arguments are read meanwhile.
    const int callEnd = tokenIndex;
    Token* const first = tokens.splice(callEnd, callEnd, size_t(length));
    Token* out = first;
    for (const Token& t : macro.body) {
        const int param = argumentOf(t);
        if (param < 0) {
            *out++ = t;
            continue;
        }
        for (int i = args[param].first; i < args[param].second; ++i) *out++ = tokens[i];
    }
    Q_ASSERT(out == first + length);
    tokens.remove(start, callEnd);
    tokenIndex = start;
}

int Core::findLoopEnd() {
    int depth = 1;
    int i = tokenIndex;
    for (;; ++i) {
        const Token& t = tok(i);
        if (t.kind == EndOfInput) break;
        if (isWord(t, "repeat") || isWord(t, "while")) {
            ++depth;
        } else if ((isWord(t, "rend") || isWord(t, "wend")) && --depth == 0) {
            break;
        }
    }
    // Each token scanned counts as a statement, so that loops nested thousands deep (each
    // level scanning all the levels inside it) end with the budget's message.
    statementsRun += i - tokenIndex;
    return i;
}

bool Core::loopClosed(int end, const QString& file, int line, const QString& closingWord) {
    if (tok(end).kind != EndOfInput) return true;
    // The rest of the pass is the loop's body: nothing after the opener is assembled.
    addDiagnostic(file, line, QStringLiteral("missing %1").arg(closingWord), 1);
    tokenIndex = end;
    return false;
}

bool Core::collectLoopBody(QList<Token>& body, const QString& file, int line, const QString& closingWord) {
    const int end = findLoopEnd();
    if (!loopClosed(end, file, line, closingWord)) return false;
    body = tokens.mid(tokenIndex, end);
    tokenIndex = end + 1;
    return true;
}

bool Core::isLocalLabel(const Token& t) { return t.kind == Identifier && t.text.startsWith(u'@'); }

bool Core::hasLocalLabels(const QList<Token>& list) { return std::any_of(list.cbegin(), list.cend(), isLocalLabel); }

void Core::renameLocalLabels(QList<Token>& list, int n) {
    if (!hasLocalLabels(list)) return; // no copy of a shared list
    const QString suffix = QStringLiteral("__%1").arg(n);
    for (Token& t : list)
        if (isLocalLabel(t)) t.text += suffix;
}

Token Core::whileMarker(const QString& text, const Token& at) {
    Token t;
    t.kind = Identifier;
    t.text = text;
    t.line = at.line;
    t.column = 1;
    t.file = at.file; // what the budget's message names when the loop is endless
    t.depth = at.depth;
    return t;
}

QList<Token> Core::loopHead(const QString& text, const Token& opener, qint64 value, int from, int to) const {
    QList<Token> head;
    head.reserve(to - from + 2);
    head.append(whileMarker(text, opener));
    head.first().value = value;
    for (int i = from; i < to; ++i) head.append(tokens[i]);
    Token end;
    end.kind = EndOfLine;
    end.line = opener.line;
    end.file = opener.file;
    end.depth = opener.depth;
    head.append(end);
    return head;
}

void Core::expandRepeat() {
    const int start = tokenIndex;
    const Token opener = cur();
    ++tokenIndex;
    const int countStart = tokenIndex;
    const ExprValue value = evalLoopExpression(QStringLiteral("REPEAT count"), opener.file, opener.line);
    const qint32 count = value.known ? qint32(quint32(quint64(value.value))) : 0;
    const int countEnd = tokenIndex;
    while (cur().kind == EndOfLine || cur().kind == Colon) ++tokenIndex;
    const int bodyStart = tokenIndex;
    const int end = findLoopEnd();
    if (!loopClosed(end, opener.file, opener.line, QStringLiteral("REND"))) return;
    // The count stays in front of the copies, for pass 2 to check it gives as many.
    const QList<Token> head = loopHead(QStringLiteral("@@rc@@"), opener, std::max(count, 0), countStart, countEnd);
    if (count == 1) {
        // The body stays where it is: nested REPEAT 1 costs no copies of what it holds.
        for (int i = bodyStart; i < end; ++i) {
            if (isLocalLabel(tokens[i])) {
                QList<Token> body = tokens.mid(bodyStart, end);
                renameLocalLabels(body, ++nextLocalSuffix);
                tokens.replace(bodyStart, end, body);
                break;
            }
        }
        const int rend = end + int(head.size()) - (countEnd - start);
        tokens.replace(start, countEnd, head);
        tokens.remove(rend, rend + 1);
        tokenIndex = start;
        return;
    }
    const QList<Token> body = tokens.mid(bodyStart, end);
    tokenIndex = end + 1;
    const qint64 length = head.size() + (count > 0 ? qint64(count) * body.size() : 0);
    if (count > 0 && !budgetAllows(length - (tokenIndex - start), QStringLiteral("REPEAT"))) return;
    // The copies are built straight into the list.
    const bool labels = hasLocalLabels(body);
    Token* out = tokens.splice(start, tokenIndex, size_t(length));
    out = std::copy(head.cbegin(), head.cend(), out);
    for (qint32 i = 0; i < count; ++i) {
        const int n = ++nextLocalSuffix;
        const QString suffix = labels ? QStringLiteral("__%1").arg(n) : QString();
        for (const Token& t : body) {
            *out = t;
            if (labels && isLocalLabel(t)) out->text += suffix;
            ++out;
        }
    }
    tokenIndex = start;
}

void Core::expandWhile() {
    const int start = tokenIndex;
    const Token opener = cur();
    ++tokenIndex;
    const int conditionStart = tokenIndex;
    const ExprValue first = evalLoopExpression(QStringLiteral("WHILE condition"), opener.file, opener.line);
    const int conditionEnd = tokenIndex;
    QList<Token> condition = tokens.mid(conditionStart, tokenIndex);
    // The condition, evaluated again at each WEND, ends where it ends here: what is reported
    // at its end keeps the file and line of the WHILE.
    Token afterCondition;
    afterCondition.line = cur().line;
    afterCondition.column = cur().column;
    afterCondition.file = cur().file;
    condition.append(afterCondition);
    while (cur().kind == EndOfLine || cur().kind == Colon) ++tokenIndex;
    WhileLoop loop;
    if (!collectLoopBody(loop.body, opener.file, opener.line, QStringLiteral("WEND"))) return;
    // Ids run on through both passes: pass 2 meets pass 1's markers beside its own.
    const int id = nextWhileId++;
    const bool holds = first.value != 0 && first.known;
    // The condition stays in front of the copies, for pass 2 to check it holds as here.
    QList<Token> copy =
        loopHead(QStringLiteral("@@ws@@%1").arg(id), opener, holds ? 1 : 0, conditionStart, conditionEnd);
    if (!holds) {
        tokens.replace(start, tokenIndex, copy);
        tokenIndex = start;
        return;
    }
    // The open loop holds its body and condition as long as it runs: they count as tokens too.
    const qint64 held = loop.body.size() + condition.size();
    if (!budgetAllows(held + copy.size() + loop.body.size() + 1 - (tokenIndex - start), QStringLiteral("WHILE")))
        return;
    loop.condition = TokenList(std::move(condition), 0);
    loop.marker = QStringLiteral("@@wc@@%1").arg(id);
    loop.file = opener.file;
    loop.line = opener.line;
    QList<Token> body = loop.body;
    renameLocalLabels(body, ++nextLocalSuffix);
    copy.append(body);
    copy.append(whileMarker(loop.marker, opener));
    whileLoops.insert(id, std::move(loop));
    heldTokens += held;
    tokens.replace(start, tokenIndex, copy);
    tokenIndex = start;
}

// Pass 1 notes in the marker whether the condition held there, for pass 2 to check.
void Core::continueWhile(int id, int markerIndex) {
    const auto it = whileLoops.find(id);
    const ExprValue holds = evalLoopExpression(QStringLiteral("WHILE condition"), it->file, it->line, &it->condition);
    if (holds.value == 0 || !holds.known) {
        heldTokens -= it->body.size() + it->condition.size();
        whileLoops.erase(it);
        return;
    }
    tokens.at(markerIndex).value = 1;
    if (!budgetAllows(it->body.size() + 1, QStringLiteral("WHILE"))) return;
    QList<Token> copy = it->body;
    renameLocalLabels(copy, ++nextLocalSuffix);
    copy.append(whileMarker(it->marker, cur()));
    tokens.insert(tokenIndex, copy);
}

// The markers of a loop: @@rc@@ in front of a REPEAT's copies, holding their number;
// @@ws@@ and the loop's id in front of a WHILE's, holding whether its condition held; each of
// these followed by the count or condition. @@wc@@ and the id after each copy of a WHILE body,
// holding whether the condition held there. The pass that lays a loop out runs its WHILE on;
// pass 2 works pass 1's counts and conditions out again and refuses a loop where they differ,
// since its copies were made for other values than the ones its code now has.
void Core::loopMarker(const QString& word) {
    const int markerIndex = tokenIndex;
    const qint64 pass1 = cur().value;
    const QString file = cur().file;
    const int line = cur().line;
    ++tokenIndex;
    bool ok = false;
    const int id = word.mid(6).toInt(&ok);
    if (word.startsWith(QLatin1String("@@wc@@")) && ok) {
        if (whileLoops.contains(id)) {
            continueWhile(id, markerIndex);
            return;
        }
        const auto check = loopChecks.find(id);
        if (pass != 2 || check == loopChecks.end()) return;
        ++muted;
        const bool holds = evalTokenList(check->condition).value != 0;
        --muted;
        if (holds != (pass1 != 0))
            loopDiffers(check->file, check->line, QStringLiteral("WHILE condition"), pass1, holds);
        if (holds != (pass1 != 0) || !holds) loopChecks.erase(check);
        return;
    }
    const bool whileStart = ok && word.startsWith(QLatin1String("@@ws@@"));
    if (pass == 2 && (word == QLatin1String("@@rc@@") || (whileStart && !whileLoops.contains(id)))) {
        const int from = tokenIndex;
        ++muted;
        const qint64 value = evalExpression().value;
        --muted;
        if (word == QLatin1String("@@rc@@")) {
            const qint64 count = std::max(qint32(quint32(quint64(value))), 0);
            if (count != pass1) loopDiffers(file, line, QStringLiteral("REPEAT count"), pass1, count);
        } else if ((value != 0) != (pass1 != 0)) {
            loopDiffers(file, line, QStringLiteral("WHILE condition"), pass1, value != 0);
        } else if (value != 0) {
            QList<Token> condition = tokens.mid(from, tokenIndex);
            condition.append(Token());
            loopChecks.insert(id, {TokenList(std::move(condition), 0), file, line});
        }
    }
    skipStatement();
}

void Core::loopDiffers(const QString& file, int line, const QString& what, qint64 pass1, qint64 pass2) {
    const bool truth = what.startsWith(QLatin1String("WHILE"));
    const auto shown = [truth](qint64 v) {
        return truth ? QString::fromLatin1(v ? "true" : "false") : QString::number(v);
    };
    addDiagnostic(
        file, line,
        QStringLiteral("Phase error: %1 is %2 in pass 1 but %3 in pass 2").arg(what, shown(pass1), shown(pass2)), 1);
}
