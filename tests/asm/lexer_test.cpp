/*
 * These tests run the tokenizer on its own, without assembling anything. Each table row is split
 * into tokens, which describe turns into short words joined by blanks, so that a whole token list
 * is compared as one string; rows that must fail compare the error text and its line instead. A
 * separate test checks the line, column and file stamped on every token.
 */
#include "assembler/lexer.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Tokens written compactly: identifiers as id:name, numbers as their value, strings as "text",
// and the other kinds by name.
QString describe(const Token& t) {
    switch (t.kind) {
    case TokenKind::Identifier: return QStringLiteral("id:") + t.text;
    case TokenKind::Number: return QString::number(t.value);
    case TokenKind::String: return QStringLiteral("\"%1\"").arg(t.text);
    case TokenKind::EndOfInput: return QStringLiteral("eoi");
    case TokenKind::EndOfLine: return QStringLiteral("eol");
    default: break;
    }
    // The table is indexed by the numeric value of the kind, so its order must follow TokenKind
    // exactly. The six empty strings fill the places before the comma, which is entry 6; a kind
    // added to the enum without an entry here would shift every later name.
    static const char* names[] = {"",   "",   "",  "",  "",   "",   ",",  ":",  "(", ")",  "+",
                                  "-",  "*",  "/", "%", "&",  "|",  "^",  "~",  "!", "<<", ">>",
                                  "==", "!=", "<", ">", "<=", ">=", "&&", "||", "$", "'"};
    return QString::fromLatin1(names[int(t.kind)]);
}

// A row has either tokens or an error. Rows that must succeed give 0 as the error line, which is
// then not looked at.
struct LexCase {
    const char* source;
    const char* tokens; // blank-separated, without the final eoi
    const char* error;  // or nullptr
    int errorLine;
};

class LexerTest : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexerTest, Tokens) {
    const LexCase& c = GetParam();
    SourceCursor cursor;
    cursor.source = QString::fromUtf8(c.source);
    QString error;
    int line = 0;
    const QList<Token> tokens = tokenizeSource(cursor, error, line);
    if (c.error) {
        EXPECT_EQ(error.toStdString(), c.error);
        EXPECT_EQ(line, c.errorLine);
        return;
    }
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_FALSE(tokens.isEmpty());
    EXPECT_EQ(tokens.last().kind, TokenKind::EndOfInput);
    QStringList got;
    // The closing token was checked just above, so the loop stops one short of it; an empty source
    // thus gives an empty string.
    for (qsizetype i = 0; i + 1 < tokens.size(); ++i) got << describe(tokens[i]);
    EXPECT_EQ(got.join(u' ').toStdString(), c.tokens) << c.source;
}

// What follows a prefix decides its meaning. In "%10 %2" the first is binary 2 and the second an
// operator before 2, and "a&b" is a name followed by hexadecimal 11. "12b" splits into 12 and b,
// as 2 is no binary digit, while "0Bh" is taken as an empty 0b literal and fails. One character in
// single quotes is a number, none or several a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, LexerTest,
    ::testing::Values(
        LexCase{"", "", nullptr, 0}, LexCase{"ld a,&3F ; x", "id:ld id:a , 63", nullptr, 0},
        LexCase{"LD A,B", "id:ld id:a , id:b", nullptr, 0}, LexCase{"ex af,af'", "id:ex id:af , id:af '", nullptr, 0},
        LexCase{"db 'A','AB',''", "id:db 65 , \"AB\" , \"\"", nullptr, 0},
        LexCase{R"(db "a\"b","\n\t\\\q",'\0','\'')", "id:db \"a\"b\" , \"\n\t\\q\" , 0 , 39", nullptr, 0},
        LexCase{"$+2 $10 $G #10 %10 %2 &x11 &G && a & b a&b",
                "$ + 2 16 $ id:g 16 2 % 2 3 & id:g && id:a & id:b id:a 11", nullptr, 0},
        LexCase{"1bh 11b 12b 0FFh FFh 0h 0x1F 0X1f 0b101 101b 0101b 123abc 1e",
                "27 3 12 id:b 255 id:ffh 0 31 31 5 5 5 123 id:abc 1 id:e", nullptr, 0},
        LexCase{"0b101h 0B1h", "5 id:h 1 id:h", nullptr, 0},
        LexCase{"<> != = == < > <= >= << >> || | ! ~ ^", "!= != == == < > <= >= << >> || | ! ~ ^", nullptr, 0},
        LexCase{"@@x .loc _a? x.y", "id:@ id:@x id:.loc id:_a? id:x.y", nullptr, 0},
        LexCase{"a\r\nb\rc\n", "id:a eol id:b id:c eol", nullptr, 0}, LexCase{"&FFFFFFFFFFFFFFFFFF", "-1", nullptr, 0},
        LexCase{"#G", nullptr, "Invalid hex literal", 1}, LexCase{"0x", nullptr, "Invalid hex literal", 1},
        LexCase{"0Bh", nullptr, "Invalid binary literal", 1}, LexCase{"0b", nullptr, "Invalid binary literal", 1},
        LexCase{"&X2", nullptr, "Invalid binary literal", 1},
        LexCase{"\n\nld a,?", nullptr, "Unexpected character '?'", 3},
        LexCase{"x [", nullptr, "Unexpected character '['", 1},
        LexCase{"nop\n db \"abc\n", nullptr, "Unterminated string", 2},
        LexCase{"db 'ab", nullptr, "Unterminated character literal", 1},
        LexCase{"db \"ab\\", nullptr, "Unterminated string", 1},
        LexCase{"\xd9\xa3", nullptr, "Unexpected character '\xd9\xa3'", 1}));

TEST(Lexer, PositionsAndFileStamp) {
    SourceCursor cursor;
    cursor.source = QStringLiteral("\tnop\r\n  ld a,1");
    cursor.file = QStringLiteral("/x/inc.asm");
    QString error;
    int line = 0;
    const QList<Token> t = tokenizeSource(cursor, error, line);
    ASSERT_EQ(t.size(), 7);
    // Columns count from 1 and a tab is one column. CR LF gives a single token placed at the LF,
    // so with the CR in column 5 it has column 6. The last pair is the end of input, just past the
    // text.
    const int expected[][2] = {{1, 2}, {1, 6}, {2, 3}, {2, 6}, {2, 7}, {2, 8}, {2, 9}};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(t[i].line, expected[i][0]) << i;
        EXPECT_EQ(t[i].column, expected[i][1]) << i;
        EXPECT_EQ(t[i].file.toStdString(), "/x/inc.asm");
    }
}

} // namespace
