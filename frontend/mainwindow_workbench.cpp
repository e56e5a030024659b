// The assembler workbench window, opened on demand.
#include "frontend/mainwindow.h"

void MainWindow::connectWorkbenchHandlers() {}
bool MainWindow::closeAssemblerWindow() { return true; }
