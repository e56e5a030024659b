#pragma once
// The application's main window: owns the form, the emulator and sound threads and the
// settings record; turns the stored settings into the machine configuration at start-up
// and writes them back when it is destroyed.
#include "frontend/framehandover.h"
#include "frontend/mediacontroller.h"
#include "frontend/savedialog/savedialog.h"
#include "frontend/settings.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <functional>

class AssemblerWindow;
class Debugger;
class EmulatorThread;
class GraphicsInspector;
class SoundThread;
class Ui_MainWindow;
class QAction;
class QActionGroup;
class QLabel;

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
    MediaController* media() const { return mediaController; }
    // Why an output of the window, the Debugger or the workbench may not be written at path:
    // it would replace one of the files the window holds (a medium in a slot, the archive it
    // came from or its extracted copy, a file open in the workbench). Empty when it may.
    QString outputRefusal(const QString& path) const;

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
    SoundThread* soundOutput() const { return soundThread; }
    void onPauseGameToggled(bool checked);
    void onReset();
    void SetCPC464();
    void SetCPC664();
    void SetCPC6128();
    void onToggle512kExpansion(bool checked);
    void onCrtcTypeSelected(QAction* action);
    void onSpeedSelected(QAction* action);
    void onUnlockSpeedToggled(bool checked);
    void onJoystickEmulationToggled(bool checked);
    void onJoystickPresetSelected(QAction* action);
    void onRightShiftAsBackslashToggled(bool checked);
    void onAudioEnabledToggled(bool checked);
    void onSfxToggled(bool checked);
    void onTapeSoundToggled(bool checked);
    void onAudioOutputSelected(QAction* action);
    void onLatencySelected(QAction* action);
    void onBreakpointsEnabledToggled(bool checked);

    // Media (mainwindow_media.cpp).
    void onMenuMediaInsertTape();
    void onMenuMediaRemoveTape();
    void onMenuMediaInsertDiskA();
    void onMenuMediaRemoveDiskA();
    void onMenuMediaInsertDiskB();
    void onMenuMediaRemoveDiskB();
    void onMenuMediaNewBlankDiskA();
    void onMenuMediaWriteProtectA();
    void onMenuMediaWriteProtectB();
    void onMenuMediaInsertCartridge();
    void onMenuMediaRemoveCartridge();
    void onMenuMediaInsertBlankCartridge();
    void onMediaChanged(MediaSlot slot, const QString& text);
    void rewindTape();

    // Snapshots (mainwindow_snapshot.cpp).
    void onMenuLoadSnapshot();
    void onMenuSaveSnapshot();
    // The menu entries after their file dialogs, messages included; true on success. A
    // non-empty entry is the member of the ".zip" archive at path to load.
    bool loadSnapshotFile(const QString& path, const QString& entry = {});
    bool saveSnapshotFile(const QString& path);

    // Dialogs (mainwindow_dialogs.cpp).
    void onMenuExportBasic();
    void onMenuAutoType();
    void onMenuScreenAdjust();
    void onVHoldPreview(int value);
    void onHHoldPreview(int value);
    void onMenuROMLoadFromFile();
    void onMenuAbout();
    void showShortcuts();
    void showBreakpointsHelp();
    void showAssemblerDirectivesHelp();
    void showQuickStart();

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
    void onMenuDebugAssembler(); // opens the AssemblerWindow, creating it on first use
    AssemblerWindow* assembler() const;
    // SIGTERM, SIGHUP and SIGINT: Quit, once every popup and drag, the workbench's questions,
    // dialogs and assembly and the window's own questions and dialogs are over (they are ended
    // first, each as if cancelled; a note, OK alone, as if read, its text on standard error).
    // While a quit runs its questions answer it, and its notes are closed so.
    void quitOnSignal();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override; // media chips (mainwindow_media.cpp)

private:
    void centreOnScreen();
    void collectSettings();  // the window's state into settings, as the destructor saves it
    QString writeSettings(); // collectSettings, then saves them; what went wrong, empty if nothing
    void createActionGroups();
    void restoreOptions();
    void showMissingFirmware(const QString& message);
    // A warning box with the reason as its informative text.
    void warn(QWidget* parent, const QString& title, const QString& text, const QString& reason);

    // Held while a question or dialog of the window runs its event loop in a method of the
    // window, which must not be left by a quit under it: a quit signal meanwhile ends those
    // loops (endModalLoops) and quits from the event loop below them.
    class ModalLoop {
    public:
        explicit ModalLoop(MainWindow* window);
        ~ModalLoop();
        ModalLoop(const ModalLoop&) = delete;
        ModalLoop& operator=(const ModalLoop&) = delete;

    private:
        MainWindow* window;
    };
    // Ends every popup and drag, then rejects the window's open modal dialogs and those open
    // over them; not the Debugger's nor the workbench's.
    void endModalLoops();
    void createStatusNote(); // the note line under the media chips and the no-sound indicator
    // A status bar message for a few seconds: the start's notes, what a saved snapshot left out.
    void showStatusNote(const QString& text);
    void onSoundOutputChanged();
    void showSoundNoteWhenFree();

    // Each area of the window has its own file: mainwindow_<area>.cpp.
    void connectMenuHandlers(); // calls the connect... helper of every area

    // mainwindow_machine.cpp: pause, reset, model and option switches.
    void connectMachineHandlers();
    void loadRomBoxSlots();
    // False, after the missing-firmware message, when the model's images are missing.
    bool firmwareAvailable(int model);
    void switchModel(int model);
    void dropAutoType(); // releases the key being typed and empties the queue, as a reset does

    // mainwindow_media.cpp: media slots, status bar, drag and drop, blank media.
    void connectMediaHandlers();
    void createMediaController(); // and its connections; the earlier runs' folders left over go first
    void buildStatusBar();        // the media chips and the PAUSE and RESET buttons
    void reinsertPreviousMedia();
    void updateMediaIndicators(); // drive LEDs, tape lamp and tape progress per frame
    bool flushCartridge();        // false when the user keeps the window open
    bool saveMediaBeforeQuit();   // closeEvent: archive copies, cartridge, disc write-back
    void copyMediaStateToSettings();
    void flushDiscDrives();
    void createDriveChip(int drive);
    void askAndInsert(MediaSlot slot);
    bool insertMedium(MediaSlot slot, const QString& path, const QString& entry);
    void noteRawCartridge(const QString& name); // the file or member just inserted
    void warnLoadFailure(MediaSlot slot, const QString& path, const QString& entry, const QString& reason);
    void showMediaNote(MediaSlot slot, const QString& text); // modal while quitting, else not
    ArchiveCopyChoice askArchiveCopy(MediaSlot slot, const QString& entry);
    ArchiveCopyChoice askUnsavedDisc(MediaSlot slot, const QString& reason);
    // Save, Discard or Cancel about a changed medium; Save then asks for the file, offering
    // fileName in the slot's folder (in the data folder's folder of its kind when fileSystemGone:
    // the slot's folder may be the bare mount point of a stick unmounted), and appends suffix
    // when it is missing.
    ArchiveCopyChoice askSaveElsewhere(MediaSlot slot, const QString& objectName, const QString& text,
                                       const QString& informative, const QString& fileName, const QString& suffix,
                                       bool fileSystemGone = false);
    // For the save dialogs of the window and the Debugger: no output replaces a held file.
    SaveRefusal mediaFilesRefused() const;
    void restartMachineWith(const std::function<void()>& change);
    bool chipDragEvent(QObject* chip, QEvent* event);

    // mainwindow_snapshot.cpp: loading and saving snapshots.
    void connectSnapshotHandlers();
    QString snapshotFolder() const; // where the file dialogs start

    // mainwindow_dialogs.cpp: BASIC export, auto-type, screen adjust, ROM box, about, help.
    void connectDialogHandlers();
    void showQuickStartOnFirstRun();

    // mainwindow_debug.cpp: the Debugger, the graphics inspector, the firmware symbols.
    void connectDebuggerHandlers();
    void createDebugWindows(); // the hidden Debugger and the GraphicsInspector
    void deleteDebugWindows();
    void addFirmwareSymbols(); // the 13 firmware entry points of the disassembly

    // mainwindow_exit.cpp: the process ends under the window without Quit (Qt ends it with
    // exit(1) when its display is lost). An exit handler keeps what the window holds.
    void guardExitWithoutQuit(); // the end of the constructor: the handler acts from then on
    void releaseExitGuard();     // the start of the destructor: the orderly end takes over
    static void onExitUnderWindow();
    void keepWorkWithoutQuit();
    void showKeptWithoutQuit(); // at the start: where the last run that ended so kept things

    // mainwindow_workbench.cpp: the assembler window.
    void connectWorkbenchHandlers();
    bool closeAssemblerWindow(); // false when the editor keeps unsaved work open
    // The workbench while one of its questions, dialogs or assemblies runs an event loop, the
    // one being made among them; null when none does.
    AssemblerWindow* workbenchInLoop() const;

    Ui_MainWindow* ui;
    EmulatorThread* emulatorThread = nullptr;
    SoundThread* soundThread = nullptr;
    QLabel* soundIndicator = nullptr; // shown while there is no sound
    QString soundNoteDue;             // the no-sound note, until the bar is free to show it
    bool soundNoteTold = false;       // since the sound went
    bool quickStartPending = false;   // the first start's Quick start has not closed yet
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

    // Media state: the controller and the status bar's chips.
    MediaController* mediaController = nullptr;
    bool quittingWithMedia = false;    // saveMediaBeforeQuit runs: notes must be read before the window goes
    QString mediaOperation;            // titles the questions asked meanwhile; empty: the slot's "Load ..."
    QLabel* tapeLampCover = nullptr;
    QLabel* tapeNameLabel = nullptr;
    QWidget* tapeProgressBar = nullptr;
    QLabel* tapeDropHighlight = nullptr;
    QWidget* tapeRewindZone = nullptr;
    QWidget* tapeInsertZone = nullptr;
    QPixmap tapeDeckPixmap;
    bool shownTapeMotor = true;
    QLabel* driveLedLabelA = nullptr;
    QLabel* drivePictureLabelB = nullptr;
    QLabel* drivePictureLabelA = nullptr;
    QLabel* driveDropHighlightA = nullptr;
    QWidget* driveInsertZoneA = nullptr;
    QWidget* driveInsertZoneB = nullptr;
    QLabel* driveDropHighlightB = nullptr;
    QPixmap driveDiscPixmap;
    QPixmap cartridgeFullPixmap;
    QPixmap cartridgeEmptyPixmap;
    QLabel* cartPictureLabel = nullptr;
    QLabel* cartDropHighlight = nullptr;
    QPixmap driveEmptyPixmap;
    QLabel* driveLedLabelB = nullptr;
    bool shownLedA = false, shownLedB = false;
    QPixmap ledOnPixmap;
    QPixmap ledOffPixmap;
    QLabel* driveNameLabelA = nullptr;
    QLabel* driveNameLabelB = nullptr;
    int shownTapePercent = -1;
    QLabel* cartNameLabel = nullptr;
    QWidget* driveChipA = nullptr;
    QWidget* driveChipB = nullptr;
    QWidget* tapeChip = nullptr;
    QWidget* cartChip = nullptr;

    // Snapshot state.

    // Dialog state.

    // Debugger state.
    Debugger* debuggerWindow = nullptr;
    GraphicsInspector* inspectorWindow = nullptr;

    // Quit state.
    bool quitRunning = false;         // a quit asks its questions: a quit signal meanwhile is answered by them
    int modalLoops = 0;               // ModalLoops on the stack
    bool quitAfterModalLoops = false; // a quit signal came while they ran

    // Workbench state. A guarded pointer: the window deletes itself on close, and its
    // destroyed() signal would reach this object half destroyed when the main window goes.
    QPointer<AssemblerWindow> assemblerWindow;
    bool workbenchStarting = false;    // its constructor runs (it may warn before it is held)
    bool quitAtWorkbenchStart = false; // a quit signal came meanwhile: it is not shown before the quit
};

// The one main window, for the debugger and the workbench.
extern MainWindow* mainWindow;
