// Snapshots: loading and saving ".sna" files from the menu.
#include "frontend/mainwindow.h"

void MainWindow::connectSnapshotHandlers() {}
