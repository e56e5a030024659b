// The Debugger, the graphics inspector and the firmware symbols of the disassembly.
#include "frontend/mainwindow.h"

void MainWindow::connectDebuggerHandlers() {}
void MainWindow::createDebugWindows() {}
void MainWindow::deleteDebugWindows() {}
void MainWindow::addFirmwareSymbols() {}
void MainWindow::showDebuggerAfterPause(bool) {}
void MainWindow::refreshDebugger() {}
