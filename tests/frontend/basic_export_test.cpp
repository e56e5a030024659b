/*
 * Checks how a stored BASIC program becomes listing text, working from raw token bytes up to the
 * saved file. A fixture points the global writeMap at four 16 KB pages of its own. Each test that
 * uses the fixture pokes a program there, and the listing is taken from a copy of that memory.
 * Small builders add the length, number and end bytes, so a case need give little more than its
 * tokens, or raw bytes where the chain itself is to be broken. The last test needs no machine
 * memory: it covers file names and writing.
 */
#include "frontend/basic_export.h"

#include "core/bus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <vector>

// Stands in Qt's namespace because gtest finds PrintTo by the argument's type; a failed comparison
// then prints readable text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

using Bytes = std::vector<uint8_t>;

// A stored line: length (this field included), line number, the tokens, the 0 byte.
Bytes line(int number, Bytes tokens) {
    // The 5 is two length bytes, two number bytes and the closing 0: line(10, {0x98}) gives 6, 0,
    // 10, 0, 0x98, 0.
    const int length = int(tokens.size()) + 5;
    tokens.insert(tokens.begin(), {uint8_t(length), uint8_t(length >> 8), uint8_t(number), uint8_t(number >> 8)});
    tokens.push_back(0);
    return tokens;
}

// The two zero bytes at the end are a length word of 0, which ends the chain. The parts are joined
// unchecked, so a test can pass a malformed line as it is.
Bytes program(std::initializer_list<Bytes> lines) {
    Bytes b;
    for (const Bytes& l : lines) b.insert(b.end(), l.begin(), l.end());
    b.push_back(0);
    b.push_back(0);
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// RAM of the machine as the CPU writes it, mapped through writeMap, so the export reads
// what a program poked there.
class BasicExportTest : public ::testing::Test {
protected:
    // The map is global, so the old pointers are kept and put back in TearDown; otherwise it would
    // point into pages freed with the fixture.
    void SetUp() override {
        for (int b = 0; b < 4; ++b) {
            saved[b] = writeMap[b];
            writeMap[b] = pages[b].data();
        }
    }
    void TearDown() override {
        for (int b = 0; b < 4; ++b) writeMap[b] = saved[b];
    }
    void poke(int address, const Bytes& bytes) {
        for (uint8_t v : bytes) {
            // The top two address bits pick the page and the low 14 the offset: 0x4001 is byte 1
            // of page 1. The mask by 3 wraps 0x10000 to page 0.
            pages[(address >> 14) & 3][address & 0x3FFF] = v;
            ++address;
        }
    }
    // Does not clear memory first, so bytes of a longer program poked earlier remain behind a
    // shorter one. The loops over cases zero the pages themselves.
    QString exportProgram(const Bytes& bytes) {
        poke(basicProgramStart, bytes);
        return basicListing(copyWritableMemory());
    }

    std::vector<uint8_t> pages[4] = {Bytes(0x4000), Bytes(0x4000), Bytes(0x4000), Bytes(0x4000)};
    uint8_t* saved[4];
};

struct TokenCase {
    const char* name;
    Bytes tokens;
    const char* expected; // the line's text after "10 "
};

TEST_F(BasicExportTest, TokensExpandAsListed) {
    const TokenCase cases[] = {
        {"variables",
         {0x0D, 0,    0, 'a', 'b' | 0x80, 0xEF, 0x02, 0, 0, 'i' | 0x80, 0xF4, 0x03, 0, 0, 'n',       'm' | 0x80,
          0xF4, 0x04, 0, 0,   'x' | 0x80, 0x01, 0x0B, 0, 0, 'p' | 0x80, 0x01, 0x0C, 0, 0, 'q' | 0x80},
         "ab=i%+nm$+x!:p:q"},
        {"small integers", {0x0E, ',', 0x18}, "0,10"},
        {"byte and word", {0x19, 0xFF, ',', 0x1A, 0x39, 0x30, ',', 0x1E, 0xFF, 0xFF}, "255,12345,65535"},
        {"binary and hex",
         {0x1B, 0x0A, 0x00, ',', 0x1B, 0, 0, ',', 0x1C, 0xFF, 0xAB, ',', 0x1C, 0, 0},
         "&X1010,&X0,&ABFF,&0"},
        {"reals",
         {0x1F, 0,    0,    0,    0,    0x80, ',', 0x1F, 0x00, 0xF9, 0x02, 0x15, 0xA2, ',',
          0x1F, 0x00, 0x20, 0xBC, 0x3E, 0x9B, ',', 0x1F, 0x59, 0x17, 0xB7, 0x51, 0x73},
         "0.5,1E+10,100000000,0.0001"},
        {"more reals",
         {0x1F, 0x9E, 0xDA, 0x0F, 0x49, 0x82, ',', 0x1F, 0xE2, 0x8E, 0x28, 0x4E, 0x63, ',', 0x1F, 0xA4, 0x05,
          0x2C, 0x13, 0x9F, ',',  0x1F, 0,    0,   0,    0x80, 0x81, ',',  0x1F, 1,    2,   3,    4,    0},
         "3.14159265,1.5E-09,1.23456789E+09,-1,0"},
        // Where the last digit is a matter of rounding, the firmware's LIST decides.
        {"rounding as listed",
         {0x1F, 0xF3, 0x4E, 0x61, 0x3C, 0x98, ',', 0x1F, 0x05, 0x00, 0x00, 0x00, 0x81},
         "12345679,1"},
        {"functions",
         {0xFF, 0x00, 0xFF, 0x1D, 0xFF, 0x40, 0xFF, 0x49, 0xFF, 0x71, 0xFF, 0x7F},
         "ABSVALEOFDERRBIN$VPOS"},
        {"unknown values",
         {0xFF, 0x1E, 0xFF, 0x4A, 0xFF, 0x70, 0xFF, 0x80, 0x05, 0x0A, 0x7D, 0x7F, 0xE2, 0xE8},
         "?FF1E??FF4A??FF70??FF80??05??0A??7D??7F??E2??E8?"},
        {"keywords", {0xB4, ' ', 0x1E, 0x64, 0x00, 0x01, 0xAC, '(', 0xF9, 0xFE}, "ON ERROR GOTO 100:MID$(\\NOT"},
        {"separator before ELSE and '",
         {0xA1, ' ', 0x0D, 0,   0,    'a' | 0x80, ' ', 0xEB, ' ', 0x0F, ' ', 0x01,
          0x97, ' ', 0x10, ' ', 0x01, 0xC0,       ' ', 'n',  'o', 't',  'e'},
         "IF a THEN 1 ELSE 2 ' note"},
        {"separator at the end", {0x8A, 0x01}, "CLS:"},
        {"string", {0xBF, '"', 'h', 0xA0, 0x80, 0xBF, '"', 0xBF}, "PRINT\"h\u00A0\u0080\u00BF\"PRINT"},
        {"string to the line end", {'"', 'a', 0xA0}, "\"a\u00A0"},
        {"REM keeps its bytes",
         {0xC5, ' ', 0xA0, 0xBF, 0x01, 0x80, 0xFF, 0x22},
         "REM \u00A0\u00BF\u0001\u0080\u00FF\""},
        {"DATA until the separator",
         {0x8C, ' ', 'x', 0xA0, ',', 0x80, 0x01, 0xA0, 0x01, 0x8C},
         "DATA x\u00A0,\u0080:GOTO:DATA"},
        {"RSX", {0x01, 0x7C, 0x00, 'D', 'I', 'R' | 0x80, ',', 0x0F}, ":|DIR,1"},
        {"name of 40 bytes at most", Bytes{0x0D, 0, 0} + Bytes(41, 'z'), ""}, // expected below
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(pages[0].begin(), pages[0].end(), 0);
        QString expected = QStringLiteral("10 ") + QString::fromUtf8(c.expected) + u'\n';
        // The name is a char pointer, so it is compared as a string_view; a plain == would compare
        // addresses.
        if (std::string_view(c.name) == "name of 40 bytes at most")
            expected = QStringLiteral("10 ") + QString(41, u'z') + u'\n'; // 40 for the name, the 41st a character
        EXPECT_EQ(exportProgram(program({line(10, c.tokens)})), expected);
    }
}

TEST_F(BasicExportTest, GotoLineAndLinePointer) {
    // Written out by hand: length 10, number 10, GOTO, a space, 0x1E with the number 10, the
    // closing 0, then the 0 word that ends the program.
    EXPECT_EQ(exportProgram(Bytes{0x0A, 0x00, 0x0A, 0x00, 0xA0, 0x20, 0x1E, 0x0A, 0x00, 0x00, 0x00, 0x00}),
              "10 GOTO 10\n");
    // After RUN the number is a pointer to the byte before the target line; its number is 3 on.
    const Bytes withPointer = program({line(10, {0xA0, ' ', 0x1D, 0x79, 0x01}), line(20, {0x98})});
    EXPECT_EQ(exportProgram(withPointer), "10 GOTO 20\n20 END\n");
    // A pointer near the top of memory reads the number across the wrap to 0.
    poke(0x0001, {0x1E, 0x00});
    EXPECT_EQ(exportProgram(program({line(10, {0xA0, ' ', 0x1D, 0xFE, 0xFF})})), "10 GOTO 30\n");
}

TEST_F(BasicExportTest, DamagedChainsGiveNoListing) {
    // Lines of 1000 bytes are fine until one reaches past 0xB000.
    Bytes longLines;
    // 995 tokens and 5 bytes of frame make 1000. From 0x170 (368), 44 lines end at 44368, below
    // 0xB000 (45056), and the 45th ends at 45368, beyond it.
    for (int n = 1; n <= 45; ++n) longLines = longLines + line(n, Bytes(995, ' '));
    longLines = longLines + Bytes{0, 0};

    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"first word 0", {0, 0}},
        {"length 3", program({line(10, {0x98}), {3, 0, 20, 0}})},
        {"length 4", program({{4, 0, 10, 0}})},
        {"length 1024", program({line(10, Bytes(1019, ' '))})},
        {"past 0xB000", longLines},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(pages[0].begin(), pages[0].end(), 0);
        std::fill(pages[1].begin(), pages[1].end(), 0);
        std::fill(pages[2].begin(), pages[2].end(), 0);
        EXPECT_EQ(exportProgram(c.bytes), QString());
    }
    // The longest line accepted is 1018 + 5 = 1023 bytes, one less than the rejected case. The sum
    // counts "10 " and its newline, then "20 ", the 1018 spaces and a newline.
    EXPECT_EQ(exportProgram(program({line(10, {}), line(20, Bytes(1018, ' '))})).size(), 3 + 1 + 3 + 1018 + 1);
}

TEST_F(BasicExportTest, AtMost5000Lines) {
    Bytes bytes;
    // Empty lines take 5 bytes, so 5001 of them end far below 0xB000 and it is the line count that
    // cuts the listing.
    for (int n = 1; n <= 5001; ++n) bytes = bytes + line(n, {});
    const QString listing = exportProgram(bytes + Bytes{0, 0});
    EXPECT_EQ(listing.count(u'\n'), 5000);
    EXPECT_TRUE(listing.endsWith("4999 \n5000 \n"));
}

TEST(BasicListingFile, SuffixAndFailedWrites) {
    // A .bas or .txt ending in either case is kept as typed; another ending such as .v2 counts as
    // part of the name and gets .bas added.
    EXPECT_EQ(basicListingFileName("prog"), "prog.bas");
    EXPECT_EQ(basicListingFileName("prog.TXT"), "prog.TXT");
    EXPECT_EQ(basicListingFileName("prog.Bas"), "prog.Bas");
    EXPECT_EQ(basicListingFileName("prog.v2"), "prog.v2.bas");

    QTemporaryDir dir;
    const QString path = dir.filePath("out.bas");
    ASSERT_TRUE(writeBasicListing(path, "10 PRINT \"\u00A3\"\n"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Opened without text mode, so these are the raw bytes on disk: the pound sign is stored as
    // UTF-8, C2 A3, with no byte order mark in front.
    EXPECT_EQ(f.readAll(), QByteArray("10 PRINT \"\xC2\xA3\"\n"));
    EXPECT_FALSE(writeBasicListing(dir.filePath("no/such/folder/out.bas"), "10 END\n"));
    EXPECT_FALSE(writeBasicListing(dir.path(), "10 END\n")); // a folder
}

} // namespace
