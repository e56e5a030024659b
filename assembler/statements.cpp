// Statements: labels and symbol definitions, the word table of directives and mnemonics, the
// directives that shape the output, and the output model (pc, output address, blocks, LIMIT).

#include "assembler/core.h"

#include <algorithm>

namespace {

using enum TokenKind;

// Turns the token list into symbols and output bytes, one statement per call of processStatement.
// That method handles conditionals, loops, macros and symbol definitions itself and sends the
// other words through a table of member function pointers to a handler, which reads its operands
// from tokenIndex onwards. Directive handlers here write their bytes through emitByte, which moves
// pc and the output address in both passes but stores bytes only in pass 2. Pass 1 therefore lays
// out addresses and records symbols with a certainty, and pass 2 checks its values against those
// before they are relied on.
QString hex(qint64 v) { return QString::number(quint64(v) & 0xFFFFFFFFFFFFFFFFull, 16).toUpper(); }

} // namespace

// One row per word: its handler and the handler's argument. Directive rows and mnemonic rows
// together decide whether the first word of a statement is a label; an alias is one more row.
struct WordTable {
    using Handler = void (Core::*)(int line, int arg);
    // The argument lets one handler serve a family of words, such as push (0) and pop (1).
    struct Row {
        Handler handler;
        int arg;
    };
    // Keys are in lower case, as the lexer delivers identifiers, so an exact lookup is enough.
    QHash<QString, Row> rows;

    // Built on the first call and then shared unchanged, so the row iterators that callers hold
    // stay valid.
    static const WordTable& get() {
        static const WordTable table;
        return table;
    }

    // Adding a word here also reserves it: as the first word of a statement it no longer defines a
    // label.
    WordTable() {
        const auto add = [this](const char* name, Handler h, int arg = 0) {
            rows.insert(QLatin1String(name), {h, arg});
        };
        // Directives.
        add("org", &Core::directiveOrg);
        add("equ", &Core::encodeUnknown); // only after a name
        add("db", &Core::directiveDb);
        add("dw", &Core::directiveDw);
        add("dm", &Core::directiveDb);
        add("ds", &Core::directiveDs);
        add("defb", &Core::directiveDb);
        add("defw", &Core::directiveDw);
        add("defm", &Core::directiveDb);
        add("defs", &Core::directiveDs);
        add("align", &Core::directiveAlign);
        add("assert", &Core::directiveAssert);
        add("write", &Core::directiveWrite);
        add("read", &Core::directiveRead);
        add("incbin", &Core::directiveIncbin);
        add("limit", &Core::directiveLimit);
        add("nolist", &Core::directiveSkip);
        add("list", &Core::directiveSkip);
        add("text", &Core::directiveDb);
        add("brk", &Core::directiveBrk);
        add("code", &Core::directiveCode);
        add("nocode", &Core::directiveNocode);
        add("byte", &Core::directiveDb);
        add("word", &Core::directiveDw);
        add("rmem", &Core::directiveDs);
        add("close", &Core::directiveClose);
        add("str", &Core::directiveStr);
        add("end", &Core::directiveEnd);
        add("print", &Core::directivePrint);
        add("repeat", &Core::encodeUnknown); // a loop only as the first word of a statement
        add("rend", &Core::encodeUnknown);
        add("while", &Core::encodeUnknown);
        add("wend", &Core::encodeUnknown);
        add("let", &Core::directiveLet);
        add("stop", &Core::directiveStop);
        add("save", &Core::directiveSave);
        add("run", &Core::directiveRun);
        // These rows keep the words from being taken for labels: without one, a bare "charset" on
        // a line would define a symbol of that name.
        add("charset", &Core::directiveNotImplemented);
        add("checksum", &Core::directiveNotImplemented);
        add("relocate_start", &Core::directiveNotImplemented);
        add("relocate_end", &Core::directiveNotImplemented);
        add("relocate_table", &Core::directiveNotImplemented);
        // Instructions without operands; the argument indexes their bytes.
        static const char* const plain[] = {"nop",  "halt", "di",   "ei",   "rlca", "rrca", "rla",  "rra",  "daa",
                                            "cpl",  "scf",  "ccf",  "exx",  "neg",  "reti", "retn", "rld",  "rrd",
                                            "ldi",  "ldir", "ldd",  "lddr", "cpi",  "cpir", "cpd",  "cpdr", "ini",
                                            "inir", "ind",  "indr", "outi", "otir", "outd", "otdr"};
        // The position in the list is the argument (nop 0, halt 1), so a word inserted in the
        // middle would shift the argument of every later one.
        for (int i = 0; i < int(std::size(plain)); ++i) add(plain[i], &Core::encodeNoOperand, i);
        add("ld", &Core::encodeLd);
        add("push", &Core::encodePushPop, 0);
        add("pop", &Core::encodePushPop, 1);
        add("jp", &Core::encodeJp);
        add("jr", &Core::encodeJr);
        add("call", &Core::encodeCall);
        add("ret", &Core::encodeRet);
        add("rst", &Core::encodeRst);
        add("inc", &Core::encodeIncDec, 0);
        add("dec", &Core::encodeIncDec, 1);
        // The arguments follow the Z80's own numbering of these operations, bits 3 to 5 of the
        // opcode: cp is 7, and "cp b" is 0x80 + 7 * 8 = 0xB8.
        add("add", &Core::encodeAlu, 0);
        add("adc", &Core::encodeAlu, 1);
        add("sub", &Core::encodeAlu, 2);
        add("sbc", &Core::encodeAlu, 3);
        add("and", &Core::encodeAlu, 4);
        add("xor", &Core::encodeAlu, 5);
        add("or", &Core::encodeAlu, 6);
        add("cp", &Core::encodeAlu, 7);
        add("in", &Core::encodeIn);
        add("out", &Core::encodeOut);
        add("ex", &Core::encodeEx);
        add("im", &Core::encodeIm);
        add("djnz", &Core::encodeDjnz);
        // Again the Z80's numbering, bits 3 to 5 of the byte after the CB prefix: srl is 7, so
        // "srl b" is CB 38.
        add("rlc", &Core::encodeRotateShift, 0);
        add("rrc", &Core::encodeRotateShift, 1);
        add("rl", &Core::encodeRotateShift, 2);
        add("rr", &Core::encodeRotateShift, 3);
        add("sla", &Core::encodeRotateShift, 4);
        add("sra", &Core::encodeRotateShift, 5);
        add("sll", &Core::encodeRotateShift, 6);
        add("srl", &Core::encodeRotateShift, 7);
        // The argument is the base of the byte after the CB prefix, to which the bit number times
        // 8 and the register code belong: "set 3,a" is C0 + 18 + 7 = DF in hex.
        add("bit", &Core::encodeBitResSet, 0x40);
        add("res", &Core::encodeBitResSet, 0x80);
        add("set", &Core::encodeBitResSet, 0xC0);
    }
};

// Handles one statement starting at tokenIndex. The order of the tests matters: conditionals come
// before the check for inactive code, macros before the word table, and a word that none of them
// knows becomes a label or symbol.
void Core::processStatement() {
    while (cur().kind == EndOfLine || cur().kind == Colon) ++tokenIndex;
    const Token& first = cur();
    if (first.kind == EndOfInput) return;
    includeDepth = first.depth;
    if (first.kind == Identifier) {
        // Looked at even in inactive code, since the else or endif that ends such a stretch has to
        // be seen there.
        static const QSet<QString> conditionalWords = {"if", "ifnot", "ifdef", "ifndef", "else", "elseif", "endif"};
        if (conditionalWords.contains(first.text)) {
            const QString word = first.text;
            ++tokenIndex;
            handleConditional(word);
            return;
        }
    }
    // Inactive code is skipped only up to the next colon or line end, so a conditional word after
    // a colon still gets its turn.
    if (!allActive()) {
        skipStatement();
        return;
    }
    if (first.kind != Identifier) {
        addError(first.line, QStringLiteral("Expected mnemonic or directive"));
        skipStatement();
        return;
    }
    QString word = first.text;
    // Without a name after it, "macro" falls through and is treated like any other word.
    if (word == QLatin1String("macro") && tok(tokenIndex + 1).kind == Identifier) {
        defineMacro();
        return;
    }
    if (word == QLatin1String("repeat")) {
        expandRepeat();
        return;
    }
    if (word == QLatin1String("while")) {
        expandWhile();
        return;
    }
    if (word.startsWith(QLatin1String("@@"))) {
        loopMarker(word);
        return;
    }
    // Looked up before the word table, so a macro wins over a table word of the same name. The
    // definition is passed as a copy, so the expansion holds no reference into the macros table.
    if (const auto m = macros.constFind(word); m != macros.cend()) {
        expandMacro(MacroDef(m.value()));
        return;
    }
    const WordTable& table = WordTable::get();
    auto row = table.rows.constFind(word);
    if (row == table.rows.cend()) {
        // A label, or a symbol being defined.
        const int labelLine = first.line;
        ++tokenIndex;
        // The colon is optional for labels and definitions alike: "size equ 5" and "size: equ 5"
        // take the same path.
        const bool colon = cur().kind == Colon;
        if (colon) ++tokenIndex;
        const Token& next = cur();
        if (next.kind == Equal ||
            (next.kind == Identifier && (next.text == QLatin1String("equ") || next.text == QLatin1String("defl")))) {
            ++tokenIndex;
            // Remembers where the expression starts; together with tokenIndex after the evaluation
            // it bounds the tokens that defineSymbol may capture.
            const int from = tokenIndex;
            Certainty certainty = Certainty::Settled;
            const ExprValue v = evalTracked(certainty);
            defineSymbol(word, v, certainty, from, labelLine, false);
            return;
        }
        // A word without a colon that takes operands is a directive this assembler lacks
        // ("include \"file\""), not a label.
        if (!colon && !atStatementEnd() && next.kind != Identifier) {
            addError(labelLine, QStringLiteral("Unknown directive '%1'").arg(word));
            skipStatement();
            return;
        }
        // Defined before the rest of the statement runs, because the label's value is pc before
        // the instruction emits its bytes.
        defineLabel(word, labelLine);
        if (atStatementEnd()) return;
        if (cur().kind != Identifier) {
            addErrorAtCurrent(QStringLiteral("Expected mnemonic or directive after label"));
            skipStatement();
            return;
        }
        word = cur().text;
        // The second word gets the same macro lookup as a first word, and in both cases tokenIndex
        // still stands on the macro's name when expandMacro is called.
        if (const auto m = macros.constFind(word); m != macros.cend()) {
            expandMacro(MacroDef(m.value()));
            return;
        }
        row = table.rows.constFind(word);
    }
    // Handlers expect tokenIndex on the first operand; those that need the word itself find it at
    // tokenIndex - 1.
    statementWord = tokenIndex;
    ++tokenIndex;
    const int line = cur().line;
    statementLine = line;
    // Reached by a word after a label that is neither a macro nor in the table: "foo bar" defines
    // foo and then reports bar.
    if (row == table.rows.cend()) {
        encodeInstruction(word);
        return;
    }
    (this->*row->handler)(line, row->arg);
}

// Looks the word up again, so a call from processStatement, made only when the row is missing,
// ends in the error. The caller must already have moved tokenIndex past the word.
void Core::encodeInstruction(const QString& mnemonic) {
    const WordTable& table = WordTable::get();
    const auto row = table.rows.constFind(mnemonic);
    const int line = cur().line;
    if (row == table.rows.cend()) {
        addError(line, QStringLiteral("Unknown mnemonic '%1'").arg(mnemonic));
        skipStatement();
        return;
    }
    (this->*row->handler)(line, row->arg);
}

// Gives reserved words an error where they have no meaning, such as "equ" without a name before it
// or "repeat" after a label.
void Core::encodeUnknown(int line, int) {
    addError(line, QStringLiteral("Unknown mnemonic '%1'").arg(tok(tokenIndex - 1).text));
    skipStatement();
}

// Steps past a colon but stops on a line end or the end of input. After an error, the next
// statement on the same line is thus still assembled.
void Core::skipStatement() {
    for (;;) {
        const TokenKind k = cur().kind;
        if (k == EndOfLine || k == EndOfInput) return;
        ++tokenIndex;
        if (k == Colon) return;
    }
}

// Gives the name the current pc. Pass 2 compares it with pass 1 before overwriting it, while pass
// 1 also notes how far pc itself can be relied on.
void Core::defineLabel(const QString& name, int line) {
    if (pass != 1) {
        checkPhase(name, pc, true, line);
        symbols[name].value = pc;
        return;
    }
    auto it = symbols.find(name);
    if (it == symbols.end()) {
        it = symbols.insert(name, Symbol());
        ++namesDefined;
    } else if (it->value != pc) {
        addError(line, QStringLiteral("Duplicate symbol '%1'").arg(name));
    }
    it->value = pc;
    // After an ORG whose value was not settled, pc is provisional, and so are the labels taken
    // from it.
    it->certainty = pcUnsettled ? Certainty::Guess : Certainty::Settled;
    it->definition = -1;
}

// Stores the value of an EQU, DEFL, "=" or LET. Only LET passes variable as true, which allows a
// name to be defined again without an error.
void Core::defineSymbol(const QString& name, const ExprValue& v, Certainty certainty, int from, int line,
                        bool variable) {
    if (pass != 1) {
        // A variable may take many values within one pass, so there is no single pass 1 value to
        // compare with.
        if (!variable) checkPhase(name, v.value, false, line);
        Symbol& s = symbols[name];
        s.value = v.value;
        s.variable = s.variable || variable;
        return;
    }
    Symbol s;
    s.value = v.value;
    s.certainty = certainty;
    s.variable = variable;
    // Captured before the name is defined, so that a definition on itself stays Pending.
    if (certainty == Certainty::Pending) s.definition = captureDefinition(from, tokenIndex, v.value);
    const auto it = symbols.find(name);
    if (it == symbols.end()) {
        symbols.insert(name, s);
        ++namesDefined;
        return;
    }
    // Unlike a label, a fixed symbol may not be repeated even with the same value.
    if (!variable) addError(line, QStringLiteral("Duplicate symbol '%1'").arg(name));
    // Once a name has been a variable it stays one, also when a fixed definition replaces it.
    s.variable = s.variable || it->variable;
    *it = s;
}

// A symbol that pass 2 gives another value than pass 1 means the addresses pass 1 laid out
// no longer hold (a forward value feeding ORG, DS or ALIGN, an IFDEF on a later symbol).
void Core::checkPhase(const QString& name, qint64 value, bool isLabel, int line) {
    // A name without an entry passes unchecked, which includes one whose mismatch was already
    // reported.
    const auto it = pass1Values.constFind(name);
    if (it == pass1Values.cend() || it.value() == value) return;
    if (isLabel)
        addError(line, QStringLiteral("Phase error: label '%1' is &%2 in pass 1 but &%3 in pass 2")
                           .arg(name, hex(it.value()), hex(value)));
    else
        addError(line, QStringLiteral("Phase error: symbol '%1' is %2 in pass 1 but %3 in pass 2")
                           .arg(name)
                           .arg(it.value())
                           .arg(value));
    pass1Values.remove(name); // once per symbol
}

// Every byte written in this file goes through here. Both passes count and advance alike, so that
// the addresses of pass 1 hold in pass 2.
void Core::emitByte(int b) {
    // Over the budget, the return comes before pc moves, so a loop that waits for pc to reach a
    // value must check the budget first.
    if (++emittedBytes > budget.outputBytes) {
        outputExceeded();
        return;
    }
    // A negative limit means none is set, and the byte at the limit address itself is still
    // allowed. Bytes beyond it are dropped, but pc moves on, so later labels keep their addresses;
    // one error covers the whole run beyond the limit.
    if (limit >= 0 && pc > limit) {
        if (!limitReported) {
            addErrorAtCurrent(QStringLiteral("code exceeds LIMIT &%1 (pc=&%2)").arg(hex(limit), hex(pc)));
            limitReported = true;
        }
    } else {
        limitReported = false;
        if (pass == 2 && codeEnabled) {
            // Source that emits before any ORG still needs a block, and it must be opened before
            // the addresses below advance.
            if (blocks.isEmpty()) startOutputBlock();
            blocks.last().bytes.append(char(b));
        }
    }
    // Both addresses wrap from &FFFF to 0. They are kept apart because ORG can set them to
    // different values.
    pc = (pc + 1) & 0xFFFF;
    outAddress = (outAddress + 1) & 0xFFFF;
}

// Low byte first, as the Z80 stores words: &1234 becomes 34 12.
void Core::emitWord(int w) {
    emitByte(w & 0xFF);
    emitByte((w >> 8) & 0xFF);
}

// Opens a block at the current addresses, so the caller must set pc and outAddress first. The ROM,
// bank and file settings are copied at this moment.
void Core::startOutputBlock() {
    if (pass != 2) return;
    // A last block without bytes is reused, so two ORGs in a row leave no empty block behind.
    if (blocks.isEmpty() || !blocks.last().bytes.isEmpty()) blocks.append(OutputBlock());
    OutputBlock& b = blocks.last();
    b.pc = pc;
    b.outAddress = outAddress;
    b.lower_rom = lower_rom;
    b.upper_rom = upper_rom;
    b.ram_bank = ram_bank;
    b.file = writeFile;
    b.direct = writeDirect;
    b.writeArg = writeArg;
    b.sectors = writeSectors;
}

// True only if the string is the whole item. In "A"+1 the next token is a plus, so the item goes
// to the expression evaluator instead.
bool Core::isStringItem() const {
    if (cur().kind != String) return false;
    const TokenKind next = tok(tokenIndex + 1).kind;
    return next == Comma || next == EndOfLine || next == EndOfInput || next == Colon;
}

// Replaces $name with four hex digits and &name with the signed decimal value. With count at 300,
// "$count" gives 012C and "&count" gives 300.
QString Core::interpolatePrintText(const QString& text) const {
    const auto startsName = [](QChar c) {
        // Setting bit 0x20 folds ASCII capitals onto small letters, so one range test covers both.
        const char16_t u = c.unicode();
        return u < 0x80 ? ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u == '_' || u == '.' : c.isLetter();
    };
    const auto continuesName = [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x80 ? ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '.' ||
                              u == '?'
                        : c.isLetterOrNumber();
    };
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if ((c == u'$' || c == u'&') && i + 1 < text.size() && startsName(text[i + 1])) {
            qsizetype end = i + 2;
            while (end < text.size() && continuesName(text[end])) ++end;
            // Lower-cased to match the names the lexer produces. If the symbol is unknown, the
            // marker and the name are copied as they stand.
            const auto it = symbols.constFind(text.mid(i + 1, end - i - 1).toLower());
            if (it != symbols.cend()) {
                if (c == u'$')
                    out += QStringLiteral("%1").arg(quint64(it->value) & 0xFFFF, 4, 16, QChar(u'0')).toUpper();
                else
                    out += QString::number(it->value);
                // The loop's own increment then lands on the first character after the name.
                i = end - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Returns the byte for the character at the given position and moves the position past it. A
// character above U+00FF is reported and yields 0, so it still takes one byte.
int Core::literalByte(const QString& text, qsizetype& at, int line) {
    const QChar c = text[at];
    if (c.unicode() <= 0xFF) {
        ++at;
        return c.unicode();
    }
    // A character beyond U+FFFF takes two QChar units; consuming both gives one error and one byte
    // instead of two.
    const bool pair = c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate();
    const char32_t code = pair ? QChar::surrogateToUcs4(c, text[at + 1]) : c.unicode();
    const QString hex = QString::number(uint(code), 16).toUpper().rightJustified(4, u'0');
    addError(line, QStringLiteral("Character '%1' (U+%2) does not fit in a byte").arg(text.mid(at, pair ? 2 : 1), hex));
    at += pair ? 2 : 1;
    return 0;
}

void Core::directiveSkip(int, int) { skipStatement(); }

void Core::directiveLimit(int, int) {
    if (atStatementEnd()) return;
    // Masking to 16 bits keeps the result from being negative, which would mean no limit: -1
    // becomes &FFFF.
    limit = int(evalExpression().value & 0xFFFF);
    limitReported = false;
}

void Core::directiveBrk(int, int) { emitByte(0xF7); } // RST 30h

// Marks the end of each string by setting bit 7 of its last character: "AB" becomes 41 C2.
void Core::directiveStr(int line, int) {
    for (;;) {
        if (isStringItem()) {
            const QString& s = cur().text;
            for (qsizetype i = 0; i < s.size();) {
                const int b = literalByte(s, i, line);
                // literalByte has already moved i, so i equals the size exactly on the last
                // character. An empty string emits nothing.
                emitByte(b | (i == s.size() ? 0x80 : 0));
            }
            ++tokenIndex;
        } else {
            emitByte(int(evalExpression().value | 0x80));
        }
        if (cur().kind != Comma) return;
        ++tokenIndex;
    }
}

void Core::directiveNocode(int, int) { codeEnabled = false; }

void Core::directiveCode(int, int) {
    // Starting a block is needed only after NOCODE: addresses moved on without bytes being stored,
    // and appending to the old block would close that gap.
    if (codeEnabled) return;
    codeEnabled = true;
    startOutputBlock();
}

void Core::directiveEnd(int, int) { stopped = true; }

void Core::directiveStop(int line, int) {
    addError(line, QStringLiteral("Assembly Stopped"));
    stopped = true;
}

void Core::directiveNotImplemented(int line, int) {
    // Reported in pass 2 only, so that the message appears once.
    if (pass == 2)
        addInfo(line, QStringLiteral("%1: directive not implemented; ignored").arg(tok(tokenIndex - 1).text.toUpper()));
    skipStatement();
}

// The expression is evaluated before the name is stored, so "let n = n + 1" reads the old value.
void Core::directiveLet(int line, int) {
    if (cur().kind != Identifier) {
        addError(line, QStringLiteral("LET: expected symbol name"));
        skipStatement();
        return;
    }
    const QString name = cur().text;
    ++tokenIndex;
    if (cur().kind != Equal) {
        addError(line, QStringLiteral("LET: expected '='"));
        skipStatement();
        return;
    }
    ++tokenIndex;
    const int from = tokenIndex;
    Certainty certainty = Certainty::Settled;
    const ExprValue v = evalTracked(certainty);
    defineSymbol(name, v, certainty, from, line, true);
}

// Expressions are evaluated in both passes, which moves tokenIndex over them, but messages are
// added only in pass 2. Each item becomes a message of its own.
void Core::directivePrint(int line, int) {
    for (;;) {
        if (isStringItem()) {
            if (pass == 2) addInfo(line, interpolatePrintText(cur().text));
            ++tokenIndex;
        } else {
            const ExprValue v = evalExpression();
            if (pass == 2) addInfo(line, QString::number(v.value));
        }
        if (cur().kind != Comma) return;
        ++tokenIndex;
    }
}

// With one operand both addresses are equal. "org &8000,&4000" gives labels from &8000 while the
// bytes are placed from &4000.
void Core::directiveOrg(int, int) {
    Certainty pcCertainty = Certainty::Settled;
    const ExprValue start = evalTracked(pcCertainty);
    qint64 out = start.value;
    Certainty outCertainty = pcCertainty;
    if (cur().kind == Comma) {
        ++tokenIndex;
        out = evalTracked(outCertainty).value;
    }
    pc = int(start.value & 0xFFFF);
    outAddress = int(out & 0xFFFF);
    // Read by defineLabel to mark labels after this ORG as guesses.
    pcUnsettled = pcCertainty != Certainty::Settled;
    outUnsettled = outCertainty != Certainty::Settled;
    startOutputBlock();
}

void Core::directiveDb(int line, int) {
    for (;;) {
        if (isStringItem()) {
            const QString& s = cur().text;
            // literalByte advances i itself, by two for a surrogate pair.
            for (qsizetype i = 0; i < s.size();) emitByte(literalByte(s, i, line));
            ++tokenIndex;
        } else {
            emitByte(int(evalExpression().value & 0xFF));
        }
        if (cur().kind != Comma) return;
        ++tokenIndex;
    }
}

void Core::directiveDw(int, int) {
    for (;;) {
        emitWord(int(evalExpression().value & 0xFFFF));
        if (cur().kind != Comma) return;
        ++tokenIndex;
    }
}

void Core::directiveDs(int line, int) {
    const ExprValue count = evalTracked();
    // The count decides every address after it, so it must be known in pass 1. The fill value does
    // not affect the layout and has no such check.
    if (!count.known) {
        addError(line, QStringLiteral("DS size must be known in pass 1"));
        skipStatement();
        return;
    }
    // The unsigned cast turns a negative count into a huge one, so one comparison rejects both;
    // 65536 itself is allowed.
    if (quint64(count.value) > 0x10000) {
        addError(line, QStringLiteral("DS count out of range: %1 (pc=&%2)").arg(count.value).arg(hex(pc)));
        skipStatement();
        return;
    }
    int fill = 0;
    if (cur().kind == Comma) {
        ++tokenIndex;
        fill = int(evalExpression().value & 0xFF);
    }
    if (!outputAllows(count.value, QStringLiteral("DS"), line)) return;
    for (qint64 i = 0; i < count.value; ++i) emitByte(fill);
}

void Core::directiveAlign(int line, int) {
    const ExprValue n = evalTracked();
    if (!n.known) {
        addError(line, QStringLiteral("ALIGN value must be known in pass 1"));
        skipStatement();
        return;
    }
    // Only the low 32 bits of the value count. The test below also keeps zero out of the remainder
    // operations.
    const qint32 step = qint32(quint32(quint64(n.value)));
    if (step < 1) {
        addError(line, QStringLiteral("ALIGN value must be positive"));
        return;
    }
    // Ends at the latest when pc wraps to 0, a multiple of every step.
    const int rest = pc % step;
    // From pc &1003 a step of 16 needs 16 - 3 = 13 bytes, up to &1010. From &FFFF a step of 7
    // would need 6, but one byte wraps pc to 0. Asking first matters because the loop ends only if
    // emitByte keeps moving pc.
    if (!outputAllows(rest == 0 ? 0 : std::min<qint64>(step - rest, 0x10000 - pc), QStringLiteral("ALIGN"), line))
        return;
    while (pc % step != 0) emitByte(0);
}

void Core::directiveAssert(int line, int) {
    const ExprValue v = evalExpression();
    // Judged only in pass 2, since in pass 1 a symbol defined further down may not have its value
    // yet.
    if (pass == 2 && v.value == 0) addError(line, QStringLiteral("ASSERT failed"));
}
