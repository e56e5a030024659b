#include "frontend/mainwindow.h"

#include "core/io/keyboard.h"
#include "core/io/psg.h"
#include "core/io/tape.h"
#include "core/memory/memory.h"
#include "core/run/breakpoints.h"
#include "core/run/emulator_thread.h"
#include "core/run/run_control.h"
#include "core/run/sound.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"
#include "frontend/datafolder.h"
#include "frontend/oglwidget.h"
#include "frontend/placement/placement.h"
#include "frontend/screenmath.h"
#include "frontend/ui_mainwindow.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include <utility>

MainWindow* mainWindow = nullptr;

namespace {
constexpr int screenWidth = 768, screenHeight = 544; // the screen widget outside full screen
constexpr int menuBarHeight = 23;
constexpr int statusNoteMs = 5000;
// The status bar's note line, under the media chips, and the no-sound indicator at its right end.
constexpr int noteLineX = 3, noteLineY = 45, noteLineHeight = 16, noteLineRight = 765;
constexpr int soundIndicatorWidth = 64;

// Qt keeps a posted call, and the list of posted events it joins, under a lock of its own that
// ThreadSanitizer does not see; what the posting thread does inside Qt is left out of its books.
#ifdef __SANITIZE_THREAD__
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
struct PostedOutOfSight {
    PostedOutOfSight() {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~PostedOutOfSight() {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
};
#else
struct PostedOutOfSight {};
#endif
} // namespace

MainWindow::MainWindow() : ui(new Ui_MainWindow), frames(frameBytes) {
    keepWindowsOnScreen(); // this window's, the Debugger's, the workbench's and every dialog's
    ui->setupUi(this);
    setWindowTitle(
        QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()));
    createDebugWindows();
    mainWindow = this;

    const QString settingsProblem = loadSettings(settings);
    machineModel = modelFromSystem(settings.system);
    selectCrtcType(settings.crtcType);
    ram512kExpansion = settings.ram512kExpansion;
    breakpointsEnabled = settings.breakpointsEnabled;
    ui->actionEnable_breakpoints->setChecked(settings.breakpointsEnabled);
    joystickEmulation = settings.joystickEmulation;
    joystickPreset = settings.joystickPreset;
    ui->actionJoystick_emulation->setChecked(settings.joystickEmulation);

    for (int address = 0; address < 0x10000; ++address) {
        breakpointFlags[address] = 0;
        breakpointConditions[address].clear();
    }
    for (int address : settings.breakpoints) breakpointFlags[address] = 1;
    for (auto it = settings.breakpointConditions.cbegin(); it != settings.breakpointConditions.cend(); ++it) {
        breakpointConditions[it.key()] = it.value().toStdString();
        if (!it.value().isEmpty()) breakpointFlags[it.key()] = 1;
    }

    emulatorThread = new EmulatorThread(this);
    loadMachineMemory();
    addFirmwareSymbols();
    settings.audioLatencyFrames = latencyFromStored(settings.audioLatencyFrames);
    audioLatencyFrames = settings.audioLatencyFrames;
    soundThread = new SoundThread(this);
    createMediaController();
    loadRomBoxSlots();

    connect(soundThread, &SoundThread::outputChanged, this, &MainWindow::onSoundOutputChanged);
    connect(emulatorThread, &EmulatorThread::OnPause, this, &MainWindow::onEmulatorPaused);
    connect(emulatorThread, &EmulatorThread::OnResume, this, &MainWindow::onEmulatorResumed);
    // Runs on the emulator thread at the frame end, while it draws nothing: the frame is
    // copied out, and the GUI is told only when it has taken the one before (frames are
    // dropped, never queued up, when the emulation outruns the screen).
    connect(
        emulatorThread, &EmulatorThread::OnFinishedFrame, emulatorThread,
        [this] {
            if (!frames.publish(frameBuffer)) return;
            [[maybe_unused]] const PostedOutOfSight posting;
            QMetaObject::invokeMethod(this, &MainWindow::onEmulatorFinishedFrame, Qt::QueuedConnection);
        },
        Qt::DirectConnection);

    createActionGroups();
    connect(ui->actionSmooth, &QAction::changed, this, &MainWindow::onMenuScreenSmooth);
    connect(ui->actionFull_screen, &QAction::changed, this, &MainWindow::onMenuViewFullScreen);
    connect(ui->actionPause, &QAction::triggered, emulatorThread, &EmulatorThread::Pause);
    connect(ui->actionQuit, &QAction::triggered, this, &QWidget::close);
    connectMenuHandlers();
    addActions({ui->actionSmooth, ui->actionFull_screen, ui->actionUnlock_speed, ui->actionJoystick_emulation,
                ui->actionPersistence_0, ui->actionPersistence_1, ui->actionPersistence_2, ui->actionPersistence_3,
                ui->actionPersistence_4, ui->actionPersistence_5});

    ui->hLine->hide();
    ui->vLine->hide();
    ui->menubar->setStyleSheet(
        QStringLiteral("QMenu::separator { background: #606060; height: 1px; margin: 4px 6px; }"));
    buildStatusBar();
    createStatusNote();
    if (!settingsProblem.isEmpty()) showStatusNote(tr("Settings not read: %1").arg(settingsProblem));
    ui->centralwidget->setFixedSize(screenWidth, screenHeight);
    adjustSize();
    setFixedSize(size());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    // Centred once its final size is known; the form's size hint is not that size yet.
    centreOnScreen();

    restoreOptions();
    if (!settings.quickStartShown) {
        settings.quickStartShown = true;
        quickStartPending = true;
        saveSettings(settings);
        QTimer::singleShot(400, this, &MainWindow::showQuickStartOnFirstRun);
    }
    reinsertPreviousMedia();
    showKeptWithoutQuit();
    StartThreads();
    guardExitWithoutQuit();
}

MainWindow::~MainWindow() {
    releaseExitGuard();
    writeSettings();
    StopThreads();
    // Disc images are written back here, not only at process exit, so that nothing is lost
    // should the rest of the teardown hang or be killed.
    flushDiscDrives();
    deleteDebugWindows();
    delete ui;
}

// The record takes what the window holds in its actions, the breakpoint tables and the media.
void MainWindow::collectSettings() {
    settings.smooth = ui->actionSmooth->isChecked();
    settings.fullScreen = ui->actionFull_screen->isChecked();
    settings.audioEnabled = ui->actionAudio_enabled->isChecked();
    settings.sfxEnabled = ui->actionSFX_enabled->isChecked();
    settings.tapeSoundEnabled = ui->actionTape_enabled->isChecked();
    settings.rightShiftAsBackslash = ui->actionRight_shift_as_backslash->isChecked();
    settings.ram512kExpansion = ui->action512kExpansion->isChecked();
    settings.breakpointsEnabled = breakpointsEnabled;
    settings.joystickEmulation = joystickEmulation;
    settings.breakpoints.clear();
    settings.breakpointConditions.clear();
    for (int address = 0; address < 0x10000; ++address) {
        if (breakpointFlags[address]) settings.breakpoints.append(address);
        if (!breakpointConditions[address].empty())
            settings.breakpointConditions.insert(address, QString::fromStdString(breakpointConditions[address]));
    }
    copyMediaStateToSettings();
}

QString MainWindow::writeSettings() {
    collectSettings();
    return saveSettings(settings);
}

void MainWindow::centreOnScreen() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QSize half = size() / 2;
    move(screen->availableGeometry().center() - QPoint(half.width(), half.height()));
}

void MainWindow::createActionGroups() {
    // Each action carries its value as data (the form sets it).
    auto group = [this](std::initializer_list<QAction*> actions) {
        auto* g = new QActionGroup(this);
        g->setExclusive(true);
        for (QAction* action : actions) g->addAction(action);
        return g;
    };
    speedGroup = group({ui->actionSpeed_1x, ui->actionSpeed_2x, ui->actionSpeed_4x});
    persistenceGroup = group({ui->actionPersistence_0, ui->actionPersistence_1, ui->actionPersistence_2,
                              ui->actionPersistence_3, ui->actionPersistence_4, ui->actionPersistence_5});
    joystickKeysGroup = group({ui->actionJoyPreset_0, ui->actionJoyPreset_1, ui->actionJoyPreset_2});
    latencyGroup = group({ui->actionLatency_0, ui->actionLatency_1, ui->actionLatency_2});
    monitorGroup = group({ui->actionMonitor_0, ui->actionMonitor_1, ui->actionMonitor_2, ui->actionMonitor_3});
    crtcGroup = group({ui->actionCRTC_0, ui->actionCRTC_1, ui->actionCRTC_2, ui->actionCRTC_3, ui->actionCRTC_4});
    outputGroup = group({ui->actionOutput_0, ui->actionOutput_1, ui->actionOutput_2});
    modelGroup = group({ui->actionAmstrad_CPC464, ui->actionAmstrad_CPC664, ui->actionAmstrad_CPC6128});
    connect(persistenceGroup, &QActionGroup::triggered, this, &MainWindow::onMenuScreenPhosphorPersistence);
    connect(monitorGroup, &QActionGroup::triggered, this, &MainWindow::onMonitorSelected);
}

// Check states and option globals from the settings, in the order the handlers expect.
void MainWindow::restoreOptions() {
    ui->actionSmooth->setChecked(settings.smooth);
    ui->actionAudio_enabled->setChecked(settings.audioEnabled);
    ui->actionSFX_enabled->setChecked(settings.sfxEnabled);
    ui->actionTape_enabled->setChecked(settings.tapeSoundEnabled);

    const int output = outputModeFromStored(settings.audioOutputMode);
    QAction* const outputs[] = {ui->actionOutput_0, ui->actionOutput_1, ui->actionOutput_2};
    outputs[output]->setChecked(true);
    audioOutputMode = output;

    ui->actionRight_shift_as_backslash->setChecked(settings.rightShiftAsBackslash);
    ui->checkModelAction(machineModel);
    ui->action512kExpansion->setChecked(settings.ram512kExpansion);
    ram512kExpansion = settings.ram512kExpansion;

    const int level = persistenceLevelFromStored(settings.phosphorPersistence);
    persistenceGroup->actions().at(level)->setChecked(true);
    joystickKeysGroup->actions().at(joystickPresetFromStored(settings.joystickPreset))->setChecked(true);
    const int latency = settings.audioLatencyFrames;
    (latency == 128   ? ui->actionLatency_0
     : latency == 512 ? ui->actionLatency_2
                      : ui->actionLatency_1)
        ->setChecked(true);
    QTimer::singleShot(0, this, [this, smooth = settings.smooth, level] { applyInitialScreenSettings(smooth, level); });

    ::setMonitorType(settings.monitorType);
    ui->openGLWidget->setMonitorType(settings.monitorType);
    monitorGroup->actions().at(monitorChoiceFromStored(settings.monitorType))->setChecked(true);
    crtcGroup->actions().at(crtcChoiceFromStored(settings.crtcType))->setChecked(true);

    // Limited here: a hand-edited horizontal hold of 0 would divide by zero.
    settings.vHold = vHoldFromStored(settings.vHold);
    settings.hHold = hHoldFromStored(settings.hHold);
    setScreenHold(settings.vHold, settings.hHold);
    audioEnabled = settings.audioEnabled;
    driveSoundsEnabled = settings.sfxEnabled;
    tapeSetSoundEnabled(settings.tapeSoundEnabled);

    constexpr int rightShiftCode = 0x36, backslashKey = 62, shiftKey = 52;
    scanCodeMap[rightShiftCode - 1] = settings.rightShiftAsBackslash ? backslashKey : shiftKey;

    if (settings.fullScreen) QTimer::singleShot(150, this, &MainWindow::applyInitialFullScreen);
}

bool MainWindow::loadMachineMemory() {
    const QString message = missingFirmwareMessage(machineModel, dataFolderPath() + QStringLiteral("/ROM"));
    freeMachineMemory();
    machineMemoryReady = message.isEmpty() && loadModelRoms();
    if (!message.isEmpty())
        showMissingFirmware(message);
    else if (!machineMemoryReady)
        showMissingFirmware(QString::fromStdString(memoryError));
    return machineMemoryReady;
}

// The status bar's messages show on a line of their own under the media chips, never over a
// control; the bar's own drawing of them, behind the chips, is not seen. At the line's right end
// a lasting indicator stands while there is no sound, with the reason as its tooltip.
void MainWindow::createStatusNote() {
    QStatusBar* bar = statusBar();
    bar->setFixedHeight(noteLineY + noteLineHeight + 2); // the chips' row and the note line
    bar->setStyleSheet(bar->styleSheet() + QStringLiteral("QStatusBar { color: transparent; }"));
    soundIndicator = new QLabel(tr("NO SOUND"), bar);
    soundIndicator->setObjectName(QStringLiteral("soundIndicator"));
    soundIndicator->setGeometry(noteLineRight - soundIndicatorWidth, noteLineY, soundIndicatorWidth, noteLineHeight);
    soundIndicator->setAlignment(Qt::AlignCenter);
    soundIndicator->setStyleSheet(
        QStringLiteral("background-color: #3d3d3d; color: #f0b050; border: 1px solid #B07A2C; border-radius: 2px; "
                       "font-size: 9px; font-weight: 600;"));
    soundIndicator->hide();
    auto* note = new QLabel(bar);
    note->setObjectName(QStringLiteral("statusNote"));
    note->setGeometry(noteLineX, noteLineY, soundIndicator->x() - 5 - noteLineX, noteLineHeight);
    note->setStyleSheet(QStringLiteral("color: #f0b050; font-size: 12px; padding-left: 4px;"));
    note->hide();
    connect(bar, &QStatusBar::messageChanged, note, [this, note](const QString& text) {
        const QString line = QString(text).replace(QLatin1Char('\n'), QStringLiteral(" — "));
        const QString shown = note->fontMetrics().elidedText(line, Qt::ElideRight, note->contentsRect().width() - 4);
        note->setText(shown);
        note->setToolTip(shown == line ? QString() : line);
        note->setVisible(!text.isEmpty());
        if (text.isEmpty()) showSoundNoteWhenFree();
    });
}

void MainWindow::showStatusNote(const QString& text) { statusBar()->showMessage(text, statusNoteMs); }

// Queued from the sound output. The note is told once each time the sound goes, when the bar
// is free and the first start's Quick start is closed; the indicator stays while it lasts.
// Without sound the settings stay as they are, so that the next start with sound plays.
void MainWindow::onSoundOutputChanged() {
    const QString why = soundThread->failure();
    soundIndicator->setToolTip(why);
    soundIndicator->setVisible(!why.isEmpty());
    if (why.isEmpty()) {
        soundNoteDue.clear();
        soundNoteTold = false;
        return;
    }
    if (soundNoteTold) return;
    soundNoteTold = true;
    soundNoteDue = why;
    showSoundNoteWhenFree();
}

void MainWindow::showSoundNoteWhenFree() {
    if (soundNoteDue.isEmpty() || quickStartPending || !statusBar()->currentMessage().isEmpty()) return;
    showStatusNote(std::exchange(soundNoteDue, QString()));
}

// Non-modal, so that the rest of the application stays usable.
void MainWindow::showMissingFirmware(const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("missingFirmwareMessage"));
    box->setModal(false);
    QTimer::singleShot(0, box, &QWidget::show);
}

// The sound thread asks for a stream again after a loss, and never waits for one.
void MainWindow::StartThreads() {
    emulatorStopRequested = 0;
    soundThread->stopRequested = 0;
    soundThread->start(QThread::HighPriority);
    if (machineMemoryReady) emulatorThread->start(QThread::HighPriority);
}

void MainWindow::StopThreads() {
    emulatorStopRequested = 1;
    soundThread->requestStop();
    emulatorThread->wait();
    soundThread->wait();
    emulatorThread->finishedRuns.load(std::memory_order_acquire);
    soundThread->finishedRuns.load(std::memory_order_acquire);
}

// The settings are written before any question or note of the quit: a logout's kill while one
// is open then finds them written.
void MainWindow::closeEvent(QCloseEvent* event) {
    writeSettings();
    if (!closeAssemblerWindow()) {
        event->ignore();
        return;
    }
    if (!saveMediaBeforeQuit()) {
        event->ignore();
        return;
    }
    event->accept();
    // The program ends with this window, also when another of its windows shows after this
    // close (which would cancel the quit Qt makes of the last window closed).
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) releaseAllKeys();
    QMainWindow::changeEvent(event);
}

void MainWindow::onEmulatorFinishedFrame() {
    if (const uint8_t* frame = frames.take()) ui->openGLWidget->presentFrame(frame);
    updateMediaIndicators();
}

void MainWindow::onMenuScreenSmooth() { ui->openGLWidget->setSmooth(ui->actionSmooth->isChecked()); }

void MainWindow::onMenuScreenPhosphorPersistence(QAction* action) {
    const int level = action->data().toInt();
    ui->openGLWidget->setPersistenceLevel(level);
    settings.phosphorPersistence = level;
}

void MainWindow::onMonitorSelected(QAction* action) {
    const int type = action->data().toInt();
    settings.monitorType = type;
    ::setMonitorType(type);
    ui->openGLWidget->setMonitorType(type);
}

void MainWindow::applyInitialScreenSettings(bool smooth, int level) {
    ui->openGLWidget->setSmooth(smooth);
    ui->openGLWidget->setPersistenceLevel(level);
}

void MainWindow::applyInitialFullScreen() { ui->actionFull_screen->setChecked(true); }

void MainWindow::onMenuViewFullScreen() {
    OGLWidget* screenWidget = ui->openGLWidget;
    if (ui->actionFull_screen->isChecked()) {
        constexpr int unlimited = QWIDGETSIZE_MAX;
        setMinimumSize(0, 0);
        setMaximumSize(unlimited, unlimited);
        ui->centralwidget->setMinimumSize(0, 0);
        ui->centralwidget->setMaximumSize(unlimited, unlimited);
        statusBar()->hide();
        ui->menubar->setFixedHeight(0);
        ui->centralwidget->setStyleSheet(QStringLiteral("background-color:black;"));
        QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect viewport = fullScreenViewport(screen->size());
            screenWidget->setFixedSize(viewport.size());
            screenWidget->move(viewport.topLeft());
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        showFullScreen();
        setCursor(Qt::BlankCursor);
        screenWidget->setCursor(Qt::BlankCursor);
        return;
    }
    unsetCursor();
    screenWidget->unsetCursor();
    ui->menubar->setFixedHeight(menuBarHeight);
    showNormal();
    screenWidget->move(0, 0);
    screenWidget->setFixedSize(screenWidth, screenHeight);
    ui->centralwidget->setStyleSheet(QStringLiteral("background-color:gray;"));
    ui->centralwidget->setFixedSize(screenWidth, screenHeight);
    statusBar()->show();
    adjustSize();
    setFixedSize(size());
    QScreen* screen = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QSize half = size() / 2;
        move(screen->availableGeometry().center() - QPoint(half.width(), half.height()));
    }
}

void MainWindow::connectMenuHandlers() {
    connectMachineHandlers();
    connectMediaHandlers();
    connectSnapshotHandlers();
    connectDialogHandlers();
    connectDebuggerHandlers();
    connectWorkbenchHandlers();
}
