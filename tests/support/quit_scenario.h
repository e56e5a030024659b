#pragma once
// The frame of the quit-signal tests: each case runs the real window in a child process (the
// test binary again, with --quit-scenario NAME), which prints what it saw, one line each.
#include "core/disc/blank_disc.h"
#include "frontend/datafolder.h"
#include "frontend/settings.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDrag>
#include <QFileDialog>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace quit_scenario {

inline const char* const option = "--quit-scenario";
constexpr int childWaitMs = 180000; // only a safety net: a loaded host starts the window slowly

inline QString homeFile(const char* name) { return qEnvironmentVariable("HOME") + QLatin1Char('/') + name; }

inline void say(const QString& line) { std::printf("%s\n", qPrintable(line)); }

struct Scenario {
    const char* name;
    QStringList said; // lines the child must print, in order
};

inline void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// A one-line source for the workbench to hold.
inline bool writeSource(const QString& path) {
    QFile source(path);
    return source.open(QIODevice::WriteOnly) && source.write(" nop\n") == 5;
}

// The child's home: its own data folder, the Quick start taken as shown, and a blank disc of
// the given name.
inline void prepareHome(const QTemporaryDir& home, const char* disc) {
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    prepareDataFolder(dataFolderPath(), home.filePath("no-legacy"));
    QFile settings(settingsFilePath());
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[ui]\nquick_start_shown=true\n");
    QFile file(home.filePath(disc));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const std::vector<uint8_t> image = blankDiscImage(true, 1, BlankDiscFormat::Data);
    file.write(reinterpret_cast<const char*>(image.data()), qsizetype(image.size()));
}

inline bool firmwareBuiltIn() { return QFile::exists(dataFolderPath() + "/ROM/BIOS_6128.bin"); }

// Over a file dialog's view ("listView", the files; "sidebar", the places): its right-click
// menu on the first item, as a click opens it, or with drag "a drag of that item". Either runs
// its own event loop until it is closed, cancelled or dropped.
inline void openPopup(QFileDialog* dialog, const char* view, bool drag = false) {
    auto* list = dialog->findChild<QAbstractItemView*>(QLatin1String(view));
    if (!list) {
        say(QStringLiteral("no %1 in the file dialog").arg(QLatin1String(view)));
        return;
    }
    const QModelIndex first = list->model()->index(0, 0, list->rootIndex());
    if (drag) {
        auto* dragging = new QDrag(list);
        dragging->setMimeData(list->model()->mimeData({first}));
        dragging->exec(Qt::CopyAction);
        return;
    }
    const QPoint at = list->visualRect(first).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &click);
}

// Raises the signal once, as soon as a popup is open or a drag runs: the check runs every
// 10 ms, inside their own event loops too.
inline std::unique_ptr<QTimer> raiseInPopup(int number) {
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [timer = timer.get(), number] {
        bool dragging = false;
        for (QWidget* top : QApplication::topLevelWidgets()) dragging = dragging || top->findChild<QDrag*>();
        if (!QApplication::activePopupWidget() && !dragging) return;
        say(dragging ? QStringLiteral("signal in a drag") : QStringLiteral("signal in a popup"));
        timer->stop();
        std::raise(number);
    });
    timer->start(10);
    return timer;
}

// How a child runs, where it differs from a plain run.
struct ChildRun {
    QString* errors = nullptr; // its standard error kept here instead of passed on
    QString display;           // its X display, when not the test's own
    // Called once the child has printed "ready", while it runs (to end its display, say).
    std::function<void()> whenReady;
    int exitCode = 0; // the status it must end with
};

// Runs the scenario in a child and gives what it printed; a child that hangs is killed, one
// that does not end normally with its exit code fails the test.
inline QString runChild(const char* scenario, const ChildRun& run = {}) {
    QProcess child;
    child.setProcessChannelMode(run.errors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    if (!run.display.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), run.display);
        child.setProcessEnvironment(environment);
    }
    child.start(QCoreApplication::applicationFilePath(), {option, scenario});
    if (run.whenReady) {
        QDeadlineTimer deadline(childWaitMs);
        while (!child.peek(1 << 20).contains("ready\n") && child.state() != QProcess::NotRunning &&
               !deadline.hasExpired())
            child.waitForReadyRead(100);
        if (child.peek(1 << 20).contains("ready\n")) run.whenReady();
    }
    if (!child.waitForFinished(childWaitMs)) {
        child.kill();
        child.waitForFinished();
        ADD_FAILURE() << "still running: " << child.readAllStandardOutput().toStdString();
        return {};
    }
    const QString said = QString::fromLocal8Bit(child.readAllStandardOutput());
    if (run.errors) *run.errors = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(child.exitCode(), run.exitCode) << said.toStdString();
    return said;
}

// An X server of the test's own (Xvfb, which picks a free display itself), to be ended under
// a child's window. display() is empty when none could be started.
class PrivateDisplay {
public:
    PrivateDisplay() {
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        QDeadlineTimer deadline(60000);
        while (server.state() != QProcess::NotRunning && !server.canReadLine() && !deadline.hasExpired())
            server.waitForReadyRead(100);
        if (server.canReadLine()) name = QLatin1Char(':') + QString::fromLatin1(server.readLine()).trimmed();
    }
    ~PrivateDisplay() { end(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    QString display() const { return name; }
    // The X server ends, as at the end of a session: every client's connection breaks.
    void end() {
        if (server.state() == QProcess::NotRunning) return;
        server.terminate();
        if (!server.waitForFinished(30000)) {
            server.kill();
            server.waitForFinished();
        }
    }

private:
    QProcess server;
    QString name;
};

// Each line, whole, after the one before it.
inline void expectInOrder(const QString& said, const QStringList& lines) {
    qsizetype at = 0;
    for (const QString& line : lines) {
        const qsizetype found = said.indexOf(line + QLatin1Char('\n'), at);
        EXPECT_GE(found, 0) << "\"" << line.toStdString() << "\" in order in:\n" << said.toStdString();
        if (found >= 0) at = found + line.size();
    }
}

// The test binary's main: the child's scenario when asked for one, else the tests.
inline int main(int argc, char** argv, int (*runScenario)(const QString&)) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], option) != 0) continue;
        qputenv("LP_NUM_THREADS", "1");
        // As main() has it: a write to a display that is gone fails instead of ending the child.
        std::signal(SIGPIPE, SIG_IGN);
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Belvora"));
        return runScenario(QString::fromLocal8Bit(argv[i + 1]));
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Belvora"));
    return RUN_ALL_TESTS();
}

} // namespace quit_scenario
