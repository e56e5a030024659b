/*
 * Checks the generated main-window form and the painting of menu check marks, without starting the
 * machine. One test builds the form, flattens its menus to text through the recursive outline and
 * compares that with expectedMenus, then counts the actions and looks for clashing shortcuts.
 * Another feeds model numbers to the form and reads back which entry is checked. The last paints
 * indicators into small images and searches their pixels for colours. The tests share no state,
 * but all of them need the QApplication that main creates first.
 */
#include "frontend/appstyle.h"
#include "frontend/oglwidget.h"
#include "frontend/ui_mainwindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QSet>
#include <QStyleFactory>
#include <QStyleOption>
#include <gtest/gtest.h>

namespace {

// One line per entry: indentation by depth, "-" for a separator, "[x]"/"[ ]" for checkable
// entries, the shortcut after "|", the value an entry stands for in its group after "=", the
// object name after "#".
void outline(const QMenu* menu, int depth, QString& out) {
    // Entries come in the order in which the menu holds them, so moving one changes the text as
    // much as renaming it.
    for (QAction* a : menu->actions()) {
        out += QString(depth * 2, ' ');
        if (a->isSeparator()) {
            out += "-\n";
            continue;
        }
        // A submenu is written under the name of its QMenu, not of the action that opens it, which
        // is why these lines end in "#menu..." and the others in "#action...". Its entries follow
        // at once, one level deeper: the children of CRTC, at depth 2, start with four spaces.
        if (a->menu()) {
            out += a->text() + " #" + a->menu()->objectName() + "\n";
            outline(a->menu(), depth + 1, out);
            continue;
        }
        if (a->isCheckable()) out += a->isChecked() ? "[x] " : "[ ] ";
        out += a->text();
        if (!a->shortcut().isEmpty()) out += " |" + a->shortcut().toString();
        // Tests for a set value, not a non-zero one: an entry holding 0 still prints " =0", as the
        // first CRTC type does.
        if (a->data().isValid()) out += " =" + a->data().toString();
        out += " #" + a->objectName() + "\n";
    }
}

// Compared character by character. The raw string starts right after the parenthesis and ends with
// a line end, just as outline ends each entry, so a blank line or a trailing space added here
// fails the test.
const char* const expectedMenus = R"(System #menuSystem
  [ ] Amstrad CPC464 #actionAmstrad_CPC464
  [ ] Amstrad CPC664 #actionAmstrad_CPC664
  [x] Amstrad CPC6128 #actionAmstrad_CPC6128
  -
  CRTC #menuCRTC
    [x] Type 0 - HD6845S =0 #actionCRTC_0
    [ ] Type 1 - UM6845R =1 #actionCRTC_1
    [ ] Type 2 - MC6845 =2 #actionCRTC_2
    [ ] Type 3 - ASIC =3 #actionCRTC_3
    [ ] Type 4 - pre-ASIC =4 #actionCRTC_4
  [ ] 512k RAM expansion #action512kExpansion
  ROM Box... #actionROM_Box
  -
  [ ] Pause |F8 #actionPause_game
  Reset |F12 #actionReset
  -
  Quit |Ctrl+Q #actionQuit
Media #menuDevices
  Drive A: #menuDisk_A
    New blank disc... #actionNew_blank_disk
    Insert disc... |F2 #actionInsert_disk
    Remove disc |Ctrl+F2 #actionRemove_disk
    [ ] Write protected #actionWrite_protect_A
  Drive B: #menuDisk_B
    Insert disc... #actionInsert_disk_2
    Remove disc #actionRemove_disk_2
    [ ] Write protected #actionWrite_protect_B
  Tape #menuTape
    Insert tape... |F1 #actionInsert_tape
    Remove tape |Ctrl+F1 #actionRemove_tape
    -
    Rewind |Shift+F1 #actionTape_rewind
  Cartridge #menuCartridge
    Insert cartridge... |F3 #actionInsert_cartridge
    New blank cartridge... #actionInsert_blank_cartridge
    Remove cartridge |Ctrl+F3 #actionRemove_cartridge
  Snapshot #menuSnapshot
    Load snapshot... |F4 #actionLoad_snapshot
    Save snapshot... |Shift+F4 #actionSave_snapshot
Screen #menuScreen
  [ ] Full screen |F11 #actionFull_screen
  [x] Smooth |Ctrl+F11 #actionSmooth
  Phosphor persistence #menuPersistence
    [x] Off |Ctrl+0 =0 #actionPersistence_0
    [ ] 1 frame |Ctrl+1 =1 #actionPersistence_1
    [ ] 2 frames |Ctrl+2 =2 #actionPersistence_2
    [ ] 3 frames |Ctrl+3 =3 #actionPersistence_3
    [ ] 4 frames |Ctrl+4 =4 #actionPersistence_4
    [ ] 5 frames |Ctrl+5 =5 #actionPersistence_5
  Model #menuMonitor
    [ ] GT65 (green) =0 #actionMonitor_0
    [x] CTM644 (colour) =1 #actionMonitor_1
    [ ] CM14 (colour) =2 #actionMonitor_2
    [ ] MM12 (white) =3 #actionMonitor_3
  -
  Adjust... #actionScreen_adjust
Input #menuInput
  [ ] Joystick emulation |F10 #actionJoystick_emulation
  Joystick keys #menuJoystickKeys
    [x] Cursors + Ctrl + Shift =0 #actionJoyPreset_0
    [ ] Cursors + X + Z =1 #actionJoyPreset_1
    [ ] WASD + , + . =2 #actionJoyPreset_2
  -
  [x] Right shift as \ #actionRight_shift_as_backslash
  -
  Auto-type... #actionAuto_type
Audio #menuAudio
  [x] Enabled #actionAudio_enabled
  [x] SFX #actionSFX_enabled
  [x] Tape #actionTape_enabled
  -
  Output #menuOutput
    [ ] Mono =0 #actionOutput_0
    [x] Stereo =1 #actionOutput_1
    [ ] Stereo (hard) =2 #actionOutput_2
  Latency #menuLatency
    [ ] Low (128) =128 #actionLatency_0
    [x] Normal (256) =256 #actionLatency_1
    [ ] Safe (512) =512 #actionLatency_2
Performance #menuPerformance
  [x] 1x =1 #actionSpeed_1x
  [ ] 2x =2 #actionSpeed_2x
  [ ] 4x =4 #actionSpeed_4x
  -
  [ ] Unlocked |F9 #actionUnlock_speed
Development #menuDebug
  Debugger... |F5 #actionPause
  Assembler... |F6 #actionAssembler
  -
  [x] Enable breakpoints #actionEnable_breakpoints
  Inspect video memory... #actionInspect_video_memory
  -
  Export BASIC... #actionExport_BASIC
Help #menuHelp
  Quick start... #actionQuick_start
  -
  Shortcuts... #actionShortcuts
  Breakpoints... #actionBreakpoints_help
  Assembler directives... #actionAssembler_directives_help
  -
  About... #actionAbout
)";

TEST(MainWindowForm, MenuTreeTextsShortcutsAndChecks) {
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    QString out;
    for (QAction* top : ui.menubar->actions()) {
        // Top-level titles carry no indentation; outline starts at depth 1, which puts two spaces
        // before their entries.
        out += top->text() + " #" + top->menu()->objectName() + "\n";
        outline(top->menu(), 1, out);
    }
    EXPECT_EQ(out.toStdString(), expectedMenus);
    EXPECT_EQ(window.windowTitle(), "Belvora");
    EXPECT_EQ(window.objectName(), "MainWindow");
    EXPECT_EQ(ui.actionPause->toolTip(), "Show debugger");
    EXPECT_FALSE(ui.menubar->isNativeMenuBar());
    EXPECT_EQ(ui.openGLWidget->geometry(), QRect(0, 0, 768, 544));
    EXPECT_EQ(ui.openGLWidget->parent(), ui.centralwidget);

    // Every action belongs to the window, and no two share a shortcut.
    const QList<QAction*> actions = window.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly);
    QSet<QString> shortcuts;
    int named = 0;
    for (QAction* a : actions) {
        // Submenus are not counted: the number below covers only objects whose name starts with
        // "action".
        if (!a->objectName().startsWith("action")) continue;
        ++named;
        // Without this, the second action lacking a shortcut would be reported as a duplicate of
        // the empty string.
        if (a->shortcut().isEmpty()) continue;
        EXPECT_FALSE(shortcuts.contains(a->shortcut().toString())) << a->shortcut().toString().toStdString();
        shortcuts.insert(a->shortcut().toString());
    }
    // Equals the entries in expectedMenus that are neither separators nor submenus: System 13,
    // Media 15, Screen 13, Input 6, Audio 9, Performance 4, Development 5, Help 5. A new menu
    // action changes both this number and the text.
    EXPECT_EQ(named, 70);
}

TEST(MainWindowForm, CheckModelAction) {
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    // A QActionGroup is exclusive by default, so checking one entry unchecks the others and
    // checkedAction gives a single answer. Being on the stack with the window as parent, it must
    // be declared after the window, so that it is destroyed first.
    QActionGroup group(&window);
    for (QAction* a : {ui.actionAmstrad_CPC464, ui.actionAmstrad_CPC664, ui.actionAmstrad_CPC6128}) group.addAction(a);
    // The cases run in order on the same group. 7 and -1 have no entry of their own; each expects
    // the entry of the case before it, the 664 after 1 and the 6128 after 2. The form starts with
    // the 6128 checked, so the first case has to change the selection.
    const std::pair<int, QAction*> cases[] = {{0, ui.actionAmstrad_CPC464},
                                              {1, ui.actionAmstrad_CPC664},
                                              {7, ui.actionAmstrad_CPC664},
                                              {2, ui.actionAmstrad_CPC6128},
                                              {-1, ui.actionAmstrad_CPC6128}};
    for (const auto& [model, checked] : cases) {
        ui.checkModelAction(model);
        EXPECT_EQ(group.checkedAction(), checked) << model;
    }
}

// Draws one indicator into a fresh image with the given style and widget.
QImage indicator(QStyle* style, QStyle::PrimitiveElement element, QStyle::State state, const QWidget* widget) {
    QImage image(16, 16, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels; a fixed background makes two images comparable and
    // lets holdsGrey tell the outline from it.
    image.fill(Qt::black);
    QPainter painter(&image);
    QStyleOptionMenuItem option;
    option.rect = QRect(0, 0, 16, 16);
    option.state = state;
    // Set explicitly, so the colours drawn do not depend on the application's palette.
    option.palette = darkPalette();
    style->drawPrimitive(element, &option, &painter, widget);
    return image;
}

bool holdsColour(const QImage& image, QColor colour) {
    // Exact match, alpha included: a mark passes only if at least one pixel is fully covered by
    // its colour, as blended edge pixels differ.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

// The antialiased one-pixel outline never covers a whole pixel: look for its grey, blended.
bool holdsGrey(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Equal channels alone would also match the black background; the threshold of 40
            // rules that out. The tick colours have unequal channels and never count as grey.
            if (c.red() == c.green() && c.green() == c.blue() && c.red() > 40) return true;
        }
    return false;
}

TEST(MenuIndicatorStyle, FlatMarksInMenusOnly) {
    MenuIndicatorStyle style(QStyleFactory::create("Fusion"));
    // A second, plain instance serves as the reference for the pixel comparisons outside menus.
    QStyle* fusion = QStyleFactory::create("Fusion");
    QMenu menu;
    QWidget dialog;
    const QColor tick(0, 229, 255), dimTick(77, 99, 105);
    using S = QStyle;
    for (auto element : {S::PE_IndicatorCheckBox, S::PE_IndicatorRadioButton}) {
        const auto on = S::State_Enabled | S::State_On;
        EXPECT_TRUE(holdsColour(indicator(&style, element, on, &menu), tick));
        EXPECT_TRUE(holdsGrey(indicator(&style, element, S::State_Enabled, &menu)));
        EXPECT_FALSE(holdsColour(indicator(&style, element, S::State_Enabled, &menu), tick));
        // Checked but without State_Enabled: a disabled entry must show the dim tick instead of
        // the bright one.
        EXPECT_TRUE(holdsColour(indicator(&style, element, S::State_On, &menu), dimTick));
        // Outside a menu, and with no widget, Fusion draws it unchanged.
        EXPECT_EQ(indicator(&style, element, on, &dialog), indicator(fusion, element, on, &dialog));
        EXPECT_EQ(indicator(&style, element, on, nullptr), indicator(fusion, element, on, nullptr));
    }
    // QStyleFactory::create hands ownership to the caller.
    delete fusion;
}

} // namespace

int main(int argc, char** argv) {
    // The form needs no display; test discovery runs this without one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin in this constructor, so the variable must be set before it.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
