// The Debugger window over a RAM-only machine with no emulator thread: its form, the views a
// refresh builds, and the commands that need no running machine.
#include "debugger/debugger.h"

#include "core/io/ppi.h"
#include "core/video/crtc.h"
#include "debugger/disasm.h"
#include "debugger/ui_debugger.h"
#include "frontend/helpdialogs.h"
#include "tests/debugger/debugger_fixture.h"

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// One line per entry: "-" for a separator, the shortcut after "|".
QString outline(const QMenuBar* bar) {
    // Walks the bar one level deep and dereferences menu() on every top-level action, so the bar
    // may hold only actions that open a menu. Texts keep their "&" mnemonics, and toString() gives
    // the portable shortcut names, so the result can be compared as one string.
    QString out;
    for (QAction* menu : bar->actions()) {
        out += menu->text() + "\n";
        for (QAction* a : menu->menu()->actions())
            out += a->isSeparator()
                       ? QString("  -\n")
                       : "  " + a->text() + (a->shortcut().isEmpty() ? "" : " |" + a->shortcut().toString()) + "\n";
    }
    return out;
}

TEST_F(DebuggerWindow, FormMenusAndFieldLimits) {
    EXPECT_EQ(debugger->windowTitle(), "Belvora debugger");
    EXPECT_EQ(debugger->size(), QSize(841, 564));
    EXPECT_EQ(debugger->objectName(), "Debugger");
    EXPECT_FALSE(debugger->isModal());
    const auto* bar = debugger->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    // One comparison covers every entry, its order, its separators and its shortcut, so a new or
    // moved action has to be added here as well.
    EXPECT_EQ(outline(bar), "&Debug\n"
                            "  Run |F5\n  Step In |F7\n  Step Over |F8\n  Step Out |F6\n  Run To |F4\n"
                            "  Toggle Breakpoint |F9\n  Edit Condition... |Shift+F9\n  Go To... |F3\n"
                            "  Reset NOPS |F12\n"
                            "&Memory\n"
                            "  Enter bytes...\n  Load binary...\n  Save binary...\n  -\n  Go to...\n"
                            "  Find bytes... |Ctrl+F\n  Find next |Ctrl+G\n");
    EXPECT_EQ(debugger->findChild<QAction*>("actionFindBytes")->shortcut(), QKeySequence(QKeySequence::Find));

    const std::pair<QLineEdit*, int> limits[] = {
        {ui().txtBC, 4},  {ui().txtI, 2},   {ui().txtIM, 1},   {ui().txtHT, 3},
        {ui().txtHSW, 2}, {ui().txtDSA, 4}, {ui().txtHPos, 5}, {ui().txtPPI, 8},
    };
    for (const auto& [edit, length] : limits) EXPECT_EQ(edit->maxLength(), length) << edit->objectName().toStdString();
    // The casts give the braced list a single element type; line edits and a check box side by
    // side would not deduce one.
    for (QWidget* w : {static_cast<QWidget*>(ui().txtPen), static_cast<QWidget*>(ui().txtPPI),
                       static_cast<QWidget*>(ui().chkCartridge)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(ui().txtNOPS->isReadOnly());
    EXPECT_EQ(ui().lblDisHiRomSel->text(), "Selected: 0");

    // An unnamed dialog is named; a named one keeps its name.
    QDialog named;
    named.setObjectName("Mine");
    Ui_Debugger form;
    form.setupUi(&named);
    EXPECT_EQ(named.objectName(), "Mine");
}

// The shortcut help's Debugger group against the window's own actions: each key is one
// action's shortcut, and its description shares a word with the action's text.
TEST_F(DebuggerWindow, ShortcutHelpNamesTheDebuggersActions) {
    const HelpGroup& group = shortcutGroups[1];
    // The group is picked by position, so the title is checked first: with the groups reordered,
    // the loop would compare another window's keys.
    ASSERT_STREQ(group.title, "Debugger");
    const QList<QAction*> actions = debugger->findChildren<QAction*>();
    // Takes its text by value because remove() edits it. "Edit Condition..." becomes "edit",
    // "condition".
    const auto words = [](QString text) {
        text.remove("...");
        return text.toLower().split(QRegularExpression("[^a-z0-9]+"), Qt::SkipEmptyParts);
    };
    for (int i = 0; i < group.count; ++i) {
        const QKeySequence key(QString::fromUtf8(group.rows[i].key));
        const QString description = QString::fromUtf8(group.rows[i].description);
        SCOPED_TRACE(group.rows[i].key);
        // All matches are collected instead of the first, so that a key bound to no action and a
        // key shared by two both fail the size check below.
        QList<QAction*> matching;
        for (QAction* a : actions)
            if (a->shortcut() == key) matching << a;
        if (key == QKeySequence(Qt::Key_Escape)) {
            EXPECT_TRUE(matching.isEmpty()); // Escape is the dialog's own (Commands.EscapeDropsWhatWasTyped)
            continue;
        }
        // Has to stop the test on failure, since matching[0] is read next.
        ASSERT_EQ(matching.size(), 1);
        const QStringList actionWords = words(matching[0]->text());
        const QStringList helpWords = words(description);
        // A single common word is enough: "Step Over" would also accept a description that merely
        // contains "step".
        EXPECT_TRUE(std::any_of(actionWords.begin(), actionWords.end(),
                                [&](const QString& w) { return helpWords.contains(w); }))
            << description.toStdString() << " / " << matching[0]->text().toStdString();
    }
}

TEST_F(DebuggerWindow, ListingFontIsFixedPitchWithBothMarkers) {
    // Fonts from a style sheet are applied when a widget is polished, normally at its first show.
    // This window is never shown, so without these calls font() could return the font from before
    // the styling.
    debugger->ensurePolished();
    ui().listDisassembly->ensurePolished();
    const QFont font = ui().listDisassembly->font();
    // QFontInfo describes the font the system really matched, while QFont only repeats what was
    // asked for.
    EXPECT_TRUE(QFontInfo(font).fixedPitch()) << QFontInfo(font).family().toStdString();
    const QFontMetrics metrics(font);
    // 25CF marks a plain breakpoint and 25C6 one with a condition. A glyph missing from the font
    // would be drawn from another one, whose width may differ and shift the address after it.
    EXPECT_TRUE(metrics.inFontUcs4(0x25CF));
    EXPECT_TRUE(metrics.inFontUcs4(0x25C6));
    EXPECT_EQ(metrics.horizontalAdvance("W"), metrics.horizontalAdvance("i"));

    // A memory cell holds its two digits whole (a narrower column shows "…").
    debugger->refreshAll();
    ui().listMemory->ensurePolished();
    // Column 0 holds the address, so column 1 is the first byte column. The six pixels are room
    // beyond the bare text width.
    EXPECT_GE(ui().listMemory->columnWidth(1), QFontMetrics(ui().listMemory->font()).horizontalAdvance("00") + 6);
}

TEST_F(DebuggerWindow, ListingRowsMarkersAndColours) {
    poke(0x4000, {0x3E, 0x48, 0xCD, 0x5A, 0xBB, 0x00}); // LD A,&48 / CALL &BB5A / NOP
    poke(0x5000, {0x21, 0x34, 0x12});                   // LD HL,&1234, broken by a breakpoint at 5001
    // C3 is a JP and needs two operand bytes, but only FFFF is left. The listing does not wrap: it
    // shows FFFE as a data byte and gives FFFF a row of its own.
    poke(0xFFFE, {0xC3, 0x00});
    setPc(0x4002);
    breakpointFlags[0x4000] = 1;
    breakpointFlags[0x4005] = 1;
    // Both 4000 and 4005 have their flag set; the condition text alone turns the marker at 4005
    // into a diamond.
    breakpointConditions[0x4005] = "B == 3";
    breakpointFlags[0x4002] = 1;
    breakpointFlags[0x5001] = 1;
    debugger->refreshAll();

    // Holds the start address of each row in row order, so a row number from the view indexes it
    // directly.
    const auto& addresses = debugger->listingAddresses();
    EXPECT_EQ(addresses.front(), 0x0000);
    EXPECT_EQ(addresses.back(), 0xFFFF);
    EXPECT_EQ(addresses[addresses.size() - 2], 0xFFFE);
    EXPECT_TRUE(row(rowOf(0xFFFE)).contains("DB &C3"));

    EXPECT_TRUE(row(rowOf(0x4000)).contains("\u25CF  4000")) << row(rowOf(0x4000)).toStdString();
    EXPECT_TRUE(row(rowOf(0x4000)).endsWith("LD A,&48"));
    EXPECT_TRUE(row(rowOf(0x4005)).contains("\u25C6  4005"));
    // A row without a breakpoint has blanks in place of the marker, which keeps the addresses in
    // line.
    EXPECT_TRUE(row(rowOf(0x4006)).contains("    4006"));
    // The breakpoint at 5001 forces a row to start there, so the 21 at 5000 loses its operands and
    // becomes DB. The 34 that was the low operand byte is then decoded as an opcode.
    EXPECT_TRUE(row(rowOf(0x5000)).contains("DB &21"));
    EXPECT_TRUE(row(rowOf(0x5001)).endsWith("INC (HL)")); // decoding goes on at the breakpoint

    EXPECT_EQ(colour(rowOf(0x4000), Qt::ForegroundRole), QColor(220, 50, 50));
    // An invalid QVariant leaves the background to the view: a breakpoint colours only the text,
    // the PC row both.
    EXPECT_FALSE(
        debugger->listingModel()->data(debugger->listingModel()->index(rowOf(0x4000)), Qt::BackgroundRole).isValid());
    // The PC row wins over its breakpoint.
    const int pcRow = debugger->listingModel()->pcRow;
    EXPECT_EQ(pcRow, rowOf(0x4002));
    EXPECT_EQ(colour(pcRow, Qt::BackgroundRole), QColor(255, 240, 180));
    EXPECT_EQ(colour(pcRow, Qt::ForegroundRole), QColor(Qt::black));
    EXPECT_EQ(ui().listDisassembly->currentIndex().row(), pcRow);
}

TEST_F(DebuggerWindow, SelectionSurvivesARefreshWhileItsAddressStartsARow) {
    setPc(0x4000);
    debugger->refreshAll();
    selectListingRow(0x4010);
    debugger->refreshAll();
    // The selection is remembered by address and not by row number, which matters because row
    // numbers shift whenever instruction lengths change.
    EXPECT_EQ(debugger->listingAddresses()[ui().listDisassembly->currentIndex().row()], 0x4010);

    // A three-byte instruction at a breakpoint at 400E covers 4010: the selection falls back
    // to the PC row.
    poke(0x400E, {0x21, 0x00, 0x00});
    breakpointFlags[0x400E] = 1;
    debugger->refreshAll();
    // The instruction takes 400E to 4010, so the next row starts at 4011 and rowOf finds no row
    // for 4010.
    EXPECT_EQ(rowOf(0x4010), -1);
    EXPECT_EQ(ui().listDisassembly->currentIndex().row(), debugger->listingModel()->pcRow);
}

TEST_F(DebuggerWindow, RefreshKeepingSelectionKeepsTheTopRow) {
    // Scrolling and indexAt need a laid-out viewport, which the list gets only once the window is
    // shown.
    debugger->show();
    debugger->refreshAll();
    ui().listDisassembly->scrollTo(debugger->listingModel()->index(rowOf(0x2000)), QAbstractItemView::PositionAtTop);
    const int topBefore = ui().listDisassembly->indexAt(QPoint(0, 0)).row();
    // Makes sure the scroll took effect; otherwise the comparisons below would say nothing about
    // keeping the position.
    ASSERT_EQ(debugger->listingAddresses()[topBefore], 0x2000);
    ui().rbDisCustom->setChecked(true); // refreshes keeping the top row
    EXPECT_TRUE(ui().chkDisLoRom->isEnabled());
    EXPECT_EQ(debugger->listingAddresses()[ui().listDisassembly->indexAt(QPoint(0, 0)).row()], 0x2000);
    debugger->refreshAll(); // a plain refresh centres PC again
    // Which row ends up on top depends on the height of the view, so the test asks only that the
    // list has left 2000.
    EXPECT_NE(debugger->listingAddresses()[ui().listDisassembly->indexAt(QPoint(0, 0)).row()], 0x2000);
}

TEST_F(DebuggerWindow, CustomViewShowsRamUnderAbsentRoms) {
    gateArray.lowerRomEnabled = 1;
    // Allocated by the test and freed by it below. The read map has to be rebuilt after each
    // change to the ROM pointer or its enable flag, or reads keep following the old mapping.
    lowerRom = new uint8_t[pageBytes]();
    lowerRom[0] = 0xC9; // RET in the ROM
    updateReadMap();
    // Written straight into the bank, because address 0000 now reads from the ROM.
    ramBanks[0][0] = 0x3C; // INC A in the RAM beneath
    debugger->refreshAll();
    EXPECT_TRUE(row(0).endsWith("RET"));
    ui().rbDisCustom->setChecked(true);
    EXPECT_TRUE(row(0).endsWith("INC A")); // Lo ROM unchecked: the RAM
    // The check box refreshes the listing by itself; no refreshAll is needed between the two
    // checks.
    ui().chkDisLoRom->setChecked(true);
    EXPECT_TRUE(row(0).endsWith("RET"));
    // The exchange clears the global before the page is freed, and the map is rebuilt before the
    // refresh, so nothing reads through a mapping made with the freed page.
    delete[] std::exchange(lowerRom, nullptr);
    updateReadMap();
    debugger->refreshAll();
    EXPECT_TRUE(row(0).endsWith("INC A")); // checked, but no lower ROM
}

TEST_F(DebuggerWindow, CrtcRegisterMarks) {
    const char* const marked = "background-color: #505010; color: white;";
    struct Case {
        uint8_t selected;
        std::vector<QLineEdit*> edits;
    };
    // R3 packs both sync widths and so marks two fields, while R12 and R13 are the two halves of
    // one start address and mark the same field.
    const Case cases[] = {
        {0, {ui().txtHT}}, {3, {ui().txtHSW, ui().txtVSW}}, {12, {ui().txtDSA}}, {13, {ui().txtDSA}},
        {0x21, {}}, // its low five bits select R1, but the value is compared whole
    };
    // Every field is checked in every case, and the cases share one window, so a mark left over
    // from the previous selection also fails.
    const QList<QLineEdit*> candidates = {ui().txtHT,  ui().txtHD, ui().txtHSP, ui().txtHSW, ui().txtVSW, ui().txtVT,
                                          ui().txtVTA, ui().txtVD, ui().txtVSP, ui().txtMRA, ui().txtDSA};
    for (const Case& c : cases) {
        currentCrtc->selectedRegister = c.selected;
        debugger->updateCrtcPanel();
        for (QLineEdit* edit : candidates) {
            const bool expected = std::find(c.edits.begin(), c.edits.end(), edit) != c.edits.end();
            EXPECT_EQ(edit->styleSheet() == marked, expected)
                << int(c.selected) << " " << edit->objectName().toStdString();
        }
    }
}

TEST_F(DebuggerWindow, GateArrayPanel) {
    // The sums weigh red, green and blue by 299, 587 and 114: for ink 2, 299 * 5 + 587 * 254 + 114
    // * 127 = 165071. The switch from white to black text lies between the first two sums.
    gateArray.inks[0] = 0; // (127, 127, 127): 127000, below the threshold
    gateArray.inks[1] = 2; // (5, 254, 127): 165071
    gateArray.inks[2] = 3; // (254, 254, 127): 239522
    // Inks are shown in hex with 40 added: 20 is hex 14 and appears as 54, and ink 0 appears as
    // 40.
    gateArray.borderInk = 20;
    ppi.control = 0x82;
    upperRomNumber = 7;
    debugger->refreshAll();
    EXPECT_EQ(ui().txtInk[0]->text(), "40");
    EXPECT_TRUE(ui().txtInk[0]->styleSheet().contains("color: white;"));
    EXPECT_TRUE(ui().txtInk[1]->styleSheet().contains("color: black;"));
    EXPECT_TRUE(ui().txtInk[1]->styleSheet().contains("rgb(5, 254, 127)"));
    EXPECT_TRUE(ui().txtInk[2]->styleSheet().contains("color: black;"));
    EXPECT_EQ(ui().txtBorder->text(), "54");
    EXPECT_EQ(ui().txtPPI->text(), "10000010");
    EXPECT_EQ(ui().lblDisHiRomSel->text(), "Selected: #07");
}

TEST_F(DebuggerWindow, StackWrapsAtTheTopOfMemory) {
    poke(0xFFFE, {0x34, 0x12});
    // Replaces the 12 just written, so the word at FFFE is 7834, low byte first. The next word
    // starts at 0000, past the wrap.
    poke(0xFFFF, {0x78});
    poke(0x0000, {0x56});
    Z80State s;
    // Read, change, write back: the other registers keep their values.
    getZ80State(s);
    s.SP = 0xFFFE;
    setZ80State(s);
    debugger->refreshAll();
    auto* stack = static_cast<QStringListModel*>(ui().listStack->model());
    const QStringList rows = stack->stringList();
    // 256 words from SP upwards. A shorter list stops the test here, before the rows are indexed.
    ASSERT_EQ(rows.size(), 256);
    EXPECT_EQ(rows[0], "FFFE:7834");
    EXPECT_EQ(rows[1], "0000:0056");
    EXPECT_EQ(rows[2], "0002:0000");
}

TEST_F(DebuggerWindow, MemoryDetailCombosAndMissingBuffers) {
    struct Case {
        int source;
        int model;
        int items;
        QString firstItem;
        QString message; // the only cell, when the buffer is missing
        bool expansion = false;
    };
    const Case cases[] = {
        {2, 2, 8, "Bank 0", ""},
        {2, 0, 4, "Bank 0", ""},
        {2, 2, 8, "Bank 0", "", true}, // the expansion adds no banks to the list
        {2, 1, 4, "Bank 0", "", true},
        {4, 2, 16, "Slot 0 (empty)", "(Upper ROM slot empty)"},
        {5, 2, 32, "Bank #80", "(no cartridge inserted)"},
        {3, 2, 0, "", "(Lower ROM not loaded)"},
        {0, 2, 0, "", ""},
    };
    for (const Case& c : cases) {
        // Model and expansion are set before the source changes, because choosing the source is
        // what fills the detail list.
        machineModel = c.model;
        ram512kExpansion = c.expansion;
        // A combo box signals only a real change of index. Several cases in a row use source 2, so
        // another source is chosen first to have the list built again.
        ui().cmbMemorySource->setCurrentIndex(c.source == 0 ? 1 : 0);
        ui().cmbMemorySource->setCurrentIndex(c.source);
        SCOPED_TRACE(c.source);
        EXPECT_EQ(ui().cmbMemoryDetail->count(), c.items);
        EXPECT_EQ(ui().cmbMemoryDetail->isEnabled(), c.items > 0);
        if (c.items) {
            EXPECT_EQ(ui().cmbMemoryDetail->itemText(0), c.firstItem);
            EXPECT_EQ(ui().cmbMemoryDetail->currentIndex(), 0);
        }
        if (!c.message.isEmpty()) {
            ASSERT_EQ(debugger->memoryTable()->rowCount(), 1);
            EXPECT_EQ(cell(0, 0), c.message);
            // Enabled and nothing else: the message cell can be neither selected nor edited.
            EXPECT_EQ(debugger->memoryTable()->flags(debugger->memoryTable()->index(0, 0)), Qt::ItemIsEnabled);
        } else {
            // 1024 rows of 16 bytes are one 16K page, the smallest buffer shown.
            EXPECT_GE(debugger->memoryTable()->rowCount(), 1024);
        }
    }
    ram512kExpansion = false;
    ui().cmbMemorySource->setCurrentIndex(5);
    // The 32 banks are numbered from #80, so the last, at index 31, is hex 80 + 1F = 9F.
    EXPECT_EQ(ui().cmbMemoryDetail->itemText(31), "Bank #9F");
    EXPECT_EQ(ui().label->text(), "MEM   0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F");
}

TEST_F(DebuggerWindow, MemoryTableKeepsItsScrollPosition) {
    // The scroll bar has its range only after layout, and setValue clamps to that range.
    debugger->show();
    debugger->refreshAll();
    // 4096 rows of 16 bytes cover the whole 64K, so row hex 400 starts at 4000.
    ASSERT_EQ(debugger->memoryTable()->rowCount(), 4096);
    EXPECT_EQ(cell(0x400, 0), "4000");
    ui().listMemory->verticalScrollBar()->setValue(1234);
    debugger->refreshAll();
    EXPECT_EQ(ui().listMemory->verticalScrollBar()->value(), 1234);
}

} // namespace
