// Machine control: the pause and resume reactions, reset, model, expansion and CRT
// controller changes, and the option switches.
#include "frontend/mainwindow.h"

#include "core/io/keyboard.h"
#include "core/io/psg.h"
#include "core/io/tape.h"
#include "core/memory/memory.h"
#include "core/run/breakpoints.h"
#include "core/run/machine_lock.h"
#include "core/run/run_control.h"
#include "core/run/sound.h"
#include "core/video/crtc.h"
#include "core/video/monitor.h"
#include "frontend/datafolder.h"
#include "frontend/ui_mainwindow.h"

#include <QActionGroup>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <mutex>

namespace {
// Indexed by the model number that switchModel receives, 0 to 2; the text is what the settings
// store.
const QString modelNames[] = {QStringLiteral("CPC464"), QStringLiteral("CPC664"), QStringLiteral("CPC6128")};
constexpr int rightShiftCode = 0x36, backslashKey = 62, shiftKey = 52;
} // namespace

// The action groups must exist before this runs, since they are senders here. Entries on triggered
// react to the user alone, so code may call setChecked on them without running the slot; entries
// on toggled also run their slot when code changes the check.
void MainWindow::connectMachineHandlers() {
    connect(ui->actionPause_game, &QAction::triggered, this, &MainWindow::onPauseGameToggled);
    connect(ui->actionReset, &QAction::triggered, this, &MainWindow::onReset);
    connect(ui->actionAmstrad_CPC464, &QAction::triggered, this, &MainWindow::SetCPC464);
    connect(ui->actionAmstrad_CPC664, &QAction::triggered, this, &MainWindow::SetCPC664);
    connect(ui->actionAmstrad_CPC6128, &QAction::triggered, this, &MainWindow::SetCPC6128);
    connect(ui->action512kExpansion, &QAction::toggled, this, &MainWindow::onToggle512kExpansion);
    connect(crtcGroup, &QActionGroup::triggered, this, &MainWindow::onCrtcTypeSelected);
    connect(speedGroup, &QActionGroup::triggered, this, &MainWindow::onSpeedSelected);
    connect(ui->actionUnlock_speed, &QAction::toggled, this, &MainWindow::onUnlockSpeedToggled);
    connect(ui->actionJoystick_emulation, &QAction::toggled, this, &MainWindow::onJoystickEmulationToggled);
    connect(joystickKeysGroup, &QActionGroup::triggered, this, &MainWindow::onJoystickPresetSelected);
    connect(ui->actionRight_shift_as_backslash, &QAction::toggled, this, &MainWindow::onRightShiftAsBackslashToggled);
    connect(ui->actionAudio_enabled, &QAction::toggled, this, &MainWindow::onAudioEnabledToggled);
    connect(ui->actionSFX_enabled, &QAction::toggled, this, &MainWindow::onSfxToggled);
    connect(ui->actionTape_enabled, &QAction::toggled, this, &MainWindow::onTapeSoundToggled);
    connect(outputGroup, &QActionGroup::triggered, this, &MainWindow::onAudioOutputSelected);
    connect(latencyGroup, &QActionGroup::triggered, this, &MainWindow::onLatencySelected);
    connect(ui->actionEnable_breakpoints, &QAction::toggled, this, &MainWindow::onBreakpointsEnabledToggled);
}

// The flag is copied first because it is cleared before showDebuggerAfterPause needs it. Clearing
// it makes silence last for one pause: the next one, unless requested silently again, shows the
// beam lines and the Debugger.
void MainWindow::onEmulatorPaused() {
    const bool silent = silentPause;
    if (!silent) {
        // Under the lock: the queued signal orders nothing, and a run may already go on.
        int line, column;
        {
            MachineLock lock;
            line = monitor.lineCount;
            column = monitor.beamColumn();
        }
        ui->hLine->move(0, 2 * line - 56);
        ui->vLine->move(column - 240, 0);
        ui->hLine->show();
        ui->vLine->show();
    }
    silentPause = false;
    // Its toggled signal presses the PAUSE button; triggered, and so onPauseGameToggled, stays quiet.
    ui->actionPause_game->setChecked(true);
    showDebuggerAfterPause(silent);
}

void MainWindow::onEmulatorResumed() {
    ui->hLine->hide();
    ui->vLine->hide();
    // Unchecking emits toggled but not triggered, so onPauseGameToggled does not run and try to
    // resume a machine already running.
    ui->actionPause_game->setChecked(false);
}

void MainWindow::onPauseGameToggled(bool checked) {
    if (checked) {
        // Set before the mode changes, so that the pause that follows already finds it. The
        // machine is paused by switching to single stepping; emulatorRunning is not cleared here.
        silentPause = true;
        if (emulatorRunning.load()) runMode.store(int32_t(RunMode::StepInstruction));
    } else if (!emulatorRunning.load()) {
        // The mode is stored before the running flag: a thread that sees the flag set must not
        // find the StepInstruction left by the pause, or it would stop again.
        runMode.store(int32_t(RunMode::Run));
        emulatorRunning.store(1);
    }
}

// Unlike a model switch, this restarts the threads without calling loadMachineMemory or loading
// the ROM box slots again.
void MainWindow::onReset() {
    dropAutoType();
    StopThreads();
    StartThreads();
}

// A text being typed would go on into the new boot.
void MainWindow::dropAutoType() {
    // One lock covers the key release and the clearing, so no other holder of the mutex sees an
    // emptied queue with the old position or state.
    std::lock_guard lock(autoTypeMutex);
    releaseAutoTypeKey();
    autoTypeQueue.clear();
    autoTypePos = 0;
    autoTypeState = 0;
}

// The firmware is checked before anything stops, so that a model whose images are missing
// leaves the running machine as it is.
bool MainWindow::firmwareAvailable(int model) {
    const QString message = missingFirmwareMessage(model, dataFolderPath() + QStringLiteral("/ROM"));
    if (message.isEmpty()) return true;
    showMissingFirmware(message);
    return false;
}

void MainWindow::switchModel(int model) {
    if (!firmwareAvailable(model)) {
        // The click has already moved the check mark to the refused model; machineModel is
        // unchanged and still names the running one.
        ui->checkModelAction(machineModel);
        return;
    }
    // The order matters: memory may be rebuilt only while the threads are stopped,
    // loadMachineMemory builds for machineModel, and the ROM box images are loaded again into the
    // rebuilt memory before the machine starts.
    StopThreads();
    machineModel = model;
    loadMachineMemory();
    loadRomBoxSlots();
    StartThreads();
    settings.system = modelNames[model];
}

void MainWindow::SetCPC464() { switchModel(0); }
void MainWindow::SetCPC664() { switchModel(1); }
void MainWindow::SetCPC6128() { switchModel(2); }

void MainWindow::onToggle512kExpansion(bool checked) {
    // The toggled signal also comes when code sets the check mark, so a value already in force
    // must not restart the machine.
    if (checked == ram512kExpansion) return;
    StopThreads();
    ram512kExpansion = checked;
    loadMachineMemory();
    loadRomBoxSlots();
    StartThreads();
    settings.ram512kExpansion = checked;
}

void MainWindow::onCrtcTypeSelected(QAction* action) {
    const int type = action->data().toInt();
    // A group reports a click on the entry already checked too; without this test that would
    // restart the machine for nothing.
    if (type == settings.crtcType) return;
    settings.crtcType = type;
    StopThreads();
    selectCrtcType(type);
    StartThreads();
}

// A relative slot path is the data folder's, as loadRomImage reads it.
void MainWindow::loadRomBoxSlots() {
    const QDir data(dataFolderPath());
    for (int slot = 0; slot < upperRomSlotCount; ++slot) {
        const QString& path = settings.romSlots[slot];
        // An empty slot or a path that is no longer a file is passed over without a message, and
        // its setting is kept. The test resolves the path itself, but loadRomImage receives it as
        // stored.
        if (!path.isEmpty() && QFileInfo(data.filePath(path)).isFile()) loadRomImage(path.toStdString(), slot);
    }
}

void MainWindow::onSpeedSelected(QAction* action) {
    speedMultiplier.exchange(action->data().toInt());
    // Choosing a speed ends unlocked running: if the entry was checked, this emits toggled, and
    // onUnlockSpeedToggled clears speedUnlocked.
    ui->actionUnlock_speed->setChecked(false);
}

void MainWindow::onUnlockSpeedToggled(bool checked) { speedUnlocked.exchange(checked); }

void MainWindow::onJoystickEmulationToggled(bool checked) { joystickEmulation.exchange(checked); }

void MainWindow::onJoystickPresetSelected(QAction* action) {
    const int preset = action->data().toInt();
    settings.joystickPreset = preset;
    joystickPreset.exchange(preset);
}

// The map is read on the GUI thread only.
void MainWindow::onRightShiftAsBackslashToggled(bool checked) {
    // The map starts at scan code 1, so code 0x36 (54) is entry 53; it holds 62 while the option
    // is on and 52 otherwise.
    scanCodeMap[rightShiftCode - 1] = checked ? backslashKey : shiftKey;
}

// The dependent entries are only greyed out: their check marks and the values behind them stay,
// and apply again when audio is switched back on.
void MainWindow::onAudioEnabledToggled(bool checked) {
    audioEnabled.exchange(checked);
    for (QAction* a :
         {ui->actionSFX_enabled, ui->actionTape_enabled, ui->actionOutput_0, ui->actionOutput_1, ui->actionOutput_2})
        a->setEnabled(checked);
}

void MainWindow::onSfxToggled(bool checked) { driveSoundsEnabled.exchange(checked); }

void MainWindow::onTapeSoundToggled(bool checked) { tapeSetSoundEnabled(checked); }

void MainWindow::onAudioOutputSelected(QAction* action) {
    const int mode = action->data().toInt();
    settings.audioOutputMode = mode;
    audioOutputMode.exchange(mode);
}

// The pacing thresholds follow at once; the stream is opened again at the new buffer size, the
// threads running on meanwhile.
void MainWindow::onLatencySelected(QAction* action) {
    const int frames = action->data().toInt();
    settings.audioLatencyFrames = frames;
    audioLatencyFrames = frames;
    // The comparison comes after the new value is stored, because effectiveLatencyFrames is to
    // reflect it. When the open stream already has that size, it is left alone.
    if (soundThread->streamFrames() != effectiveLatencyFrames()) soundThread->reopenStream();
}

void MainWindow::onBreakpointsEnabledToggled(bool checked) { breakpointsEnabled.exchange(checked); }
