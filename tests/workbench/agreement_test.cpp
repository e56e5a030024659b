// The workbench and belvora-asm assemble one file alike: the same bytes and the same
// diagnostics at the same lines, whatever line ends the file has, and a character that no
// byte holds is an error in both.
#include "workbench/assemblerwindow.h"

#include "core/memory/memory.h"
#include "core/run/run_control.h"
#include "tests/workbench/qt_print.h"
#include "tests/workbench/workbench_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace {

// What one assembly gave: the 64 KB of memory it wrote, its diagnostics as "LINE: error|info:
// TEXT", and whether it succeeded.
struct Outcome {
    QByteArray memory;
    QStringList diagnostics;
    bool ok = false;
};

// Runs a source through both assemblers and gives back comparable Outcomes. The window assembles
// into ram, which stands in ramBanks 0 to 3 while a test runs; the global bank table is put back
// afterwards.
class Agreement : public ::testing::Test {
protected:
    void SetUp() override {
        // HOME is changed before the window exists and before the tool's process starts, which
        // inherits it, so both see a temporary home.
        qputenv("HOME", home.path().toUtf8());
        host.folder = data.path();
        std::copy(ramBanks, ramBanks + 8, savedRam);
        // Banks 4 to 7 are null; what workbench() reads back is banks 0 to 3 in order.
        for (int b = 0; b < 8; ++b) ramBanks[b] = b < 4 ? ram[b].data() : nullptr;
        window = std::make_unique<AssemblerWindow>(&host);
        window->show();
    }
    void TearDown() override {
        for (QPlainTextEdit* e : window->findChildren<QPlainTextEdit*>()) e->document()->setModified(false);
        // The window goes while ramBanks still points at the fixture's pages, then the saved
        // pointers return; the pages themselves are freed later, with the fixture.
        window.reset();
        std::copy(savedRam, savedRam + 8, ramBanks);
        emulatorRunning = 1;
        runMode = int32_t(RunMode::Run);
    }

    QString writeSource(const QString& name, const QByteArray& bytes) {
        const QString path = work.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // belvora-asm SOURCE --bin OUT, its output placed at the first address it names.
    Outcome tool(const QString& source) {
        const QString binary = work.filePath("out.bin");
        // A binary left from an earlier row must not pass for the output of an assembly that wrote
        // none.
        QFile::remove(binary);
        QProcess p;
        p.start(QStringLiteral(BELVORA_ASM_TOOL), {source, QStringLiteral("--bin"), binary});
        EXPECT_TRUE(p.waitForFinished(60000));
        Outcome out;
        out.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        out.memory = QByteArray(65536, 0);
        const QString printed = QString::fromUtf8(p.readAllStandardOutput());
        for (const QString& line : printed.split(u'\n', Qt::SkipEmptyParts)) {
            // A line such as SOURCE:3: error: TEXT loses the path and its colon and stays as 3:
            // error: TEXT, the form workbench() builds too.
            if (line.startsWith(source + u':')) {
                out.diagnostics << line.mid(source.size() + 1);
                continue;
            }
            // Other lines are searched for a comma and the start address of a range: ", &4000-"
            // captures 4000, read as hexadecimal.
            const QRegularExpressionMatch written = QRegularExpression(QStringLiteral(", &([0-9A-F]{4})-")).match(line);
            QFile f(binary);
            // The file's size is also the length replaced, so a 3-byte binary at &4000 overwrites
            // &4000 to &4002 and the array stays 65536 bytes long. Without an address in the line
            // nothing is placed.
            if (written.hasMatch() && f.open(QIODevice::ReadOnly))
                out.memory.replace(written.captured(1).toInt(nullptr, 16), int(f.size()), f.readAll());
        }
        return out;
    }

    // The file opened in a tab and Build > Assemble, with the machine stopped.
    Outcome workbench(const QString& source) {
        // The rows of a test share this fixture, so bytes of the previous assembly have to go
        // first.
        for (std::vector<uint8_t>& page : ram) std::fill(page.begin(), page.end(), 0);
        answerFileDialog(source);
        window->onOpen();
        EXPECT_EQ(window->currentFilePath(currentEditor()), source);
        emulatorRunning = 0;
        QAction* assemble = nullptr;
        // The action is found by its menu text, in which & marks the mnemonic; a changed text
        // leaves assemble null and fails the test here.
        for (QAction* a : window->findChildren<QAction*>())
            if (a->text() == "&Assemble") assemble = a;
        EXPECT_TRUE(assemble);
        if (assemble) assemble->trigger();
        Outcome out;
        for (const std::vector<uint8_t>& page : ram)
            out.memory.append(reinterpret_cast<const char*>(page.data()), qsizetype(page.size()));
        // The output pane shows (3) error: TEXT; the two captures are joined again as 3: error:
        // TEXT. Other lines, such as the success line, do not match.
        static const QRegularExpression diagnostic(QStringLiteral("^\\((\\d+)\\) ((?:error|info): .*)$"));
        for (const QString& line : outputPane()->toPlainText().split(u'\n')) {
            const QRegularExpressionMatch m = diagnostic.match(line);
            if (m.hasMatch()) out.diagnostics << m.captured(1) + QStringLiteral(": ") + m.captured(2);
            out.ok = out.ok || line.startsWith(QLatin1String("Assembled "));
        }
        return out;
    }

    QPlainTextEdit* currentEditor() const {
        return qobject_cast<QPlainTextEdit*>(window->findChild<QTabWidget*>()->currentWidget());
    }
    // The output pane is told from the source editors by being read-only.
    QPlainTextEdit* outputPane() const {
        for (QPlainTextEdit* e : window->findChildren<QPlainTextEdit*>())
            if (e->isReadOnly()) return e;
        return nullptr;
    }

    QTemporaryDir home, data, work;
    FakeHost host;
    // Declared after host, so it is destroyed before the host it points to.
    std::unique_ptr<AssemblerWindow> window;
    std::vector<uint8_t> ram[4] = {std::vector<uint8_t>(pageBytes), std::vector<uint8_t>(pageBytes),
                                   std::vector<uint8_t>(pageBytes), std::vector<uint8_t>(pageBytes)};
    uint8_t* savedRam[8] = {};
};

TEST_F(Agreement, OneFileGivesTheSameBytesAndDiagnosticsInBoth) {
    // An empty hex makes the check at &4000 pass for any bytes; such rows still require equal
    // memory on both sides.
    const struct {
        const char* name;
        QByteArray bytes;
        const char* hex; // at &4000
        const char* diagnostics;
    } rows[] = {
        {"CR only", " org &4000 ; start\r ld a,1\r ret\r", "3E 01 C9", ""},
        {"CR only, an error on line 3", " org &4000 ; start\r nop\r ld q,1\r", "", "3: error: Invalid LD operands"},
        {"mixed line ends", " org &4000\r\n ld a,1\n ld a,2\r ret\r\n", "3E 01 3E 02 C9", ""},
        {"a lone CR after a comment", " org &4000\n ld a,1 ; note\r ld a,2\n", "3E 01 3E 02", ""},
        {"CR before CR LF", " org &4000\r\r\n nop\n print \"end\"\n", "00", "4: info: end"},
        {"U+2028", " org &4000\n ld a,1\xe2\x80\xa8 ld a,2\n print \"end\"\n", "3E 01 3E 02", "4: info: end"},
        {"U+2029", " org &4000\n ld a,1\xe2\x80\xa9 ld a,2\n print \"end\"\n", "3E 01 3E 02", "4: info: end"},
        {"U+FDD0 and U+FDD1", " org &4000\xef\xb7\x90 ld a,1\xef\xb7\x91 ld a,2\n print \"end\"\n", "3E 01 3E 02",
         "4: info: end"},
        {"a CR inside a string", " org &4000\n db \"a\rb\"\n", "", "2: error: Unterminated string"},
        {"a character no byte holds", " org &4000\n db \"\xe2\x82\xac\"\n", "",
         "2: error: Character '\xe2\x82\xac' (U+20AC) does not fit in a byte"},
        {"Latin-1 characters", " org &4000\n db \"\xc3\xa9\xc3\xbf\"\n", "E9 FF", ""},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString source = writeSource(QStringLiteral("row%1.asm").arg(++n), row.bytes);
        const Outcome cli = tool(source);
        const Outcome gui = workbench(source);
        // Splitting an empty string would give a list of one empty string, not the empty list that
        // a run without diagnostics has.
        const QStringList expected = *row.diagnostics ? QString::fromUtf8(row.diagnostics).split(u'\n') : QStringList();
        EXPECT_EQ(cli.diagnostics, expected);
        EXPECT_EQ(gui.diagnostics, cli.diagnostics);
        const QByteArray bytes = QByteArray::fromHex(row.hex);
        EXPECT_EQ(cli.memory.mid(0x4000, bytes.size()), bytes);
        EXPECT_EQ(gui.memory, cli.memory) << "the workbench wrote other bytes than belvora-asm";
        // Only an error makes an assembly fail: the rows whose one diagnostic is an info must
        // succeed.
        EXPECT_EQ(cli.ok, !expected.join(u'\n').contains(QLatin1String(": error: ")));
        EXPECT_EQ(gui.ok, cli.ok);
    }
}

} // namespace
