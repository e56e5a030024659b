/*
 * Turns assembler source text into tokens and keeps them in a growable array whose storage is
 * managed by hand. The main loop picks a scanner by the next character; each scanner appends its
 * token and moves the shared cursor, and the cursor moves in one function so that line and column
 * stay in step with the position. The first failure sets the error text, which ends the loop and
 * leaves the list without its end token. The array shifts tokens as raw bytes and switches from
 * the C heap to mapped pages once it is large.
 */
#include "assembler/lexer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

using enum TokenKind;

bool isHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool isAsciiLetter(char16_t u) { return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); }

// '@' and '.' may open a name, while digits and '?' may only follow in one. Beyond ASCII the
// Unicode letter test decides.
bool startsIdentifier(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80) return isAsciiLetter(u) || u == '_' || u == '.' || u == '@';
    return c.isLetter();
}

bool continuesIdentifier(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80) return isAsciiLetter(u) || (u >= '0' && u <= '9') || u == '_' || u == '.' || u == '?';
    return c.isLetterOrNumber();
}

// Values wrap at 64 bits, as the digits of an overlong literal shift out at the top.
qint64 wrapAppend(qint64 value, int base, int digit) { return qint64(quint64(value) * quint64(base) + quint64(digit)); }

// The argument must already be a hex digit. Setting bit 0x20 folds capitals to small letters: 'F'
// is 0x46, becomes 0x66, and 0x66 - 0x61 + 10 gives 15.
int hexValue(char16_t u) {
    if (u <= '9') return u - '0';
    return (u | 0x20) - 'a' + 10;
}

class Lexer {
public:
    Lexer(SourceCursor& cursor, QString& error, int& errorLine, TokenBuffer& out)
        : c(cursor), src(cursor.source), error(error), errorLine(errorLine), tokens(out), first(out.size()) {}

    void run();

private:
    // Past the end this yields a zero character, which a source text may also contain, so code
    // that must tell the two apart asks has() first.
    QChar at(int offset) const {
        const int p = c.position + offset;
        return p < src.size() ? src[p] : QChar(0);
    }
    bool has(int offset) const { return c.position + offset < src.size(); }

    void push(TokenKind kind, int line, int column, qint64 value = 0, QString text = {}) {
        Token t;
        t.kind = kind;
        t.text = std::move(text);
        t.value = value;
        t.line = line;
        t.column = column;
        tokens.push_back(std::move(t));
    }
    void fail(const QString& message, int line) {
        error = message;
        errorLine = line;
    }
    // The error text doubles as the failure flag, so fail() must be given a message that is not
    // empty.
    bool failed() const { return !error.isEmpty(); }

    void number(int line, int column);
    bool prefixNumber(int line, int column);
    void quoted(QChar quote, int line, int column);
    void identifier(int line, int column);
    bool oper(int line, int column);

    SourceCursor& c;
    const QString& src;
    QString& error;
    int& errorLine;
    TokenBuffer& tokens;
    const size_t first; // tokens before it belong to the caller
};

// Appends to the buffer it was given. On failure, the tokens scanned so far stay there, but no
// EndOfInput follows and no file name is filled in.
void Lexer::run() {
    // The loop condition reads this string, so a message left from an earlier call would stop the
    // scan before its first character.
    error.clear();
    // Dense code has about three tokens in four characters; the spare room lets pass 1 splice
    // expansions in without moving the list to a new array.
    tokens.reserve(first + size_t(src.size()) * 3 / 4 + 16);
    while (c.position < src.size() && !failed()) {
        const QChar ch = src[c.position];
        const char16_t u = ch.unicode();
        // Taken before the cursor moves, so a token and its error message point at the start of
        // the text they came from.
        const int line = c.line, column = c.column;
        if (u == ' ' || u == '\t' || u == '\r') {
            advance(c, 1);
        } else if (u == '\n') {
            push(EndOfLine, line, column);
            advance(c, 1);
        } else if (u == ';') {
            // The comment ends before the line break, which the next round turns into an EndOfLine
            // token.
            int n = 0;
            while (has(n) && at(n) != u'\n') ++n;
            advance(c, n);
        } else if (u == '&') {
            // '&' has four readings, tried in this order: &x101 is binary 5, && is the logical
            // operator, &1F is hex 31, and what is left is the plain operator. An operand written
            // right after it counts as hex if it starts with a hex digit, so &add reads as 0xADD.
            if (!has(1)) {
                push(Ampersand, line, column);
                advance(c, 1);
            } else if (at(1) == u'x' || at(1) == u'X') {
                advance(c, 2);
                qint64 v = 0;
                if (!scanBinaryDigits(c, v))
                    fail(QStringLiteral("Invalid binary literal"), line);
                else
                    push(Number, line, column, v);
            } else if (at(1) == u'&') {
                push(LogicalAnd, line, column);
                advance(c, 2);
            } else if (isHexDigit(at(1))) {
                advance(c, 1);
                qint64 v = 0;
                scanHexDigits(c, v);
                push(Number, line, column, v);
            } else {
                push(Ampersand, line, column);
                advance(c, 1);
            }
        } else if (u == '#') {
            advance(c, 1);
            qint64 v = 0;
            if (!scanHexDigits(c, v))
                fail(QStringLiteral("Invalid hex literal"), line);
            else
                push(Number, line, column, v);
        } else if (u == '$') {
            advance(c, 1);
            qint64 v = 0;
            // With no digit after '$' the scan leaves the cursor just past the sign, and the token
            // means the current address.
            if (scanHexDigits(c, v))
                push(Number, line, column, v);
            else
                push(CurrentAddress, line, column);
        } else if (u == '%') {
            // A 0 or 1 directly after '%' makes a binary literal, so %10 is the number 2, while "%
            // 10" is the operator followed by ten. The digit has been seen here, so the scan's
            // result needs no check.
            if (at(1) == u'0' || at(1) == u'1') {
                advance(c, 1);
                qint64 v = 0;
                scanBinaryDigits(c, v);
                push(Number, line, column, v);
            } else {
                push(Percent, line, column);
                advance(c, 1);
            }
        } else if (u >= '0' && u <= '9') {
            number(line, column);
        } else if (u == '"') {
            quoted(ch, line, column);
        } else if (u == '\'') {
            // The quote in af' belongs to the register name and opens no literal. Names are stored
            // in lower case, so AF' matches as well. The size test keeps back() from looking at a
            // token the caller had put there before.
            if (tokens.size() > first && tokens.back().kind == Identifier &&
                tokens.back().text == QLatin1String("af")) {
                push(Prime, line, column);
                advance(c, 1);
            } else {
                quoted(ch, line, column);
            }
        } else if (startsIdentifier(ch)) {
            identifier(line, column);
        } else if (!oper(line, column)) {
            // Non-ASCII decimal digits land here too: they start no number in this assembler.
            fail(QStringLiteral("Unexpected character '%1'").arg(ch), line);
        }
    }
    if (failed()) return;
    push(EndOfInput, c.line, c.column);
    if (!c.file.isEmpty())
        for (size_t i = first; i < tokens.size(); ++i) tokens[i].file = c.file;
}

// The prefix forms 0x.. and 0b..; returns false when the text at the position is no prefix form.
bool Lexer::prefixNumber(int line, int column) {
    if (at(0) != u'0' || !has(1)) return false;
    const char16_t p = at(1).unicode() | 0x20;
    if (p != 'x' && p != 'b') return false;
    advance(c, 2);
    qint64 v = 0;
    const bool ok = p == 'x' ? scanHexDigits(c, v) : scanBinaryDigits(c, v);
    if (!ok)
        fail(p == 'x' ? QStringLiteral("Invalid hex literal") : QStringLiteral("Invalid binary literal"), line);
    else
        push(Number, line, column, v);
    // True even for a failed literal: the text was handled here and the error is set, so number()
    // must not try another reading.
    return true;
}

// Looks ahead over the whole run of hex digits without moving the cursor, because the base may be
// known only from the end: 10h is 16, 10b is 2 and 10 is ten. Each branch tries the 0x and 0b
// prefixes before it settles on its own reading.
void Lexer::number(int line, int column) {
    int runLength = 0;
    while (has(runLength) && isHexDigit(at(runLength))) ++runLength;
    const char16_t next = has(runLength) ? at(runLength).unicode() : 0;

    if (next == 'h' || next == 'H') {
        if (prefixNumber(line, column)) return;
        qint64 v = 0;
        for (int i = 0; i < runLength; ++i) v = wrapAppend(v, 16, hexValue(at(i).unicode()));
        // The extra one steps over the h, which is no hex digit and so lies outside the run.
        advance(c, runLength + 1);
        push(Number, line, column, v);
        return;
    }
    // The caller has seen a decimal digit, so the run holds at least one character and this index
    // is valid.
    const char16_t last = at(runLength - 1).unicode() | 0x20;
    // The suffix b is itself a hex digit and so is the last character of the run. The digits
    // before it must all be 0 or 1: 101b gives 5, but 12b falls through and becomes the number 12
    // followed by the name b.
    if (runLength >= 2 && last == 'b') {
        bool binary = true;
        for (int i = 0; i < runLength - 1; ++i) binary = binary && (at(i) == u'0' || at(i) == u'1');
        if (binary) {
            if (prefixNumber(line, column)) return;
            qint64 v = 0;
            for (int i = 0; i < runLength - 1; ++i) v = wrapAppend(v, 2, at(i).unicode() - '0');
            advance(c, runLength);
            push(Number, line, column, v);
            return;
        }
    }
    if (prefixNumber(line, column)) return;
    qint64 v = 0;
    int n = 0;
    while (has(n) && at(n) >= u'0' && at(n) <= u'9') {
        v = wrapAppend(v, 10, at(n).unicode() - '0');
        ++n;
    }
    advance(c, n);
    push(Number, line, column, v);
}

// Reads both strings and character literals. A single-quoted text of exactly one character up to
// 0xFF becomes a Number, so 'A' gives 65, while '' and 'AB' become String tokens.
void Lexer::quoted(QChar quote, int line, int column) {
    const bool isString = quote == u'"';
    advance(c, 1);
    QString text;
    for (;;) {
        if (!has(0) || at(0) == u'\n') {
            fail(isString ? QStringLiteral("Unterminated string") : QStringLiteral("Unterminated character literal"),
                 line);
            return;
        }
        QChar ch = at(0);
        if (ch == quote) {
            advance(c, 1);
            break;
        }
        // A backslash takes the next character with it, even a closing quote or a line break, so
        // neither ends the literal. As the last character of the source it counts as plain text,
        // and the next round reports the missing quote.
        if (ch == u'\\' && has(1)) {
            switch (at(1).unicode()) {
            case '0': ch = QChar(0); break;
            case 'n': ch = QChar(10); break;
            case 'r': ch = QChar(13); break;
            case 't': ch = QChar(9); break;
            default: ch = at(1); break;
            }
            advance(c, 2);
        } else {
            advance(c, 1);
        }
        text.append(ch);
    }
    // A character that no byte holds stays a string: where it would become a byte, it is
    // reported.
    if (!isString && text.size() == 1 && text[0].unicode() <= 0xFF)
        push(Number, line, column, text[0].unicode());
    else
        push(String, line, column, 0, std::move(text));
}

void Lexer::identifier(int line, int column) {
    // The caller has checked the first character by the rule for starting a name, which differs
    // from the rule for the rest.
    int n = 1;
    while (has(n) && continuesIdentifier(at(n))) ++n;
    QString name(n, Qt::Uninitialized);
    bool ascii = true;
    for (int i = 0; i < n; ++i) {
        const char16_t u = at(i).unicode();
        ascii = ascii && u < 0x80;
        name[i] = QChar(u >= 'A' && u <= 'Z' ? char16_t(u | 0x20) : u);
    }
    // The loop lowers only A to Z, so names with other letters get the full conversion. That may
    // change the length, which is why the cursor moves by n and not by the size of the name.
    if (!ascii) name = name.toLower();
    advance(c, n);
    push(Identifier, line, column, 0, std::move(name));
}

// Takes the longest operator that fits. On false nothing has been pushed or skipped, and run()
// reports the character.
bool Lexer::oper(int line, int column) {
    const char16_t u = at(0).unicode();
    const char16_t n = has(1) ? at(1).unicode() : 0;
    TokenKind kind;
    int length = 1;
    switch (u) {
    case '!':
        kind = n == '=' ? NotEqual : Exclamation;
        length = n == '=' ? 2 : 1;
        break;
    case '<':
        if (n == '<') {
            kind = ShiftLeft;
            length = 2;
        } else if (n == '=') {
            kind = LessEqual;
            length = 2;
        } else if (n == '>') {
            // <> and != give the same token, as do = and ==, so the parser sees one kind for each
            // pair.
            kind = NotEqual;
            length = 2;
        } else
            kind = Less;
        break;
    case '>':
        if (n == '>') {
            kind = ShiftRight;
            length = 2;
        } else if (n == '=') {
            kind = GreaterEqual;
            length = 2;
        } else
            kind = Greater;
        break;
    case '=':
        kind = Equal;
        length = n == '=' ? 2 : 1;
        break;
    case '|':
        kind = n == '|' ? LogicalOr : Bar;
        length = n == '|' ? 2 : 1;
        break;
    case '(': kind = OpenParen; break;
    case ')': kind = CloseParen; break;
    case '*': kind = Star; break;
    case '+': kind = Plus; break;
    case ',': kind = Comma; break;
    case '-': kind = Minus; break;
    case '/': kind = Slash; break;
    case ':': kind = Colon; break;
    case '^': kind = Caret; break;
    case '~': kind = Tilde; break;
    default: return false;
    }
    push(kind, line, column);
    advance(c, length);
    return true;
}

} // namespace

// Stops at the end of the source, so a count that is too large does no harm. Columns count UTF-16
// units, a tab being one, and start again at 1 after a line break.
void advance(SourceCursor& cursor, int n) {
    for (int i = 0; i < n && cursor.position < cursor.source.size(); ++i) {
        if (cursor.source[cursor.position] == u'\n') {
            ++cursor.line;
            cursor.column = 1;
        } else {
            ++cursor.column;
        }
        ++cursor.position;
    }
}

// With no digit at the cursor it returns false, sets the value to 0 and leaves the cursor where it
// was.
bool scanHexDigits(SourceCursor& cursor, qint64& value) {
    value = 0;
    int n = 0;
    const QString& s = cursor.source;
    while (cursor.position + n < s.size() && isHexDigit(s[cursor.position + n])) {
        value = wrapAppend(value, 16, hexValue(s[cursor.position + n].unicode()));
        ++n;
    }
    advance(cursor, n);
    return n > 0;
}

// Stops at the first other character: 102 gives 2 and leaves the cursor on the final 2.
bool scanBinaryDigits(SourceCursor& cursor, qint64& value) {
    value = 0;
    int n = 0;
    const QString& s = cursor.source;
    while (cursor.position + n < s.size() && (s[cursor.position + n] == u'0' || s[cursor.position + n] == u'1')) {
        value = wrapAppend(value, 2, s[cursor.position + n].unicode() - '0');
        ++n;
    }
    advance(cursor, n);
    return n > 0;
}

void tokenizeSourceInto(SourceCursor& cursor, QString& error, int& errorLine, TokenBuffer& out) {
    Lexer(cursor, error, errorLine, out).run();
}

// On failure the list still holds the tokens before the fault, so callers must look at the error
// and not at whether the list is empty.
QList<Token> tokenizeSource(SourceCursor& cursor, QString& error, int& errorLine) {
    TokenBuffer out;
    tokenizeSourceInto(cursor, error, errorLine, out);
    QList<Token> list;
    list.reserve(qsizetype(out.size()));
    for (Token& t : out) list.append(std::move(t));
    return list;
}

namespace {

constexpr size_t hugeThresholdBytes = 8 << 20;

// The capacity alone tells which allocator owns the block. Growing and freeing must use this same
// test, or mapped pages would reach free().
bool isHuge(size_t tokens) { return tokens * sizeof(Token) >= hugeThresholdBytes; }

static_assert(QTypeInfo<QString>::isRelocatable, "tokens are moved as bytes");

} // namespace

TokenBuffer::TokenBuffer(const TokenBuffer& other) {
    reserve(other.count);
    for (; count < other.count; ++count) new (items + count) Token(other.items[count]);
}

// Only the first count slots hold live tokens; the rest is raw memory and must not be destroyed.
TokenBuffer::~TokenBuffer() {
    std::destroy_n(items, count);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (isHuge(capacity)) {
        munmap(items, capacity * sizeof(Token));
        return;
    }
#endif
    std::free(items);
}

// The capacity has to travel with the pointer, since it decides how the block is released.
void TokenBuffer::swap(TokenBuffer& other) noexcept {
    std::swap(items, other.items);
    std::swap(count, other.count);
    std::swap(capacity, other.capacity);
}

// The tokens' bytes go to the new place as they are; nothing is left at the old one.
void TokenBuffer::reallocate(size_t newCapacity) {
    void* p = nullptr;
    void* const old = static_cast<void*>(items);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const size_t bytes = newCapacity * sizeof(Token);
    if (isHuge(newCapacity)) {
        if (isHuge(capacity)) {
            // Moves the mapping to a larger range by remapping its pages, so the tokens need not
            // be copied.
            p = mremap(old, capacity * sizeof(Token), bytes, MREMAP_MAYMOVE);
        } else {
            p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) {
                // An empty buffer may have no old block, and memcpy must not be given a null
                // pointer.
                if (count) std::memcpy(p, old, count * sizeof(Token));
                // Freed only once the new mapping exists. If mapping fails, the old block and all
                // fields are unchanged when the exception leaves.
                std::free(old);
            }
        }
        if (p == MAP_FAILED) throw std::bad_alloc();
        // Only a hint to the kernel; the mapping works without it, so the result is ignored.
        madvise(p, bytes, MADV_HUGEPAGE);
        items = static_cast<Token*>(p);
        capacity = newCapacity;
        return;
    }
#endif
    // Reached only with a heap block or null, because the callers here ask for more than the
    // present capacity and a mapped buffer therefore stays mapped.
    p = std::realloc(old, newCapacity * sizeof(Token));
    if (!p) throw std::bad_alloc();
    items = static_cast<Token*>(p);
    capacity = newCapacity;
}

void TokenBuffer::reserve(size_t n) {
    if (n > capacity) reallocate(n);
}

// Only grows: a smaller n leaves the tokens as they are.
void TokenBuffer::resize(size_t n) {
    reserve(n);
    for (; count < n; ++count) new (items + count) Token();
}

void TokenBuffer::push_back(Token&& t) {
    // Capacity goes 16, 32, 64 and so on. The argument must not be a token of this buffer, as
    // growing may release its memory before it is moved from.
    if (count == capacity) reallocate(std::max<size_t>(16, capacity * 2));
    new (items + count) Token(std::move(t));
    ++count;
}

// Opens a gap of n default tokens before index at, which must not exceed count. Pointers and
// references into the array may be stale afterwards.
void TokenBuffer::insertEmpty(size_t at, size_t n) {
    // Grown by a quarter at least, so that repeated inserts cost amortised constant time; the
    // growth moves no token, so the array need not double.
    if (count + n > capacity) reallocate(std::max(count + n, capacity + capacity / 4));
    // The ranges may overlap, hence memmove. With five tokens, at = 2 and n = 3, tokens 2 to 4
    // land in slots 5 to 7.
    std::memmove(static_cast<void*>(items + at + n), static_cast<const void*>(items + at), (count - at) * sizeof(Token));
    // The gap may still hold the old bytes of tokens that now live further up. They are built over
    // without being destroyed or assigned to, since either would release strings the moved tokens
    // own.
    for (size_t i = at; i < at + n; ++i) new (items + i) Token();
    count += n;
}
