// The assembler workbench window, opened on demand.
#include "frontend/mainwindow.h"

#include "frontend/datafolder.h"
#include "frontend/modalloops/modalloops.h"
#include "frontend/ui_mainwindow.h"
#include "workbench/assemblerwindow.h"
#include "workbench/host.h"

#include <QDialog>
#include <QScopedValueRollback>
#include <QTimer>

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

} // namespace

void MainWindow::connectWorkbenchHandlers() {
    connect(ui->actionAssembler, &QAction::triggered, this, &MainWindow::onMenuDebugAssembler);
}

// The workbench's constructor may warn (a listed file it cannot read) before this window
// holds it: a quit signal at that warning finds it as the starting one, and the workbench is
// then not shown unless the quit is cancelled.
void MainWindow::onMenuDebugAssembler() {
    if (!assemblerWindow) {
        const QScopedValueRollback starting(workbenchStarting, true);
        auto* bench = new AssemblerWindow(&host, this);
        bench->setAttribute(Qt::WA_DeleteOnClose);
        bench->move(pos() + QPoint(100, 100));
        assemblerWindow = bench;
        if (quitAtWorkbenchStart) return;
    }
    assemblerWindow->show();
    assemblerWindow->raise();
    assemblerWindow->activateWindow();
}

AssemblerWindow* MainWindow::assembler() const { return assemblerWindow; }

AssemblerWindow* MainWindow::workbenchInLoop() const {
    if (assemblerWindow) return assemblerWindow->runsEventLoop() ? assemblerWindow.data() : nullptr;
    if (!workbenchStarting) return nullptr;
    // Being made: a child of this window, as is one closed and not yet deleted, which runs none.
    for (AssemblerWindow* bench : findChildren<AssemblerWindow*>(Qt::FindDirectChildrenOnly))
        if (bench->runsEventLoop()) return bench;
    return nullptr;
}

// Asked first when the application quits; the editor may keep unsaved work open.
bool MainWindow::closeAssemblerWindow() {
    if (!assemblerWindow) return true;
    const QScopedValueRollback quitting(quitRunning, true);
    return assemblerWindow->close();
}

// The workbench is deleted when it closes, which must not happen under one of its own
// questions, dialogs or assemblies; and the window's own questions would be asked twice, the
// quit's over the open one. Those loops are ended first, and the quit runs from the event
// loop below them.
void MainWindow::quitOnSignal() {
    if (quitRunning) {
        // The quit's questions answer the signal; its notes are read on standard error.
        closeNoteBoxes();
        return;
    }
    endPopupsAndDrags();
    closeNoteBoxes();
    if (AssemblerWindow* bench = workbenchInLoop()) {
        if (!assemblerWindow) quitAtWorkbenchStart = true;
        bench->endEventLoops([window = QPointer<MainWindow>(this)] {
            if (window) window->quitOnSignal();
        });
        return;
    }
    if (modalLoops > 0) {
        quitAfterModalLoops = true;
        endModalLoops();
        return;
    }
    const QScopedValueRollback quitting(quitRunning, true);
    // A workbench whose start the signal came at is shown after all when the quit is cancelled.
    const bool unshown = std::exchange(quitAtWorkbenchStart, false);
    if (!close() && unshown && assemblerWindow) onMenuDebugAssembler();
}

// A loop that opens while the quit waits (a question after a cancelled one) is ended too,
// once its dialog shows.
MainWindow::ModalLoop::ModalLoop(MainWindow* window) : window(window) {
    ++window->modalLoops;
    if (window->quitAfterModalLoops) QTimer::singleShot(0, window, [window] { window->endModalLoops(); });
}

// The quit runs from the loop that gets control back, not from the method that ran the last
// loop, which still has its work to finish.
MainWindow::ModalLoop::~ModalLoop() {
    if (--window->modalLoops > 0 || !window->quitAfterModalLoops) return;
    QTimer::singleShot(0, window, [window = window] {
        if (window->modalLoops > 0 || !std::exchange(window->quitAfterModalLoops, false)) return;
        window->quitOnSignal();
    });
}

void MainWindow::endModalLoops() {
    endModalDialogs([this](const QDialog* dialog) {
        for (QWidget* up = dialog->parentWidget(); up; up = up->parentWidget()) {
            if (up == this) return true;
            // Over one of the window's modal dialogs (the ROM box's file dialog), or not ours.
            const auto* below = qobject_cast<const QDialog*>(up);
            if (up->isWindow() && !(below && below->isVisible() && below->isModal())) return false;
        }
        return false;
    });
}
