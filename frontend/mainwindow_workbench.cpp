// The assembler workbench window, opened on demand.
#include "frontend/mainwindow.h"

#include "frontend/datafolder.h"
#include "frontend/ui_mainwindow.h"
#include "workbench/assemblerwindow.h"
#include "workbench/host.h"

#include <utility>

namespace {

// The workbench's view of the main window.
class MainWindowHost final : public WorkbenchHost {
public:
    void requestSilentPause() override {
        if (mainWindow) mainWindow->silentPause = true;
    }
    void refreshDebugger() override {
        if (mainWindow) mainWindow->refreshDebugger();
    }
    QString dataFolder() const override { return dataFolderPath(); }
    QString outputRefusal(const QString& path) const override {
        return mainWindow ? mainWindow->outputRefusal(path) : QString();
    }
};

MainWindowHost host;

// A quit runs its questions (the workbench's unsaved tabs, the discs): a signal meanwhile is
// answered by them.
bool quitRunning = false;

} // namespace

void MainWindow::connectWorkbenchHandlers() {
    connect(ui->actionAssembler, &QAction::triggered, this, &MainWindow::onMenuDebugAssembler);
}

void MainWindow::onMenuDebugAssembler() {
    if (!assemblerWindow) {
        assemblerWindow = new AssemblerWindow(&host, this);
        assemblerWindow->setAttribute(Qt::WA_DeleteOnClose);
        assemblerWindow->move(pos() + QPoint(100, 100));
    }
    assemblerWindow->show();
    assemblerWindow->raise();
    assemblerWindow->activateWindow();
}

AssemblerWindow* MainWindow::assembler() const { return assemblerWindow; }

// Asked first when the application quits; the editor may keep unsaved work open.
bool MainWindow::closeAssemblerWindow() {
    if (!assemblerWindow) return true;
    const bool running = std::exchange(quitRunning, true);
    const bool closed = assemblerWindow->close();
    quitRunning = running;
    return closed;
}

// The workbench is deleted when it closes, which must not happen under one of its own
// questions, dialogs or assemblies: those are ended first, and the quit runs from the event
// loop below them.
void MainWindow::quitOnSignal() {
    if (quitRunning) return;
    if (assemblerWindow && assemblerWindow->runsEventLoop()) {
        assemblerWindow->endEventLoops([window = QPointer<MainWindow>(this)] {
            if (window) window->quitOnSignal();
        });
        return;
    }
    quitRunning = true;
    close();
    quitRunning = false;
}
