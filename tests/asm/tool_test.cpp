// belvora-asm, the command-line driver: diagnostics format, memory layout and exit code.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct ToolRun {
    int exitCode;
    QString output;
    QString errors; // standard error
    QByteArray binary;
    bool binaryWritten;
};

// Standard output goes to the file standardOutput when one is given. Other files (name,
// bytes) are written beside the source, and named DIR/name in the output.
ToolRun runTool(const QByteArray& source, const QString& standardOutput = {},
                const QList<QPair<QString, QByteArray>>& files = {}) {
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
    p.start(QStringLiteral(BELVORA_ASM_TOOL), {src, QStringLiteral("--bin"), bin});
    p.waitForFinished(30000);
    QFile out(bin);
    const bool written = out.open(QIODevice::ReadOnly);
    QString output = QString::fromUtf8(p.readAllStandardOutput());
    output.replace(src, QStringLiteral("SRC"))
        .replace(bin, QStringLiteral("BIN"))
        .replace(dir.path(), QStringLiteral("DIR"));
    return {p.exitCode(), output, QString::fromUtf8(p.readAllStandardError()), written ? out.readAll() : QByteArray(),
            written};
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

// Diagnostics are the result as much as the binary: when they cannot be written whole, the run
// fails with the system's reason and writes nothing.
TEST(Tool, DiagnosticsThatCannotBeWrittenFailTheRun) {
    const ToolRun r = runTool(" print \"hi\"\n db 1\n", QStringLiteral("/dev/full"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errors.toStdString(), "belvora-asm: cannot write the diagnostics: No space left on device\n");
    EXPECT_FALSE(r.binaryWritten);
}

} // namespace
