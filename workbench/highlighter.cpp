/*
 * Colours assembly text by running a list of regular expressions over each line. The constructor
 * builds the patterns and formats once, and highlightBlock, which Qt calls for each block that
 * needs colouring, only reads them. Each pass overwrites the format an earlier one gave the same
 * characters, so the order in which rules are appended and applied decides the result.
 */
#include "workbench/highlighter.h"

#include "workbench/longlines.h"

#include <QColor>
#include <QFont>

namespace {

// The engine's mnemonic table, in its order.
const QStringList mnemonics = {
    "nop",  "halt", "di",   "ei",   "rlca", "rrca", "rla", "rra",  "daa", "cpl",  "scf", "ccf",  "exx", "neg",
    "reti", "retn", "rld",  "rrd",  "ldi",  "ldir", "ldd", "lddr", "cpi", "cpir", "cpd", "cpdr", "ini", "inir",
    "ind",  "indr", "outi", "otir", "outd", "otdr", "ld",  "push", "pop", "jp",   "jr",  "call", "ret", "rst",
    "inc",  "dec",  "add",  "adc",  "sub",  "sbc",  "and", "xor",  "or",  "cp",   "in",  "out",  "ex",  "im",
    "djnz", "rlc",  "rrc",  "rl",   "rr",   "sla",  "sra", "sll",  "srl", "bit",  "res", "set",
};
const QStringList directives = {
    "org", "equ", "db", "dw", "dm", "ds", "defb", "defw", "defm", "defs", "align", "assert", "write", "read", "incbin",
};
// "c" also names the carry condition, so the "c" of "jr c,loop" takes the register colour too.
const QStringList registers = {
    "af", "bc", "de", "hl", "ix", "iy", "sp", "ixh", "ixl", "iyh", "iyl",
    "a",  "b",  "c",  "d",  "e",  "h",  "l",  "f",   "i",   "r",
};

QTextCharFormat makeFormat(const char* colour, bool bold = false, bool italic = false) {
    QTextCharFormat f;
    f.setForeground(QColor(QLatin1String(colour)));
    if (bold) f.setFontWeight(QFont::Bold);
    if (italic) f.setFontItalic(true);
    return f;
}

} // namespace

// The words go in unescaped, so they must hold no regex metacharacters. The closing \b makes "ld"
// fail on "ldir" and the search go on to the longer word, so list order does not matter.
QString buildKeywordPattern(const QStringList& words) {
    return QStringLiteral("\\b(?:") + words.join(QLatin1Char('|')) + QStringLiteral(")\\b");
}

AsmHighlighter::AsmHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    const auto insensitive = QRegularExpression::CaseInsensitiveOption;
    // The lookahead demands a colon but leaves it out of the match, so the colon keeps the plain
    // colour.
    rules.append(
        {QRegularExpression(QStringLiteral("^\\s*[A-Za-z_.@][A-Za-z0-9_.?]*(?=\\s*:)")), makeFormat("#7F5000", true)});
    rules.append({QRegularExpression(buildKeywordPattern(mnemonics), insensitive), makeFormat("#4080F0", true)});
    rules.append({QRegularExpression(buildKeywordPattern(directives), insensitive), makeFormat("#aB2056", true)});
    rules.append({QRegularExpression(buildKeywordPattern(registers), insensitive), makeFormat("#20A0A0")});
    // Must follow the registers: in "&A" the register rule colours the "A", then this one repaints
    // both characters. The "h" suffix form needs a leading digit, so "0FFh" matches and "FFh" does
    // not.
    rules.append({QRegularExpression(QStringLiteral("(?:&[xX][01]+|&[0-9A-Fa-f]+|#[0-9A-Fa-f]+|\\$[0-9A-Fa-f]+|") +
                                     QStringLiteral("%[01]+|0[xX][0-9A-Fa-f]+|0[bB][01]+|") +
                                     QStringLiteral("\\b\\d[0-9A-Fa-f]*[Hh]\\b|\\b[01]+[Bb]\\b|\\b\\d+\\b)")),
                  makeFormat("#B87333")});
    stringFormat = makeFormat("#A31515");
    commentFormat = makeFormat("#008000", false, true);
    commentPattern = QRegularExpression(QStringLiteral(";[^\\n]*"));
    // A backslash takes the next character with it, so \" does not end the string. A quote left
    // unclosed matches nothing.
    doubleQuotedPattern = QRegularExpression(QStringLiteral("\"(?:[^\"\\\\]|\\\\.)*\""));
    singleQuotedPattern = QRegularExpression(QStringLiteral("'(?:[^'\\\\]|\\\\.)*'"));
}

AsmHighlighter::~AsmHighlighter() = default;

// Strings win over the rules and the comment over everything: a ";" inside a string
// starts the comment colouring all the same. A very long line stays plain: its colours
// would make its layout take minutes.
void AsmHighlighter::highlightBlock(const QString& text) {
    // A line of exactly 4096 characters is still coloured. Past this check, match positions fit
    // the int casts below.
    if (text.size() > longLineLength) return;
    auto apply = [&](const QRegularExpression& pattern, const QTextCharFormat& f) {
        for (auto it = pattern.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            setFormat(int(m.capturedStart()), int(m.capturedLength()), f);
        }
    };
    for (const HighlightRule& rule : rules) apply(rule.pattern, rule.format);
    apply(doubleQuotedPattern, stringFormat);
    apply(singleQuotedPattern, stringFormat);
    // One match is enough, as it reaches the line's end: in "nop ; ld a" it starts at 4 and
    // repaints 6 characters, "ld" and "a" included.
    const QRegularExpressionMatch comment = commentPattern.match(text);
    if (comment.hasMatch())
        setFormat(int(comment.capturedStart()), int(text.size() - comment.capturedStart()), commentFormat);
}
