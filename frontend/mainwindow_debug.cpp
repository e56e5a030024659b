// The Debugger, the graphics inspector and the firmware symbols of the disassembly.
#include "frontend/mainwindow.h"

#include "debugger/disasm.h"

void MainWindow::connectDebuggerHandlers() {}
void MainWindow::createDebugWindows() {}
void MainWindow::deleteDebugWindows() {}
void MainWindow::addFirmwareSymbols()
{
    for (const FirmwareEntryPoint& entry : firmwareEntryPoints)
        addFirmwareSymbol(entry.address, entry.name);
}
void MainWindow::showDebuggerAfterPause(bool) {}
void MainWindow::refreshDebugger() {}
