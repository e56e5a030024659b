// SIGTERM, SIGHUP and SIGINT while a question, a dialog or an assembly of the workbench runs
// its event loop: the real main window in a process of its own, the signal raised from inside
// that loop. The quit ends them first and then runs as Quit does: exit status 0, the unsaved
// tab asked about, the settings and the workbench's file list written.
#include "core/disc/blank_disc.h"
#include "core/run/quit_signals.h"
#include "frontend/datafolder.h"
#include "frontend/mainwindow.h"
#include "frontend/mediacontroller.h"
#include "frontend/settings.h"
#include "frontend/ui_mainwindow.h"
#include "tests/support/quit_scenario.h"
#include "tests/workbench/qt_print.h"
#include "tests/workbench/workbench_support.h"
#include "workbench/assemblerwindow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

using quit_scenario::homeFile;
using quit_scenario::say;

// Says so when the workbench is shown.
class ShowWatch : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<AssemblerWindow*>(watched)) say("the workbench shown");
        return false;
    }
};

// The workbench's start (F6, from the event loop) warns of the listed files it cannot read,
// the FIFOs f.asm and g.asm, before the window holds the workbench; the signal comes at the
// first warning.
int runAtStart() {
    ShowWatch watch;
    qApp->installEventFilter(&watch);
    MainWindow window;
    window.show();
    const auto quit = [&window] {
        const auto* box = qobject_cast<const QMessageBox*>(QApplication::activeModalWidget());
        say(box ? "signal at: " + box->text() : QStringLiteral("signal at the top"));
        window.quitOnSignal();
    };
    watchQuitSignals(qApp, quit, quit);
    bool raised = false;
    const auto driver = handleDialogs([&raised](QWidget* w) {
        if (std::exchange(raised, true))
            say("open after the signal: " + w->windowTitle());
        else
            std::raise(SIGTERM);
    });
    QTimer::singleShot(0, window.form()->actionAssembler, &QAction::trigger);
    return QApplication::exec();
}

// The child: the window as main() builds it, the workbench open on w.asm, and the scenario's
// loop entered; the signal is raised once its dialog shows.
int runScenario(const QString& scenario) {
    if (scenario == "start") return runAtStart();
    MainWindow window;
    window.show();
    // As main() has it: a signal while the quit runs comes to it too.
    const auto quit = [&window] {
        const AssemblerWindow* bench = window.assembler();
        say(bench && bench->runsEventLoop() ? "signal inside a workbench loop" : "signal at the top");
        window.quitOnSignal();
    };
    watchQuitSignals(qApp, quit, quit);
    if (!window.media()->insertDiskA(homeFile("d.dsk"), {})) say("disc not inserted");
    window.form()->actionAssembler->trigger();
    AssemblerWindow* bench = window.assembler();
    auto* editor = qobject_cast<QPlainTextEdit*>(bench->findChild<QTabWidget*>()->currentWidget());
    QObject::connect(bench->statusBar(), &QStatusBar::messageChanged, [](const QString& m) { say("status: " + m); });

    std::unique_ptr<QTimer> raiser;
    if (scenario == "open menu") raiser = quit_scenario::raiseInPopup(SIGTERM);

    bool raised = false;
    auto raiseOnce = [&raised](int number) {
        if (std::exchange(raised, true)) return;
        std::raise(number);
    };
    const auto driver = handleDialogs([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (raised) {
            // The quit's own question about the unsaved tab; anything else is left open.
            if (box && box->button(QMessageBox::Discard)) {
                say("asked: " + box->text());
                // A signal meanwhile is answered by this question, not by a quit of its own.
                std::raise(SIGHUP);
                QTimer::singleShot(200, box, [box] { box->button(QMessageBox::Discard)->click(); });
            } else {
                say("open after the signal: " + w->windowTitle());
            }
        } else if (scenario == "reload" && box) {
            raiseOnce(SIGTERM);
        } else if (scenario == "open menu" && dialog) {
            raised = true;
            quit_scenario::openPopup(dialog, "listView");
        } else if (scenario == "open" && dialog) {
            raiseOnce(SIGHUP);
        } else if (scenario == "save as" && dialog) {
            raiseOnce(SIGINT);
        } else if (scenario == "warning" && dialog) {
            dialog->setDirectory(qEnvironmentVariable("HOME"));
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("d"); // d.asm, the disc
            static_cast<QDialog*>(dialog)->accept();
        } else if (scenario == "warning" && box && box->objectName() == "refusedName") {
            raiseOnce(SIGTERM);
        }
    });

    if (scenario == "reload") {
        bench->readSourceFile(editor, homeFile("w.asm"));
        bench->setTabFile(editor, homeFile("w.asm"));
        QFile f(homeFile("w.asm"));
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write(" ret\n");
    } else if (scenario == "open" || scenario == "open menu") {
        QTimer::singleShot(0, bench, &AssemblerWindow::onOpen);
    } else if (scenario == "save as") {
        editor->insertPlainText(" nop\n");
        QTimer::singleShot(0, bench, &AssemblerWindow::onSaveAs);
    } else if (scenario == "warning") {
        QFile::link(homeFile("d.dsk"), homeFile("d.asm"));
        QTimer::singleShot(0, bench, &AssemblerWindow::onSaveAs);
    } else if (scenario == "assembly") {
        editor->setPlainText(" repeat 950000\n db 1\n rend\n");
        editor->document()->setModified(false);
        // Due at once, so the assembly's first progress report runs it.
        QTimer::singleShot(0, bench, [bench, &raiseOnce] {
            QTimer::singleShot(0, [&raiseOnce] { raiseOnce(SIGTERM); });
            bench->onAssemble();
        });
    }
    return QApplication::exec();
}

using quit_scenario::Scenario;

class QuitSignal : public ::testing::TestWithParam<Scenario> {};

TEST_P(QuitSignal, EndsTheWorkbenchsLoopsAndQuitsAsQuitDoes) {
    const Scenario& scenario = GetParam();
    QTemporaryDir home;
    quit_scenario::prepareHome(home, "d.dsk");
    if (!quit_scenario::firmwareBuiltIn()) GTEST_SKIP() << "no firmware built in";
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(quit_scenario::writeSource(home.filePath("w.asm")));

    QString errors;
    quit_scenario::ChildRun run;
    run.errors = &errors;
    const QString said = quit_scenario::runChild(scenario.name, run);
    quit_scenario::expectInOrder(said, scenario.said);
    if (std::strcmp(scenario.name, "warning") == 0) { // a note the signal closed is read there
        EXPECT_TRUE(errors.contains(home.filePath("d.asm") + " is the disc in drive A: it is not replaced."))
            << errors.toStdString();
    }
    EXPECT_FALSE(said.contains("open after the signal")) << said.toStdString();
    EXPECT_LE(said.count("asked: "), 1) << said.toStdString();
    EXPECT_EQ(QSettings(settingsFilePath(), QSettings::IniFormat).value("media/disk_a").toString(),
              home.filePath("d.dsk"))
        << "the settings written";
    const QStringList files =
        QSettings(AssemblerWindow::fileListPath(), QSettings::IniFormat).value("assembler/open_files").toStringList();
    EXPECT_EQ(files, std::strcmp(scenario.name, "reload") == 0 ? QStringList{home.filePath("w.asm")} : QStringList())
        << "the workbench's file list written";
}

INSTANTIATE_TEST_SUITE_P(
    Workbench, QuitSignal,
    ::testing::Values(Scenario{"reload", {"signal inside a workbench loop"}},
                      Scenario{"open", {"signal inside a workbench loop"}},
                      Scenario{"save as",
                               {"signal inside a workbench loop",
                                "asked: The file \"Untitled\" has been modified.\nDo you want to save your changes?"}},
                      Scenario{"warning", {"signal inside a workbench loop"}},
                      Scenario{"open menu", {"signal in a popup", "signal inside a workbench loop"}},
                      Scenario{"assembly",
                               {"status: Assembling...", "signal inside a workbench loop", "status: Assembled"}}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
        return QString::fromLatin1(info.param.name).remove(QLatin1Char(' ')).toStdString();
    });

// The workbench's list names FIFOs beside a plain source: its start warns of the first, and a
// signal at that warning quits as Quit does, exit status 0, the workbench never shown: both
// warnings read on standard error, the settings and the workbench's list (of what it opened)
// written, the process gone.
TEST(QuitSignal, AtTheWorkbenchsStartWarningQuitsAsQuitDoes) {
    QTemporaryDir home;
    quit_scenario::prepareHome(home, "d.dsk");
    if (!quit_scenario::firmwareBuiltIn()) GTEST_SKIP() << "no firmware built in";
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(quit_scenario::writeSource(home.filePath("w.asm")));
    for (const char* fifo : {"f.asm", "g.asm"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(home.filePath(fifo)).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(home.filePath(".config/belvora")));
    {
        QSettings list(AssemblerWindow::fileListPath(), QSettings::IniFormat);
        list.setValue("assembler/open_files",
                      QStringList{home.filePath("f.asm"), home.filePath("w.asm"), home.filePath("g.asm")});
        list.setValue("assembler/current_index", 1);
    }

    QString errors;
    quit_scenario::ChildRun run;
    run.errors = &errors;
    const QString said = quit_scenario::runChild("start", run);
    const QString warning = home.filePath("f.asm") + " is not a regular file";
    quit_scenario::expectInOrder(said, {"signal at: " + warning});
    EXPECT_FALSE(said.contains("open after the signal")) << said.toStdString();
    EXPECT_FALSE(said.contains("the workbench shown")) << said.toStdString();
    for (const QString& read : {warning, home.filePath("g.asm") + " is not a regular file"})
        EXPECT_TRUE(errors.contains(read)) << errors.toStdString();
    EXPECT_TRUE(QSettings(settingsFilePath(), QSettings::IniFormat).value("ui/quick_start_shown").toBool())
        << "the settings written";
    EXPECT_EQ(
        QSettings(AssemblerWindow::fileListPath(), QSettings::IniFormat).value("assembler/open_files").toStringList(),
        QStringList{home.filePath("w.asm")})
        << "the workbench's list written";
}

} // namespace

int main(int argc, char** argv) { return quit_scenario::main(argc, argv, runScenario); }
