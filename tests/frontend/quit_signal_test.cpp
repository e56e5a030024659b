// SIGTERM, SIGHUP and SIGINT while a question or dialog of the main window runs its event
// loop: the real window in a process of its own, a changed disc from an archive in drive A,
// the signal raised from inside that loop. The quit ends the loop first (as if cancelled) and
// then runs as Quit does: the disc asked about once, the settings written, exit status 0. A
// signal at the quit's own question is answered by that question.
#include "core/disc/blank_disc.h"
#include "core/disc/fdc.h"
#include "core/memory/memory.h"
#include "core/run/machine_lock.h"
#include "core/run/quit_signals.h"
#include "frontend/autotypedialog.h"
#include "frontend/datafolder.h"
#include "frontend/mainwindow.h"
#include "frontend/mediacontroller.h"
#include "frontend/romboxdialog.h"
#include "frontend/settings.h"
#include "frontend/ui_mainwindow.h"
#include "tests/support/quit_scenario.h"
#include "tests/workbench/workbench_support.h"
#include "workbench/amsdos.h"
#include "workbench/assemblerwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHash>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using quit_scenario::homeFile;
using quit_scenario::say;

const QByteArray savedBytes = QByteArray("saved on the disc from the archive; ").repeated(40);

// The display ends under the window, which holds the changed plain.dsk in drive A, game.dsk
// from discs.zip in drive B with a file saved on it, and in the workbench w.asm changed and a
// new tab typed into. At the next start: its note and what drive B holds.
int runWithoutQuit(const QString& scenario) {
    MainWindow window;
    window.show();
    if (scenario.startsWith("next start")) {
        // "next start, lost": the display is lost with the note shown.
        QTimer::singleShot(0, &window, [&window, scenario] {
            auto* note = window.findChild<QMessageBox*>("keptWithoutQuit");
            say(note ? "note: " + note->text() + "\n" + note->informativeText() : QStringLiteral("no note"));
            say("drive B: " + window.media()->diskBPath + "|" + window.media()->diskBEntry);
            if (scenario == "next start, lost") {
                QTimer::singleShot(0, [] { say("ready"); });
                return;
            }
            if (note) note->button(QMessageBox::Ok)->click(); // read
            window.close();
        });
        return QApplication::exec();
    }
    if (scenario == "at the quit's note") {
        // The quit writes the read-only ro.dsk beside itself and says so in a note; the
        // display is lost while that note waits to be read.
        if (!window.media()->insertDiskB(homeFile("ro.dsk"), {})) say("disc B not inserted");
        {
            MachineLock lock;
            fdc.drives[1].dirty = 1;
        }
        const auto driver = handleDialogs([](QWidget* w) {
            if (w->objectName() == "mediaNote") say("ready");
        });
        QTimer::singleShot(0, window.form()->actionQuit, &QAction::trigger);
        return QApplication::exec();
    }
    if (scenario == "read-only folder") {
        // A SAVE on drive A's disc and a changed cartridge, whose folder then turns read-only
        // (the cartridge's file too: a folder's bits do not stop root's write); w.asm edited in
        // the workbench, whose Recovered folder is taken by a file.
        if (!window.media()->insertDiskA(homeFile("stick/plain.dsk"), {})) say("disc A not inserted");
        if (!window.media()->insertBlankCartridge(homeFile("stick/c.cpr"))) say("cartridge not inserted");
        {
            MachineLock lock;
            cartridgeModified = true;
            QStringList lines;
            QString error;
            if (!writeAmsdosFile(fdc.drives[0], "KEPT.BIN", 0x4000, 0x4000, savedBytes, lines, error))
                say("not saved: " + error);
            fdc.drives[0].dirty = 1;
            fdc.drives[0].rebuildTouchedTracks();
        }
        if (!QFile::setPermissions(homeFile("stick/c.cpr"), QFile::ReadOwner) ||
            !QFile::setPermissions(homeFile("stick"), QFile::ReadOwner | QFile::ExeOwner))
            say("stick not read-only");
        window.form()->actionAssembler->trigger();
        AssemblerWindow* bench = window.assembler();
        auto* editor = qobject_cast<QPlainTextEdit*>(bench->findChild<QTabWidget*>()->currentWidget());
        bench->readSourceFile(editor, homeFile("w.asm"));
        bench->setTabFile(editor, homeFile("w.asm"));
        editor->appendPlainText("; edited");
        QTimer::singleShot(0, [] { say("ready"); });
        return QApplication::exec();
    }
    if (!window.media()->insertDiskA(homeFile("plain.dsk"), {})) say("disc A not inserted");
    if (!window.media()->insertDiskB(homeFile("discs.zip"), QStringLiteral("game.dsk"))) say("disc B not inserted");
    {
        MachineLock lock;
        fdc.drives[0].dirty = 1;
        QStringList lines;
        QString error;
        if (!writeAmsdosFile(fdc.drives[1], "KEPT.BIN", 0x4000, 0x4000, savedBytes, lines, error))
            say("not saved: " + error);
        fdc.drives[1].dirty = 1;
        fdc.drives[1].rebuildTouchedTracks();
    }
    window.form()->actionAssembler->trigger();
    AssemblerWindow* bench = window.assembler();
    auto* tabs = bench->findChild<QTabWidget*>();
    auto* editor = qobject_cast<QPlainTextEdit*>(tabs->currentWidget());
    bench->readSourceFile(editor, homeFile("w.asm"));
    bench->setTabFile(editor, homeFile("w.asm"));
    editor->appendPlainText("; edited");
    bench->onNew();
    qobject_cast<QPlainTextEdit*>(tabs->currentWidget())->insertPlainText("; typed\n");
    QTimer::singleShot(0, [] { say("ready"); });
    return QApplication::exec();
}

// The child: the window as main() builds it, the changed disc in drive A, and the scenario's
// command; the signal is raised once its dialog shows.
int runScenario(const QString& scenario) {
    if (scenario == "display lost" || scenario.startsWith("next start") || scenario == "at the quit's note" ||
        scenario == "read-only folder")
        return runWithoutQuit(scenario);
    MainWindow window;
    window.show();
    // As main() has it: a signal while the quit runs comes to it too.
    const auto quit = [&window] {
        const QWidget* top = QApplication::activeModalWidget();
        say(top ? "signal at: " + top->windowTitle() : QStringLiteral("signal at the top"));
        window.quitOnSignal();
    };
    watchQuitSignals(qApp, quit, quit);
    if (!window.media()->insertDiskA(homeFile("discs.zip"), QStringLiteral("game.dsk"))) say("disc not inserted");
    {
        MachineLock lock;
        fdc.drives[0].dirty = 1;
    }
    if (scenario == "note") {
        // Read-only: the quit writes it beside itself and says so in a note.
        if (!window.media()->insertDiskB(homeFile("plain.dsk"), {})) say("disc B not inserted");
        MachineLock lock;
        fdc.drives[1].dirty = 1;
    }

    // Rows whose file dialog gets a popup menu or a drag, over the view named.
    const QHash<QString, const char*> popupOver = {{"disc menu", "listView"},    {"disc drag", "listView"},
                                                   {"side bar menu", "sidebar"}, {"snapshot menu", "listView"},
                                                   {"rom box menu", "listView"}, {"save changes menu", "listView"}};
    std::unique_ptr<QTimer> raiser;
    if (popupOver.contains(scenario)) raiser = quit_scenario::raiseInPopup(SIGTERM);

    bool raised = false;
    auto raiseOnce = [&raised](int number) {
        if (std::exchange(raised, true)) return;
        std::raise(number);
    };
    const auto driver = handleDialogs([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        const bool question = box && box->objectName() == "archiveCopyQuestion";
        if (box && box->objectName() == "mediaNote") {
            say("note: " + box->text());
            say("at the note the settings name: " +
                QSettings(settingsFilePath(), QSettings::IniFormat).value("media/disk_b").toString());
            std::raise(SIGTERM);
        } else if (raised || (scenario == "quit" && question)) {
            raised = true;
            // The quit's own question; anything else is closed, so that the process ends.
            if (question) {
                say("asked: " + box->windowTitle() + "|" + box->text());
                for (QWidget* other : QApplication::topLevelWidgets())
                    if (other != box && other->isVisible() && other->isModal())
                        say("open under the question: " + other->windowTitle());
                // A signal meanwhile is answered by this question, not by a quit of its own.
                std::raise(SIGHUP);
                QTimer::singleShot(200, box, [box] { box->button(QMessageBox::Discard)->click(); });
            } else {
                say("open after the signal: " + w->windowTitle());
                QTimer::singleShot(200, w, [w] { QMetaObject::invokeMethod(w, "reject"); });
            }
        } else if (scenario == "remove" && question) {
            raiseOnce(SIGTERM);
        } else if (scenario.startsWith("save changes") && question) {
            box->button(QMessageBox::Save)->click();
        } else if (auto* files = qobject_cast<QFileDialog*>(w); files && popupOver.contains(scenario)) {
            raised = true;
            quit_scenario::openPopup(files, popupOver[scenario], scenario.endsWith("drag"));
        } else if (auto* romBox = qobject_cast<ROMBoxDialog*>(w); romBox && scenario == "rom box menu") {
            for (QPushButton* button : romBox->findChildren<QPushButton*>())
                if (button->text() == "Load...") {
                    button->click();
                    break;
                }
        } else if (scenario == "save changes" && qobject_cast<QFileDialog*>(w)) {
            raiseOnce(SIGINT);
        } else if (scenario == "auto-type" && qobject_cast<AutoTypeDialog*>(w)) {
            raiseOnce(SIGHUP);
        }
    });

    const QHash<QString, QAction*> command = {
        {"disc menu", window.form()->actionInsert_disk},       {"disc drag", window.form()->actionInsert_disk},
        {"side bar menu", window.form()->actionInsert_disk_2}, {"snapshot menu", window.form()->actionSave_snapshot},
        {"rom box menu", window.form()->actionROM_Box},        {"save changes menu", window.form()->actionRemove_disk}};
    if (command.contains(scenario))
        QTimer::singleShot(0, command[scenario], &QAction::trigger);
    else if (scenario == "remove" || scenario == "save changes")
        QTimer::singleShot(0, window.form()->actionRemove_disk, &QAction::trigger);
    else if (scenario == "auto-type")
        QTimer::singleShot(0, window.form()->actionAuto_type, &QAction::trigger);
    else if (scenario == "quit")
        QTimer::singleShot(0, window.form()->actionQuit, &QAction::trigger);
    else if (scenario == "note")
        QTimer::singleShot(0, [&raiseOnce] { raiseOnce(SIGTERM); });
    return QApplication::exec();
}

using quit_scenario::Scenario;

class QuitSignal : public ::testing::TestWithParam<Scenario> {};

// The child's home, with game.dsk in discs.zip; the archive's bytes in archived.
void prepareArchiveHome(const QTemporaryDir& home, QByteArray& archived) {
    quit_scenario::prepareHome(home, "game.dsk");
    if (!quit_scenario::firmwareBuiltIn()) GTEST_SKIP() << "no firmware built in";
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const QString zip = QStringLiteral("cd '%1' && zip -q discs.zip game.dsk").arg(home.path());
    ASSERT_EQ(std::system(zip.toLocal8Bit().constData()), 0) << "the zip tool is needed";
    QFile archive(home.filePath("discs.zip"));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    archived = archive.readAll();
}

TEST_P(QuitSignal, EndsTheWindowsDialogAndQuitsAsQuitDoes) {
    const Scenario& scenario = GetParam();
    QTemporaryDir home;
    QByteArray archived;
    prepareArchiveHome(home, archived);
    if (::testing::Test::IsSkipped() || HasFatalFailure()) return;
    QFile archive(home.filePath("discs.zip"));

    const QString said = quit_scenario::runChild(scenario.name);
    quit_scenario::expectInOrder(said, scenario.said);
    EXPECT_FALSE(said.contains("open after the signal")) << said.toStdString();
    EXPECT_FALSE(said.contains("open under the question")) << said.toStdString();
    EXPECT_FALSE(said.contains("disc not inserted")) << said.toStdString();
    EXPECT_EQ(said.count("asked: "), 1) << said.toStdString();
    const QSettings stored(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(stored.value("media/disk_a").toString(), home.filePath("discs.zip")) << "the settings written";
    EXPECT_EQ(stored.value("media/disk_a_entry").toString(), "game.dsk");
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    EXPECT_EQ(archive.readAll(), archived) << "the archive is never rewritten";
}

const QString quitQuestion = QStringLiteral("asked: Quit|The disc in drive A (game.dsk, from an archive) has changed.");

INSTANTIATE_TEST_SUITE_P(
    Window, QuitSignal,
    ::testing::Values(Scenario{"remove", {"signal at: Remove disc", quitQuestion}},
                      Scenario{"save changes", {"signal at: Save changes", quitQuestion}},
                      Scenario{"auto-type", {"signal at: Auto-type", quitQuestion}},
                      Scenario{"quit", {quitQuestion, "signal at: Quit"}},
                      Scenario{"disc menu", {"signal in a popup", "signal at: Load disc", quitQuestion}},
                      Scenario{"disc drag", {"signal in a drag", "signal at: Load disc", quitQuestion}},
                      Scenario{"side bar menu", {"signal in a popup", "signal at: Load disc", quitQuestion}},
                      Scenario{"snapshot menu", {"signal in a popup", "signal at: Save snapshot", quitQuestion}},
                      Scenario{"rom box menu", {"signal in a popup", "signal at: Load ROM into slot 0", quitQuestion}},
                      Scenario{"save changes menu", {"signal in a popup", "signal at: Save changes", quitQuestion}}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
        return QString::fromLatin1(info.param.name).remove(QLatin1Char(' ')).remove('-').toStdString();
    });

// SIGTERM starts the quit, whose write-back shows a note (OK alone); a second SIGTERM then
// closes the note, its text on standard error, and the quit ends with 0. The settings name the
// file the note names while it is shown.
TEST(QuitSignal, ASecondSignalClosesTheQuitsNoteWithTheSettingsWritten) {
    QTemporaryDir home;
    QByteArray archived;
    prepareArchiveHome(home, archived);
    if (::testing::Test::IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(QFile::copy(home.filePath("game.dsk"), home.filePath("plain.dsk")));
    ASSERT_TRUE(QFile::setPermissions(home.filePath("plain.dsk"), QFile::ReadOwner | QFile::ReadGroup));
    const QString kept = home.filePath("plain.belvora.dsk");
    const QString note = QStringLiteral("The disc image %1 may not be written; this machine's disc was written to "
                                        "%2 instead.")
                             .arg(home.filePath("plain.dsk"), kept);

    QString errors;
    quit_scenario::ChildRun run;
    run.errors = &errors;
    const QString said = quit_scenario::runChild("note", run);
    quit_scenario::expectInOrder(
        said, {"signal at the top", quitQuestion, "note: " + note, "at the note the settings name: " + kept});
    EXPECT_FALSE(said.contains("open after the signal")) << said.toStdString();
    EXPECT_FALSE(said.contains("not inserted")) << said.toStdString();
    EXPECT_TRUE(errors.contains(note)) << errors.toStdString();
    EXPECT_EQ(QSettings(settingsFilePath(), QSettings::IniFormat).value("media/disk_b").toString(), kept);
    EXPECT_TRUE(QFile::exists(kept));
}

// The X server ends under the window (Qt then ends the process with exit status 1): the
// settings are written, the changed disc from an archive is kept beside the archive, the
// changed tabs' texts in the data folder, each named on standard error, and the next start
// says where they are. Nothing of the user's own is written over.
TEST(DisplayLost, TheWindowKeepsItsWorkAndTheNextStartSaysWhere) {
    QTemporaryDir home;
    QByteArray archived;
    prepareArchiveHome(home, archived);
    if (::testing::Test::IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(QFile::copy(home.filePath("game.dsk"), home.filePath("plain.dsk")));
    ASSERT_TRUE(quit_scenario::writeSource(home.filePath("w.asm")));
    quit_scenario::PrivateDisplay display;
    if (display.display().isEmpty()) GTEST_SKIP() << "no Xvfb to end";

    QString errors;
    quit_scenario::ChildRun run;
    run.errors = &errors;
    run.display = display.display();
    run.whenReady = [&display] { display.end(); };
    run.exitCode = 1; // Qt's, once its display is gone
    const QString said = quit_scenario::runChild("display lost", run);
    EXPECT_FALSE(said.contains("not inserted")) << said.toStdString();
    EXPECT_FALSE(said.contains("not saved")) << said.toStdString();

    const QString copy = home.filePath("game.belvora.dsk");
    const QString tab = dataFolderPath() + "/Recovered/w.belvora.asm";
    const QString untitled = dataFolderPath() + "/Recovered/Untitled.belvora.asm";
    const auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QSettings stored(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(stored.value("media/disk_a").toString(), home.filePath("plain.dsk")) << "the settings written";
    EXPECT_EQ(stored.value("media/disk_b").toString(), copy);
    EXPECT_EQ(stored.value("media/disk_b_entry").toString(), "");
    EXPECT_TRUE(contents(copy).contains(savedBytes)) << "the archive disc's save kept";
    EXPECT_EQ(contents(home.filePath("discs.zip")), archived) << "the archive is never rewritten";
    EXPECT_TRUE(contents(tab).startsWith(" nop\n")) << contents(tab).toStdString();
    EXPECT_TRUE(contents(tab).contains("; edited")) << contents(tab).toStdString();
    EXPECT_EQ(contents(home.filePath("w.asm")), " nop\n") << "the tab's own file is left as it is";
    EXPECT_EQ(contents(untitled), "; typed\n");
    for (const QString& kept : {settingsFilePath(), home.filePath("plain.dsk"), copy, tab, untitled})
        EXPECT_TRUE(errors.contains(kept)) << kept.toStdString() << " named in:\n" << errors.toStdString();

    const QString next = quit_scenario::runChild("next start");
    EXPECT_TRUE(next.startsWith("note: ")) << next.toStdString();
    for (const QString& kept : {copy, tab, untitled})
        EXPECT_TRUE(next.contains(kept)) << kept.toStdString() << " in:\n" << next.toStdString();
    EXPECT_TRUE(next.contains("drive B: " + copy + "|\n")) << next.toStdString();
}

// The home's files as the display-lost tests read them.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A run whose display is lost, on an X server of its own: what it printed and what it wrote
// on standard error; shown false when there was no X server to end.
struct LostRun {
    QString said, errors;
    bool shown = true;
};

LostRun loseDisplay(const char* scenario) {
    quit_scenario::PrivateDisplay display;
    LostRun lost;
    if (display.display().isEmpty()) {
        lost.shown = false;
        return lost;
    }
    quit_scenario::ChildRun run;
    run.errors = &lost.errors;
    run.display = display.display();
    run.whenReady = [&display] { display.end(); };
    run.exitCode = 1; // Qt's, once its display is gone
    lost.said = quit_scenario::runChild(scenario, run);
    EXPECT_FALSE(lost.said.contains("not inserted")) << lost.said.toStdString();
    EXPECT_FALSE(lost.said.contains("not saved")) << lost.said.toStdString();
    return lost;
}

// What the last such run kept stays listed until the next start's note about it has been
// closed: a start whose display is lost with that note up, or the quit's own note up (whose
// text the list carries), leaves it all to the start after.
TEST(DisplayLost, TheListOfWhatWasKeptStaysUntilItsNoteIsClosed) {
    QTemporaryDir home;
    QByteArray archived;
    prepareArchiveHome(home, archived);
    if (::testing::Test::IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(QFile::copy(home.filePath("game.dsk"), home.filePath("plain.dsk")));
    ASSERT_TRUE(quit_scenario::writeSource(home.filePath("w.asm")));
    ASSERT_TRUE(QFile::copy(home.filePath("game.dsk"), home.filePath("ro.dsk")));
    ASSERT_TRUE(QFile::setPermissions(home.filePath("ro.dsk"), QFile::ReadOwner | QFile::ReadGroup));
    if (!loseDisplay("display lost").shown) GTEST_SKIP() << "no Xvfb to end";
    const QString copy = home.filePath("game.belvora.dsk");
    const QString tab = dataFolderPath() + "/Recovered/w.belvora.asm";
    ASSERT_TRUE(QFile::exists(copy));

    const LostRun second = loseDisplay("next start, lost");
    EXPECT_TRUE(second.said.startsWith("note: ") && second.said.contains(copy)) << second.said.toStdString();
    loseDisplay("at the quit's note");
    const QString note = QStringLiteral("The disc image %1 may not be written; this machine's disc was written to "
                                        "%2 instead.")
                             .arg(home.filePath("ro.dsk"), home.filePath("ro.belvora.dsk"));

    const QString next = quit_scenario::runChild("next start");
    EXPECT_TRUE(next.startsWith("note: ")) << next.toStdString();
    for (const QString& kept : {copy, tab, note})
        EXPECT_TRUE(next.contains(kept)) << kept.toStdString() << " in:\n" << next.toStdString();
    EXPECT_EQ(quit_scenario::runChild("next start").toStdString(),
              ("no note\ndrive B: " + home.filePath("ro.belvora.dsk") + "|\n").toStdString())
        << "read once its note has been closed";
}

// Drive A's disc and the cartridge may be written neither back nor beside themselves (their
// folder turned read-only after a SAVE), and the workbench's Recovered is a file: the disc goes
// to the data folder's DSK folder, the cartridge to its CPR folder, the tab's text to the data
// folder, each under a free name and named. Where the DSK folder is a file too, the disc's
// loss is told once, and why: it is no folder.
struct ReadOnlyRow {
    const char* name;
    bool dskFolderIsFile;
};

void PrintTo(const ReadOnlyRow& row, std::ostream* out) { *out << row.name; }

class DisplayLostReadOnly : public ::testing::TestWithParam<ReadOnlyRow> {};

TEST_P(DisplayLostReadOnly, TheDiscAndTheTabAreKeptInTheDataFolder) {
    const ReadOnlyRow& row = GetParam();
    QTemporaryDir home;
    QByteArray archived;
    prepareArchiveHome(home, archived);
    if (::testing::Test::IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(QDir().mkpath(home.filePath("stick")));
    ASSERT_TRUE(QFile::copy(home.filePath("game.dsk"), home.filePath("stick/plain.dsk")));
    const QString data = dataFolderPath();
    {
        QFile source(home.filePath("w.asm")), recovered(data + "/Recovered");
        ASSERT_TRUE(source.open(QIODevice::WriteOnly) && recovered.open(QIODevice::WriteOnly));
        source.write(" nop\n");
    }
    if (row.dskFolderIsFile) {
        ASSERT_TRUE(QDir(data + "/DSK").removeRecursively());
        QFile taken(data + "/DSK");
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    }

    const LostRun lost = loseDisplay("read-only folder");
    QFile::setPermissions(home.filePath("stick"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!lost.shown) GTEST_SKIP() << "no Xvfb to end";
    const QString& errors = lost.errors;
    SCOPED_TRACE("standard error:\n" + errors.toStdString());
    const QString tab = data + "/w.belvora.asm";
    EXPECT_TRUE(contents(tab).contains("; edited"));
    EXPECT_TRUE(errors.contains(tab));
    const QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QString cartridge = data + "/CPR/c.belvora.cpr";
    EXPECT_TRUE(contents(cartridge).startsWith("RIFF"));
    EXPECT_TRUE(errors.contains(cartridge));
    EXPECT_EQ(settings.value("media/cartridge").toString().toStdString(), cartridge.toStdString());
    const QString disc = data + "/DSK/plain.belvora.dsk";
    const QString stored = settings.value("media/disk_a").toString();
    if (row.dskFolderIsFile) {
        EXPECT_EQ(errors.count("was not saved"), 1);
        EXPECT_TRUE(errors.contains(disc + ": Not a directory"));
        EXPECT_EQ(stored.toStdString(), home.filePath("stick/plain.dsk").toStdString());
    } else {
        EXPECT_TRUE(contents(disc).contains(savedBytes));
        EXPECT_TRUE(errors.contains(disc));
        EXPECT_FALSE(errors.contains("was not saved"));
        EXPECT_EQ(stored.toStdString(), disc.toStdString()) << "the drive's file from then on";
    }
    EXPECT_FALSE(contents(home.filePath("stick/plain.dsk")).contains(savedBytes));
}

INSTANTIATE_TEST_SUITE_P(Folders, DisplayLostReadOnly,
                         ::testing::Values(ReadOnlyRow{"kept", false}, ReadOnlyRow{"nowhere", true}),
                         [](const ::testing::TestParamInfo<ReadOnlyRow>& info) { return info.param.name; });

} // namespace

int main(int argc, char** argv) { return quit_scenario::main(argc, argv, runScenario); }
