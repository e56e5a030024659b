#pragma once
// Source lexer of the Z80 assembler: one text in, a flat token list out, lines marked by
// end-of-line tokens. Identifiers are lower-cased here, so the whole assembler is case-insensitive.

#include <QList>
#include <QString>

#include <cstddef>

enum class TokenKind : quint8 {
    EndOfInput = 0,
    EndOfLine = 1,
    Identifier = 2,
    Number = 3,
    String = 4,
    DefinitionRef = 5, // never lexed: a definition that pass 1 works out again, in one that rests on it
    Comma = 6,
    Colon = 7,
    OpenParen = 8,
    CloseParen = 9,
    Plus = 10,
    Minus = 11,
    Star = 12,
    Slash = 13,
    Percent = 14,
    Ampersand = 15,
    Bar = 16,
    Caret = 17,
    Tilde = 18,
    Exclamation = 19,
    ShiftLeft = 20,
    ShiftRight = 21,
    Equal = 22,
    NotEqual = 23,
    Less = 24,
    Greater = 25,
    LessEqual = 26,
    GreaterEqual = 27,
    LogicalAnd = 28,
    LogicalOr = 29,
    CurrentAddress = 30,
    Prime = 31,
};

struct Token {
    TokenKind kind = TokenKind::EndOfInput;
    QString text;     // identifiers in lower case, string contents after escapes
    qint64 value = 0; // numbers
    int line = 1;     // 1-based, of the first character
    int column = 1;
    QString file;     // empty for the edited text
    quint8 depth = 0; // READ nesting of the file the token came from
};

struct SourceCursor {
    QString source;
    QString file;
    int position = 0;
    int line = 1;
    int column = 1;
};

// A growable array of tokens. A token holds no pointer into itself (QString is relocatable),
// so growing the array moves its bytes, not its tokens: a large array grows in place in the
// address space (mremap), so the old and the new array are never in memory together. Large
// arrays are backed by transparent huge pages where the system offers them: a long source makes
// an array of many megabytes, and filling it page by page costs more than assembling it.
class TokenBuffer {
public:
    TokenBuffer() = default;
    explicit TokenBuffer(size_t n) { resize(n); }
    TokenBuffer(const TokenBuffer& other);
    TokenBuffer(TokenBuffer&& other) noexcept { swap(other); }
    TokenBuffer& operator=(TokenBuffer other) noexcept {
        swap(other);
        return *this;
    }
    ~TokenBuffer();

    size_t size() const { return count; }
    Token& operator[](size_t i) { return items[i]; }
    const Token& operator[](size_t i) const { return items[i]; }
    Token& back() { return items[count - 1]; }
    Token* begin() { return items; }
    Token* end() { return items + count; }
    void reserve(size_t n);
    // Grows to n tokens, the new ones empty.
    void resize(size_t n);
    void push_back(Token&& t);
    // Inserts n empty tokens before index at.
    void insertEmpty(size_t at, size_t n);

private:
    void swap(TokenBuffer& other) noexcept;
    void reallocate(size_t capacity);

    Token* items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
};

// Lexes from the cursor to the end of its text. On the first lexical error sets error and
// errorLine and returns the tokens so far (without the end-of-input token).
QList<Token> tokenizeSource(SourceCursor& cursor, QString& error, int& errorLine);
// The same, appending to out (which may already hold tokens), so a large text is lexed straight
// into the array that will hold it.
void tokenizeSourceInto(SourceCursor& cursor, QString& error, int& errorLine, TokenBuffer& out);

void advance(SourceCursor& cursor, int n);
bool scanHexDigits(SourceCursor& cursor, qint64& value);
bool scanBinaryDigits(SourceCursor& cursor, qint64& value);
