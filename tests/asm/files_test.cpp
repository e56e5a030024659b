/*
 * These tests check how the assembler takes in other files through READ and INCBIN, and which
 * output targets WRITE, SAVE, RUN and CLOSE leave in its result. The FilesTest cases first write
 * their inputs into a temporary folder, then assemble a short source against that folder and
 * compare the emitted bytes and the diagnostics as text. Tables of cases are run in loops that
 * rewrite the same file, so the order is write, assemble, compare, each time round. The
 * OutputTargets cases need no folder: they look at the blocks, saves and run fields of the
 * returned result.
 */
#include "asm_test_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder. Within
// one test the folder lives on, which lets a loop replace one file while the others stay.
class FilesTest : public ::testing::Test {
protected:
    // The parent folder is made first because QFile::open does not create folders. WriteOnly
    // truncates, so a shorter text leaves no tail of a longer one from the previous round, and the
    // file is closed when f goes out of scope, before the assembler reads it. A failed ASSERT_TRUE
    // only leaves this helper; the calling test goes on, marked as failed.
    void write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    AsmResult run(const QString& source, const QString& base = {}) {
        return assemble(source, base.isEmpty() ? dir.path() : base);
    }
    // Its destructor deletes the folder with all that the test put there.
    QTemporaryDir dir;
};

// Each diagnostic as "FILE:LINE: error|info: TEXT", the file without its folder.
std::string placedDiagnostics(const AsmResult& r) {
    // A diagnostic of the main source has an empty file, so its line here starts with a bare
    // colon, as in ":1: error: ...". Severity and message go in through one arg call, so a percent
    // sign in the message is not taken for a place marker.
    QStringList placed;
    for (const AsmDiagnostic& d : r.diagnostics)
        placed << QStringLiteral("%1:%2: %3: %4")
                      .arg(QFileInfo(d.file).fileName())
                      .arg(d.line)
                      .arg(d.severity ? "error" : "info", d.message);
    return placed.join(u'\n').toStdString();
}

// Every way a line may end in a source file.
const struct LineEnd {
    // Each text is written as UTF-8, so the last four entries become three bytes apiece in the
    // file: U+2028 is E2 80 A8 and U+FDD0 is EF B7 90.
    const char* name;
    QString text;
} lineEnds[] = {{"LF", "\n"},
                {"CR LF", "\r\n"},
                {"CR", "\r"},
                {"U+2028", QChar(0x2028)},
                {"U+2029", QChar(0x2029)},
                {"U+FDD0", QChar(0xFDD0)},
                {"U+FDD1", QChar(0xFDD1)}};

TEST_F(FilesTest, ReadSplicesTheFileWhereItStands) {
    write("inc.asm", "value equ 7\n db value\n");
    const AsmResult r = run(QStringLiteral(" db 1\n read \"inc.asm\"\n db 2\n"));
    ASSERT_TRUE(r.ok) << diagnosticsText(r);
    // The 07 between 01 and 02 shows that the file's bytes land at the READ, not after the main
    // source. The symbol it defines is then visible in the one shared symbol table.
    EXPECT_EQ(hexBytes(r), "01 07 02");
    EXPECT_EQ(r.symbols.value("value"), 7);
}

TEST_F(FilesTest, DiagnosticsNameTheReadFileAndItsLine) {
    write("sub/inc.asm", "\n\n ld a,300\n");
    const AsmResult r = run(QStringLiteral(" nop\n read \"sub/inc.asm\"\n ld b,300\n"));
    ASSERT_EQ(r.diagnostics.size(), 2);
    EXPECT_EQ(r.diagnostics[0].line, 3);
    EXPECT_EQ(r.diagnostics[0].file.toStdString(), dir.filePath("sub/inc.asm").toStdString());
    EXPECT_EQ(r.diagnostics[1].line, 3);
    EXPECT_TRUE(r.diagnostics[1].file.isEmpty());
}

TEST_F(FilesTest, ReadLooksNextToTheIncludingFileFirst) {
    // There are two files called part.asm: the one beside outer.asm gives 01 and the one in the
    // base folder would give 02. The second READ finds nothing in lib and must fall back to the
    // base folder, giving 03.
    write("lib/outer.asm", " read \"part.asm\"\n read \"only_base.asm\"\n");
    write("lib/part.asm", " db 1\n");
    write("part.asm", " db 2\n");
    write("only_base.asm", " db 3\n");
    const AsmResult r = run(QStringLiteral(" read \"lib/outer.asm\"\n"));
    ASSERT_TRUE(r.ok) << diagnosticsText(r);
    EXPECT_EQ(hexBytes(r), "01 03");
}

TEST_F(FilesTest, CircularReadStopsAtDepth32) {
    write("self.asm", " db 1\n read \"self.asm\"\n");
    const AsmResult r = run(QStringLiteral(" read \"self.asm\"\n"));
    EXPECT_EQ(diagnosticsText(r), "2: error: READ: include depth exceeds 32 (circular READ?)");
}

TEST_F(FilesTest, ReadTwiceOfItselfEndsWithinTheBudget) {
    // Each copy asks for two more, so the reads can double at every level and the depth limit
    // alone is a poor bound on the work. The small token budget lets the run end early. The test
    // asks that it ends with a failure about something exceeded, and leaves open which limit is
    // met first.
    write("twice.asm", " read \"twice.asm\"\n read \"twice.asm\"\n");
    Core core;
    core.budget.tokens = 100000;
    const AsmResult r =
        core.run(QStringLiteral(" read \"twice.asm\"\n"), dir.path(), [](int, int, const QString&) {}, {});
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(r.diagnostics.isEmpty());
    EXPECT_TRUE(r.diagnostics.last().message.contains(QLatin1String("exceed"))) << diagnosticsText(r);
}

TEST_F(FilesTest, ReadErrors) {
    write("bad.asm", "\n\n\n\n\n\n db \"open\n");
    // Nothing opens the other end of this pipe, and a plain blocking open for reading would wait
    // for a writer for ever. The assembler therefore has to look at the file type before it opens
    // the file, or the test hangs instead of failing.
    ASSERT_EQ(mkfifo(dir.filePath("fifo").toLocal8Bit().constData(), 0600), 0);
    const struct {
        const char* source;
        const char* diagnostics;
    } cases[] = {
        {" read \"bad.asm\"", "1: error: READ \"bad.asm\": Unterminated string (line 7)"},
        {" read \"missing.asm\"", "1: error: READ: cannot open \"missing.asm\""},
        {" read \"fifo\"", "1: error: READ: \"fifo\" is not a regular file"},
        {" read \".\"", "1: error: READ: \".\" is not a regular file"},
        {" read 5", "1: error: READ: expected \"filename\""},
    };
    for (const auto& c : cases) EXPECT_EQ(diagnosticsText(run(QString::fromUtf8(c.source))), c.diagnostics) << c.source;
}

// A READ file that is not UTF-8 is taken one character per byte, so a string gives the
// file's own bytes; UTF-8 (with or without a byte order mark) is decoded as before.
TEST_F(FilesTest, ReadFilesKeepTheirBytesInAnyEncoding) {
    // The choice is made for the file as a whole. A lone C3 before a quote is not valid UTF-8, so
    // that file is taken byte by byte and gives C3, while the valid pair C3 A9 decodes to the
    // single character U+00E9 and gives the one byte E9. A byte order mark must add nothing to the
    // output.
    const struct {
        const char* what;
        QByteArray bytes;
        const char* hex;
    } cases[] = {
        {"Latin-1 with CR LF", "; caf\xe9\r\n defb \"\xa4\xe9\x80\xff\",0\r\n", "A4 E9 80 FF 00"},
        {"a lone byte over 127", " db \"\xc3\"\n", "C3"},
        {"UTF-8", "; caf\xc3\xa9\n db \"\xc3\xa9\"\n", "E9"},
        {"UTF-8 with a byte order mark", "\xef\xbb\xbf db \"\xc3\xa9\"\n", "E9"},
    };
    for (const auto& c : cases) {
        write("inc.asm", c.bytes);
        const AsmResult r = run(QStringLiteral(" read \"inc.asm\"\n"));
        EXPECT_TRUE(r.ok) << c.what << ": " << diagnosticsText(r);
        EXPECT_EQ(hexBytes(r), c.hex) << c.what;
    }
}

// A READ file's lines end where the workbench's editor would show them end, and a
// diagnostic names the line the editor shows.
TEST_F(FilesTest, ReadFilesEndTheirLinesWhereTheEditorDoes) {
    const struct {
        const char* what;
        QByteArray bytes;
        const char* hex;
        const char* diagnostics;
    } cases[] = {
        {"CR only", " db 1 ; one\r db 2\r assert 0\r", "01 02", "inc.asm:3: error: ASSERT failed"},
        {"mixed", " db 1\r\n db 2\n db 3\r assert 0\r\n", "01 02 03", "inc.asm:4: error: ASSERT failed"},
        {"CR before CR LF", " db 1\r\r\n assert 0\n", "01", "inc.asm:3: error: ASSERT failed"},
        {"separators and frame marks",
         " db 1\xe2\x80\xa8 db 2\xe2\x80\xa9 db 3\xef\xb7\x90 db 4\xef\xb7\x91 assert 0\n", "01 02 03 04",
         "inc.asm:5: error: ASSERT failed"},
        {"CR in a string", " db \"a\rb\"\n", "", ":1: error: READ \"inc.asm\": Unterminated string (line 1)"},
        {"unclosed IF", " nop\r if 1\r db 1\r", "", "inc.asm:2: error: missing ENDIF"},
    };
    for (const auto& c : cases) {
        write("inc.asm", c.bytes);
        const AsmResult r = run(QStringLiteral(" read \"inc.asm\"\n"));
        EXPECT_EQ(placedDiagnostics(r), c.diagnostics) << c.what;
        EXPECT_EQ(hexBytes(r), c.hex) << c.what;
    }
}

// A diagnostic on the last line of a READ file names that file and line whether or not the
// file ends with a line end, also when the file is read by the last line of another.
TEST_F(FilesTest, TheLastLineOfAReadFileKeepsItsPlace) {
    const struct {
        const char* what;
        const char* lines; // "\n" stands for each line end
        const char* diagnostics;
    } cases[] = {
        {"unclosed IF", " nop\n\n if 1", "inc.asm:3: error: missing ENDIF"},
        {"division by zero", " nop\n\n db 1/0", "inc.asm:3: error: Division by zero"},
        {"bad operands", " nop\n\n ld", "inc.asm:3: error: LD requires 2 operands"},
        {"undefined symbol in pass 2", " nop\n\n db foo", "inc.asm:3: error: Undefined symbol 'foo'"},
        {"info in pass 2", " nop\n\n charset", "inc.asm:3: info: CHARSET: directive not implemented; ignored"},
        {"the only line", " ld", "inc.asm:1: error: LD requires 2 operands"},
        {"macro call", "macro m\n nop\n mend\n m 1",
         "inc.asm:4: error: MACRO 'm': too many arguments (1 given, 0 expected)"},
        {"loop end", " repeat 2\n db 1/0 rend", "inc.asm:2: error: Division by zero (2 times)"},
        {"loop count never defined", " nop\n\n repeat typo : rend", "inc.asm:3: error: Undefined symbol 'typo'"},
        {"loop condition never defined", " nop\n\n while typo : wend", "inc.asm:3: error: Undefined symbol 'typo'"},
        {"loop condition not known in pass 1", " org later\n\n while $ : wend",
         "inc.asm:3: error: WHILE condition must be known in pass 1"},
        {"WHILE condition at the loop end", " let n = 1\n while 2/n\n let n = n - 1\n wend",
         "inc.asm:2: error: Division by zero"},
    };
    // The main source has a line after its READ, so a place that is taken too late, once reading
    // has moved on, would show as a missing file name or a wrong line.
    const struct {
        const char* how;
        const char* main;
    } reads[] = {
        {"read", " nop\n read \"inc.asm\"\n nop\n"},
        {"read by outer.asm", " nop\n read \"outer.asm\"\n nop\n"},
    };
    write("outer.asm", " nop\n nop\n nop\n nop\n read \"inc.asm\"");
    for (const auto& c : cases)
        for (const auto& end : lineEnds)
            for (const bool finalEnd : {false, true})
                for (const auto& via : reads) {
                    // The table's own line ends are swapped for the one under test, and finalEnd
                    // adds one more after the last line. With 12 rows, 7 line ends, 2 endings and
                    // 2 ways of reading this makes 336 runs.
                    const QString text =
                        QString::fromUtf8(c.lines).replace(u'\n', end.text) + (finalEnd ? end.text : QString());
                    write("inc.asm", text.toUtf8());
                    const AsmResult r = run(QString::fromUtf8(via.main));
                    EXPECT_EQ(placedDiagnostics(r), c.diagnostics)
                        << c.what << ", " << via.how << ", " << end.name
                        << (finalEnd ? " at the end" : ", none at the end");
                }
}

// A block that a READ file opens and never closes is reported at the file and line of its
// opener, wherever it stands in the file, whatever follows it there, at every READ depth.
TEST_F(FilesTest, AnUnclosedBlockInAReadFileIsNamedAfterIt) {
    // The texts are put together at run time, so the case owns them as strings; the tables below
    // only hold pointers to literals.
    struct Case {
        QString what;
        QString lines; // "\n" stands for each line end
        std::string diagnostics;
        qint64 statements; // the statement budget
    };
    // Three openers, two beginnings and four endings make 24 cases, to which the endless loops add
    // two. Each of the 26 is run with 7 line ends, with and without a final one, at 3 depths: 1092
    // runs.
    QList<Case> cases;
    const struct {
        const char* opener;
        const char* message;
    } openers[] = {
        {"macro m", "MACRO 'm': missing MEND"},
        {" repeat 2", "missing REND"},
        {" while 1", "missing WEND"},
    };
    const struct {
        const char* lines;
        int count;
    } before[] = {{"", 0}, {" nop\n db 1\n", 2}};
    // These are the places where the opener may stand: at the very end of the file, before one
    // line end, before only blank lines and a note, and before further code that the unclosed
    // block swallows.
    const char* const after[] = {"", "\n", "\n\n; a note\n\n  ", "\n nop\n db 2"};
    for (const auto& o : openers)
        for (const auto& b : before)
            for (const char* a : after)
                cases.append({QStringLiteral("%1 after %2 lines, then \"%3\"").arg(o.opener).arg(b.count).arg(a),
                              QString::fromUtf8(b.lines) + o.opener + a,
                              QStringLiteral("s.asm:%1: error: %2").arg(b.count + 1).arg(o.message).toStdString(),
                              Core::Budget().statements});
    // An endless empty loop meets the statement budget at its WEND, in the file.
    for (const char* a : {"", "\n; a note\n"})
        cases.append({QStringLiteral("an endless WHILE, then \"%1\"").arg(a),
                      QStringLiteral(" nop\n while 1\n wend") + a,
                      "s.asm:3: error: Assembly exceeds 1000 statements (runaway loop?)", 1000});
    // Each includer reads the next file in its second line and has a line after the READ.
    write("depth2.asm", " nop\n read \"s.asm\"\n nop\n");
    // The files chain: depth3.asm reads depth2.asm, which reads s.asm. With the main source on
    // top, s.asm is then three READs deep.
    write("depth3.asm", " nop\n read \"depth2.asm\"\n nop\n");
    const char* const mains[] = {" nop\n nop\n nop\n read \"s.asm\"\n nop\n",
                                 " nop\n nop\n nop\n read \"depth2.asm\"\n nop\n",
                                 " nop\n nop\n nop\n read \"depth3.asm\"\n nop\n"};
    for (const Case& c : cases)
        for (const LineEnd& end : lineEnds)
            for (const bool finalEnd : {false, true})
                for (int depth = 1; depth <= 3; ++depth) {
                    // The case is shared by all rounds and replace changes its string in place, so
                    // each round works on a copy.
                    QString text = c.lines;
                    text.replace(u'\n', end.text);
                    if (finalEnd) text += end.text;
                    write("s.asm", text.toUtf8());
                    Core core;
                    // Most cases keep the default budget. The endless loops carry 1000, which ends
                    // them quickly and is also the number quoted in their expected message.
                    core.budget.statements = c.statements;
                    const AsmResult r = core.run(QString::fromUtf8(mains[depth - 1]), dir.path(), {}, {});
                    EXPECT_EQ(placedDiagnostics(r), c.diagnostics)
                        << c.what.toStdString() << ", READ depth " << depth << ", " << end.name
                        << (finalEnd ? " at the end" : ", none at the end");
                }
}

// A file is named by one path however the source spells it, so its diagnostics are counted in
// one place and it is one of the files read. Past a link to a folder, ".." leads to the link
// target's parent, which is then the folder named.
TEST_F(FilesTest, AFileReadUnderSeveralSpellingsHasOneName) {
    // The two files named s.asm both divide by zero, so whichever one a spelling leads to leaves a
    // diagnostic that can be counted.
    write("s.asm", " db 1/0\n");
    write("sub/reads.asm", " read \"../s.asm\"\n read \"..//sub/../s.asm\"\n");
    write("real/s.asm", " db 2/0\n");
    write("real/b.bin", "\x07");
    QDir().mkpath(dir.filePath("real/inner"));
    // The link points to real/inner, so "link/../s.asm" means real/s.asm. Striking out "link/.."
    // as text would give the top s.asm instead, and its count would be 9.
    ASSERT_TRUE(QFile::link(dir.filePath("real/inner"), dir.filePath("link")));
    // Six of these spellings reach s.asm directly and sub/reads.asm reads it twice more, which
    // gives the expected "(8 times)".
    const QString spellings[] = {"s.asm", "./s.asm", "sub/../s.asm", ".//s.asm", dir.path() + "/./s.asm",
                                 dir.path() + "/sub/../s.asm", "sub/reads.asm"};
    QString source;
    for (const QString& name : spellings) source += QStringLiteral(" read \"%1\"\n").arg(name);
    source += QStringLiteral(" read \"link/../s.asm\"\n incbin \"link/../b.bin\"\n incbin \"real/./b.bin\"\n");
    Core core;
    const AsmResult r = core.run(source, dir.path(), {}, {});
    // The paths are shown relative to the test folder, since the bare file name used by
    // placedDiagnostics could not tell the two s.asm apart.
    QStringList placed;
    for (const AsmDiagnostic& d : r.diagnostics)
        placed << QStringLiteral("%1:%2: %3").arg(QDir(dir.path()).relativeFilePath(d.file)).arg(d.line).arg(d.message);
    EXPECT_EQ(placed.join(u'\n').toStdString(),
              "s.asm:1: Division by zero (8 times)\nreal/s.asm:1: Division by zero");
    QStringList read;
    for (const QString& path : core.filesRead()) read << QDir(dir.path()).relativeFilePath(path);
    // Each file is listed once, in the order of its first reading; the two spellings of b.bin
    // share one entry.
    EXPECT_EQ(read.join(u' ').toStdString(), "s.asm sub/reads.asm real/s.asm real/b.bin");
}

TEST_F(FilesTest, Incbin) {
    write("four.bin", QByteArray::fromHex("11223344"));
    // The file is 65568 bytes long, 32 more than a 16-bit offset can span, so reaching its last
    // part takes the third number, offset_high.
    QByteArray big(65536 + 32, 0);
    // The marks stand at 65552 to 65555. The row with operands 16,4,1 reaches them because 1 *
    // 65536 + 16 = 65552.
    for (int i = 0; i < 4; ++i) big[65536 + 16 + i] = char(0xA0 + i);
    write("big.bin", big);
    // The numbers after the name are offset, length and offset_high. Leaving out the length takes
    // the rest of the file, while a length of 0 takes nothing. An offset equal to the file size is
    // allowed: 32 with offset_high 1 is 65568, so that row fails on its length, whereas 33 gives
    // 65569 and fails on the position. Rows with an error expect no bytes at all, even from the DB
    // lines around the INCBIN.
    const struct {
        const char* source;
        const char* bytes;
        const char* diagnostics;
    } cases[] = {
        {" incbin \"four.bin\"", "11 22 33 44", ""},
        {" incbin \"four.bin\",2,2", "33 44", ""},
        {" incbin \"four.bin\",1,0\n db 9", "09", ""},
        {" incbin \"big.bin\",16,4,1", "A0 A1 A2 A3", ""},
        // The end of the file can be read from, giving nothing; a position past it cannot,
        // nor a length past it.
        {" incbin \"four.bin\",4\n db 9", "09", ""},
        {" incbin \"four.bin\",4,0\n db 9", "09", ""},
        {" incbin \"four.bin\",2,3", "",
         "1: error: INCBIN: length 3 from offset 2 runs past the end of \"four.bin\" (4 bytes)"},
        {" incbin \"four.bin\",4,2\n db 9", "",
         "1: error: INCBIN: length 2 from offset 4 runs past the end of \"four.bin\" (4 bytes)"},
        {" incbin \"big.bin\",32,100,1\n db 9", "",
         "1: error: INCBIN: length 100 from offset 65568 runs past the end of \"big.bin\" (65568 bytes)"},
        {" incbin \"four.bin\",5", "", "1: error: INCBIN: cannot seek to offset 5 in \"four.bin\""},
        {" incbin \"four.bin\",5,0", "", "1: error: INCBIN: cannot seek to offset 5 in \"four.bin\""},
        {" db 1\n incbin \"big.bin\",33,1,1\n db 2", "",
         "2: error: INCBIN: cannot seek to offset 65569 in \"big.bin\""},
        // Each operand is 0 to 65535, not taken modulo 65536.
        {" incbin \"four.bin\",0,65536", "", "1: error: INCBIN: length 65536 out of range (0 to 65535)"},
        {" incbin \"four.bin\",65536", "", "1: error: INCBIN: offset 65536 out of range (0 to 65535)"},
        {" incbin \"four.bin\",-1,1", "", "1: error: INCBIN: offset -1 out of range (0 to 65535)"},
        {" incbin \"big.bin\",0,1,65536", "", "1: error: INCBIN: offset_high 65536 out of range (0 to 65535)"},
        // Operands defined further down are checked in pass 2.
        {" incbin \"four.bin\",0,len\nlen equ 5", "",
         "1: error: INCBIN: length 5 from offset 0 runs past the end of \"four.bin\" (4 bytes)"},
        {" incbin \"four.bin\",off\noff equ 5", "", "1: error: INCBIN: cannot seek to offset 5 in \"four.bin\""},
        {" incbin \"four.bin\",off,1\noff equ 3", "44", ""},
        {" incbin \"missing.bin\"", "", "1: error: INCBIN: cannot open \"missing.bin\""},
        {" incbin \".\"", "", "1: error: INCBIN: \".\" is not a regular file"},
        {" incbin four", "", "1: error: INCBIN: expected \"filename\""},
    };
    for (const auto& c : cases) {
        const AsmResult r = run(QString::fromUtf8(c.source));
        EXPECT_EQ(diagnosticsText(r), c.diagnostics) << c.source;
        EXPECT_EQ(hexBytes(r), c.bytes) << c.source;
    }
}

TEST(OutputTargets, WriteDirectMapping) {
    const AsmResult r = assemble(QStringLiteral(" write direct 0,-1,&C4\n nop\n write direct 1\n write direct -1,16\n"
                                                " write direct -1,-1,&C8\n write direct -1,&85\n nop\n"));
    EXPECT_EQ(diagnosticsText(r),
              "3: error: WRITE: lower_rom must be -1 (disable) or 0 (enable), got 1\n"
              "4: error: WRITE: upper_rom must be -1, 0..15, or &80..&9F (cartridge block), got 16\n"
              "5: error: WRITE: ram_bank must be #C0..#C7 (Kelvo 4MB banks not supported), got &C8");
    // The three refused WRITEs open no block, and the two accepted ones each hold their NOP.
    ASSERT_EQ(r.blocks.size(), 2);
    EXPECT_EQ(r.blocks[0].lower_rom, 0);
    EXPECT_EQ(r.blocks[0].upper_rom, -1);
    EXPECT_EQ(r.blocks[0].ram_bank, 0xC4);
    EXPECT_EQ(r.blocks[1].lower_rom, -1);
    EXPECT_EQ(r.blocks[1].upper_rom, 0x85);
    // This WRITE gives no third operand, so the bank takes its default, C0.
    EXPECT_EQ(r.blocks[1].ram_bank, 0xC0);
}

TEST(OutputTargets, FilesSectorsAndClose) {
    const AsmResult r = assemble(QStringLiteral(" write \"a.bin\"\n write direct \"b.bin\",&4000\n nop\n"
                                                " write direct sectors \"B:2-3:41\"\n nop\n write \"host.bin\"\n nop\n"
                                                " close\n nop\n"));
    ASSERT_TRUE(r.ok) << diagnosticsText(r);
    // Nothing is assembled between the first WRITE and the second, so "a.bin" gets no block. The
    // four blocks are those for the four NOPs.
    ASSERT_EQ(r.blocks.size(), 4);
    EXPECT_EQ(r.blocks[0].file.toStdString(), "b.bin");
    EXPECT_TRUE(r.blocks[0].direct);
    EXPECT_EQ(r.blocks[0].writeArg, 0x4000);
    // "B:2-3:41" is drive, tracks and sector: tracks 2 and 3 with one sector each make two
    // targets. The sector is read as hexadecimal without any prefix, and drive B is stored as 1.
    ASSERT_EQ(r.blocks[1].sectors.size(), 2);
    EXPECT_EQ(r.blocks[1].sectors[1].drive, 1);
    EXPECT_EQ(r.blocks[1].sectors[1].track, 3);
    EXPECT_EQ(r.blocks[1].sectors[1].sector, 0x41);
    EXPECT_EQ(r.blocks[2].file.toStdString(), "host.bin");
    EXPECT_FALSE(r.blocks[2].direct);
    // After CLOSE the bytes still go to a block of their own, but one without a file or sectors.
    EXPECT_TRUE(r.blocks[3].file.isEmpty());
    EXPECT_TRUE(r.blocks[3].sectors.isEmpty());
}

TEST(OutputTargets, WriteErrorsInPass2Only) {
    const struct {
        const char* source;
        const char* diagnostics;
    } cases[] = {
        {" write 5", "1: error: WRITE: expected \"filename\" or DIRECT"},
        {" write \"\"", "1: error: WRITE: filename must not be empty"},
        {" write \"x\",1,2", "1: error: WRITE \"file\" with start/length args not supported (use WRITE \"file\" only)"},
        {" write direct \"\"", "1: error: WRITE DIRECT: filename must not be empty"},
        {" write direct sectors 5", "1: error: WRITE DIRECT SECTORS: expected sector-range string"},
        {" write direct sectors \"\"", "1: error: WRITE DIRECT SECTORS: empty sector range"},
        {" write direct sectors \"0:C1\"", "1: error: WRITE DIRECT SECTORS: drive must be A: or B: (in \"0:C1\")"},
        {" write direct sectors \"A:0-99999:0-FFFF\"",
         "1: error: WRITE DIRECT SECTORS: more than 65536 sectors (in \"A:0-99999:0-FFFF\")"},
        {" save \"x\",1", "1: error: SAVE: need at least one address,size pair"},
        {" save \"\",1,2", "1: error: SAVE: filename must not be empty"},
        {" save direct 5", "1: error: SAVE: expected \"filename\""},
    };
    // The PRINT shows that pass 2 ran, so the error was not raised in pass 1.
    for (const auto& c : cases) {
        const AsmResult r = assemble(QString::fromUtf8(c.source) + QStringLiteral("\n print \"p2\"\n"));
        EXPECT_EQ(diagnosticsText(r), std::string(c.diagnostics) + "\n2: info: p2") << c.source;
        EXPECT_FALSE(r.ok);
    }
}

TEST(OutputTargets, SaveAndRun) {
    const AsmResult r = assemble(QStringLiteral(" save \"s.bin\",&4000,16,&4000\n save direct \"t\",1,2,&10003,4\n"
                                                " run 1,2\n run &12345\n"));
    ASSERT_TRUE(r.ok) << diagnosticsText(r);
    ASSERT_EQ(r.saves.size(), 2);
    // The numbers after the name are taken in pairs of address and size. One left over at the end,
    // as here, is the entry address; without one the entry is -1.
    EXPECT_EQ(r.saves[0].ranges, (QList<QPair<int, int>>{{0x4000, 16}}));
    EXPECT_EQ(r.saves[0].entry, 0x4000);
    EXPECT_FALSE(r.saves[0].direct);
    // The address &10003 is cut to 16 bits and becomes 3.
    EXPECT_EQ(r.saves[1].ranges, (QList<QPair<int, int>>{{1, 2}, {3, 4}}));
    EXPECT_EQ(r.saves[1].entry, -1);
    EXPECT_TRUE(r.saves[1].direct);
    EXPECT_TRUE(r.runSet);
    // The second RUN replaces the first one whole: its address &12345 is cut to &2345, and the
    // second operand of the earlier RUN does not live on as a break address.
    EXPECT_EQ(r.runAddress, 0x2345);
    EXPECT_EQ(r.breakAddress, -1);
}

TEST(OutputTargets, SectorRanges) {
    QString error;
    // Blanks around and between the ranges are skipped. The second range names no drive, which the
    // row "0:C1" of the test above shows to be an error when nothing goes before it.
    const QList<SectorTarget> t = Core::parseSectorRanges(QStringLiteral(" A:0:C1-C9  1:C9-C1 "), error);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(t.size(), 18);
    EXPECT_EQ(t[0].sector, 0xC1);
    EXPECT_EQ(t[9].track, 1);
    // The second range is written downwards, C9-C1, but is still listed upwards, so its last
    // sector is C9. Two ranges of nine sectors make the 18.
    EXPECT_EQ(t[17].sector, 0xC9);
    // In turn: no sector part, a track that is not a number, a sector that is not hexadecimal, and
    // a drive other than A or B.
    for (const char* bad : {"A:5", "A:x:C1", "A:1:zz", "C:1:C1"}) {
        Core::parseSectorRanges(QString::fromLatin1(bad), error);
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
}

} // namespace
