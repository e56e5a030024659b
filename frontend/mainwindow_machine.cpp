// Machine control: the pause and resume reactions, reset, model, expansion and CRT
// controller changes, and the option switches.
#include "frontend/mainwindow.h"

void MainWindow::onEmulatorPaused() {}
void MainWindow::onEmulatorResumed() {}
void MainWindow::connectMachineHandlers() {}
void MainWindow::loadRomBoxSlots() {}
