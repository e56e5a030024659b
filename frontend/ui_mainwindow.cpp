/*
 * Builds the main window's form from a table with one row per action, then hangs those actions in
 * menus by hand. setupUi first creates the actions and stores each in its field, next makes the
 * central widgets and the menus, and then fills the menus from the fields. It ends by calling
 * retranslateUi, which walks the same table for texts and shortcuts, and by connecting slots by
 * object name. That order matters, as the menus and retranslateUi both dereference fields that
 * only the first loop sets. Qt's parent links own everything created here, so the form deletes
 * nothing itself.
 */
#include "frontend/ui_mainwindow.h"

#include "frontend/oglwidget.h"

#include <QCoreApplication>
#include <QKeySequence>

namespace {

// Both off and on make the action checkable; none leaves it a plain command.
enum Check { none, off, on }; // not checkable, or its check state after the form is built
// The marker is -1 because 0 is a real value, such as that of actionPersistence_0. A row can
// therefore never carry -1 as its data.
constexpr int noData = -1;    // the actions of the value groups carry their value as data

// Every action of the window in field order: object name, text, shortcut, check, data.
struct ActionRow {
    // A pointer to member rather than an address, so the one constant table serves any instance of
    // the form through this->*row.field.
    QAction* Ui_MainWindow::*field;
    // Becomes the QObject name, which connectSlotsByName matches against slot names.
    const char* name;
    // Untranslated source text; retranslateUi looks it up each time it runs.
    const char* text;
    // An empty string means no shortcut. It must not be null, because retranslateUi reads its
    // first character.
    const char* shortcut;
    Check check;
    int data;
    // Rows may omit this. With null, Qt derives the tool tip from the action's text.
    const char* toolTip = nullptr;
};

// Expands to the first two members of a row, so a field and its object name cannot drift apart:
// FIELD(actionReset) gives &Ui_MainWindow::actionReset, "actionReset".
#define FIELD(name) &Ui_MainWindow::name, #name
// An action that setupUi puts in a menu needs a row here, or its field is never set. Menu
// positions come from setupUi, not from the row order. Each group of value actions has one row
// marked on, its initial choice. The data is the value itself and need not equal the number in the
// name: actionLatency_1 carries 256 and actionSpeed_4x carries 4.
const ActionRow actionRows[] = {
    {FIELD(actionAuto_type), "Auto-type...", "", none, noData},
    {FIELD(actionPause), "Debugger...", "F5", none, noData, "Show debugger"},
    {FIELD(actionUnlock_speed), "Unlocked", "F9", off, noData},
    {FIELD(actionJoystick_emulation), "Joystick emulation", "F10", off, noData},
    {FIELD(actionEnable_breakpoints), "Enable breakpoints", "", on, noData},
    {FIELD(actionReset), "Reset", "F12", none, noData},
    {FIELD(actionSmooth), "Smooth", "Ctrl+F11", on, noData},
    {FIELD(actionInspect_video_memory), "Inspect video memory...", "", none, noData},
    {FIELD(actionAssembler), "Assembler...", "F6", none, noData},
    {FIELD(actionAmstrad_CPC464), "Amstrad CPC464", "", off, noData},
    {FIELD(actionAmstrad_CPC664), "Amstrad CPC664", "", off, noData},
    {FIELD(actionAmstrad_CPC6128), "Amstrad CPC6128", "", on, noData},
    {FIELD(action512kExpansion), "512k RAM expansion", "", off, noData},
    {FIELD(actionRight_shift_as_backslash), "Right shift as \\", "", on, noData},
    {FIELD(actionAbout), "About...", "", none, noData},
    {FIELD(actionShortcuts), "Shortcuts...", "", none, noData},
    {FIELD(actionBreakpoints_help), "Breakpoints...", "", none, noData},
    {FIELD(actionAssembler_directives_help), "Assembler directives...", "", none, noData},
    {FIELD(actionQuick_start), "Quick start...", "", none, noData},
    {FIELD(actionAudio_enabled), "Enabled", "", on, noData},
    {FIELD(actionSFX_enabled), "SFX", "", on, noData},
    {FIELD(actionTape_enabled), "Tape", "", on, noData},
    {FIELD(actionQuit), "Quit", "Ctrl+Q", none, noData},
    {FIELD(actionLoad_snapshot), "Load snapshot...", "F4", none, noData},
    {FIELD(actionSave_snapshot), "Save snapshot...", "Shift+F4", none, noData},
    {FIELD(actionPersistence_0), "Off", "Ctrl+0", on, 0},
    {FIELD(actionPersistence_1), "1 frame", "Ctrl+1", off, 1},
    {FIELD(actionPersistence_2), "2 frames", "Ctrl+2", off, 2},
    {FIELD(actionPersistence_3), "3 frames", "Ctrl+3", off, 3},
    {FIELD(actionPersistence_4), "4 frames", "Ctrl+4", off, 4},
    {FIELD(actionPersistence_5), "5 frames", "Ctrl+5", off, 5},
    {FIELD(actionCRTC_0), "Type 0 - HD6845S", "", on, 0},
    {FIELD(actionCRTC_1), "Type 1 - UM6845R", "", off, 1},
    {FIELD(actionCRTC_2), "Type 2 - MC6845", "", off, 2},
    {FIELD(actionCRTC_3), "Type 3 - ASIC", "", off, 3},
    {FIELD(actionCRTC_4), "Type 4 - pre-ASIC", "", off, 4},
    {FIELD(actionExport_BASIC), "Export BASIC...", "", none, noData},
    {FIELD(actionPause_game), "Pause", "F8", off, noData},
    {FIELD(actionScreen_adjust), "Adjust...", "", none, noData},
    {FIELD(actionMonitor_0), "GT65 (green)", "", off, 0},
    {FIELD(actionMonitor_1), "CTM644 (colour)", "", on, 1},
    {FIELD(actionMonitor_2), "CM14 (colour)", "", off, 2},
    {FIELD(actionMonitor_3), "MM12 (white)", "", off, 3},
    {FIELD(actionSpeed_1x), "1x", "", on, 1},
    {FIELD(actionSpeed_2x), "2x", "", off, 2},
    {FIELD(actionSpeed_4x), "4x", "", off, 4},
    {FIELD(actionOutput_0), "Mono", "", off, 0},
    {FIELD(actionOutput_1), "Stereo", "", on, 1},
    {FIELD(actionOutput_2), "Stereo (hard)", "", off, 2},
    {FIELD(actionLatency_0), "Low (128)", "", off, 128},
    {FIELD(actionLatency_1), "Normal (256)", "", on, 256},
    {FIELD(actionLatency_2), "Safe (512)", "", off, 512},
    {FIELD(actionJoyPreset_0), "Cursors + Ctrl + Shift", "", on, 0},
    {FIELD(actionJoyPreset_1), "Cursors + X + Z", "", off, 1},
    {FIELD(actionJoyPreset_2), "WASD + , + .", "", off, 2},
    {FIELD(actionNew_blank_disk), "New blank disc...", "", none, noData},
    {FIELD(actionInsert_disk), "Insert disc...", "F2", none, noData},
    {FIELD(actionRemove_disk), "Remove disc", "Ctrl+F2", none, noData},
    {FIELD(actionInsert_disk_2), "Insert disc...", "", none, noData},
    {FIELD(actionWrite_protect_A), "Write protected", "", off, noData},
    {FIELD(actionWrite_protect_B), "Write protected", "", off, noData},
    {FIELD(actionRemove_disk_2), "Remove disc", "", none, noData},
    {FIELD(actionInsert_tape), "Insert tape...", "F1", none, noData},
    {FIELD(actionRemove_tape), "Remove tape", "Ctrl+F1", none, noData},
    {FIELD(actionTape_rewind), "Rewind", "Shift+F1", none, noData},
    {FIELD(actionROM_Box), "ROM Box...", "", none, noData},
    {FIELD(actionInsert_cartridge), "Insert cartridge...", "F3", none, noData},
    {FIELD(actionRemove_cartridge), "Remove cartridge", "Ctrl+F3", none, noData},
    {FIELD(actionInsert_blank_cartridge), "New blank cartridge...", "", none, noData},
    {FIELD(actionFull_screen), "Full screen", "F11", off, noData},
};
#undef FIELD

} // namespace

// Meant to run once for a window: a second call would create a second set of actions and widgets
// and overwrite the fields with them.
void Ui_MainWindow::setupUi(QMainWindow* window) {
    // A name the caller has already given is kept.
    if (window->objectName().isEmpty()) window->setObjectName("MainWindow");
    window->resize(800, 610);
    window->setWindowModality(Qt::NonModal);
    window->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred));
    window->setStyleSheet(QString());
    window->setDocumentMode(false);
    window->setAutoFillBackground(false);

    // Texts and shortcuts are left to retranslateUi, so that they are set in one place.
    for (const ActionRow& row : actionRows) {
        // The window is the parent and so owns the action. Adding it to a menu later does not
        // change that.
        auto* a = new QAction(window);
        a->setObjectName(QLatin1String(row.name));
        // The action is made checkable before it gets its state. Checking it emits toggled, but
        // the connections by name are made only at the end of setupUi, so initial states do not
        // reach those slots.
        if (row.check != none) {
            a->setCheckable(true);
            a->setChecked(row.check == on);
        }
        // An action without data keeps an invalid QVariant, whose toInt() is 0, just like a real
        // value of 0. Code that reads the data must know that the action belongs to a value group.
        if (row.data != noData) a->setData(row.data);
        // Fills the field the row points to; the menu code below relies on it.
        this->*row.field = a;
    }

    centralwidget = new QWidget(window);
    centralwidget->setObjectName("centralwidget");
    centralwidget->setAutoFillBackground(false);
    // The central widget gets no layout here, so its children keep these fixed positions when the
    // window is resized unless other code moves them.
    openGLWidget = new OGLWidget(centralwidget);
    openGLWidget->setObjectName("openGLWidget");
    openGLWidget->setGeometry(0, 0, 768, 544);
    openGLWidget->setAutoFillBackground(false);
    // Both lines are created after openGLWidget under the same parent, so they stack above it.
    // They lie along its top and left edges: 768 wide and 3 high, then 3 wide and 544 high.
    hLine = new QFrame(centralwidget);
    hLine->setObjectName("hLine");
    hLine->setGeometry(0, 0, 768, 3);
    hLine->setFrameShape(QFrame::HLine);
    hLine->setFrameShadow(QFrame::Sunken);
    vLine = new QFrame(centralwidget);
    vLine->setObjectName("vLine");
    vLine->setGeometry(0, 0, 3, 544);
    vLine->setFrameShape(QFrame::VLine);
    vLine->setFrameShadow(QFrame::Sunken);
    // The window takes ownership of the central widget and sizes it to the space the menu bar
    // leaves.
    window->setCentralWidget(centralwidget);

    menubar = new QMenuBar(window);
    menubar->setObjectName("menubar");
    menubar->setGeometry(0, 0, 800, 23);
    menubar->setAcceptDrops(false);
    // The menus stay in the window rather than in a desktop-wide menu bar.
    menubar->setNativeMenuBar(false);
    window->setMenuBar(menubar);
    // The parent given to a menu only settles ownership. A menu becomes visible in the bar or in
    // another menu once its menuAction is added there, further down.
    menuDebug = new QMenu(menubar);
    menuDebug->setObjectName("menuDebug");
    menuSystem = new QMenu(menubar);
    menuSystem->setObjectName("menuSystem");
    menuCRTC = new QMenu(menuSystem);
    menuCRTC->setObjectName("menuCRTC");
    menuDevices = new QMenu(menubar);
    menuDevices->setObjectName("menuDevices");
    menuDisk_A = new QMenu(menuDevices);
    menuDisk_A->setObjectName("menuDisk_A");
    menuDisk_B = new QMenu(menuDevices);
    menuDisk_B->setObjectName("menuDisk_B");
    menuTape = new QMenu(menuDevices);
    menuTape->setObjectName("menuTape");
    menuCartridge = new QMenu(menuDevices);
    menuCartridge->setObjectName("menuCartridge");
    menuSnapshot = new QMenu(menuDevices);
    menuSnapshot->setObjectName("menuSnapshot");
    menuScreen = new QMenu(menubar);
    menuScreen->setObjectName("menuScreen");
    menuPersistence = new QMenu(menuScreen);
    menuPersistence->setObjectName("menuPersistence");
    menuMonitor = new QMenu(menuScreen);
    menuMonitor->setObjectName("menuMonitor");
    menuInput = new QMenu(menubar);
    menuInput->setObjectName("menuInput");
    menuJoystickKeys = new QMenu(menuInput);
    menuJoystickKeys->setObjectName("menuJoystickKeys");
    menuAudio = new QMenu(menubar);
    menuAudio->setObjectName("menuAudio");
    menuLatency = new QMenu(menuAudio);
    menuLatency->setObjectName("menuLatency");
    menuOutput = new QMenu(menuAudio);
    menuOutput->setObjectName("menuOutput");
    menuPerformance = new QMenu(menubar);
    menuPerformance->setObjectName("menuPerformance");
    menuHelp = new QMenu(menubar);
    menuHelp->setObjectName("menuHelp");

    // These calls fix the order from left to right. The order of creation has no effect: menuDebug
    // was created first but stands seventh.
    menubar->addAction(menuSystem->menuAction());
    menubar->addAction(menuDevices->menuAction());
    menubar->addAction(menuScreen->menuAction());
    menubar->addAction(menuInput->menuAction());
    menubar->addAction(menuAudio->menuAction());
    menubar->addAction(menuPerformance->menuAction());
    menubar->addAction(menuDebug->menuAction());
    menubar->addAction(menuHelp->menuAction());
    menuSystem->addAction(actionAmstrad_CPC464);
    menuSystem->addAction(actionAmstrad_CPC664);
    menuSystem->addAction(actionAmstrad_CPC6128);
    menuSystem->addSeparator();
    // A submenu is placed through its menuAction like any other entry, so the position of this
    // call is its position in the menu.
    menuSystem->addAction(menuCRTC->menuAction());
    menuSystem->addAction(action512kExpansion);
    menuSystem->addAction(actionROM_Box);
    menuSystem->addSeparator();
    menuSystem->addAction(actionPause_game);
    menuSystem->addAction(actionReset);
    menuSystem->addSeparator();
    menuSystem->addAction(actionQuit);
    menuCRTC->addAction(actionCRTC_0);
    menuCRTC->addAction(actionCRTC_1);
    menuCRTC->addAction(actionCRTC_2);
    menuCRTC->addAction(actionCRTC_3);
    menuCRTC->addAction(actionCRTC_4);
    menuDevices->addAction(menuDisk_A->menuAction());
    menuDevices->addAction(menuDisk_B->menuAction());
    menuDevices->addAction(menuTape->menuAction());
    menuDevices->addAction(menuCartridge->menuAction());
    menuDevices->addAction(menuSnapshot->menuAction());
    menuDisk_A->addAction(actionNew_blank_disk);
    menuDisk_A->addAction(actionInsert_disk);
    menuDisk_A->addAction(actionRemove_disk);
    menuDisk_A->addAction(actionWrite_protect_A);
    // Drive B has actions of its own with the same texts as drive A's, so a handler can tell the
    // drives apart. Only drive A's pair carries F2 and Ctrl+F2, since one shortcut on two actions
    // of a window would be ambiguous.
    menuDisk_B->addAction(actionInsert_disk_2);
    menuDisk_B->addAction(actionRemove_disk_2);
    menuDisk_B->addAction(actionWrite_protect_B);
    menuTape->addAction(actionInsert_tape);
    menuTape->addAction(actionRemove_tape);
    menuTape->addSeparator();
    menuTape->addAction(actionTape_rewind);
    menuCartridge->addAction(actionInsert_cartridge);
    menuCartridge->addAction(actionInsert_blank_cartridge);
    menuCartridge->addAction(actionRemove_cartridge);
    menuSnapshot->addAction(actionLoad_snapshot);
    menuSnapshot->addAction(actionSave_snapshot);
    menuScreen->addAction(actionFull_screen);
    menuScreen->addAction(actionSmooth);
    menuScreen->addAction(menuPersistence->menuAction());
    menuScreen->addAction(menuMonitor->menuAction());
    menuScreen->addSeparator();
    menuScreen->addAction(actionScreen_adjust);
    menuPersistence->addAction(actionPersistence_0);
    menuPersistence->addAction(actionPersistence_1);
    menuPersistence->addAction(actionPersistence_2);
    menuPersistence->addAction(actionPersistence_3);
    menuPersistence->addAction(actionPersistence_4);
    menuPersistence->addAction(actionPersistence_5);
    menuMonitor->addAction(actionMonitor_0);
    menuMonitor->addAction(actionMonitor_1);
    menuMonitor->addAction(actionMonitor_2);
    menuMonitor->addAction(actionMonitor_3);
    menuInput->addAction(actionJoystick_emulation);
    menuInput->addAction(menuJoystickKeys->menuAction());
    menuInput->addSeparator();
    menuInput->addAction(actionRight_shift_as_backslash);
    menuInput->addSeparator();
    menuInput->addAction(actionAuto_type);
    menuJoystickKeys->addAction(actionJoyPreset_0);
    menuJoystickKeys->addAction(actionJoyPreset_1);
    menuJoystickKeys->addAction(actionJoyPreset_2);
    menuAudio->addAction(actionAudio_enabled);
    menuAudio->addAction(actionSFX_enabled);
    menuAudio->addAction(actionTape_enabled);
    menuAudio->addSeparator();
    menuAudio->addAction(menuOutput->menuAction());
    menuAudio->addAction(menuLatency->menuAction());
    menuOutput->addAction(actionOutput_0);
    menuOutput->addAction(actionOutput_1);
    menuOutput->addAction(actionOutput_2);
    menuLatency->addAction(actionLatency_0);
    menuLatency->addAction(actionLatency_1);
    menuLatency->addAction(actionLatency_2);
    // The three speeds carry values as data. The unlocked switch below the separator carries none
    // and is a separate on/off state.
    menuPerformance->addAction(actionSpeed_1x);
    menuPerformance->addAction(actionSpeed_2x);
    menuPerformance->addAction(actionSpeed_4x);
    menuPerformance->addSeparator();
    menuPerformance->addAction(actionUnlock_speed);
    // Despite its name, this action is the "Debugger..." entry on F5. The Pause entry on F8 is
    // actionPause_game in the System menu.
    menuDebug->addAction(actionPause);
    menuDebug->addAction(actionAssembler);
    menuDebug->addSeparator();
    menuDebug->addAction(actionEnable_breakpoints);
    menuDebug->addAction(actionInspect_video_memory);
    menuDebug->addSeparator();
    menuDebug->addAction(actionExport_BASIC);
    menuHelp->addAction(actionQuick_start);
    menuHelp->addSeparator();
    menuHelp->addAction(actionShortcuts);
    menuHelp->addAction(actionBreakpoints_help);
    menuHelp->addAction(actionAssembler_directives_help);
    menuHelp->addSeparator();
    menuHelp->addAction(actionAbout);

    // Has to follow the creation of all actions and menus, because it dereferences them.
    retranslateUi(window);
    // Connects slots of the window named on_<object name>_<signal> to its child objects. It comes
    // last because it finds only children that already exist and have their names.
    QMetaObject::connectSlotsByName(window);
}

// Can be called again after a language change: it replaces texts, titles, shortcuts and tool tips
// and leaves check states and data alone. setupUi must have run before.
void Ui_MainWindow::retranslateUi(QMainWindow* window) {
    // The form is not a QObject and has no tr() of its own. The context "MainWindow" has to match
    // the one in the translation files; a text with no translation comes back unchanged.
    auto tr = [](const char* text) { return QCoreApplication::translate("MainWindow", text); };
    window->setWindowTitle(tr("Belvora"));
    for (const ActionRow& row : actionRows) {
        QAction* a = this->*row.field;
        a->setText(tr(row.text));
        // The test looks at the first character, so "" leaves the action without a shortcut. The
        // key sequence is itself translated, so a language can use other keys.
        if (*row.shortcut) a->setShortcut(QKeySequence(tr(row.shortcut)));
        // Only actionPause has a tool tip in the table.
        if (row.toolTip) a->setToolTip(tr(row.toolTip));
    }
    // A menu's title is also the text of its menuAction, so this names the entry in the bar or
    // parent menu. Some titles differ from the field names: menuDebug shows as Development,
    // menuDevices as Media and menuMonitor as Model.
    menuDebug->setTitle(tr("Development"));
    menuSystem->setTitle(tr("System"));
    menuCRTC->setTitle(tr("CRTC"));
    menuDevices->setTitle(tr("Media"));
    menuDisk_A->setTitle(tr("Drive A:"));
    menuDisk_B->setTitle(tr("Drive B:"));
    menuTape->setTitle(tr("Tape"));
    menuCartridge->setTitle(tr("Cartridge"));
    menuSnapshot->setTitle(tr("Snapshot"));
    menuScreen->setTitle(tr("Screen"));
    menuPersistence->setTitle(tr("Phosphor persistence"));
    menuMonitor->setTitle(tr("Model"));
    menuInput->setTitle(tr("Input"));
    menuJoystickKeys->setTitle(tr("Joystick keys"));
    menuAudio->setTitle(tr("Audio"));
    menuLatency->setTitle(tr("Latency"));
    menuOutput->setTitle(tr("Output"));
    menuPerformance->setTitle(tr("Performance"));
    menuHelp->setTitle(tr("Help"));
}

// setChecked emits toggled if the state changes but never triggered, so a slot connected to
// triggered does not run. The other models are unchecked only if the actions share an exclusive
// group, which this form does not create.
void Ui_MainWindow::checkModelAction(int model) {
    // The position in this array is the model number, so the order must stay as it is.
    QAction* const models[] = {actionAmstrad_CPC464, actionAmstrad_CPC664, actionAmstrad_CPC6128};
    // The range test protects the array index; its upper bound must grow with the array.
    if (model >= 0 && model <= 2) models[model]->setChecked(true);
}
