// Snapshots: loading and saving ".sna" files from the menu.
#include "frontend/mainwindow.h"

#include "core/memory/memory.h"
#include "core/run/emulator_thread.h"
#include "core/run/run_control.h"
#include "frontend/datafolder.h"
#include "frontend/savedialog/savedialog.h"
#include "frontend/snapshot/snapshot.h"
#include "frontend/ui_mainwindow.h"
#include "frontend/ziparchive.h"
#include "frontend/zipchooser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>

#include <vector>

namespace {
const QString loadTitle = QStringLiteral("Load snapshot");
const QString saveTitle = QStringLiteral("Save snapshot");
} // namespace

void MainWindow::connectSnapshotHandlers() {
    connect(ui->actionLoad_snapshot, &QAction::triggered, this, &MainWindow::onMenuLoadSnapshot);
    connect(ui->actionSave_snapshot, &QAction::triggered, this, &MainWindow::onMenuSaveSnapshot);
}

// A folder that does not exist would be offered as the file name: the data folder instead.
QString MainWindow::snapshotFolder() const {
    const QString folder =
        settings.snapshotDir.isEmpty() ? dataFolderPath() + QStringLiteral("/SNA") : settings.snapshotDir;
    return QFileInfo(folder).isDir() ? folder : dataFolderPath();
}

void MainWindow::onMenuLoadSnapshot() {
    const ModalLoop loop(this);
    const QString path =
        QFileDialog::getOpenFileName(this, loadTitle, snapshotFolder(), QStringLiteral("Snapshot Files (*.sna *.zip)"),
                                     nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    settings.snapshotDir = QFileInfo(path).absolutePath();
    QString entry;
    if (isZipPath(path)) {
        entry = chooseZipEntry(this, path, {QStringLiteral("sna")});
        if (entry.isEmpty()) return;
    }
    loadSnapshotFile(path, entry);
}

// Every check, the firmware of a model switch included, comes before the threads stop:
// a file that cannot be restored leaves the running machine as it was.
bool MainWindow::loadSnapshotFile(const QString& archiveOrFile, const QString& entry) {
    const ModalLoop loop(this);
    // A member is extracted into a folder that lives as long as this call.
    QTemporaryDir extracted;
    QString path = archiveOrFile;
    if (!entry.isEmpty()) {
        if (!extracted.isValid()) return false;
        path = extractZipMember(archiveOrFile, entry, extracted.path(), nullptr, qint64(snapshotMaxBytes));
        if (path.isEmpty()) {
            QMessageBox::warning(this, loadTitle, QStringLiteral("Could not extract %1 from the archive.").arg(entry));
            return false;
        }
    }
    const QString name = QFileInfo(path).fileName();
    std::vector<uint8_t> bytes;
    const SnapshotRead read = readSnapshotFile(path.toStdString(), bytes);
    if (read == SnapshotRead::CannotOpen) {
        QMessageBox::warning(this, loadTitle, QStringLiteral("Could not open %1.").arg(name));
        return false;
    }
    if (read == SnapshotRead::TooLarge || !isSnapshot(bytes)) {
        QMessageBox::warning(this, loadTitle, QStringLiteral("%1 is not a valid .SNA snapshot.").arg(name));
        return false;
    }
    const int model = snapshotModel(bytes);
    const bool rebuild = model != machineModel || !machineMemoryReady;
    if (!snapshotMemoryRestorable(bytes)) {
        QMessageBox::warning(this, loadTitle, QStringLiteral("Failed to load %1.").arg(name));
        return false;
    }
    if (rebuild && !firmwareAvailable(model)) return false;

    // A paused machine stays paused on the restored instruction, so that saving it again
    // gives the same file; a debugger pause keeps its beam lines.
    const bool paused = emulatorThread->isRunning() && !emulatorRunning.load();
    StopThreads();
    if (rebuild) {
        machineModel = model;
        loadMachineMemory();
        loadRomBoxSlots();
        settings.system = QStringList{"CPC464", "CPC664", "CPC6128"}.at(model);
    }
    const bool restored = machineMemoryReady && restoreSnapshot(bytes);
    if (machineMemoryReady) {
        skipResetOnStart = 1;
        if (paused) {
            startPaused = 1;
            silentPause = !ui->hLine->isVisible();
        }
    }
    StartThreads();
    if (!restored) {
        QMessageBox::warning(this, loadTitle, QStringLiteral("Failed to load %1.").arg(name));
        return false;
    }
    ui->checkModelAction(machineModel);
    refreshDebugger();
    return true;
}

void MainWindow::onMenuSaveSnapshot() {
    const ModalLoop loop(this);
    const QString path = chooseSaveFile(this, saveTitle, snapshotFolder(), QStringLiteral("Snapshot Files (*.sna)"),
                                        appendSuffix(QStringLiteral(".sna")), mediaFilesRefused());
    if (path.isEmpty()) return;
    settings.snapshotDir = QFileInfo(path).absolutePath();
    saveSnapshotFile(path);
}

// The copy is made by the emulator thread between two instructions; the file is written
// after it, with the machine running on. What the file leaves out is told once per save, on
// the status bar.
bool MainWindow::saveSnapshotFile(const QString& path) {
    std::vector<uint8_t> bytes;
    std::string omitted;
    emulatorThread->runAtInstructionBoundary([&bytes, &omitted] {
        bytes = buildSnapshot();
        omitted = snapshotOmissionNote();
    });
    std::string error;
    if (writeSnapshotFile(path.toStdString(), bytes, &error)) {
        if (!omitted.empty()) showStatusNote(QString::fromStdString(omitted));
        return true;
    }
    warn(this, saveTitle, QStringLiteral("Could not write %1.").arg(QFileInfo(path).fileName()),
         QString::fromStdString(error));
    return false;
}
