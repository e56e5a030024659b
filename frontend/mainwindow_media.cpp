// Media: the media controller's slots, the status bar with its chips and indicators,
// the insert dialogs, drag and drop, and blank media.
#include "frontend/mainwindow.h"

#include "core/disc/fdc.h"

void MainWindow::connectMediaHandlers() {}
void MainWindow::createMediaController() {}
void MainWindow::buildStatusBar() {}
void MainWindow::reinsertPreviousMedia() {}
void MainWindow::updateMediaIndicators() {}
void MainWindow::flushCartridge() {}
void MainWindow::copyMediaStateToSettings() {}

void MainWindow::flushDiscDrives()
{
    for (DiscDrive* drive : {&fdc.drives[0], &fdc.drives[1]}) {
        std::string error;
        if (!drive->flushImage(&error))
            qWarning("%s", error.c_str());
    }
}
