// The dialogs against the real firmware with keys typed through X (xdotool), on a display
// of the test's own: what the auto-type editor receives, the machine types; the export of
// it equals the firmware's own LIST. Menu entries without a shortcut are triggered in
// process, since the key filter keeps keys from the menus. Screenshots stay in the build
// folder (frontend-dialogs-x/).
#include "tests/frontend/gui_test_util.h"

#include "core/bus.h"
#include "core/io/keyboard.h"
#include "core/memory/memory.h"
#include "core/run/machine_lock.h"
#include "core/run/run_control.h"
#include "frontend/autotypedialog.h"
#include "frontend/oglwidget.h"
#include "frontend/romboxdialog.h"
#include "tests/support/file_dialog_name.h"
#include "tests/support/screen_reader.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>

#include <cstring>

namespace {

constexpr int machineWaitMs = 60000; // only a safety net: a loaded host runs the machine slowly

std::vector<std::string> screenRows() {
    MachineLock lock;
    return readScreenText();
}

bool autoTypeDone() {
    std::lock_guard lock(autoTypeMutex);
    return autoTypeQueue.empty();
}

QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class XdotoolTest : public GuiTest {
protected:
    void keepShot(const QString& name) {
        waitMs(300); // the screen shows the frame a little after the machine drew it
        QDir().mkpath(BELVORA_ARTEFACT_DIR);
        ui().openGLWidget->grabFramebuffer().save(QStringLiteral(BELVORA_ARTEFACT_DIR "/") + name + ".png");
    }
    bool waitForReady(int ms) {
        return waitUntil(
            [] {
                const auto rows = screenRows();
                return std::find(rows.begin(), rows.end(), "Ready") != rows.end();
            },
            ms);
    }
    // Types text into the machine and waits until every key went through and the last
    // row that is not blank reads "Ready".
    bool typeAndWait(const QString& text, int ms) {
        autoTypeText(text);
        return waitUntil(autoTypeDone, ms) && waitUntil(
                                                  [] {
                                                      auto rows = screenRows();
                                                      while (!rows.empty() && rows.back().empty()) rows.pop_back();
                                                      return !rows.empty() && rows.back() == "Ready";
                                                  },
                                                  machineWaitMs);
    }
    QString exportListing(const QString& name) {
        const QString path = dataFolderPath() + "/BIN/" + name;
        whenModal<QFileDialog>([&](QFileDialog* d) {
            typeFileName(d, path);
            static_cast<QDialog*>(d)->accept();
        });
        ui().actionExport_BASIC->trigger();
        return readFile(path);
    }
};

TEST_F(XdotoolTest, ExportEqualsTheFirmwareListing) {
    QFile programFile(BELVORA_LISTING_PROGRAM);
    ASSERT_TRUE(programFile.open(QIODevice::ReadOnly));
    const QString program = QString::fromUtf8(programFile.readAll());
    open();
    ASSERT_TRUE(waitForReady(machineWaitMs));

    // The program typed into the editor through X; typing garbled by a loaded host is tried
    // again.
    QString typed;
    whenModal<AutoTypeDialog>([&](AutoTypeDialog* d) {
        auto* editor = d->findChild<QPlainTextEdit*>();
        for (int attempt = 0; attempt < 3 && typed != program; ++attempt) {
            editor->clear();
            // A line at a time, each ended by the Return key: xdotool types a line end as
            // Linefeed, which an editor ignores.
            auto run = [](const QStringList& args) {
                QProcess xdotool;
                xdotool.setProcessChannelMode(QProcess::ForwardedChannels);
                xdotool.start("xdotool", args);
                waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 30000);
            };
            run({"windowfocus", "--sync", QString::number(d->winId())});
            for (const QString& line : program.split(u'\n', Qt::SkipEmptyParts)) {
                run({"type", "--delay", "4", line});
                run({"key", "Return"});
            }
            waitUntil([&] { return editor->toPlainText() == program; }, 5000); // or garbled: typed again
            typed = editor->toPlainText();
        }
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    ui().actionAuto_type->trigger();
    ASSERT_EQ(typed.toStdString(), program.toStdString());
    speedUnlocked = true;
    EXPECT_TRUE(waitUntil(autoTypeDone, 180000));
    EXPECT_TRUE(typeAndWait("CLS\n", machineWaitMs));
    const QString listing = exportListing("listing.bas");
    EXPECT_EQ(listing.toStdString(), program.toStdString());

    // LIST on an 80-column screen, 20 lines a page: each row as the export has it.
    const QStringList lines = listing.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 20);
    for (qsizetype first = 0; first < lines.size(); first += 20) {
        const qsizetype last = std::min(first + 20, lines.size()) - 1;
        const QString from = lines[first].section(u' ', 0, 0), to = lines[last].section(u' ', 0, 0);
        SCOPED_TRACE(("LIST " + from + "-" + to).toStdString());
        ASSERT_TRUE(typeAndWait("MODE 2:LIST " + from + "-" + to + "\n", 60000));
        keepShot("list-" + from + "-" + to);
        const std::vector<std::string> rows = screenRows();
        ASSERT_GE(rows.size(), size_t(last - first + 2));
        for (qsizetype i = first; i <= last; ++i) EXPECT_EQ(rows[size_t(i - first)], lines[i].toStdString());
        EXPECT_EQ(rows[size_t(last - first + 1)], "Ready");
    }

    // RUN turns the line number after GOTO into a pointer to the line; the export reads
    // the number through it.
    ASSERT_TRUE(typeAndWait("MODE 1:NEW\n10 GOTO 20\n20 END\nRUN\n", 60000));
    {
        MachineLock lock;
        EXPECT_EQ(writeMap[0][0x170 + 6], 0x1D);
    }
    EXPECT_EQ(exportListing("run.bas").toStdString(), "10 GOTO 20\n20 END\n");
    keepShot("goto-run");
    speedUnlocked = false;
}

bool screenShows(const std::string& text) {
    for (const std::string& row : screenRows())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

// A background ROM (built by belvora-asm) loaded into slot 3 through the ROM box signs on
// at the next reset, F12 typed through X, and at the next start of the application; after
// Clear and F12 it is gone.
TEST_F(XdotoolTest, RomBoxSlotSignsOnAfterResetAndRestart) {
    const QString rom = QStringLiteral(BELVORA_SIGNON_ROM);
    const std::string signOn = "Belvora test ROM";
    open();
    ASSERT_TRUE(waitForReady(machineWaitMs));
    EXPECT_FALSE(screenShows(signOn));

    auto inRomBox = [&](const std::function<void(ROMBoxDialog*, QTableWidget*)>& work) {
        whenModal<ROMBoxDialog>([&](ROMBoxDialog* d) {
            work(d, d->findChild<QTableWidget*>());
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
        });
        ui().actionROM_Box->trigger();
    };
    // F12 typed through X, again when a loaded host loses it. Screen memory outlives a reset
    // and reads as before, "Ready" and all, from the firmware's first mode setting until it
    // clears the screen 30 ms later: cleared here first, what is read next is the new boot's.
    auto pressF12 = [&] {
        {
            MachineLock lock;
            std::memset(ramBanks[3], 0, 0x4000);
        }
        bool reset = false;
        for (int attempt = 0; attempt < 3 && !reset; ++attempt) {
            QProcess::execute("xdotool", {"windowfocus", "--sync", QString::number(window->winId()), "key", "F12"});
            reset = waitUntil([] { return screenShows("BASIC 1.1"); }, 20000);
        }
        EXPECT_TRUE(reset) << "F12 did not reset the machine";
    };
    auto bootShows = [&](bool expected) {
        EXPECT_TRUE(waitUntil([] { return screenShows("BASIC 1.1"); }, machineWaitMs));
        EXPECT_TRUE(waitForReady(machineWaitMs));
        keepShot(expected ? "rom-box-sign-on" : "rom-box-cleared");
        EXPECT_EQ(screenShows(signOn), expected);
    };

    inRomBox([&](ROMBoxDialog*, QTableWidget* table) {
        whenModal<QFileDialog>([&](QFileDialog* f) {
            typeFileName(f, rom);
            static_cast<QDialog*>(f)->accept();
        });
        qobject_cast<QPushButton*>(table->cellWidget(3, 2))->click();
        EXPECT_EQ(table->item(3, 1)->text(), "signon.rom  [" + rom + "]");
    });
    pressF12();
    bootShows(true);

    window.reset(); // a new start of the application, with the settings written at exit
    open(nullptr);
    bootShows(true);

    inRomBox([](ROMBoxDialog*, QTableWidget* table) {
        qobject_cast<QPushButton*>(table->cellWidget(3, 3))->click();
        EXPECT_EQ(table->item(3, 1)->text(), "<empty>");
    });
    EXPECT_EQ(upperRomSlots[3], nullptr);
    pressF12();
    bootShows(false);
}

} // namespace

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
