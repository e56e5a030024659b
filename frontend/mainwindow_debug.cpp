// The Debugger, the graphics inspector and the firmware symbols of the disassembly.
#include "frontend/mainwindow.h"

#include "debugger/debugger.h"
#include "debugger/disasm.h"
#include "debugger/graphicsinspector.h"
#include "frontend/ui_mainwindow.h"

void MainWindow::connectDebuggerHandlers() {
    connect(ui->actionInspect_video_memory, &QAction::triggered, this, &MainWindow::onMenuScreenInspectGraphics);
}

// Both windows are created with this window as parent. The Debugger gets its refusal check before
// it is first shown, so no save dialog of its can run without it.
void MainWindow::createDebugWindows() {
    debuggerWindow = new Debugger(this);
    debuggerWindow->outputRefusal = mediaFilesRefused();
    debuggerWindow->hide();
    inspectorWindow = new GraphicsInspector(this);
}

// The pointers are cleared because showDebuggerAfterPause and refreshDebugger test debuggerWindow
// for null before using it.
void MainWindow::deleteDebugWindows() {
    delete inspectorWindow;
    inspectorWindow = nullptr;
    delete debuggerWindow;
    debuggerWindow = nullptr;
}

void MainWindow::addFirmwareSymbols() {
    for (const FirmwareEntryPoint& entry : firmwareEntryPoints) addFirmwareSymbol(entry.address, entry.name);
}

// A silent pause leaves a hidden Debugger hidden but still refreshes its views, whereas
// refreshDebugger skips a Debugger that is not visible.
void MainWindow::showDebuggerAfterPause(bool silent) {
    if (!debuggerWindow) return;
    if (!silent && debuggerWindow->isHidden()) debuggerWindow->show();
    debuggerWindow->refreshAll();
}

void MainWindow::refreshDebugger() {
    if (debuggerWindow && debuggerWindow->isVisible()) debuggerWindow->refreshAll();
}

void MainWindow::onMenuScreenInspectGraphics() {
    if (inspectorWindow->isHidden()) inspectorWindow->show();
    inspectorWindow->render();
}
