// The application: data folder, look, main window, key filter, event loop.
#include "core/disc/dsk.h"
#include "core/files/standard_descriptors.h"
#include "core/run/quit_signals.h"
#include "frontend/appstyle.h"
#include "frontend/datafolder.h"
#include "frontend/keypressfilter.h"
#include "frontend/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QStyleFactory>
#include <QSurfaceFormat>

#include <csignal>

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor would be taken by the first file
    // or pipe (the quit signals' among them), and a note on standard error would land in it.
    if (!openClosedStandardDescriptors()) return 1;
    // A write to standard output or error that nobody reads (a closed pipe) fails instead of
    // ending the window before the discs are written back.
    std::signal(SIGPIPE, SIG_IGN);
    // The screen draws through the fixed-function pipeline; the menus stay in the window.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    // Without a graphics card Mesa draws in software. One helper thread draws our 50 frames a
    // second in full; its default of one per core costs more in hand-offs than it saves
    // (measured under Xvfb: 115 % of a core with one, 179 % with eight, and with none the
    // GUI thread falls behind to about 36 frames a second).
    if (!qEnvironmentVariableIsSet("LP_NUM_THREADS")) qputenv("LP_NUM_THREADS", "1");

    // Under a file-size limit a write then fails and is reported instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Belvora"));
    QApplication::setApplicationVersion(QStringLiteral("2.1"));

    prepareDataFolder(dataFolderPath(), QDir::homePath() + QStringLiteral("/.belvora"));

    QApplication::setStyle(new MenuIndicatorStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QApplication::setPalette(darkPalette());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/belvora.png")));

    // Write-backs run on the GUI thread: another program's lock on an image is waited for
    // about a second, then the disc goes to a copy beside it, so the window never hangs long.
    discImageLockWaitMs = 1000;
    MainWindow window;
    window.show();
    // SIGTERM, SIGHUP and SIGINT close the window as Quit does, discs written back; one that
    // comes while that quit runs closes its notes.
    const auto quit = [&window] { window.quitOnSignal(); };
    watchQuitSignals(&app, quit, quit);
    KeyPressFilter keyFilter;
    app.installEventFilter(&keyFilter);
    return app.exec();
}
