// The small dialogs: BASIC export, auto-type, screen adjust, ROM box, about and help.
#include "frontend/mainwindow.h"

void MainWindow::connectDialogHandlers() {}
void MainWindow::showQuickStartOnFirstRun() {}
