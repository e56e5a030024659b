// Debian's pasmo as an independent oracle: one generated line per instruction form (and a set
// of data directives and expressions), assembled by both, must give identical bytes. Only the
// syntax the two share is generated: no comparisons or logical operators (pasmo's true is
// &FFFF), no $ after the start of a statement, no << or >>, no parenthesised operand
// expressions (pasmo reads them as memory).

#include "asm_test_util.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

const QStringList regs = {"b", "c", "d", "e", "h", "l", "a"};
const QStringList halves = {"ixh", "ixl", "iyh", "iyl"};
const QStringList pairs = {"bc", "de", "hl", "sp"};
const QStringList conditions = {"nz", "z", "nc", "c", "po", "pe", "p", "m"};
// These follow the index register's name directly, so the empty entry gives a plain (ix). Both
// ends of the signed byte are there, -128 and 127, as are sums that must be worked out before they
// are encoded.
const QStringList displacements = {"", "+0", "+5", "-1", "+127", "-128", "+1+2", "-(3)"};
// All of these lie between -128 and 255, so they fit one byte whichever instruction takes them;
// they run through the number notations both assemblers know.
const QStringList immediates = {"0",    "5",     "255",  "-1",  "-128",  "&7F",   "#80",      "$C0",
                                "0A5h", "%1010", "101b", "'Q'", "3*4+1", "200/7", "17 mod 5", "1 shl 3"};
// The two labels are not defined here but by compare, which puts label1 before the generated lines
// and label2 after them. A word may therefore refer backwards, forwards or to the distance between
// the two.
const QStringList words = {"0",        "1234h",         "&FFFF", "-1",       "65535",  "label1",
                           "label2+3", "label2-label1", "'A'",   "2*label1", "1000/10"};

// The position of a line in the returned list matters: compare labels line i as "l" followed by i,
// and the relative jumps below are built on that number.
QStringList instructionLines() {
    QStringList out;
    const auto each = [&](const QStringList& list, auto&& f) {
        for (const QString& x : list) f(x);
    };
    for (const char* n : {"nop", "halt", "di",   "ei",   "rlca", "rrca", "rla",  "rra",  "daa",  "cpl",  "scf", "ccf",
                          "exx", "neg",  "reti", "retn", "rld",  "rrd",  "ldi",  "ldir", "ldd",  "lddr", "cpi", "cpir",
                          "cpd", "cpdr", "ini",  "inir", "ind",  "indr", "outi", "otir", "outd", "otdr"})
        out << QString::fromLatin1(n);

    // LD
    each(regs, [&](const QString& d) {
        // Both arguments go in through one arg call. Immediates such as "%1010" contain a percent
        // sign followed by digits, which a second, chained call would take for a place marker.
        each(regs, [&](const QString& s) { out << QStringLiteral("ld %1,%2").arg(d, s); });
        each(immediates, [&](const QString& n) { out << QStringLiteral("ld %1,%2").arg(d, n); });
        out << QStringLiteral("ld %1,(hl)").arg(d) << QStringLiteral("ld (hl),%1").arg(d);
        for (const char* x : {"ix", "iy"})
            each(displacements, [&](const QString& disp) {
                out << QStringLiteral("ld %1,(%2%3)").arg(d, x, disp) << QStringLiteral("ld (%2%3),%1").arg(d, x, disp);
            });
    });
    each(halves, [&](const QString& h) {
        const QString sibling = h.left(2) + (h.endsWith('h') ? "l" : "h");
        // The registers h and l are left out on purpose: the prefix that selects ixh turns every h
        // or l in the instruction into a half of the same index register, so "ld ixh,l" cannot be
        // encoded. For the same reason the only other half paired with ixh is ixl.
        for (const char* r : {"b", "c", "d", "e", "a"})
            out << QStringLiteral("ld %1,%2").arg(h, r) << QStringLiteral("ld %1,%2").arg(r, h);
        out << QStringLiteral("ld %1,%2").arg(h, h) << QStringLiteral("ld %1,%2").arg(h, sibling);
        each(immediates, [&](const QString& n) { out << QStringLiteral("ld %1,%2").arg(h, n); });
    });
    each(immediates, [&](const QString& n) { out << QStringLiteral("ld (hl),%1").arg(n); });
    for (const char* x : {"ix", "iy"})
        each(displacements, [&](const QString& disp) { out << QStringLiteral("ld (%1%2),%3").arg(x, disp, "99"); });
    out << "ld a,(bc)"
        << "ld a,(de)"
        << "ld (bc),a"
        << "ld (de),a"
        << "ld a,i"
        << "ld a,r"
        << "ld i,a"
        << "ld r,a";
    each(words, [&](const QString& nn) {
        out << QStringLiteral("ld a,(%1)").arg(nn) << QStringLiteral("ld (%1),a").arg(nn);
        // For hl the Z80 has both a short and a longer prefixed form of the loads from and to
        // memory, so equal bytes here also mean that both assemblers pick the same one.
        for (const char* rr : {"bc", "de", "hl", "sp", "ix", "iy"})
            out << QStringLiteral("ld %1,%2").arg(rr, nn) << QStringLiteral("ld %1,(%2)").arg(rr, nn)
                << QStringLiteral("ld (%2),%1").arg(rr, nn);
    });
    out << "ld sp,hl"
        << "ld sp,ix"
        << "ld sp,iy";

    // Stack, exchanges, jumps
    for (const char* rr : {"bc", "de", "hl", "af", "ix", "iy"})
        out << QStringLiteral("push %1").arg(rr) << QStringLiteral("pop %1").arg(rr);
    out << "ex af,af'"
        << "ex de,hl"
        << "ex (sp),hl"
        << "ex (sp),ix"
        << "ex (sp),iy";
    each(words, [&](const QString& nn) {
        out << QStringLiteral("jp %1").arg(nn) << QStringLiteral("call %1").arg(nn);
        each(conditions, [&](const QString& cc) {
            out << QStringLiteral("jp %1,%2").arg(cc, nn) << QStringLiteral("call %1,%2").arg(cc, nn);
        });
    });
    out << "jp (hl)"
        << "jp (ix)"
        << "jp (iy)"
        << "ret";
    each(conditions, [&](const QString& cc) { out << QStringLiteral("ret %1").arg(cc); });
    // Relative jumps to the labels of nearby lines, backwards and forwards.
    for (const int step : {-1, -4, 0, 1, 4, 20}) {
        // The size is read when the lambda is called, so the target is counted from the line being
        // built: step -1 is the line before, 0 the line itself. The lines around here take one or
        // two bytes, so even 20 lines ahead is at most 40 bytes, well within the reach of 127.
        const auto target = [&] { return QStringLiteral("l%1").arg(out.size() + step); };
        out << QStringLiteral("jr %1").arg(target()) << QStringLiteral("djnz %1").arg(target());
        for (const char* cc : {"nz", "z", "nc", "c"}) out << QStringLiteral("jr %1,%2").arg(cc, target());
    }
    // RST takes only the multiples of 8 from 0 to 38h; 48 is 30h in decimal.
    for (const char* v : {"0", "8", "10h", "18h", "&20", "#28", "48", "38h"}) out << QStringLiteral("rst %1").arg(v);

    // Arithmetic and logic
    const QStringList alu = {"add a,", "adc a,", "sub ", "sbc a,", "and ", "xor ", "or ", "cp "};
    // Each entry ends with whatever stands before the operand, a comma for the operations that
    // name the accumulator and a blank for the others, so the operand can simply be appended.
    each(alu, [&](const QString& op) {
        each(regs, [&](const QString& r) { out << op + r; });
        each(halves, [&](const QString& h) { out << op + h; });
        each(immediates, [&](const QString& n) { out << op + n; });
        out << op + "(hl)";
        for (const char* x : {"ix", "iy"})
            each(displacements, [&](const QString& disp) { out << op + QStringLiteral("(%1%2)").arg(x, disp); });
    });
    each(pairs, [&](const QString& rr) {
        out << QStringLiteral("add hl,%1").arg(rr) << QStringLiteral("adc hl,%1").arg(rr)
            << QStringLiteral("sbc hl,%1").arg(rr);
    });
    // In the additions to an index register, that register takes the place of hl: "add ix,ix"
    // exists, "add ix,hl" does not. This is why the shared list of pairs is not used.
    for (const char* x : {"ix", "iy"})
        for (const QString& rr :
             {QStringLiteral("bc"), QStringLiteral("de"), QString::fromLatin1(x), QStringLiteral("sp")})
            out << QStringLiteral("add %1,%2").arg(x, rr);
    for (const char* op : {"inc", "dec"}) {
        each(regs, [&](const QString& r) { out << QStringLiteral("%1 %2").arg(op, r); });
        each(halves, [&](const QString& h) { out << QStringLiteral("%1 %2").arg(op, h); });
        for (const char* rr : {"bc", "de", "hl", "sp", "ix", "iy", "(hl)"}) out << QStringLiteral("%1 %2").arg(op, rr);
        for (const char* x : {"ix", "iy"})
            each(displacements, [&](const QString& disp) { out << QStringLiteral("%1 (%2%3)").arg(op, x, disp); });
    }

    // Input and output, interrupt modes
    for (const char* n : {"0", "&FE", "255", "1+2"})
        out << QStringLiteral("in a,(%1)").arg(n) << QStringLiteral("out (%1),a").arg(n);
    each(regs,
         [&](const QString& r) { out << QStringLiteral("in %1,(c)").arg(r) << QStringLiteral("out (c),%1").arg(r); });
    out << "im 0"
        << "im 1"
        << "im 2";

    // Rotates, shifts and bit operations, with the undocumented SLL
    for (const char* op : {"rlc", "rrc", "rl", "rr", "sla", "sra", "sll", "srl"}) {
        each(regs, [&](const QString& r) { out << QStringLiteral("%1 %2").arg(op, r); });
        out << QStringLiteral("%1 (hl)").arg(op);
        for (const char* x : {"ix", "iy"})
            each(displacements, [&](const QString& disp) { out << QStringLiteral("%1 (%2%3)").arg(op, x, disp); });
    }
    // Seven registers, (hl) and two index registers with four displacements make 16 operands. With
    // 3 operations and 8 bits that is 384 lines.
    for (const char* op : {"bit", "res", "set"})
        for (int b = 0; b < 8; ++b) {
            each(regs, [&](const QString& r) { out << QStringLiteral("%1 %2,%3").arg(op).arg(b).arg(r); });
            out << QStringLiteral("%1 %2,(hl)").arg(op).arg(b);
            for (const char* x : {"ix", "iy"})
                for (const char* disp : {"", "+3", "-128", "+127"})
                    out << QStringLiteral("%1 %2,(%3%4)").arg(op).arg(b).arg(x, disp);
        }
    return out;
}

// Some rows check strings within data: a string of one character can be part of a sum, as in
// "x"+1, and the last DEFB row holds a single escaped quote.
QStringList dataLines() {
    QStringList out;
    for (const char* d : {"defb", "db"})
        out << QStringLiteral("%1 1,2,3").arg(d) << QStringLiteral("%1 \"hello\",0").arg(d)
            << QStringLiteral("%1 'a','b'").arg(d) << QStringLiteral("%1 \"x\"+1").arg(d)
            << QStringLiteral("%1 -1,255,-128").arg(d) << QStringLiteral("%1 \"\\\"\"").arg(d);
    for (const char* d : {"defw", "dw"})
        out << QStringLiteral("%1 1,1234h,-1").arg(d) << QStringLiteral("%1 label1,label2").arg(d);
    for (const char* d : {"defs", "ds"})
        out << QStringLiteral("%1 3").arg(d) << QStringLiteral("%1 4,&AA").arg(d) << QStringLiteral("%1 0").arg(d);
    out << "defm \"text\"";
    // Expressions in the common syntax and precedence.
    const QStringList expressions = {
        "1+2*3",     "(1+2)*3",        "10-4-3",      "100/7/2",       "-7/2",         "7 mod 3",
        "-7 mod 2",  "2*3 mod 4",      "1 shl 4 + 1", "&F0 and &3C",   "&F0 or &0F",   "&FF xor &0F",
        "&F0 & &3C", "&F0 | &0F",      "-(2+3)",      "label2-label1", "label1 shr 2", "'A'+1",
        "0FFFFh+2",  "%11110000 / 16", "(((7)))",     "1000*60/1000",
    };
    // Every value goes through both widths, so DEFB also meets values beyond a byte, such as
    // label1 shr 2, which is &4000 / 4 = 4096.
    for (const QString& e : expressions) out << QStringLiteral("defw %1").arg(e) << QStringLiteral("defb %1").arg(e);
    return out;
}

class PasmoOracle : public ::testing::Test {
protected:
    void SetUp() override {
        pasmo = QStandardPaths::findExecutable(QStringLiteral("pasmo"));
        // A skip in SetUp keeps the test body from running, so without pasmo the tests count as
        // skipped and not as failed.
        if (pasmo.isEmpty()) GTEST_SKIP() << "pasmo not installed";
    }

    // pasmo's bytes for source, which it must assemble.
    QByteArray pasmoBytes(const QString& source) {
        // A new folder for each call means that oracle.bin can only come from this very run. The
        // checks below are EXPECT and not ASSERT, because ASSERT can only be used in functions
        // that return nothing.
        QTemporaryDir dir;
        EXPECT_TRUE(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("oracle.asm")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(source.toUtf8());
        // The text must be closed, and so flushed to disk, before pasmo starts reading it.
        file.close();
        QProcess process;
        process.start(pasmo, {dir.filePath("oracle.asm"), dir.filePath("oracle.bin")});
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString()
                                         << process.readAllStandardOutput().toStdString();
        QFile bin(dir.filePath(QStringLiteral("oracle.bin")));
        EXPECT_TRUE(bin.open(QIODevice::ReadOnly));
        return bin.readAll();
    }

    void compare(const QStringList& lines) {
        // Each line gets a label, so a difference can be traced back to its line.
        QString source = QStringLiteral(" org &4000\nlabel1: nop\n");
        // The line's text is put in last: it may contain "%1010", and an arg call made after that
        // could replace part of it.
        for (qsizetype i = 0; i < lines.size(); ++i) source += QStringLiteral("l%1: %2\n").arg(i).arg(lines[i]);
        // The extra label after the last line gives a target to a jump that points one line past
        // the end of the list.
        source += QStringLiteral("l%1: nop\nlabel2: nop\n").arg(lines.size());

        const AsmResult ours = assemble(source);
        ASSERT_TRUE(ours.ok) << diagnosticsText(ours);
        QByteArray mine;
        // Joining the blocks gives the same layout as pasmo's binary because the source has one
        // ORG and no gaps.
        for (const OutputBlock& b : ours.blocks) mine += b.bytes;
        const QByteArray theirs = pasmoBytes(source);
        // If pasmo could not be run, its bytes are of no use and a reported difference would only
        // hide the real cause.
        if (HasFailure()) return;

        qsizetype at = 0;
        while (at < mine.size() && at < theirs.size() && mine[at] == theirs[at]) ++at;
        // Both must have been used up: if one is only the beginning of the other, the difference
        // is at the end of the shorter one.
        if (at == mine.size() && at == theirs.size()) return;
        // The last line that starts at or before the first difference.
        const int address = 0x4000 + int(at);
        qsizetype line = -1;
        // The labels rise with the lines, so the last match wins. A line without bytes, such as
        // "ds 0", shares its address with the next one, and it is the later line that gets named.
        // If the difference is in the NOP before the first line, line stays at -1 and a question
        // mark is shown.
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (ours.symbols.value(QStringLiteral("l%1").arg(i)) <= address) line = i;
        ADD_FAILURE() << "first difference at &" << std::hex << address << " ("
                      << (line >= 0 ? lines[line].toStdString() : std::string("?")) << "): ours "
                      << mine.mid(at, 4).toHex(' ').toStdString() << ", pasmo "
                      << theirs.mid(at, 4).toHex(' ').toStdString() << "; sizes " << std::dec << mine.size() << " and "
                      << theirs.size();
    }

    QString pasmo;
};

TEST_F(PasmoOracle, EveryInstructionForm) { compare(instructionLines()); }

TEST_F(PasmoOracle, DataDirectivesAndExpressions) { compare(dataLines()); }

// Constants and variables built on names that are defined further down, but before the loop,
// DS or use that needs them. Our loop words become pasmo's (REPT ... ENDM, DEFL for LET);
// pasmo has no WHILE, so that row gives its REPT form.
TEST_F(PasmoOracle, NamesDefinedLaterButBeforeTheirUse) {
    // In the first row tlen is 3, the distance between two labels further down, so three zeros
    // follow the table. In "WhileBound" n runs from 0 to 2, and pasmo's form gets the same values
    // by raising n in a block repeated qa times.
    const struct {
        const char* name;
        const char* ours;
        const char* pasmo; // null: ours with the words translated
    } cases[] = {
        {"LengthAboveItsTable", "tlen equ tend-tab\n org &4000\ntab: db 1,2,3\ntend:\n repeat tlen\n db 0\n rend\n"},
        {"ConstantOnALaterConstant", "qa equ qb+1\nqb equ 2\n repeat qa\n db 0\n rend\n"},
        {"LetOnALaterConstant", " let qn = qb\nqb equ 3\n repeat qn\n db 0\n rend\n"},
        {"WhileBound", "qa equ qb\nqb equ 3\n let n = 0\n while n < qa\n db n\n let n = n + 1\n wend\n",
         "qa equ qb\nqb equ 3\nn defl 0\n rept qa\n db n\nn defl n + 1\n endm\n"},
        {"ConstantOnAConstantWithoutALoop", "xa equ xc\nxb equ xa\nxc equ 3\n db xb\n"},
        {"DsSize", "qa equ qb\nqb equ 3\n ds qa,7\nqe: db qe\n"},
        {"LetChangedAfterAConstantTookIt",
         " let qa = later\nqb equ qa + 1\n let qa = 5\nlater equ 1\n repeat qb\n db qa\n rend\n"},
        {"LengthInAnExpression",
         "tlen equ tend-tab\n org &4000\ntab: db 1,2\ntend:\n repeat tlen * 2 + 1\n db 7\n rend\n"},
    };
    for (const auto& c : cases) {
        // Adds the row's name to every failure in this round, also to those raised inside
        // pasmoBytes.
        SCOPED_TRACE(c.name);
        const QString ours = QString::fromUtf8(c.ours);
        QString theirs = c.pasmo ? QString::fromUtf8(c.pasmo) : ours;
        // Only rows without their own pasmo text are translated. LET moves its name to the front,
        // so " let qn = qb" becomes "qn defl qb"; the multiline option lets the pattern match at
        // the start of every line, and the word boundaries keep the loop words from matching
        // inside longer names.
        if (!c.pasmo)
            theirs
                .replace(QRegularExpression(QStringLiteral("^ let (\\w+) ="), QRegularExpression::MultilineOption),
                         QStringLiteral("\\1 defl"))
                .replace(QRegularExpression(QStringLiteral("\\brepeat\\b")), QStringLiteral("rept"))
                .replace(QRegularExpression(QStringLiteral("\\brend\\b")), QStringLiteral("endm"));
        const AsmResult r = assemble(ours);
        // An empty text also rules out notes that are not errors.
        EXPECT_EQ(diagnosticsText(r), "");
        QByteArray mine;
        for (const OutputBlock& b : r.blocks) mine += b.bytes;
        EXPECT_EQ(mine.toHex(' ').toStdString(), pasmoBytes(theirs).toHex(' ').toStdString());
    }
}

} // namespace
