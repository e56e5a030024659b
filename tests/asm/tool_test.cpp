// belvora-asm, the command-line driver: diagnostics format, memory layout and exit code.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

struct ToolRun {
    int exitCode;
    QString output;
    QString errors; // standard error
    QByteArray binary;
    bool binaryWritten;
    bool crashed;
};

// Standard output goes to the file standardOutput when one is given. Other files (name,
// bytes) are written beside the source, and named DIR/name in the output. The tool runs under
// the command under when one is given (its arguments before the tool's).
ToolRun runTool(const QByteArray& source, const QString& standardOutput = {},
                const QList<QPair<QString, QByteArray>>& files = {}, const QStringList& under = {}) {
    QTemporaryDir dir;
    const QString src = dir.filePath("prog.asm"), bin = dir.filePath("prog.bin");
    const auto put = [&dir](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    };
    put(QStringLiteral("prog.asm"), source);
    for (const auto& [name, bytes] : files) put(name, bytes);
    QProcess p;
    if (!standardOutput.isEmpty()) p.setStandardOutputFile(standardOutput);
    const QStringList arguments{src, QStringLiteral("--bin"), bin};
    if (under.isEmpty())
        p.start(QStringLiteral(BELVORA_ASM_TOOL), arguments);
    else
        p.start(under.first(), under.mid(1) + QStringList(QStringLiteral(BELVORA_ASM_TOOL)) + arguments);
    p.waitForFinished(300000); // only a run that never ends meets this
    QFile out(bin);
    const bool written = out.open(QIODevice::ReadOnly);
    QString output = QString::fromUtf8(p.readAllStandardOutput());
    output.replace(src, QStringLiteral("SRC"))
        .replace(bin, QStringLiteral("BIN"))
        .replace(dir.path(), QStringLiteral("DIR"));
    return {p.exitCode(),
            output,
            QString::fromUtf8(p.readAllStandardError()),
            written ? out.readAll() : QByteArray(),
            written,
            p.exitStatus() != QProcess::NormalExit};
}

TEST(Tool, LaysOutMemoryBlocksFromLowestToHighest) {
    const ToolRun r =
        runTool(" org &4005\n db 5\n org &4000,&4001\n db 1,2\n write \"host.bin\"\n db 9\n print \"hi\"\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output.toStdString(), "SRC:7: info: hi\nBIN: 5 bytes written, &4001-&4005\n");
    EXPECT_EQ(r.binary.toHex(' ').toStdString(), "01 02 00 00 05");
}

TEST(Tool, ErrorsExitWithOneAndWriteNothing) {
    const ToolRun r = runTool(" nop\n ld a,\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output.toStdString(), "SRC:2: error: Expected expression\n");
    EXPECT_FALSE(r.binaryWritten);
}

// The source itself read as belvora-asm's READ files are: bytes that are not UTF-8 come out
// as they stand.
TEST(Tool, ASourceThatIsNotUtf8GivesItsOwnBytes) {
    const ToolRun r = runTool("; caf\xe9\r\n org &4000\r\n defb \"\xa4\xe9\x80\xff\",0\r\n");
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_EQ(r.binary.toHex(' ').toStdString(), "a4 e9 80 ff 00");
}

// A diagnostic on the last line of a READ file names that file and line, with or without a
// line end after it.
TEST(Tool, TheLastLineOfAReadFileKeepsItsPlace) {
    const struct {
        QByteArray inc;
        const char* output;
    } cases[] = {
        {" nop\n\n if 1", "DIR/inc.asm:3: error: missing ENDIF\n"},
        {" nop\n\n if 1\n", "DIR/inc.asm:3: error: missing ENDIF\n"},
        {" nop\r\n\r\n db 1/0", "DIR/inc.asm:3: error: Division by zero\n"},
        {" nop\r\n\r\n db 1/0\r\n", "DIR/inc.asm:3: error: Division by zero\n"},
        {" nop\r\r ld a,", "DIR/inc.asm:3: error: Expected expression\n"},
        {" nop\r\r ld a,\r", "DIR/inc.asm:3: error: Expected expression\n"},
        {" nop\n\n db foo", "DIR/inc.asm:3: error: Undefined symbol 'foo'\n"},
        {" nop\n\n db foo\n", "DIR/inc.asm:3: error: Undefined symbol 'foo'\n"},
    };
    for (const auto& c : cases) {
        const ToolRun r = runTool(" nop\n read \"inc.asm\"\n nop\n", {}, {{"inc.asm", c.inc}});
        EXPECT_EQ(r.exitCode, 1) << c.inc.toStdString();
        EXPECT_EQ(r.output.toStdString(), c.output) << c.inc.toStdString();
    }
}

// Sources that would run away end with their message, in a few hundred megabytes of address
// space: unclosed loops consume the rest of the pass, what loops and macros hold counts
// against the token budget, and every byte emitted (DS, INCBIN, ALIGN, strings) against the
// output budget.
TEST(Tool, RunawaySourcesEndWithTheirMessageInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty()) GTEST_SKIP() << "prlimit not found";
    const QString nestedRepeats = QStringLiteral(" repeat 2\n").repeated(10);
    const QByteArray thirtyThousandRepeats = QByteArray(" repeat 2\n").repeated(30000);
    const QByteArray string16k = '"' + QByteArray(16000, 'x') + '"', string60k = '"' + QByteArray(60000, 'y') + '"';
    const struct {
        const char* what;
        QByteArray source;
        const char* lastLine;
        QList<QPair<QString, QByteArray>> files;
    } cases[] = {
        {"an unclosed REPEAT in a self-calling macro", "macro m\n m\n repeat 2\nmend\n m\n",
         "SRC:3: error: missing REND"},
        {"ten unclosed REPEATs in a self-calling macro",
         "macro m\n m\n" + nestedRepeats.toUtf8() + "mend\n m\n", "SRC:3: error: missing REND"},
        {"30,000 unclosed REPEATs", thirtyThousandRepeats, "SRC:1: error: missing REND"},
        {"a self-calling macro in three nested endless WHILEs",
         "macro m\n while 1\n while 1\n while 1\n m\n wend\n wend\n wend\nmend\n m\n",
         "error: Assembly exceeds 2000000 statements (runaway loop?)"},
        {"a self-calling macro in an endless WHILE", "macro m\n while 1\n m\n wend\nmend\n m\n",
         "error: Assembly exceeds 2000000 statements (runaway loop?)"},
        {"a macro calling itself twice in an endless WHILE", "macro m\n while 1\n m\n m\n wend\nmend\n m\n",
         "error: Assembly exceeds 2000000 statements (runaway loop?)"},
        {"an endless WHILE that errs each time", " while 1\n db 1/0, 1/0, 1/0\n wend\n",
         "error: WHILE: source would exceed 4000000 tokens (runaway loop or include?)"},
        {"a macro whose argument grows", "macro m a\n m a a\nmend\n m 1\n",
         "error: MACRO 'm': expansion limit exceeded (recursive or runaway macro?)"},
        {"DS in a long REPEAT", " repeat 20000\n ds 65535\n rend\n",
         "SRC:2: error: DS: output would exceed 16777216 bytes (runaway loop?)"},
        {"DS in an endless WHILE", " while 1\n defs 65535,1\n wend\n",
         "SRC:2: error: DS: output would exceed 16777216 bytes (runaway loop?)"},
        {"ALIGN in a long REPEAT", " org 1\n repeat 65535\n db 0\n align 65535\n rend\n",
         "SRC:4: error: ALIGN: output would exceed 16777216 bytes (runaway loop?)"},
        {"INCBIN of a 4 MB file in a long REPEAT",
         " repeat 100000\n incbin \"big.bin\"\n rend\n",
         "SRC:2: error: INCBIN: output would exceed 16777216 bytes (runaway loop?)",
         {{QStringLiteral("big.bin"), QByteArray(4 << 20, '\x5A')}}},
        {"a 16,000-byte string in a long REPEAT", " repeat 65536\n db " + string16k + "\n rend\n",
         "SRC:2: error: DB: output would exceed 16777216 bytes (runaway loop?)"},
        {"two such strings in a long REPEAT", " repeat 65536\n db " + string16k + "\n defm " + string16k + "\n rend\n",
         "SRC:2: error: DB: output would exceed 16777216 bytes (runaway loop?)"},
        {"a 60,000-byte DEFM in an endless WHILE", " while 1\n defm " + string60k + "\n wend\n",
         "SRC:2: error: DEFM: output would exceed 16777216 bytes (runaway loop?)"},
    };
    const QStringList limit{prlimit, QStringLiteral("--as=%1").arg(640 << 20), QStringLiteral("--")};
    for (const auto& c : cases) {
        const ToolRun r = runTool(c.source, {}, c.files, limit);
        EXPECT_FALSE(r.crashed) << c.what;
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_EQ(r.errors.toStdString(), "") << c.what;
        const QStringList lines = r.output.split(u'\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(!lines.isEmpty() && lines.last().endsWith(QLatin1String(c.lastLine)))
            << c.what << ":\n" << r.output.toStdString();
        EXPECT_LE(lines.size(), 3) << c.what << ":\n" << r.output.toStdString();
    }
}

// Diagnostics are the result as much as the binary: when they cannot be written whole, the run
// fails with the system's reason and writes nothing.
TEST(Tool, DiagnosticsThatCannotBeWrittenFailTheRun) {
    const ToolRun r = runTool(" print \"hi\"\n db 1\n", QStringLiteral("/dev/full"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errors.toStdString(), "belvora-asm: cannot write the diagnostics: No space left on device\n");
    EXPECT_FALSE(r.binaryWritten);
}

} // namespace
