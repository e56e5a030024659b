// The highlighter's colours, character by character, for the lines its rules were made for.
#include "workbench/highlighter.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// One letter per character of the block: L label, M mnemonic, D directive, R register,
// N number, S string, C comment, blank none.
std::string classesOf(const QTextBlock& block) {
    std::string out(size_t(block.length() - 1), ' ');
    const struct {
        const char* colour;
        char letter;
    } colours[] = {{"#7f5000", 'L'}, {"#4080f0", 'M'}, {"#ab2056", 'D'}, {"#20a0a0", 'R'},
                   {"#b87333", 'N'}, {"#a31515", 'S'}, {"#008000", 'C'}};
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        const QString name = range.format.foreground().color().name();
        char letter = '?';
        for (const auto& c : colours)
            if (name == QLatin1String(c.colour)) letter = c.letter;
        for (int i = range.start; i < range.start + range.length; ++i) out[size_t(i)] = letter;
    }
    return out;
}

std::string classes(const QString& line) {
    QTextDocument document;
    AsmHighlighter highlighter(&document);
    document.setPlainText(line);
    highlighter.rehighlight(); // a new highlighter otherwise waits for the event loop
    return classesOf(document.firstBlock());
}

TEST(AsmHighlighter, ColoursPerRange) {
    struct Row {
        const char* line;
        const char* classes;
    };
    const Row rows[] = {
        {"  loop: djnz loop", "LLLLLL  MMMM     "},
        {"LD A,(IX+&1F)", "MM R  RR NNN "},
        {"ld a,(ix+&1f) ; ixh", "MM R  RR NNN  CCCCC"},
        {" ld ixh,iyl", " MM RRR RRR"},
        {" ex af,af'", " MM RR RR "},
        {" db \"a;b\",'c'", " DD SSCCCCCCC"},
        {" db 0FFh,&FF,#FF,$FF,%1010", " DD NNNN NNN NNN NNN NNNNN"},
        {" dw 0x1F,0b101,1010b,42,FFh", " DD NNNN NNNNN NNNNN NN    "},
        {" ld hl,address", " MM RR        "},
        {" macro if repeat mymac", "                      "},
        {"ld: nop", "MM  MMM"},
        // The number rule comes after the label rule: the 1 in the name is a number.
        {"Start.1?: ORG &8000", "LLLLLLNL  DDD NNNNN"},
        {" db 'it''s'", " DD SSSSSSS"},
        {" db \"q\\\"x\" ; \"no\"", " DD SSSSSS CCCCCC"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(classes(QString::fromUtf8(row.line)), row.classes);
    }
}

// A line of more than 4096 characters (a generated data file, a binary opened by mistake)
// is left plain; the lines around it keep their colours.
TEST(AsmHighlighter, AVeryLongLineStaysPlain) {
    const struct {
        int length;
        const char* start;
    } rows[] = {{4096, " DD N"}, {4097, "     "}, {200000, "     "}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        const QString line = QStringLiteral(" db 1").leftJustified(row.length, QLatin1Char(' '));
        QTextDocument document;
        AsmHighlighter highlighter(&document);
        document.setPlainText(QStringLiteral(" ld a,1\n") + line + QStringLiteral("\n ret ; end"));
        highlighter.rehighlight();
        const QTextBlock block = document.findBlockByNumber(1);
        EXPECT_EQ(classesOf(document.firstBlock()), " MM R N");
        EXPECT_EQ(classesOf(block).substr(0, 5), row.start);
        EXPECT_EQ(classesOf(document.lastBlock()), " MMM CCCCC");
    }
}

TEST(AsmHighlighter, WeightsAndStyles) {
    QTextDocument document;
    AsmHighlighter highlighter(&document);
    document.setPlainText(QStringLiteral("x: ld a,1 ; c"));
    highlighter.rehighlight();
    QList<QTextLayout::FormatRange> ranges = document.firstBlock().layout()->formats();
    auto at = [&](int column) {
        QTextCharFormat f;
        for (const QTextLayout::FormatRange& r : ranges)
            if (column >= r.start && column < r.start + r.length) f = r.format;
        return f;
    };
    EXPECT_EQ(at(0).fontWeight(), 700); // label
    EXPECT_EQ(at(3).fontWeight(), 700); // mnemonic
    EXPECT_NE(at(6).fontWeight(), 700); // register
    EXPECT_NE(at(8).fontWeight(), 700); // number
    EXPECT_TRUE(at(10).fontItalic());   // comment
    EXPECT_FALSE(at(3).fontItalic());
    EXPECT_EQ(buildKeywordPattern({"a", "b"}), "\\b(?:a|b)\\b");
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
