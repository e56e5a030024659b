#pragma once
// The application's main window: owns the form, the emulator and sound threads and the
// settings record; turns the stored settings into the machine configuration at start-up
// and writes them back when it is destroyed.
#include "frontend/framehandover.h"
#include "frontend/settings.h"

#include <QMainWindow>

class Debugger;
class EmulatorThread;
class GraphicsInspector;
class SoundThread;
class Ui_MainWindow;
class QAction;
class QActionGroup;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // The next OnPause comes from the Pause toggle or the workbench: no debugger, no beam lines.
    bool silentPause = false;

    Settings settings;

    Ui_MainWindow* form() const { return ui; }
    EmulatorThread* emulator() const { return emulatorThread; }
    // False while the model's firmware images are missing: the machine is not started.
    bool machineReady() const { return machineMemoryReady; }

public slots:
    void onEmulatorPaused();
    void onEmulatorResumed();
    void onEmulatorFinishedFrame();
    void onMenuScreenSmooth();
    void onMenuScreenPhosphorPersistence(QAction* action);
    void onMenuViewFullScreen();
    void StartThreads();
    void StopThreads();

    void onMonitorSelected(QAction* action);
    void applyInitialScreenSettings(bool smooth, int level);
    void applyInitialFullScreen();

    // Frees and rebuilds the machine memory of machineModel, telling the user which
    // firmware images are missing; the threads must be stopped. For the model switches.
    bool loadMachineMemory();

    // Machine control (mainwindow_machine.cpp).

    // Media (mainwindow_media.cpp).

    // Snapshots (mainwindow_snapshot.cpp).

    // Dialogs (mainwindow_dialogs.cpp).

    // Debugger and inspector (mainwindow_debug.cpp).
    // After a pause: shows the Debugger unless the pause was silent, then refreshes it.
    void showDebuggerAfterPause(bool silent);
    // Refreshes the Debugger's views when it is shown (after a snapshot load, a deploy).
    void refreshDebugger();
    Debugger* debugger() const { return debuggerWindow; }
    GraphicsInspector* graphicsInspector() const { return inspectorWindow; }
    // "Inspect video memory...": shows the inspector when hidden and redraws it.
    void onMenuScreenInspectGraphics();

    // Assembler workbench (mainwindow_workbench.cpp).

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void centreOnScreen();
    void createActionGroups();
    void restoreOptions();
    void showMissingFirmware(const QString& message);

    // Each area of the window has its own file: mainwindow_<area>.cpp.
    void connectMenuHandlers();       // calls the connect... helper of every area

    // mainwindow_machine.cpp: pause, reset, model and option switches.
    void connectMachineHandlers();
    void loadRomBoxSlots();

    // mainwindow_media.cpp: media slots, status bar, drag and drop, blank media.
    void connectMediaHandlers();
    void createMediaController();     // and its mediaChanged connection
    void buildStatusBar();            // the media chips and the PAUSE and RESET buttons
    void reinsertPreviousMedia();
    void updateMediaIndicators();     // drive LEDs, tape lamp and tape progress per frame
    void flushCartridge();
    void copyMediaStateToSettings();
    void flushDiscDrives();

    // mainwindow_snapshot.cpp: loading and saving snapshots.
    void connectSnapshotHandlers();

    // mainwindow_dialogs.cpp: BASIC export, auto-type, screen adjust, ROM box, about, help.
    void connectDialogHandlers();
    void showQuickStartOnFirstRun();

    // mainwindow_debug.cpp: the Debugger, the graphics inspector, the firmware symbols.
    void connectDebuggerHandlers();
    void createDebugWindows();        // the hidden Debugger and the GraphicsInspector
    void deleteDebugWindows();
    void addFirmwareSymbols();        // the 13 firmware entry points of the disassembly

    // mainwindow_workbench.cpp: the assembler window.
    void connectWorkbenchHandlers();
    bool closeAssemblerWindow();      // false when the editor keeps unsaved work open

    Ui_MainWindow* ui;
    EmulatorThread* emulatorThread = nullptr;
    SoundThread* soundThread = nullptr;
    FrameHandover frames;
    bool machineMemoryReady = false;

    QActionGroup* speedGroup = nullptr;
    QActionGroup* persistenceGroup = nullptr;
    QActionGroup* joystickKeysGroup = nullptr;
    QActionGroup* latencyGroup = nullptr;
    QActionGroup* monitorGroup = nullptr;
    QActionGroup* crtcGroup = nullptr;
    QActionGroup* outputGroup = nullptr;
    QActionGroup* modelGroup = nullptr;

    // Machine control state.

    // Media state.

    // Snapshot state.

    // Dialog state.

    // Debugger state.
    Debugger* debuggerWindow = nullptr;
    GraphicsInspector* inspectorWindow = nullptr;

    // Workbench state.
};

// The one main window, for the debugger and the workbench.
extern MainWindow* mainWindow;
