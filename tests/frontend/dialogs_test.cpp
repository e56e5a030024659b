// The small dialogs driven in process through the main window's menu actions, with the
// real firmware: BASIC export, auto-type, screen adjust, ROM box, About and the help texts.
#include "tests/frontend/gui_test_util.h"

#include "assembler/core.h"
#include "core/bus.h"
#include "core/io/keyboard.h"
#include "core/memory/memory.h"
#include "core/run/condition.h"
#include "core/run/emulator_thread.h"
#include "core/run/machine_lock.h"
#include "core/run/run_control.h"
#include "core/run/sound.h"
#include "core/video/monitor.h"
#include "debugger/debugger.h"
#include "frontend/aboutdialog.h"
#include "frontend/autotypedialog.h"
#include "frontend/helpdialogs.h"
#include "frontend/oglwidget.h"
#include "frontend/romboxdialog.h"
#include "frontend/screenadjustdialog.h"
#include "tests/support/file_dialog_name.h"
#include "tests/support/screen_reader.h"
#include "workbench/assemblerwindow.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextDocumentFragment>

#include <cstring>
#include <mutex>

namespace {

constexpr int machineWaitMs = 60000; // only a safety net: a loaded host runs the machine slowly

// accept() is protected in QFileDialog but public in QDialog, hence the cast; the call is virtual,
// so the file dialog's own version still runs.
void chooseFile(QFileDialog* dialog, const QString& path) {
    typeFileName(dialog, path);
    static_cast<QDialog*>(dialog)->accept();
}

// The rows are copied out under the lock, so callers can search them while the machine runs on.
std::vector<std::string> screenRows() {
    MachineLock lock;
    return readScreenText();
}

bool screenShows(const std::string& text) {
    for (const std::string& row : screenRows())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

// An empty queue means the characters have been taken, not that the machine has acted on them; a
// test that wants the effect must wait for the screen as well.
bool autoTypeDone() {
    std::lock_guard lock(autoTypeMutex);
    return autoTypeQueue.empty();
}

// The folder macro has to be a string literal, because it is joined to "/" at compile time.
QString artefactPath(const QString& name) {
    QDir().mkpath(BELVORA_ARTEFACT_DIR);
    return QStringLiteral(BELVORA_ARTEFACT_DIR "/") + name;
}

// A picture of a dialog as drawn, for a person to look at.
void keepShot(QWidget* dialog, const char* name) {
    dialog->grab().save(artefactPath(QString::fromLatin1(name) + ".png"));
}

// A dialog may have several button boxes, so all are searched; the result is null when none has
// the button.
QPushButton* button(QWidget* dialog, QDialogButtonBox::StandardButton which) {
    for (auto* box : dialog->findChildren<QDialogButtonBox*>())
        if (QPushButton* b = box->button(which)) return b;
    return nullptr;
}

// The marker text keeps a file that is absent apart from one that is merely empty.
QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<unreadable>");
}

using DialogTest = GuiTest;

// The program goes straight into RAM while the machine is stopped.
void pokeProgram(const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        // 0x170 is where the BASIC program begins. Its top two bits select page 0 and the low 14
        // bits the offset. The caller's bytes must include the 0 word that ends the program.
        const int a = int(0x170 + i);
        writeMap[a >> 14][a & 0x3FFF] = bytes[i];
    }
}

TEST_F(DialogTest, ExportBasicDialogSuffixesAndFailures) {
    open();
    // With the threads stopped nothing else writes to RAM, so first the empty program and then the
    // poked one stay put while the dialog reads them.
    window->StopThreads();
    QString message, title;
    auto takeBox = [&](QMessageBox* box) {
        message = box->text();
        title = box->windowTitle();
        box->accept();
    };
    // Machine memory after the stop: no program yet.
    whenModal<QMessageBox>(takeBox);
    ui().actionExport_BASIC->trigger();
    EXPECT_EQ(message, "No BASIC program in memory.");
    EXPECT_EQ(title, "Export BASIC");

    pokeProgram({0x0A, 0x00, 0x0A, 0x00, 0xA0, 0x20, 0x1E, 0x0A, 0x00, 0x00, 0x00, 0x00});
    const QString bin = dataFolderPath() + "/BIN";
    auto save = [&](const QString& name) {
        // These start empty, so the checks below fail if no file dialog appears.
        QString directory, filter, caption;
        whenModal<QFileDialog>([&](QFileDialog* d) {
            directory = d->directory().absolutePath();
            filter = d->nameFilters().join(";;");
            caption = d->windowTitle();
            chooseFile(d, name);
        });
        ui().actionExport_BASIC->trigger();
        EXPECT_EQ(directory, QDir(bin).absolutePath());
        EXPECT_EQ(filter, "BASIC listing (*.bas *.txt)");
        EXPECT_EQ(caption, "Export BASIC");
    };
    save(bin + "/prog");
    EXPECT_EQ(readFile(bin + "/prog.bas"), "10 GOTO 10\n");
    save(bin + "/prog.TXT");
    EXPECT_EQ(readFile(bin + "/prog.TXT"), "10 GOTO 10\n");

    // A folder where the file would go: the write fails and says where.
    ASSERT_TRUE(QDir().mkpath(bin + "/taken.bas"));
    // Cleared so that the text of the earlier box cannot stand in for the new one.
    message.clear();
    // Two handlers wait at once, told apart by dialog type: the file dialog comes first, then the
    // message box when the write fails. "taken" gains .bas and so hits the folder of that name.
    whenModal<QMessageBox>(takeBox);
    save(bin + "/taken");
    EXPECT_EQ(message, "Could not write " + bin + "/taken.bas");
    EXPECT_EQ(title, "Export BASIC");

    // Cancel writes nothing.
    whenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
    ui().actionExport_BASIC->trigger();
    // The two are prog.bas and prog.TXT; QDir::Files leaves out the folder taken.bas.
    EXPECT_EQ(QDir(bin).entryList(QDir::Files).size(), 2);
    window->StartThreads();
}

TEST_F(DialogTest, AutoTypeReachesTheMachine) {
    open();
    ASSERT_TRUE(waitUntil([] { return screenShows("Ready"); }, machineWaitMs));
    // A global flag, held for the typing below and put back before the picture is saved.
    speedUnlocked = true;

    // Cancel leaves the queue as it was, whatever the editor holds.
    window->StopThreads();
    // Queued while the machine is stopped, so nothing takes entries out before the check after
    // Cancel.
    autoTypeText("abc");
    bool focused = false;
    whenModal<AutoTypeDialog>([&](AutoTypeDialog* d) {
        auto* editor = d->findChild<QPlainTextEdit*>();
        focused = d->focusWidget() == editor;
        editor->setPlainText("RUN\n");
        d->reject();
    });
    ui().actionAuto_type->trigger();
    EXPECT_TRUE(focused);
    {
        std::lock_guard lock(autoTypeMutex);
        // Three characters make six entries, a value and a 0 for each.
        EXPECT_EQ(autoTypeQueue, (std::vector<uint8_t>{58, 0, 66, 0, 67, 0}));
    }
    // Empties the queue, or abc would be typed at the prompt once the threads run again.
    autoTypeText("");
    skipResetOnStart = 1; // carry on from the prompt
    window->StartThreads();

    whenModal<AutoTypeDialog>([](AutoTypeDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Auto-type");
        // Line ends are mixed on purpose, \r\n after the first line and \r after the second; both
        // must act as Enter for the program to be stored and run.
        d->findChild<QPlainTextEdit*>()->setPlainText("10 PRINT \"HELLO\"\r\nRUN\r");
        keepShot(d, "Auto-type");
        button(d, QDialogButtonBox::Ok)->click();
    });
    ui().actionAuto_type->trigger();
    EXPECT_TRUE(waitUntil(autoTypeDone, machineWaitMs));
    EXPECT_TRUE(waitUntil([] { return screenShows("HELLO"); }, machineWaitMs));
    const std::vector<std::string> rows = screenRows();
    // The typed line contains HELLO as well, so a row that is exactly HELLO is what shows that the
    // program ran.
    EXPECT_NE(std::find(rows.begin(), rows.end(), "HELLO"), rows.end());
    speedUnlocked = false;
    ui().openGLWidget->grabFramebuffer().save(artefactPath("auto-type-hello.png"));
}

// What no key types is named in the status bar, each character once; the rest is typed.
TEST_F(DialogTest, AutoTypeNamesTheCharactersNoKeyTypes) {
    open();
    // Stopped so that the emulator cannot take from the queue between the click on OK and the copy
    // made below.
    window->StopThreads();
    const struct {
        const char* name;
        const char* text;  // as entered, UTF-8
        const char* typed; // what the queue must hold, as autoTypeText takes it
        // Expected status bar text, empty when all was typed. In the second row the euro sign
        // occurs twice but is named once, and the tab is given by its code because it cannot be
        // shown in quotes.
        const char* note;
    } rows[] = {
        {"all typable", "10 PRINT \"\u00A3\"\n", "10 PRINT \"\u00A3\"\n", ""},
        {"some not", "a\u20AC\tb\u20AC\u00E9 c", "ab c", "Auto-type: no key types \"\u20AC\", U+0009, \"\u00E9\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row expects no message, so one left over from start-up must not be there.
        window->statusBar()->clearMessage();
        whenModal<AutoTypeDialog>([&](AutoTypeDialog* d) {
            d->findChild<QPlainTextEdit*>()->setPlainText(QString::fromUtf8(row.text));
            button(d, QDialogButtonBox::Ok)->click();
        });
        ui().actionAuto_type->trigger();
        std::vector<uint8_t> queued;
        {
            std::lock_guard lock(autoTypeMutex);
            queued = autoTypeQueue;
        }
        // The expected queue is made by the same function, which replaces what was queued, so the
        // test does not depend on the values of single keys.
        autoTypeText(QString::fromUtf8(row.typed));
        {
            std::lock_guard lock(autoTypeMutex);
            EXPECT_FALSE(queued.empty());
            EXPECT_EQ(queued, autoTypeQueue);
        }
        EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), row.note);
    }
    // Leaves nothing queued for the machine to type when it starts again.
    autoTypeText("");
    window->StartThreads();
}

TEST_F(DialogTest, ScreenAdjustPreviewsCancelsAndKeeps) {
    open("[ui]\nquick_start_shown=true\n[screen]\nv_hold=30\nh_hold=20\n");
    ASSERT_TRUE(waitUntil([] { return screenShows("Ready"); }, machineWaitMs));
    window->settings.vHold = 100; // as if stored so; the dialog limits it
    // The live values differ from the settings on purpose: it shows that the sliders start from
    // the settings (100 limited to 85, and 20) and that opening the dialog leaves the monitor at
    // 40 and 16.
    setScreenHold(40, 16);

    ScreenHold whenOpened{};
    QImage before, after;
    whenModal<ScreenAdjustDialog>([&](ScreenAdjustDialog* d) {
        // Read before a slider is touched, to catch a preview set off by the dialog's own set-up.
        whenOpened = monitor.screenHold;
        auto* v = d->findChild<QSlider*>("vHoldSlider");
        auto* h = d->findChild<QSlider*>("hHoldSlider");
        EXPECT_EQ(d->windowTitle(), "Screen adjust");
        EXPECT_EQ(v->value(), 85);
        EXPECT_EQ(h->value(), 20);
        EXPECT_EQ(d->findChild<QLabel*>("lblVHold")->text(), "85");
        EXPECT_EQ(v->minimum(), -45);
        EXPECT_EQ(h->maximum(), 64);
        // Taken before the sliders move, as the picture that later frames are compared with.
        before = window->form()->openGLWidget->grabFramebuffer();
        v->setValue(-45); // no sync is caught any more: the picture rolls
        h->setValue(3);
        // The monitor follows at once, before OK is pressed; that is the preview which Cancel must
        // undo.
        EXPECT_EQ(monitor.screenHold.vHold, -45);
        EXPECT_EQ(monitor.screenHold.hHold, 3);
        EXPECT_EQ(d->findChild<QLabel*>("lblVHold")->text(), "-45");
        // The next frames show it; a loaded host may take a while to present them.
        waitUntil(
            [&] {
                after = window->form()->openGLWidget->grabFramebuffer();
                return after != before;
            },
            machineWaitMs);
        keepShot(d, "Screen adjust");
        d->reject();
    });
    ui().actionScreen_adjust->trigger();
    EXPECT_EQ(whenOpened.vHold, 40); // setting the start values did not preview them
    EXPECT_EQ(whenOpened.hHold, 16);
    EXPECT_EQ(monitor.screenHold.vHold, 40);
    EXPECT_EQ(monitor.screenHold.hHold, 16);
    // Cancel leaves the stored value alone: still 100, not the 85 that the slider was limited to.
    EXPECT_EQ(window->settings.vHold, 100);
    before.save(artefactPath("screen-adjust-before.png"));
    after.save(artefactPath("screen-adjust-vhold-moved.png"));
    // Also catches a wait that ran out, since both pictures would then still be the same.
    EXPECT_NE(before, after);

    whenModal<ScreenAdjustDialog>([](ScreenAdjustDialog* d) {
        d->findChild<QSlider*>("vHoldSlider")->setValue(12);
        d->findChild<QSlider*>("hHoldSlider")->setValue(33);
        button(d, QDialogButtonBox::Ok)->click();
    });
    ui().actionScreen_adjust->trigger();
    EXPECT_EQ(monitor.screenHold.vHold, 12);
    EXPECT_EQ(monitor.screenHold.hHold, 33);
    // The window is destroyed before the file is read, so the check is on what was stored by the
    // end of the session and not on the settings in memory.
    window.reset();
    QSettings ini(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("screen/v_hold").toInt(), 12);
    EXPECT_EQ(ini.value("screen/h_hold").toInt(), 33);
}

TEST_F(DialogTest, RomBoxRowsLoadAndClear) {
    open();
    // Set by openBox and valid only while its work runs, because the dialog is closed right after.
    // The other lambdas reach the dialog through it.
    ROMBoxDialog* box = nullptr;
    auto rowTexts = [&] {
        QStringList texts;
        auto* table = box->findChild<QTableWidget*>();
        // Column 1 holds the ROM text; 0 is the slot number, and 2 and 3 hold the Load and Clear
        // buttons.
        for (int r = 0; r < table->rowCount(); ++r) texts << table->item(r, 1)->text();
        return texts;
    };
    auto openBox = [&](const std::function<void()>& work) {
        whenModal<ROMBoxDialog>([&](ROMBoxDialog* d) {
            box = d;
            work();
            d->reject();
        });
        ui().actionROM_Box->trigger();
    };

    const struct {
        int model;
        const char* slot0;
        const char* slot7;
    } models[] = {
        {0, "(built-in) BASIC 464", "<empty>"},
        {1, "(built-in) BASIC 664", "(built-in) AMSDOS"},
        {2, "(built-in) BASIC 6128", "(built-in) AMSDOS"},
    };
    // The row texts only; the images stay those of the 6128, which the emulator thread must
    // not run as another model.
    window->StopThreads();
    for (const auto& m : models) {
        SCOPED_TRACE(m.model);
        machineModel = m.model;
        openBox([&] {
            const QStringList texts = rowTexts();
            ASSERT_EQ(texts.size(), 16);
            // Slots 0 and 7 have texts of their own and the other fourteen must read "<empty>". On
            // model 0 slot 7 is empty too.
            for (int r = 0; r < 16; ++r) EXPECT_EQ(texts[r], r == 0 ? m.slot0 : r == 7 ? m.slot7 : "<empty>") << r;
        });
    }
    machineModel = 2;
    window->StartThreads();

    openBox([&] {
        auto* table = box->findChild<QTableWidget*>();
        EXPECT_EQ(box->windowTitle(), "ROM Box");
        EXPECT_EQ(box->size(), QSize(560, 480));
        EXPECT_EQ(table->columnCount(), 4);
        EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Slot");
        EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "ROM");
        EXPECT_FALSE(table->verticalHeader()->isVisible());
        EXPECT_EQ(table->selectionMode(), QAbstractItemView::NoSelection);
        EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(table->focusPolicy(), Qt::NoFocus);
        // Rows stand in slot order, so row 3 shows slot 3; the button lookups below use the slot
        // as the row number.
        EXPECT_EQ(table->item(3, 0)->text(), "3");
        EXPECT_EQ(table->item(3, 0)->textAlignment(), int(Qt::AlignCenter));
    });

    const QString rom = home.filePath("sign on.rom");
    {
        QFile f(rom);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A full 16 KB of one byte, so reading 0x5A at the start of the slot shows that this image
        // was loaded.
        f.write(QByteArray(16384, char(0x5A)));
    }
    const QString empty = home.filePath("empty.rom");
    // Opening for writing is enough to create a file of no bytes; the temporary QFile closes it at
    // the end of the statement.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString shortRom = home.filePath("short.rom");
    {
        QFile f(shortRom);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, char(0x11)));
    }

    // Presses a row's Load button and picks the file. Pass a pointer when a message box is
    // expected: it receives the text. With null no handler is set for such a box.
    auto loadThrough = [&](int slot, const QString& path, QString* warning) {
        QString caption, directory, filter;
        whenModal<QFileDialog>([&](QFileDialog* d) {
            caption = d->windowTitle();
            directory = d->directory().absolutePath();
            filter = d->nameFilters().join(";;");
            // Set up before the file is chosen, as the warning appears after the file dialog has
            // been accepted. The inner handler runs after this one has returned, so it copies the
            // pointer instead of referring to it.
            if (warning)
                whenModal<QMessageBox>([=](QMessageBox* m) {
                    *warning = m->text();
                    m->accept();
                });
            chooseFile(d, path);
        });
        auto* load = qobject_cast<QPushButton*>(box->findChild<QTableWidget*>()->cellWidget(slot, 2));
        ASSERT_NE(load, nullptr);
        EXPECT_EQ(load->text(), "Load...");
        load->click();
        EXPECT_EQ(caption, QStringLiteral("Load ROM into slot %1").arg(slot));
        EXPECT_EQ(directory, QDir(dataFolderPath() + "/ROM").absolutePath());
        EXPECT_EQ(filter, "ROM Files (*.bin *.rom *.BIN *.ROM)");
    };
    auto clearThrough = [&](int slot) {
        auto* clear = qobject_cast<QPushButton*>(box->findChild<QTableWidget*>()->cellWidget(slot, 3));
        EXPECT_EQ(clear->text(), "Clear");
        clear->click();
    };

    openBox([&] {
        loadThrough(3, rom, nullptr);
        EXPECT_EQ(rowTexts()[3], "sign on.rom  [" + rom + "]");
        EXPECT_EQ(window->settings.romSlots[3], rom);
        ASSERT_NE(upperRomSlots[3], nullptr);
        EXPECT_EQ(upperRomSlots[3][0], 0x5A);

        QString warning;
        // An empty file is refused with a warning, and the row, the stored path and the image in
        // memory all stay those of the earlier ROM.
        loadThrough(3, empty, &warning);
        EXPECT_TRUE(warning.contains("empty.rom")) << warning.toStdString();
        EXPECT_EQ(rowTexts()[3], "sign on.rom  [" + rom + "]");
        EXPECT_EQ(window->settings.romSlots[3], rom);
        EXPECT_EQ(upperRomSlots[3][0], 0x5A);

        keepShot(box, "ROM Box");
        // A short image is taken, padded, and the user told so.
        loadThrough(4, shortRom, &warning);
        EXPECT_TRUE(warning.contains("padded")) << warning.toStdString();
        EXPECT_EQ(rowTexts()[4], "short.rom  [" + shortRom + "]");
        clearThrough(4);
        clearThrough(3);
        EXPECT_EQ(rowTexts()[3], "<empty>");
        // Clearing has to undo all three effects of a load: the row text, the stored path and the
        // slot pointer.
        EXPECT_TRUE(window->settings.romSlots[3].isEmpty());
        EXPECT_EQ(upperRomSlots[3], nullptr);

        // A built-in image cleared is gone until the model's ROMs are loaded again.
        clearThrough(7);
        EXPECT_EQ(rowTexts()[7], "<empty>");
        EXPECT_EQ(upperRomSlots[7], nullptr);
    });
    // A dialog opened afresh builds its rows again, so this shows that slot 7 was emptied in the
    // machine and not just in the first dialog's table.
    openBox([&] { EXPECT_EQ(rowTexts()[7], "<empty>"); });
}

// Replacing and removing the upper ROM while the machine runs in it (BASIC's own code at
// the prompt): the memory map moves before a page goes. Meant for the sanitizer builds.
TEST_F(DialogTest, RomBoxChangesTheShownRomWhileItRuns) {
    open();
    ASSERT_TRUE(waitUntil([] { return screenShows("Ready"); }, machineWaitMs));
    const QString basic = dataFolderPath() + "/ROM/BASIC_6128.bin";
    whenModal<ROMBoxDialog>([&](ROMBoxDialog* d) {
        // Twenty rounds of loading and clearing slot 0, with short waits so that the emulator
        // thread can run between the changes and meet a page that is being replaced.
        for (int round = 0; round < 20; ++round) {
            // Set up anew in each round, because loadSlot opens another file dialog on top of the
            // ROM box.
            whenModal<QFileDialog>([&](QFileDialog* f) {
                chooseFile(f, basic);
            });
            d->loadSlot(0);
            waitMs(5);
            d->clearSlot(0);
            waitMs(5);
        }
        d->reject();
    });
    ui().actionROM_Box->trigger();
    // Held to the end of the test, since the running machine could otherwise change its memory map
    // between the checks.
    MachineLock lock;
    EXPECT_EQ(upperRomSlots[0], nullptr);
    // readMap[3] is the quarter from 0xC000. With slot 0 cleared it may show the empty page or the
    // RAM there; anything else would be a pointer left to a removed ROM.
    EXPECT_TRUE(readMap[3] == emptyRomPage || readMap[3] == writeMap[3]);
}

TEST_F(DialogTest, AboutShowsVersionSetUpAndFirmwareNote) {
    open();
    window->StopThreads(); // no audio stream counting meanwhile
    settleSoundOutput(*window);
    // With no audio text the dialog must leave the line out; the first opening checks this.
    audioInfoText.clear();
    QStringList withoutAudio, withAudio;
    auto labels = [](QWidget* d) {
        QStringList texts;
        for (auto* l : d->findChildren<QLabel*>()) texts << l->text();
        return texts;
    };
    whenModal<AboutDialog>([&](AboutDialog* d) {
        // The texts are copied out, because the labels are gone once the dialog has closed.
        withoutAudio = labels(d);
        EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(d->windowTitle(), "About Belvora"); // for the task bar and the window list
        auto* title = d->findChild<QLabel*>("lblTitle");
        EXPECT_EQ(title->text(), "Belvora 2.1");
        EXPECT_TRUE(title->font().bold());
        EXPECT_EQ(d->findChild<QLabel*>("lblPicture")->pixmap().size(), QSize(80, 80));
        auto* ok = d->findChild<QPushButton*>();
        EXPECT_EQ(ok->text(), "OK");
        EXPECT_TRUE(ok->isDefault());
        ok->click();
    });
    ui().actionAbout->trigger();
    ASSERT_FALSE(withoutAudio.isEmpty());
    // Exactly one OpenGL line is wanted, unless the host gave no OpenGL information at all.
    EXPECT_TRUE(withoutAudio.filter(QRegularExpression("^OpenGL: ")).size() == 1 || glInfoText.isEmpty());
    EXPECT_TRUE(withoutAudio.filter("Audio").isEmpty());
    EXPECT_EQ(withoutAudio
                  .filter("Amstrad have kindly given their permission for the redistribution of their "
                          "copyrighted material but retain that copyright.")
                  .size(),
              1);

    audioInfoText = "Audio: ALSA — default — 10.0 ms";
    // A count of zero is left out of the line: with 3 and 0 just the underruns appear, and after
    // the second is set to 2 both do.
    audioUnderrunCount = 3;
    audioStarvedCount = 0;
    whenModal<AboutDialog>([&](AboutDialog* d) {
        withAudio = labels(d);
        keepShot(d, "About");
        d->accept();
    });
    ui().actionAbout->trigger();
    EXPECT_EQ(withAudio.filter("Audio:"), QStringList{"Audio: ALSA — default — 10.0 ms — underruns: 3"});
    audioStarvedCount = 2;
    EXPECT_EQ(AboutDialog::audioLine(), "Audio: ALSA — default — 10.0 ms — underruns: 3 — starved: 2");
    // These are globals, so they are reset before the sound threads start again.
    audioUnderrunCount = 0;
    audioStarvedCount = 0;
    audioInfoText.clear();
    window->StartThreads();
}

TEST_F(DialogTest, QuickStartOnlyOnTheFirstRun) {
    QElapsedTimer since;
    // -1 means not shown yet; the handler sets the elapsed time, and the wait below ends once it
    // is 0 or more.
    qint64 shownAfter = -1;
    QSize size;
    QString title;
    since.start();
    // Set up before the window opens, since this dialog appears by itself and not through an
    // action.
    whenModal<QuickStartDialog>([&](QuickStartDialog* d) {
        shownAfter = since.elapsed();
        size = d->size();
        title = d->windowTitle();
        d->reject();
    });
    open(nullptr); // no settings file: the first run
    EXPECT_TRUE(waitUntil([&] { return shownAfter >= 0; }, machineWaitMs));
    // The clock started before the window was opened, so this is a lower limit on the delay,
    // start-up time included.
    EXPECT_GE(shownAfter, 400);
    EXPECT_EQ(size, QSize(720, 720));
    EXPECT_EQ(title, "Quick start");
    window.reset();

    // The result points to a flag that tells whether the handler ran. The second start finds what
    // the first one stored, so the dialog must stay away.
    auto again = whenModal<QuickStartDialog>([](QuickStartDialog* d) { d->reject(); }, 1500);
    open(nullptr);
    // Well beyond the 400 ms checked above, so a dialog that was going to appear has time to do
    // so.
    waitMs(1500);
    EXPECT_FALSE(*again);
}

// Each help dialog closes with its Close button, with Escape and as its window is closed.
TEST_F(DialogTest, HelpDialogsClose) {
    open();
    // actions and titles are matched by index, so a new dialog must be added at the same place in
    // both and in the loop's limit.
    QAction* const actions[] = {ui().actionShortcuts, ui().actionBreakpoints_help, ui().actionAssembler_directives_help,
                                ui().actionQuick_start};
    const char* const titles[] = {"Keyboard shortcuts", "Breakpoints", "Assembler directives", "Quick start"};
    const std::function<void(QDialog*)> ways[] = {
        [](QDialog* d) { button(d, QDialogButtonBox::Close)->click(); },
        [](QDialog* d) {
            // sendEvent delivers at once and does not take ownership, so the event can live on the
            // stack.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(d, &escape);
        },
        [](QDialog* d) { d->close(); },
    };
    for (int a = 0; a < 4; ++a)
        for (int w = 0; w < 3; ++w) {
            SCOPED_TRACE(titles[a]);
            SCOPED_TRACE(w);
            QString title;
            // A QPointer turns null when its object is destroyed, which is how the check after
            // trigger() can tell that the dialog no longer exists.
            QPointer<QDialog> shown;
            whenModal<QDialog>([&](QDialog* d) {
                title = d->windowTitle();
                shown = d;
                for (auto* browser : d->findChildren<QTextBrowser*>()) {
                    // With both off the browser does not follow a clicked link by itself, neither
                    // outside the program nor inside the text.
                    EXPECT_FALSE(browser->openExternalLinks());
                    EXPECT_FALSE(browser->openLinks());
                }
                // One picture for each dialog is enough, so it is taken on the first of the three
                // ways.
                if (w == 0) keepShot(d, titles[a]);
                ways[w](d);
            });
            actions[a]->trigger();
            EXPECT_EQ(title, titles[a]);
            EXPECT_TRUE(shown.isNull()); // gone with the handler's stack
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        }
}

TEST_F(DialogTest, BreakpointHelpGroupsAndNote) {
    open();
    QStringList groups, selectable;
    QList<int> rows;
    QString note;
    whenModal<BreakpointsHelpDialog>([&](BreakpointsHelpDialog* d) {
        for (auto* g : d->findChildren<QGroupBox*>()) {
            groups << g->title();
            // Relies on each group box having a grid layout; the cast is unchecked. The row counts
            // are collected in the same order as the titles.
            rows << static_cast<QGridLayout*>(g->layout())->rowCount();
            // Collects the plain-text labels that the mouse cannot select. The test expects none,
            // and a failure prints their texts.
            for (auto* l : g->findChildren<QLabel*>())
                if (l->textFormat() == Qt::PlainText && !(l->textInteractionFlags() & Qt::TextSelectableByMouse))
                    selectable << l->text();
        }
        // Keeps the last label that wraps its words; in this dialog that has to be the note at the
        // bottom.
        for (auto* l : d->findChildren<QLabel*>())
            if (l->wordWrap()) note = l->text();
        EXPECT_EQ(d->size(), QSize(720, 720));
        d->reject();
    });
    ui().actionBreakpoints_help->trigger();
    EXPECT_EQ(groups, (QStringList{"Icons in the disassembly view", "Keyboard", "Operands",
                                   "Operators (high to low precedence)", "Examples"}));
    EXPECT_EQ(rows, (QList<int>{2, 2, 7, 8, 6}));
    EXPECT_TRUE(selectable.isEmpty()) << selectable.join(" | ").toStdString();
    EXPECT_EQ(note, "Conditions are evaluated only when execution reaches the address, so they have no impact on "
                    "emulation speed when not hit. Identifiers are case-insensitive.");
    // Group 1 is "Keyboard" and row 1 its second entry, so the check is tied to the order of the
    // help tables.
    const HelpRow& shiftF9 = breakpointHelpGroups[1].rows[1];
    EXPECT_STREQ(shiftF9.description, "Edit condition at cursor (empty input removes the condition).");
}

// Each example condition parses whole, holds where its text says and fails elsewhere.
TEST(BreakpointHelpText, ExamplesMeanWhatTheySay) {
    // Static, so the 64 KB stay off the stack and start as zeros. These pages stand for the whole
    // memory that a condition can read.
    static uint8_t page[4][0x4000];
    uint8_t* pages[4] = {page[0], page[1], page[2], page[3]};
    struct Registers {
        uint16_t af, bc, hl, pc;
        uint8_t at4000;
    };
    auto inputs = [&](const Registers& r) {
        // Byte 0 of page 1 is address 0x4000, the one memory cell that the examples look at.
        page[1][0] = r.at4000;
        // Filled by position, so the values must keep the order of the fields in ConditionInputs;
        // what the examples do not use is 0.
        return ConditionInputs{r.af, r.bc, 0, r.hl, 0, 0, r.pc, 0, 0, 0, 0, 0, 0, 0, pages};
    };
    struct Case {
        Registers holds, fails;
    };
    // Matched by index to the rows of the examples group. A is the high byte of AF, so 0x7F00
    // means A = 0x7F. The failing values lie close by: 0xD000 is the first address past the range,
    // 0x00BF sets all of F except bit 6, and 0x00FF leaves B at 0 while C is not.
    const Case cases[] = {
        {{0x7F00, 0, 0, 0, 0}, {0x7E00, 0, 0, 0, 0}},           // A == &7F
        {{0, 0, 0xCFFF, 0, 0}, {0, 0, 0xD000, 0, 0}},           // HL in [&C000, &D000)
        {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}},                     // [&4000] != 0
        {{0x0040, 0, 0, 0, 0}, {0x00BF, 0, 0, 0, 0}},           // FZ
        {{0x8000, 101, 0, 0, 0}, {0x7F00, 101, 0, 0, 0}},       // BC > 100 && bit 7 of A
        {{0, 0x0100, 0, 0x1234, 0}, {0, 0x00FF, 0, 0x1234, 0}}, // at &1234, B non-zero
    };
    const HelpGroup& examples = breakpointHelpGroups[4];
    // Stops the test before the loop could read past the six cases.
    ASSERT_EQ(examples.count, 6);
    auto value = [](const char* text, const ConditionInputs& in) {
        ConditionParser p(text, in);
        const int32_t v = p.parseLogicalOr();
        // Trailing spaces are skipped so that the cursor must stand on the end of the text; a
        // condition that was parsed only in part fails here.
        p.skipSpace();
        EXPECT_FALSE(p.error) << text << ": " << p.message;
        EXPECT_EQ(*p.cursor, '\0') << text;
        return v;
    };
    for (int i = 0; i < examples.count; ++i) {
        SCOPED_TRACE(examples.rows[i].key);
        EXPECT_NE(value(examples.rows[i].key, inputs(cases[i].holds)), 0);
        EXPECT_EQ(value(examples.rows[i].key, inputs(cases[i].fails)), 0);
    }
    // The other half of the && example: its case in the table fails through A, this one through
    // BC, as 100 is not greater than 100.
    EXPECT_EQ(value("BC > 100 && (A & &80)", inputs({0x8000, 100, 0, 0, 0})), 0);

    // Every number form the help names reads as the value it shows.
    const std::string bases = breakpointHelpGroups[2].rows[5].description;
    const struct {
        const char* text;
        int value;
    } forms[] = {{"123", 123}, {"&FF", 255}, {"$FF", 255}, {"#FF", 255}, {"0xFF", 255}, {"12H", 18}, {"&X1010", 10}};
    for (const auto& f : forms) {
        EXPECT_NE(bases.find(f.text), std::string::npos) << f.text;
        EXPECT_EQ(value(f.text, inputs({})), f.value) << f.text;
    }
}

// Every example in the directives reference assembles without an error.
TEST(DirectivesHelpText, ExamplesAssemble) {
    const QString html = assemblerDirectivesHtml();
    EXPECT_TRUE(html.contains("0FFh"));
    // A hex number ending in h needs a leading digit, so FFh may appear only as part of 0FFh.
    EXPECT_FALSE(html.contains(QRegularExpression("[^0-9]FFh")));
    EXPECT_TRUE(html.contains("WRITE DIRECT lower [, upper [, bank]]"));
    EXPECT_FALSE(html.contains("WRITE [lo"));
    EXPECT_FALSE(html.contains(".belvora"));
    EXPECT_TRUE(html.contains(QDir::toNativeSeparators(dataFolderPath() + "/BIN")));

    QTemporaryDir sources; // what the READ and INCBIN examples name
    // READ needs the file to exist, not to hold anything, so it is created empty.
    QFile(sources.filePath("macros.asm")).open(QIODevice::WriteOnly);
    QFile font(sources.filePath("font.bin"));
    ASSERT_TRUE(font.open(QIODevice::WriteOnly));
    font.write(QByteArray(768, 1));
    // Closed here so that all 768 bytes are on disk before the assembler opens the file.
    font.close();

    QStringList examples;
    // The back reference makes a code block end at its own kind of tag, the lazy match stops at
    // the first such end, and the option lets a pre block span several lines.
    const QRegularExpression code("<(code|pre)>(.*?)</\\1>", QRegularExpression::DotMatchesEverythingOption);
    for (auto it = code.globalMatch(html); it.hasNext();) {
        QString text = it.next().captured(2);
        // The ampersand is decoded last; done first, a text such as &amp;lt; would be decoded
        // twice and end up as <.
        text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
        examples << text;
    }
    EXPECT_GE(examples.size(), 25); // the pattern found them
    for (const QString& example : examples) {
        // A new Core for each example, so that no symbol or setting from one can help or hurt the
        // next.
        Core core;
        const AsmResult result = core.run(example, sources.path(), nullptr, nullptr);
        QStringList errors;
        // Only severity 1 counts as an error; other diagnostics do not fail an example.
        for (const AsmDiagnostic& d : result.diagnostics)
            if (d.severity == 1) errors << d.message;
        EXPECT_TRUE(result.ok && errors.isEmpty()) << example.toStdString() << ": " << errors.join("; ").toStdString();
    }
}

TEST(QuickStartText, NamesTheDataFolder) {
    const QString html = quickStartHtml();
    EXPECT_FALSE(html.contains(".belvora"));
    EXPECT_TRUE(html.contains(QDir::toNativeSeparators(dataFolderPath() + "/BIN")));
    // The raw HTML is searched, so the ampersand in a heading is written as its entity.
    for (const char* section : {"Loading media", "Booting a program", "Playing", "Display &amp; speed", "Tools"})
        EXPECT_TRUE(html.contains(section)) << section;
}

// Every main-window row names a real action: its shortcut, and a word of its text.
TEST_F(DialogTest, ShortcutRowsMatchTheMainWindowActions) {
    open();
    // The main window's own actions: its menus and those it holds itself (the Debugger, a
    // child window, has its own).
    QList<QAction*> actions = window->actions();
    // Goes down through submenus and gathers the entries at the ends; an action that just opens a
    // submenu is not added.
    std::function<void(QMenu*)> collect = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) a->menu() ? collect(a->menu()) : void(actions << a);
    };
    for (QAction* a : ui().menubar->actions())
        if (a->menu()) collect(a->menu());
    // An action may sit in a menu and in the window's own list as well. Passing through a set
    // leaves it once, or the check for exactly one match below would find two.
    const QSet<QAction*> unique(actions.begin(), actions.end());
    actions = QList<QAction*>(unique.begin(), unique.end());
    auto words = [](QString text) {
        text.remove("...");
        return text.toLower().split(QRegularExpression("[^a-z0-9]+"), Qt::SkipEmptyParts);
    };
    // Two words match when they share their first five letters (or are equal when shorter).
    auto related = [&](const QString& description, const QString& actionText) {
        for (const QString& a : words(actionText))
            for (const QString& d : words(description))
                if (a.left(5) == d.left(5) && (a.size() >= 5 || a == d)) return true;
        return false;
    };
    const HelpGroup& group = shortcutGroups[0];
    EXPECT_STREQ(group.title, "Main window");
    for (int i = 0; i < group.count; ++i) {
        const QString key = QString::fromUtf8(group.rows[i].key);
        const QString description = QString::fromUtf8(group.rows[i].description);
        QStringList keys{key};
        // This row stands for six keys, each of which needs its own action related to the one
        // description.
        if (key == "Ctrl+0..5") keys = {"Ctrl+0", "Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5"};
        for (const QString& k : keys) {
            SCOPED_TRACE(k.toStdString());
            QList<QAction*> matching;
            for (QAction* a : actions)
                if (a->shortcut() == QKeySequence(k)) matching << a;
            // None would mean that the dialog names a key which nothing binds, and two would make
            // the key ambiguous.
            ASSERT_EQ(matching.size(), 1) << matching.value(1)->objectName().toStdString();
            EXPECT_TRUE(related(description, matching[0]->text()))
                << description.toStdString() << " / " << matching[0]->text().toStdString();
        }
    }
    // The dialog shows the three groups side by side.
    QStringList titles;
    whenModal<ShortcutsDialog>([&](ShortcutsDialog* d) {
        for (auto* g : d->findChildren<QGroupBox*>()) titles << g->title();
        d->reject();
    });
    ui().actionShortcuts->trigger();
    EXPECT_EQ(titles, (QStringList{"Main window", "Debugger", "Assembler"}));
}

// The keys the shortcuts dialog shows, by group title; "Ctrl+0..5" stands for its six keys.
QMap<QString, QList<QKeySequence>> shownShortcuts(const ShortcutsDialog* dialog) {
    QMap<QString, QList<QKeySequence>> shown;
    // Splits "Ctrl+0..5" into the prefix "Ctrl+", the first digit 0 and the last digit 5; the loop
    // below then adds Ctrl+0 to Ctrl+5.
    const QRegularExpression range("^(.*)(\\d)\\.\\.(\\d)$");
    for (const QGroupBox* group : dialog->findChildren<QGroupBox*>()) {
        const auto* grid = static_cast<const QGridLayout*>(group->layout());
        for (int row = 0; row < grid->rowCount(); ++row) {
            const auto* label = qobject_cast<const QLabel*>(grid->itemAtPosition(row, 0)->widget());
            // Label text may hold markup and entities; going through a document fragment leaves
            // the characters that the user sees.
            const QString text = QTextDocumentFragment::fromHtml(label->text()).toPlainText();
            // One row may list several keys for the same thing, separated by a comma and a space.
            for (const QString& key : text.split(", ")) {
                if (const QRegularExpressionMatch m = range.match(key); m.hasMatch())
                    for (int n = m.captured(2).toInt(); n <= m.captured(3).toInt(); ++n)
                        shown[group->title()] << QKeySequence(m.captured(1) + QString::number(n));
                else
                    shown[group->title()] << QKeySequence(key, QKeySequence::PortableText);
            }
        }
    }
    return shown;
}

// Every key that an action or a shortcut of the main window, the Debugger or the workbench
// binds, each of an action's keys on this platform, is in the dialog under its window's group.
TEST_F(DialogTest, ShortcutsListEveryKeyTheWindowsBind) {
    open();
    // Opened first, so that the workbench exists and its actions and shortcuts can be found below.
    ui().actionAssembler->trigger();
    ASSERT_NE(window->assembler(), nullptr);
    QMap<QString, QList<QKeySequence>> shown;
    whenModal<ShortcutsDialog>([&](ShortcutsDialog* d) {
        shown = shownShortcuts(d);
        d->reject();
    });
    ui().actionShortcuts->trigger();
    QMap<const QWidget*, QString> groups;
    groups[window.get()] = "Main window";
    groups[window->debugger()] = "Debugger";
    groups[window->assembler()] = "Assembler";

    struct Binding {
        QString name;
        const QWidget* window; // where the keys act
        QList<QKeySequence> keys;
    };
    // Actions and shortcuts are not widgets, so this climbs the parents to the first widget and
    // takes the window it belongs to. Without a widget above, the result is null.
    const auto windowOf = [](const QObject* o) {
        while (o && !o->isWidgetType()) o = o->parent();
        return o ? static_cast<const QWidget*>(o)->window() : nullptr;
    };
    // The Debugger and the workbench are top-level windows and the main window's children.
    QSet<const QAction*> actions;
    QSet<const QShortcut*> shortcuts;
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        // findChildren also descends into child windows, so an action of the Debugger turns up
        // under the main window and under the Debugger itself; the set keeps it once.
        for (const QAction* a : top->findChildren<QAction*>()) actions.insert(a);
        for (const QShortcut* s : top->findChildren<QShortcut*>()) shortcuts.insert(s);
    }
    QList<Binding> bindings;
    // shortcuts() gives all of an action's keys, not just the first, so alternative keys must be
    // in the dialog too.
    for (const QAction* a : actions) bindings.append({a->objectName() + " " + a->text(), windowOf(a), a->shortcuts()});
    for (const QShortcut* s : shortcuts) bindings.append({s->objectName(), windowOf(s), s->keys()});
    QSet<const QWidget*> binding;
    for (const Binding& b : bindings) {
        // Actions without keys have nothing to list, and their window need not have a group.
        if (b.keys.isEmpty()) continue;
        SCOPED_TRACE(b.name.toStdString());
        ASSERT_TRUE(groups.contains(b.window))
            << "keys in a window without a group: " << b.window->windowTitle().toStdString();
        binding.insert(b.window);
        const QString& group = groups[b.window];
        for (const QKeySequence& key : b.keys)
            EXPECT_TRUE(shown.value(group).contains(key))
                << key.toString().toStdString() << " is not under " << group.toStdString();
    }
    // Guards against an empty pass: if a window's actions were not found at all, the loop above
    // would have nothing to fail on.
    EXPECT_EQ(binding.size(), 3); // each window's keys were found
}

} // namespace

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
