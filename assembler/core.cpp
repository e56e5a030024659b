#include "assembler/core.h"

#include <algorithm>

// The gap starts in front of the whole list: splices happen at the statement being assembled,
// so the gap then moves forward through the text once.
TokenList::TokenList(TokenBuffer&& adopted, size_t gap) : buffer(std::move(adopted)), gapStart(0), gapEnd(gap) {}

TokenList::TokenList(QList<Token>&& tokens, size_t gap) {
    buffer.resize(gap);
    buffer.reserve(gap + size_t(tokens.size()));
    for (Token& t : tokens) buffer.push_back(std::move(t));
    gapStart = 0;
    gapEnd = gap;
}

void TokenList::moveGap(size_t at) {
    while (gapStart < at) buffer[gapStart++] = std::move(buffer[gapEnd++]);
    while (gapStart > at) buffer[--gapEnd] = std::move(buffer[--gapStart]);
}

// Makes the gap hold at least needed tokens, with room to spare so growth is amortised. The
// tokens after the gap shift up inside the array's spare capacity, which the lexer reserved.
void TokenList::growGap(size_t needed) {
    const size_t gap = gapEnd - gapStart;
    if (gap >= needed) return;
    const size_t extra = needed - gap + (buffer.size() - gapEnd) / 4 + 256;
    buffer.insertEmpty(gapEnd, extra);
    gapEnd += extra;
}

Token* TokenList::splice(int from, int to, size_t length) {
    ++spliceCount;
    moveGap(size_t(from));
    for (int i = from; i < to; ++i) buffer[gapEnd++] = Token();
    growGap(length);
    Token* const first = &buffer[gapStart];
    gapStart += length;
    return first;
}

void TokenList::replace(int from, int to, const QList<Token>& tokens) {
    std::copy(tokens.cbegin(), tokens.cend(), splice(from, to, size_t(tokens.size())));
}

QList<Token> TokenList::mid(int from, int to) const {
    QList<Token> out;
    out.reserve(std::max(0, to - from));
    for (int i = from; i < to; ++i) out.append((*this)[i]);
    return out;
}

AsmResult Core::run(const QString& source, const QString& baseFolder, const AsmProgressCallback& progressCallback,
                    const AsmMemoryReadCallback& memoryReadCallback) {
    AsmResult result;
    baseDir = baseFolder;
    progress = progressCallback;
    memoryRead = memoryReadCallback;

    if (progress) progress(0, 0, QStringLiteral("Lexing..."));
    SourceCursor cursor;
    cursor.source = normalizeLineEnds(source); // the lines the editor shows, whoever passes the text
    QString lexError;
    int lexLine = 0;
    TokenBuffer lexed(TokenList::initialGap);
    tokenizeSourceInto(cursor, lexError, lexLine, lexed);
    if (!lexError.isEmpty()) {
        result.diagnostics.append({lexLine, lexError, 1, QString()});
        return result;
    }
    tokens = TokenList(std::move(lexed), TokenList::initialGap);

    totalTokens = 0;
    if (progress) totalTokens = countTokensWithIncludes(tokens, baseDir, 0);

    startPass(1);
    runPass(1, QStringLiteral("Pass 1"));
    if (progress) progress(1, 100, QStringLiteral("Pass 1"));
    if (hadError) {
        result.diagnostics = reportedDiagnostics();
        return result;
    }

    settleDefinitions();
    for (auto it = symbols.cbegin(); it != symbols.cend(); ++it)
        if (!it->variable && it->certainty != Certainty::Pending) pass1Values.insert(it.key(), it->value);
    diagnostics.clear();
    diagnosticCounts.clear();
    diagnosticPlaces.clear();
    blocks.clear();
    startPass(2);
    runPass(2, QStringLiteral("Pass 2"));
    if (progress) progress(2, 100, QStringLiteral("Pass 2"));

    result.diagnostics = reportedDiagnostics();
    result.blocks = blocks;
    result.saves = saves;
    result.runSet = runSet;
    result.runAddress = runAddress;
    result.breakAddress = breakAddress;
    result.ok = !hadError;
    for (auto it = symbols.cbegin(); it != symbols.cend(); ++it)
        result.symbols.insert(it.key(), int(quint32(quint64(it->value))));
    return result;
}

void Core::startPass(int number) {
    pass = number;
    tokenIndex = 0;
    pc = 0;
    outAddress = 0;
    setDefaultTarget();
    saves.clear();
    runSet = false;
    runAddress = 0;
    breakAddress = -1;
    includeDepth = 0;
    codeEnabled = true;
    limit = -1;
    limitReported = false;
    stopped = false;
    conditions.clear();
    inactiveFrames = 0;
    whileLoops.clear();
    heldTokens = 0;
    emittedBytes = 0;
    pcUnsettled = false;
    outUnsettled = false;
    loopChecks.clear();
    nextLocalSuffix = 0;
}

void Core::runPass(int stage, const QString& message) {
    int statements = 0;
    while (!stopped && cur().kind != TokenKind::EndOfInput) {
        if (++statementsRun > budget.statements) {
            addErrorAtCurrent(QStringLiteral("Assembly exceeds %1 statements (runaway loop?)").arg(budget.statements));
            stopped = true;
            budgetExceeded = true;
            break;
        }
        // A statement that neither moved on nor rewrote the list (a macro call replaced by its
        // expansion, a loop by its copies) consumed nothing: step past it so it cannot stall.
        const int index = tokenIndex;
        const quint64 edits = tokens.edits();
        processStatement();
        if (tokenIndex == index && tokens.edits() == edits) ++tokenIndex;
        if (progress && ++statements % 64 == 0) reportProgress(stage, message);
    }
    // The rest of the text after an IF that is never closed would be taken, or dropped, silently.
    if (!stopped)
        for (const CondFrame& f : conditions) addDiagnostic(f.file, f.line, QStringLiteral("missing ENDIF"), 1);
    if (pass == 1) reportLoopRefusals();
}

void Core::reportProgress(int stage, const QString& message) {
    qint64 denominator = stage == 1 && totalTokens > 0 ? totalTokens : tokens.size();
    if (denominator < 1) denominator = 1;
    progress(stage, int(std::min<qint64>(qint64(tokenIndex) * 100 / denominator, 100)), message);
}

void Core::addError(int line, const QString& message) { addDiagnostic(cur().file, line, message, 1); }

void Core::addErrorAtCurrent(const QString& message) { addError(cur().line, message); }

void Core::addInfo(int line, const QString& message) { addDiagnostic(cur().file, line, message, 0); }

void Core::addDiagnostic(const QString& file, int line, const QString& message, AsmSeverity severity) {
    if (muted) return;
    if (severity != 0) hadError = true;
    const DiagnosticKey key{file, line, severity, message};
    if (const auto it = diagnosticPlaces.constFind(key); it != diagnosticPlaces.cend()) {
        ++diagnosticCounts[it.value()];
        return;
    }
    diagnosticPlaces.insert(key, int(diagnostics.size()));
    diagnostics.append({line, message, severity, file});
    diagnosticCounts.append(1);
}

// Each diagnostic once, where it was first given, with the number of times it was given.
QList<AsmDiagnostic> Core::reportedDiagnostics() const {
    QList<AsmDiagnostic> out = diagnostics;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (diagnosticCounts[i] > 1) out[i].message += QStringLiteral(" (%1 times)").arg(diagnosticCounts[i]);
    return out;
}

// Growing the tokens held (the list and the open WHILE loops) by addedTokens stays within the
// run's budget; else the pass ends with an error naming what grew.
bool Core::budgetAllows(qint64 addedTokens, const QString& what) {
    if (qint64(tokens.size()) + heldTokens + addedTokens <= budget.tokens) return true;
    addErrorAtCurrent(
        QStringLiteral("%1: source would exceed %2 tokens (runaway loop or include?)").arg(what).arg(budget.tokens));
    stopped = true;
    budgetExceeded = true;
    return false;
}

// A statement that emits bytes in bulk (DS, INCBIN, ALIGN, named by what) stays within the
// pass's budget of output bytes; else the pass ends with an error at line, before a byte is
// emitted.
bool Core::outputAllows(qint64 bytes, const QString& what, int line) {
    if (emittedBytes + bytes <= budget.outputBytes) return true;
    addError(line,
             QStringLiteral("%1: output would exceed %2 bytes (runaway loop?)").arg(what).arg(budget.outputBytes));
    stopped = true;
    budgetExceeded = true;
    return false;
}

// Any other statement whose bytes pass the budget (a string, an instruction) ends the pass
// with the same error, once, at its own line.
void Core::outputExceeded() {
    if (stopped) return;
    outputAllows(1, tok(statementWord).text.toUpper(), statementLine);
}

bool Core::atStatementEnd() const {
    const TokenKind k = cur().kind;
    return k == TokenKind::EndOfInput || k == TokenKind::EndOfLine || k == TokenKind::Colon;
}
