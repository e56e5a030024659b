#pragma once
// The main window's form: the screen area, the menu bar with its menus, and every action
// with its text, shortcut, initial check state and the value it stands for in its group.
// The main window adds the action groups and the connections.
#include <QAction>
#include <QFrame>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

class OGLWidget;

class Ui_MainWindow {
public:
    QAction *actionAuto_type, *actionPause, *actionUnlock_speed, *actionJoystick_emulation;
    QAction *actionEnable_breakpoints, *actionReset, *actionSmooth, *actionInspect_video_memory;
    QAction *actionAssembler, *actionAmstrad_CPC464, *actionAmstrad_CPC664, *actionAmstrad_CPC6128;
    QAction *action512kExpansion, *actionRight_shift_as_backslash, *actionAbout, *actionShortcuts;
    QAction *actionBreakpoints_help, *actionAssembler_directives_help, *actionQuick_start, *actionAudio_enabled;
    QAction *actionSFX_enabled, *actionTape_enabled, *actionQuit, *actionLoad_snapshot;
    QAction *actionSave_snapshot, *actionPersistence_0, *actionPersistence_1, *actionPersistence_2;
    QAction *actionPersistence_3, *actionPersistence_4, *actionPersistence_5, *actionCRTC_0;
    QAction *actionCRTC_1, *actionCRTC_2, *actionCRTC_3, *actionCRTC_4;
    QAction *actionExport_BASIC, *actionPause_game, *actionScreen_adjust, *actionMonitor_0;
    QAction *actionMonitor_1, *actionMonitor_2, *actionMonitor_3, *actionSpeed_1x;
    QAction *actionSpeed_2x, *actionSpeed_4x, *actionOutput_0, *actionOutput_1;
    QAction *actionOutput_2, *actionLatency_0, *actionLatency_1, *actionLatency_2;
    QAction *actionJoyPreset_0, *actionJoyPreset_1, *actionJoyPreset_2, *actionNew_blank_disk;
    QAction *actionInsert_disk, *actionRemove_disk, *actionInsert_disk_2, *actionWrite_protect_A;
    QAction *actionWrite_protect_B, *actionRemove_disk_2, *actionInsert_tape, *actionRemove_tape;
    QAction *actionTape_rewind, *actionROM_Box, *actionInsert_cartridge, *actionRemove_cartridge;
    QAction *actionInsert_blank_cartridge, *actionFull_screen;
    QWidget* centralwidget;
    OGLWidget* openGLWidget;
    QFrame *hLine, *vLine;
    QMenuBar* menubar;
    QMenu *menuDebug, *menuSystem, *menuCRTC, *menuDevices;
    QMenu *menuDisk_A, *menuDisk_B, *menuTape, *menuCartridge;
    QMenu *menuSnapshot, *menuScreen, *menuPersistence, *menuMonitor;
    QMenu *menuInput, *menuJoystickKeys, *menuAudio, *menuLatency;
    QMenu *menuOutput, *menuPerformance, *menuHelp;

    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);
    // Checks the model entry of 0 CPC464, 1 CPC664, 2 CPC6128; other values change nothing.
    void checkModelAction(int model);
};
