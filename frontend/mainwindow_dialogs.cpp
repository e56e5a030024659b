// The small dialogs: BASIC export, auto-type, screen adjust, ROM box, about and help.
#include "frontend/mainwindow.h"

#include "core/io/keyboard.h"
#include "core/video/monitor.h"
#include "frontend/aboutdialog.h"
#include "frontend/autotypedialog.h"
#include "frontend/basic_export.h"
#include "frontend/datafolder.h"
#include "frontend/helpdialogs.h"
#include "frontend/romboxdialog.h"
#include "frontend/savedialog/savedialog.h"
#include "frontend/screenadjustdialog.h"
#include "frontend/ui_mainwindow.h"

#include <QFileInfo>
#include <QMessageBox>

void MainWindow::connectDialogHandlers() {
    connect(ui->actionExport_BASIC, &QAction::triggered, this, &MainWindow::onMenuExportBasic);
    connect(ui->actionAuto_type, &QAction::triggered, this, &MainWindow::onMenuAutoType);
    connect(ui->actionScreen_adjust, &QAction::triggered, this, &MainWindow::onMenuScreenAdjust);
    connect(ui->actionROM_Box, &QAction::triggered, this, &MainWindow::onMenuROMLoadFromFile);
    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::onMenuAbout);
    connect(ui->actionShortcuts, &QAction::triggered, this, &MainWindow::showShortcuts);
    connect(ui->actionBreakpoints_help, &QAction::triggered, this, &MainWindow::showBreakpointsHelp);
    connect(ui->actionAssembler_directives_help, &QAction::triggered, this, &MainWindow::showAssemblerDirectivesHelp);
    connect(ui->actionQuick_start, &QAction::triggered, this, &MainWindow::showQuickStart);
}

// The program is walked in a copy of memory taken under the emulation lock, so neither the
// running machine nor a model change can move it while it is read.
void MainWindow::onMenuExportBasic() {
    const ModalLoop loop(this);
    const QString title = QStringLiteral("Export BASIC");
    const QString listing = basicListing(copyWritableMemory());
    if (listing.isEmpty()) {
        QMessageBox::information(this, title, QStringLiteral("No BASIC program in memory."));
        return;
    }
    const QString path =
        chooseSaveFile(this, title, dataFolderPath() + QStringLiteral("/BIN"),
                       QStringLiteral("BASIC listing (*.bas *.txt)"), basicListingFileName, mediaFilesRefused());
    if (path.isEmpty()) return;
    QString error;
    if (!writeBasicListing(path, listing, &error))
        warn(this, title, QStringLiteral("Could not write %1").arg(QFileInfo(path).absoluteFilePath()), error);
}

// The characters no key types are left out and named; the rest is typed.
void MainWindow::onMenuAutoType() {
    const ModalLoop loop(this);
    AutoTypeDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    const QString text = dialog.text();
    autoTypeText(text);
    if (const std::vector<char32_t> untypable = autoTypeUntypable(text); !untypable.empty())
        showStatusNote(tr("Auto-type: no key types %1").arg(characterNames(untypable)));
}

void MainWindow::onMenuScreenAdjust() {
    const ModalLoop loop(this);
    ScreenAdjustDialog dialog(this);
    dialog.setValues(settings.vHold, settings.hHold);
    const ScreenHold before = monitor.screenHold;
    // Connected only now, so that setting the start values leaves the monitor alone.
    connect(&dialog, &ScreenAdjustDialog::vHoldPreview, this, &MainWindow::onVHoldPreview);
    connect(&dialog, &ScreenAdjustDialog::hHoldPreview, this, &MainWindow::onHHoldPreview);
    if (dialog.exec() == QDialog::Accepted) {
        settings.vHold = dialog.vHold();
        settings.hHold = dialog.hHold();
        setScreenHold(settings.vHold, settings.hHold);
    } else {
        setScreenHold(before.vHold, before.hHold);
    }
}

// The GUI thread is the only writer of the hold values, so it may read them plainly.
void MainWindow::onVHoldPreview(int value) { setScreenHold(value, monitor.screenHold.hHold); }
void MainWindow::onHHoldPreview(int value) { setScreenHold(monitor.screenHold.vHold, value); }

void MainWindow::onMenuROMLoadFromFile() {
    const ModalLoop loop(this);
    ROMBoxDialog dialog(&settings, this);
    dialog.exec();
}

void MainWindow::onMenuAbout() {
    const ModalLoop loop(this);
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::showShortcuts() {
    const ModalLoop loop(this);
    ShortcutsDialog dialog(this);
    dialog.exec();
}

void MainWindow::showBreakpointsHelp() {
    const ModalLoop loop(this);
    BreakpointsHelpDialog dialog(this);
    dialog.exec();
}

void MainWindow::showAssemblerDirectivesHelp() {
    const ModalLoop loop(this);
    AssemblerDirectivesDialog dialog(this);
    dialog.exec();
}

void MainWindow::showQuickStart() {
    const ModalLoop loop(this);
    QuickStartDialog dialog(this);
    dialog.exec();
}

void MainWindow::showQuickStartOnFirstRun() {
    showQuickStart();
    quickStartPending = false;
    showSoundNoteWhenFree();
}
