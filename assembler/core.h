#pragma once
// The Z80 assembler engine: a two-pass assembler over a flat token list, with macros, loops,
// conditional assembly and included files. It stands on Qt Core alone: it reads emulated memory
// only through AsmMemoryReadCallback and reports progress through AsmProgressCallback.

#include "assembler/lexer.h"
#include "core/files/read_file.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <functional>
#include <vector>

using AsmSeverity = quint8; // 1 error, 0 info

struct AsmDiagnostic {
    int line = 0;
    QString message;
    AsmSeverity severity = 1;
    QString file; // empty for the edited text
};

struct SectorTarget {
    int drive = 0; // 0 drive A, 1 drive B
    int track = 0;
    int sector = 0; // sector ID, e.g. 0xC1
};

struct OutputBlock {
    int pc = 0;         // address the code is assembled for
    int outAddress = 0; // address where the first byte goes
    int lower_rom = -1; // -1 not mapped, 0 mapped over 0x0000-0x3FFF
    int upper_rom = -1; // -1 none, 0-15 expansion ROM, 0x80-0x9F cartridge block
    int ram_bank = 0xC0;
    QString file; // WRITE target; empty means emulated memory
    bool direct = false;
    int writeArg = -1; // execution address of WRITE DIRECT "file", n
    QList<SectorTarget> sectors;
    QByteArray bytes;
};

struct SaveRequest {
    QString file;
    bool direct = false;
    QList<QPair<int, int>> ranges; // (address, size)
    int entry = -1;
};

struct AsmResult {
    bool ok = false;
    QList<AsmDiagnostic> diagnostics;
    QList<OutputBlock> blocks;
    QList<SaveRequest> saves;
    bool runSet = false;
    int runAddress = 0;
    int breakAddress = -1;
    QHash<QString, int> symbols;
};

// stage 0 lexing, 1 pass 1, 2 pass 2
using AsmProgressCallback = std::function<void(int stage, int percent, const QString& message)>;
// The byte of emulated memory at address under the given mapping, in the low 8 bits.
using AsmMemoryReadCallback = std::function<int(int address, int lower_rom, int upper_rom, int ram_bank)>;

struct ExprValue {
    qint64 value = 0;
    bool known = true; // false when an undefined symbol took part
};

// Whether a value that pass 1 works out is final, from the least certain of what it rests on.
enum class Certainty : quint8 {
    Settled,
    Guess,   // rests on a label placed, or a $ or @ read, while the address was a guess
    Pending, // rests on a name not defined yet: worked out again once it may be
};

struct Symbol {
    qint64 value = 0;
    Certainty certainty = Certainty::Settled; // in pass 1
    bool variable = false;                    // set by LET, free to change
    int definition = -1;                      // while Pending: its index in Core::definitions
};

enum class AsmOperandKind : quint8 {
    None = 0,
    Reg8 = 1,
    Reg16 = 2,
    Condition = 3,
    Immediate = 4,
    RegIndirect = 5, // (BC) (DE) (HL) (SP)
    IndexIX = 6,     // (IX+d)
    IndexIY = 7,     // (IY+d)
    PortC = 8,       // (C)
    Indirect = 9,    // (nn)
    Text = 10,       // a string of other than one character
};

struct AsmOperand {
    AsmOperandKind kind = AsmOperandKind::None;
    int reg8 = 0;
    int reg16 = 0;
    int condition = 0;
    qint64 value = 0;
    bool known = true;
    qint64 displacement = 0;
    bool hasDisplacement = false;
    QString text;
    int line = 0;
};

struct CondFrame {
    bool outerActive = true;
    bool active = true;
    bool taken = true;
    int line = 0; // of the IF, in file
    QString file;
};

struct MacroDef {
    QString name;
    QStringList parameters;
    QList<Token> body;
    QList<int> uses; // how often each parameter stands in the body
};

// A source file named by READ, read and lexed once per run.
struct IncludeFile {
    enum Status { Ok, CannotOpen, NotRegular, TooLarge, LexError };
    Status status = Ok;
    QString lexMessage;
    int lexLine = 0;
    QList<Token> tokens; // every line ended, without the end-of-input token
};

// The token list being assembled. Pass 1 splices expansions in at the statement being
// assembled, so the list is a gap buffer: one array holding the tokens before the gap, the gap,
// then the tokens after it. A splice costs only its own length plus the distance the gap moves,
// and the gap only moves forward through the text.
class TokenList {
public:
    TokenList() = default;
    explicit TokenList(QList<Token>&& tokens, size_t gap = initialGap);
    // Adopts buffer, whose first gap tokens are the gap.
    TokenList(TokenBuffer&& buffer, size_t gap);
    static constexpr size_t initialGap = 256;

    int size() const { return int(buffer.size() - (gapEnd - gapStart)); }
    const Token& operator[](int i) const {
        const size_t at = size_t(i);
        return buffer[at < gapStart ? at : at + (gapEnd - gapStart)];
    }
    // The token at i, to change in place; no splice.
    Token& at(int i) {
        const size_t index = size_t(i);
        return buffer[index < gapStart ? index : index + (gapEnd - gapStart)];
    }
    // Replaces the tokens [from, to) by tokens.
    void replace(int from, int to, const QList<Token>& tokens);
    // Replaces the tokens [from, to) by length tokens, which the caller writes in order from the
    // pointer returned, before the list changes again. Tokens at indices below from stay where
    // they are, so they may be read meanwhile.
    Token* splice(int from, int to, size_t length);
    void remove(int from, int to) { replace(from, to, {}); }
    void insert(int at, const QList<Token>& tokens) { replace(at, at, tokens); }
    // The tokens [from, to) as a list.
    QList<Token> mid(int from, int to) const;
    // Counts the splices: a statement that rewrote the list made progress, even where the
    // rewrite left as many tokens as before.
    quint64 edits() const { return spliceCount; }

private:
    void moveGap(size_t at);
    void growGap(size_t needed);

    TokenBuffer buffer;
    size_t gapStart = 0;
    size_t gapEnd = 0;
    quint64 spliceCount = 0;
};

// A definition (EQU, LET) that rested on a name not defined yet where pass 1 met it: its
// expression with the value of each name and $ or @ that was settled there put in, and with the
// definitions it rests on in turn as DefinitionRef tokens, so that it gives the value it has
// where it stands however the names it used change after it.
struct Definition {
    TokenList expression; // ready to evaluate, with an end token
    qint64 value = 0;
    Certainty certainty = Certainty::Pending;
    Certainty floor = Certainty::Settled; // a guess it rests on
    bool evaluating = false;
    qint64 triedAt = -1; // the count of names defined when it last stayed Pending
};

// A WHILE that pass 1 laid out, as pass 2 checks it: its condition and place.
struct LoopCheck {
    TokenList condition;
    QString file;
    int line = 0;
};

// An open WHILE loop: what its marker runs again while the condition holds.
struct WhileLoop {
    TokenList condition; // ready to evaluate, with an end token where the condition ended
    QList<Token> body;
    QString marker; // the text of its markers, shared by all of them
    QString file;   // of the WHILE
    int line = 0;
};

// Reads a source or binary file whole (READ, INCBIN, the top-level source): a regular file of
// at most 16 MB.
FileContents readSourceFile(const QString& path);

// How a source file's bytes are taken as text: UTF-8 when every byte after an optional byte
// order mark is UTF-8 that reads back to the same bytes, else one character per byte
// (Latin-1), so that a file from an older host or the machine's own discs loses no byte.
enum class SourceEncoding : quint8 { Utf8, Utf8WithBom, Latin1 };
SourceEncoding sourceEncoding(const std::vector<uint8_t>& bytes);
// A source file's bytes as text, in its sourceEncoding without the byte order mark; line
// ends as normalizeLineEnds gives them.
QString sourceText(const std::vector<uint8_t>& bytes);
// The text with every line end as "\n". A line ends where the workbench's editor starts a new
// one: at "\r\n", and at each "\n", lone "\r", U+2028, U+2029 and the frame marks U+FDD0 and
// U+FDD1, so that a file assembles as the lines the editor shows.
QString normalizeLineEnds(const QString& text);

// Whether an output may be written at path by a run that read inputs: not over one of them
// (the same file, links followed; for a path where nothing is, the same absolute name), and
// not over what is there when it is no regular file.
struct OutputTarget {
    enum Status { Free, NotRegular, Input };
    Status status = Free;
    int input = -1; // Input: the index in inputs
};
OutputTarget checkOutputTarget(const QString& path, const QStringList& inputs);

class Core {
public:
    AsmResult run(const QString& source, const QString& baseDir, const AsmProgressCallback& progress,
                  const AsmMemoryReadCallback& memoryRead);
    // Absolute paths of the files READ and INCBIN read in this run.
    const QStringList& filesRead() const { return inputFiles; }

    // Bounds on what source text may make one run do, so no text can hang the assembler or
    // exhaust memory (an endless WHILE ends within seconds, in a few hundred megabytes). The
    // defaults are far above any real program: a 100,000-line source runs about 200,000
    // statements over both passes and is about 1,100,000 tokens long, and a 6128 with a 512 KB
    // expansion and a full cartridge has about 1 MB to fill.
    struct Budget {
        qint64 statements = 2'000'000; // over both passes, tokens scanned for a loop's end included
        int tokens = 4'000'000; // the token list and what open WHILE loops hold, 80 bytes each
        qint64 outputBytes = 16 << 20; // in each pass: every byte emitted
    };
    Budget budget;

private:
    friend struct WordTable;
    using Operands = QVarLengthArray<AsmOperand, 4>;

    // Driver and diagnostics.
    void startPass(int number);
    void runPass(int stage, const QString& message);
    void addError(int line, const QString& message);
    void addErrorAtCurrent(const QString& message);
    void addInfo(int line, const QString& message);
    void addDiagnostic(const QString& file, int line, const QString& message, AsmSeverity severity);
    QList<AsmDiagnostic> reportedDiagnostics() const;
    void reportProgress(int stage, const QString& message);
    bool budgetAllows(qint64 addedTokens, const QString& what);
    bool outputAllows(qint64 bytes, const QString& what, int line);
    void outputExceeded();

    // Token access; past the end reads the final end-of-input token.
    const Token& tok(int i) const { return i < tokens.size() ? tokens[i] : tokens[tokens.size() - 1]; }
    const Token& cur() const { return tok(tokenIndex); }
    bool atStatementEnd() const;

    // Expressions, one function per precedence level, lowest first.
    static constexpr int maxExpressionDepth = 256; // nested parentheses and unary operators
    ExprValue evalExpression();
    ExprValue evalLogicalAnd();
    ExprValue evalBitOr();
    ExprValue evalBitXor();
    ExprValue evalBitAnd();
    ExprValue evalEquality();
    ExprValue evalRelational();
    ExprValue evalShift();
    ExprValue evalAdditive();
    ExprValue evalMultiplicative();
    ExprValue evalUnary();
    ExprValue evalPrimary();
    ExprValue evalIdentifier(const Token& t);
    ExprValue evalTokenList(const QList<Token>& list);
    ExprValue evalTokenList(TokenList& list);
    // The expression at tokenIndex, and how certain its value is in pass 1 (a Pending symbol in
    // it is worked out again first); always Settled in pass 2.
    ExprValue evalTracked(Certainty& certainty);
    // The same where only the value is wanted, its Pending symbols worked out again.
    ExprValue evalTracked() {
        Certainty ignored = Certainty::Settled;
        return evalTracked(ignored);
    }
    // A REPEAT count at tokenIndex, or a WHILE condition (list, or at tokenIndex when null),
    // what names it in the refusal, given at file and line. Pass 1 lays the loop out for good,
    // so there a value that is not settled is refused: the result is then not known.
    ExprValue evalLoopExpression(const QString& what, const QString& file, int line, TokenList* list = nullptr);
    void reportLoopRefusals();
    // Which of names the text after a pass cut short may still define.
    QSet<QString> definedFurtherOn(const QSet<QString>& names) const;
    void note(Certainty c) {
        if (c > met) met = c;
    }
    // A symbol met while the expression's certainty is tracked; at is the index of its token.
    ExprValue trackedSymbol(const QString& name, const Symbol& symbol, int at);
    // The value of a definition, worked out again when it is Pending and may be no longer.
    qint64 definitionValue(int id);
    // The definition of the expression [from, to) as it stands here, for a symbol of value.
    int captureDefinition(int from, int to, qint64 value);
    void capturedAs(int at, const Token& replacement, Certainty certainty);
    void capturedValue(int at, qint64 value, Certainty certainty);
    // Works every Pending symbol out as the end of pass 1 has it, for pass 2 to start from.
    void settleDefinitions();

    // Operands and instructions.
    AsmOperand parseOperand();
    Operands parseOperands();
    void encodeInstruction(const QString& mnemonic);
    void encodeNoOperand(int line, int index);
    void encodeLd(int line, int);
    void encodePushPop(int line, int pop);
    void encodeJp(int line, int);
    void encodeJr(int line, int);
    void encodeDjnz(int line, int);
    void encodeCall(int line, int);
    void encodeRet(int line, int);
    void encodeRst(int line, int);
    void encodeAlu(int line, int operation);
    void encodeIncDec(int line, int dec);
    void encodeIn(int line, int);
    void encodeOut(int line, int);
    void encodeEx(int line, int);
    void encodeIm(int line, int);
    void encodeRotateShift(int line, int operation);
    void encodeBitResSet(int line, int base);
    void encodeUnknown(int line, int);
    void emitIndexed(int prefix, int opcode, const AsmOperand& index, int line);
    int displacementByte(const AsmOperand& index, int line);
    int relativeOffset(const AsmOperand& target, const char* family, int line);

    // Macros, loops and conditional assembly.
    void handleConditional(const QString& word);
    bool allActive() const { return inactiveFrames == 0; }
    void pushCondition(bool outerActive, bool active, bool taken, int line);
    void recountInactive();
    void defineMacro();
    void expandMacro(const MacroDef& macro);
    void expandRepeat();
    void expandWhile();
    void continueWhile(int id, int markerIndex);
    // The marker of a loop that pass 1 laid out (word its text), at tokenIndex.
    void loopMarker(const QString& word);
    // The marker text, the count or condition [from, to) and an end of line: what a loop leaves
    // in the list in front of its copies; the marker holds value.
    QList<Token> loopHead(const QString& text, const Token& opener, qint64 value, int from, int to) const;
    void loopDiffers(const QString& file, int line, const QString& what, qint64 pass1, qint64 pass2);
    // The index of the REND or WEND that closes the loop whose body starts at tokenIndex, or of
    // the end-of-input token when the text ends first. The tokens scanned count against the
    // statement budget.
    int findLoopEnd();
    // Whether end closes the loop; else "missing REND" or "missing WEND" at the opener, and the
    // rest of the pass is consumed.
    bool loopClosed(int end, const QString& file, int line, const QString& closingWord);
    bool collectLoopBody(QList<Token>& body, const QString& file, int line, const QString& closingWord);
    static bool isLocalLabel(const Token& t);
    static bool hasLocalLabels(const QList<Token>& list);
    static void renameLocalLabels(QList<Token>& list, int n);
    // A loop's marker with the line, file and depth of at.
    static Token whileMarker(const QString& text, const Token& at);

    // Statements and output.
    void processStatement();
    void skipStatement();
    void defineLabel(const QString& name, int line);
    // A symbol gets the value of the expression that started at from and ended at tokenIndex,
    // of the given certainty: by EQU, DEFL and = (duplicates refused), or by LET (a variable).
    void defineSymbol(const QString& name, const ExprValue& v, Certainty certainty, int from, int line, bool variable);
    void checkPhase(const QString& name, qint64 value, bool isLabel, int line);
    void emitByte(int b);
    void emitWord(int w);
    void startOutputBlock();
    QString interpolatePrintText(const QString& text) const;
    // The byte that the character at text[at] of a string or character literal stands for,
    // at moved past it (a surrogate pair is one character). Only U+0000-U+00FF have one, their
    // Latin-1 code; any other character is an error, and 0 stands in for it.
    int literalByte(const QString& text, qsizetype& at, int line);
    bool isStringItem() const;

    void directiveSkip(int line, int);
    void directiveLimit(int line, int);
    void directiveBrk(int line, int);
    void directiveStr(int line, int);
    void directiveNocode(int line, int);
    void directiveCode(int line, int);
    void directiveEnd(int line, int);
    void directiveStop(int line, int);
    void directiveNotImplemented(int line, int);
    void directiveLet(int line, int);
    void directivePrint(int line, int);
    void directiveOrg(int line, int);
    void directiveDb(int line, int);
    void directiveDw(int line, int);
    void directiveDs(int line, int);
    void directiveAlign(int line, int);
    void directiveAssert(int line, int);

    // Included files and output targets.
    void directiveRead(int line, int);
    void directiveIncbin(int line, int);
    void directiveWrite(int line, int);
    void directiveClose(int line, int);
    void directiveSave(int line, int);
    void directiveRun(int line, int);
    void setDefaultTarget();
    QString resolveIncludePath(const QString& name) const;
    template <typename List>
    int countTokensWithIncludes(const List& list, const QString& folder, int depth);
    const IncludeFile& loadInclude(const QString& path);
    FileContents readIncludedFile(const QString& path);

public:
    static QList<SectorTarget> parseSectorRanges(const QString& text, QString& error);
    static bool parseNumberRange(const QString& text, int base, int& low, int& high);

private:
    TokenList tokens;
    int tokenIndex = 0;
    QHash<QString, Symbol> symbols;
    QList<OutputBlock> blocks;
    int pc = 0;
    int outAddress = 0;
    int pass = 1;
    int lower_rom = -1;
    int upper_rom = -1;
    int ram_bank = 0xC0;
    QString writeFile;
    bool writeDirect = false;
    int writeArg = -1;
    QList<SectorTarget> writeSectors;
    QString baseDir;
    QList<SaveRequest> saves;
    bool runSet = false;
    int runAddress = 0;
    int breakAddress = -1;
    int includeDepth = 0;
    int exprDepth = 0;
    bool exprTooDeep = false; // the limit was hit in this expression: no errors that follow from it
    int totalTokens = 0;
    bool codeEnabled = true;
    int limit = -1;
    bool limitReported = false;
    bool stopped = false;
    bool hadError = false;
    // A diagnostic given again at the same place (a loop or macro running over one line) is
    // kept once and counted in place, so a runaway loop's errors take the room of one each.
    struct DiagnosticKey {
        QString file;
        int line;
        AsmSeverity severity;
        QString message;
        bool operator==(const DiagnosticKey&) const = default;
        friend size_t qHash(const DiagnosticKey& k, size_t seed = 0) {
            return qHashMulti(seed, k.file, k.line, k.severity, k.message);
        }
    };
    QList<AsmDiagnostic> diagnostics;
    QList<qint64> diagnosticCounts;             // of each in diagnostics
    QHash<DiagnosticKey, int> diagnosticPlaces; // index in diagnostics
    // Loops whose count or condition pass 1 refused, each once with its place and message, and
    // with the symbols that were not defined then (each with its place, the message holding the
    // name), in the order met. They are reported when pass 1 ends: a symbol never defined by
    // then is named, else the loop's own message is given.
    struct LoopRefusal {
        DiagnosticKey place;
        QList<DiagnosticKey> undefined;
    };
    QList<LoopRefusal> loopRefusals;
    QSet<DiagnosticKey> loopRefusalPlaces;
    QList<DiagnosticKey>* loopUndefined = nullptr; // collects while a loop expression is evaluated
    // What pass 1 can only guess: labels placed while pc is one, pc and the output address
    // after an ORG on a value that is not settled, and symbols built on any of these (their
    // Certainty). Pass 2 gives them their final values but lays no loop out again: it checks
    // each loop's count or condition against pass 1's instead.
    bool pcUnsettled = false;
    bool outUnsettled = false;
    bool symbolsTracked = false;         // the expression being evaluated notes its certainty
    Certainty met = Certainty::Settled;  // the least certain part of it so far
    std::vector<Definition> definitions; // of the symbols that were Pending
    qint64 namesDefined = 0;             // names that pass 1 has defined so far
    // While a Pending definition is captured: the tokens to put in for its settled parts.
    struct Capture {
        QList<QPair<int, Token>> replaced;
        Certainty floor = Certainty::Settled;
    };
    Capture* capture = nullptr;
    int muted = 0;                    // diagnostics are dropped while an expression is worked out again
    QHash<int, LoopCheck> loopChecks; // pass 2: the WHILE loops of pass 1 that are open
    AsmProgressCallback progress;
    AsmMemoryReadCallback memoryRead;
    QList<CondFrame> conditions;
    int inactiveFrames = 0; // frames of conditions that are not active
    QHash<QString, MacroDef> macros;
    int macroExpansions = 0;
    QHash<int, WhileLoop> whileLoops;
    qint64 heldTokens = 0; // the bodies and conditions of the open WHILE loops
    int nextWhileId = 0;
    int nextLocalSuffix = 0;

    // Phase check: the value each label and constant had at the end of pass 1. Pass 2 must
    // give them the same values, else the code built on pass 1's addresses is wrong.
    QHash<QString, qint64> pass1Values;
    QHash<QString, IncludeFile> includeCache;
    QStringList inputFiles;
    QHash<QPair<QString, int>, int> includeCounts; // (path, depth) to token count
    qint64 statementsRun = 0;
    qint64 emittedBytes = 0; // in this pass
    int statementWord = 0;   // index of the word of the statement being assembled
    int statementLine = 0;
    bool budgetExceeded = false;
};
