// The workbench inside the real main window, with its threads, on the X display: F6, the
// quit veto, and a deploy onto a write-protected disc.
#include "frontend/mainwindow.h"

#include "core/disc/fdc.h"
#include "core/run/machine_lock.h"
#include "core/run/run_control.h"
#include "debugger/debugger.h"
#include "debugger/debugger_models.h"
#include "tests/frontend/gui_test_util.h"
#include "tests/support/screen_reader.h"
#include "tests/workbench/qt_print.h"
#include "tests/workbench/workbench_support.h"
#include "workbench/assemblerwindow.h"

#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabWidget>

namespace {

constexpr int machineWaitMs = 60000; // only a safety net: a loaded host runs the machine slowly

// Searches one screen row at a time, so a text that wraps onto the next row is not found. The lock
// keeps the machine still while its screen is read; it goes at the return, so the machine can run
// on between two polls of waitUntil.
bool screenShows(const std::string& text) {
    MachineLock lock;
    for (const std::string& row : readScreenText())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

// Each test must call open() first and then openAssembler(): editor() and assemble() dereference
// window->assembler() unchecked.
class WorkbenchInMainWindow : public GuiTest {
protected:
    // HOME is set before the base class sets up, so whatever looks up the home folder from there
    // on finds the temporary one. A skip here leaves out the test body, but TearDown still runs,
    // with no window opened.
    void SetUp() override {
        qputenv("HOME", home.path().toLocal8Bit());
        GuiTest::SetUp();
        if (!QFile::exists(dataFolderPath() + "/ROM/BIOS_6128.bin")) GTEST_SKIP() << "no firmware built in";
    }
    // Clears the modified marks, since a tab still modified would bring up the save question at
    // the close, with nobody to answer it. The window is null after a skip or after a test's own
    // reset().
    void TearDown() override {
        if (window && window->assembler())
            for (QPlainTextEdit* e : window->assembler()->findChildren<QPlainTextEdit*>())
                e->document()->setModified(false);
        GuiTest::TearDown();
    }
    AssemblerWindow* openAssembler() {
        window->form()->actionAssembler->trigger();
        return window->assembler();
    }
    QPlainTextEdit* editor() const {
        return qobject_cast<QPlainTextEdit*>(window->assembler()->findChild<QTabWidget*>()->currentWidget());
    }
    // Replaces the current tab's whole text, assembles it and returns the output pane's lines. The
    // pane is told from the source tabs by being read-only; without one the list is empty, and
    // last() must not be called on it.
    QStringList assemble(const QString& source) {
        editor()->setPlainText(source);
        window->assembler()->onAssemble();
        for (QPlainTextEdit* e : window->assembler()->findChildren<QPlainTextEdit*>())
            if (e->isReadOnly()) return e->toPlainText().split('\n');
        return {};
    }
};

TEST_F(WorkbenchInMainWindow, F6OpensOneWindowAndANewOneAfterClosing) {
    open();
    AssemblerWindow* first = openAssembler();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(first->pos(), window->pos() + QPoint(100, 100));
    EXPECT_EQ(openAssembler(), first);

    EXPECT_TRUE(first->close());
    // A window with WA_DeleteOnClose is deleted later, from the event loop, so the pointer is
    // waited for and not checked straight after close().
    EXPECT_TRUE(waitUntil([&] { return window->assembler() == nullptr; }, machineWaitMs));
    AssemblerWindow* second = openAssembler();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->windowTitle(), QString::fromUtf8("Untitled \u2014 Assembler"));
}

TEST_F(WorkbenchInMainWindow, UnsavedWorkKeepsTheApplicationOpen) {
    open();
    openAssembler();
    // Inserting text, as typing does, marks the document modified, which is what makes the close
    // ask.
    editor()->insertPlainText(" nop\n");
    QStringList texts;
    // Set up before close(), which does not return until its modal question is answered.
    answerMessageBox(QMessageBox::Cancel, &texts);
    EXPECT_FALSE(window->close());
    EXPECT_EQ(texts.size(), 1);
    EXPECT_TRUE(window->isVisible());
    ASSERT_NE(window->assembler(), nullptr);
    EXPECT_TRUE(window->assembler()->isVisible());

    answerMessageBox(QMessageBox::Discard);
    EXPECT_TRUE(window->close());
}

// A deploy into the running machine pauses it silently and lets it run again: no Debugger,
// Pause unchecked. RUN with a break address then stops there with the Debugger on the label.
TEST_F(WorkbenchInMainWindow, SilentPauseThenABreakAtTheRunLabel) {
    open();
    ASSERT_TRUE(waitUntil([] { return screenShows("Ready"); }, machineWaitMs));
    ASSERT_EQ(emulatorRunning.load(), 1);
    openAssembler();
    // Laid out from &4000: ld hl takes 3 bytes, so loop is &4003; its ld, or, jr, call, inc and jr
    // take 1+1+2+3+1+2 = 10, so stop_here is &400D, the break address expected below.
    const QString program =
        QStringLiteral(" org &4000\nstart: ld hl,banner\nloop: ld a,(hl)\n or a\n jr z,stop_here\n"
                       " call #BB5A\n inc hl\n jr loop\nstop_here: jr $\nbanner: db \"RAM OK\",0\n");
    QStringList lines = assemble(program + " run start\n");
    EXPECT_EQ(lines.last(), "RUN from &4000");
    // That nothing pauses cannot be waited for as an event, so a late pause or Debugger gets half
    // a second to show itself.
    waitMs(500);
    EXPECT_EQ(emulatorRunning.load(), 1);
    EXPECT_FALSE(window->form()->actionPause_game->isChecked());
    EXPECT_FALSE(window->debugger()->isVisible());
    EXPECT_FALSE(window->silentPause);

    lines = assemble(program + " run start,stop_here\n");
    EXPECT_EQ(lines.last(), "RUN from &4000, break at &400D");
    // Both are waited for, as the machine's stop and the Debugger's appearance need not come at
    // the same moment.
    ASSERT_TRUE(
        waitUntil([&] { return emulatorRunning.load() == 0 && window->debugger()->isVisible(); }, machineWaitMs));
    EXPECT_TRUE(window->form()->actionPause_game->isChecked());
    const QList<uint16_t>& addresses = window->debugger()->listingAddresses();
    bool labelled = false;
    // Row n of the addresses belongs to row n of the model. The loop goes through all rows, so it
    // also finds the label when several rows share &4000.
    for (int row = 0; row < int(addresses.size()); ++row)
        if (addresses[row] == 0x4000 &&
            window->debugger()->listingModel()->index(row).data().toString().contains(QLatin1String("start")))
            labelled = true;
    EXPECT_TRUE(labelled) << "the listing names start at 4000";
}

// Write protect refuses all three disc writes; the image is written back unchanged.
TEST_F(WorkbenchInMainWindow, AWriteProtectedDiscStaysClean) {
    if (std::system("command -v dskform >/dev/null") != 0) GTEST_SKIP() << "libdsk-utils is not installed";
    const QString disc = home.filePath("blank.dsk");
    ASSERT_EQ(std::system(("dskform -type edsk -format cpcdata " + disc.toStdString() + " >/dev/null").c_str()), 0);
    QFile f(disc);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Read before the main window opens the disc, to compare with the file after the quit.
    const QByteArray before = f.readAll();
    f.close();
    open(("[ui]\nquick_start_shown=true\n[media]\ndisk_a=" + disc.toUtf8() + "\n").constData());
    ASSERT_TRUE(fdc.drives[0].inserted);
    window->form()->actionWrite_protect_A->trigger();
    ASSERT_TRUE(fdc.drives[0].writeProtected);
    openAssembler();
    // One source tries all three kinds of disc write, so the checks below also show that a refused
    // one does not keep the later ones from being reported.
    const QStringList lines =
        assemble(" org &4000\n write direct \"hello.bin\"\n db 1\n save direct \"s.bin\",&4000,1\n"
                 " write direct sectors \"A:0:C1\"\n db 2\n");
    EXPECT_TRUE(lines.contains("WRITE DIRECT \"hello.bin\": disc in drive A is write-protected"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("SAVE DIRECT \"s.bin\": disc in drive A is write-protected"));
    EXPECT_TRUE(lines.contains("WRITE DIRECT SECTORS: disc in drive A is write-protected"));
    EXPECT_EQ(window->assembler()->statusBar()->currentMessage(), "Assembled with skipped bytes");
    EXPECT_FALSE(fdc.drives[0].dirty);
    editor()->document()->setModified(false);
    EXPECT_TRUE(window->close()); // Quit
    // Destroys the main window before the file is read again, so a write made as late as its
    // destructor would show too.
    window.reset();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE so that a failure does not print two whole disc images.
    EXPECT_TRUE(f.readAll() == before);
}

} // namespace

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
