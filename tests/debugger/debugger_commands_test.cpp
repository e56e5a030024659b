// The Debugger's commands over a RAM-only machine with no emulator thread: run requests,
// breakpoints and conditions, navigation, panel and memory edits, the memory tools.
#include "core/run/condition.h"
#include "debugger/enterbytesdialog.h"
#include "tests/debugger/debugger_fixture.h"
#include "tests/support/file_size_limit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <sys/stat.h>

namespace {

using Commands = DebuggerWindow;

// Looks the action up by its object name among the window's children. The result is used
// unchecked, so a misspelt name crashes the test instead of failing an expectation.
void trigger(Debugger& debugger, const char* action) { debugger.findChild<QAction*>(action)->trigger(); }

// Waits for the driver to have answered every dialog it was given; the limit is only a safety
// net for a loaded host.
void settle(const DialogDriver& driver) {
    // Up to 12000 waits of 5 ms, about a minute. qWait keeps the event loop turning, which lets
    // dialogs and timers proceed. Running out of time raises no failure here; the caller's own
    // checks have to show it.
    for (int i = 0; i < 12000 && !driver.done(); ++i) QTest::qWait(5);
}

TEST_F(Commands, RunRequests) {
    poke(0x4000, {0xCD, 0x00, 0x50}); // CALL &5000: Step Over runs to 4003
    poke(0xFFFF, {0x34});
    poke(0x0000, {0x12});
    // The state is read, changed and written back whole, so the other registers keep the values
    // the RAM machine gave them.
    Z80State s;
    getZ80State(s);
    s.SP = 0xFFFF;
    setZ80State(s);
    debugger->show();
    debugger->refreshAll();
    // Run To takes its address from the selected listing row, here 4100.
    selectListingRow(0x4100);
    struct Case {
        const char* action;
        RunMode mode;
        uint16_t target;
        bool visible, enabled;
    };
    const Case cases[] = {
        {"actionRun", RunMode::Run, 0, false, true},
        {"actionStepIn", RunMode::StepInstruction, 0, true, true},
        {"actionStepOver", RunMode::RunToAddress, 0x4003, true, false},
        {"actionStepOut", RunMode::RunToAddress, 0x1234, true, false}, // low byte at FFFF, high at 0000
        {"actionRunTo", RunMode::RunToAddress, 0x4100, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // With no emulator thread nothing stops the machine again, so each row undoes the last
        // one's request by hand. Clearing runToAddress matters as well: the 4003 left by Step Over
        // must not be mistaken for something Step Out wrote.
        emulatorRunning = 0;
        runToAddress = 0;
        debugger->show();
        debugger->setEnabled(true);
        trigger(*debugger, c.action);
        EXPECT_EQ(emulatorRunning.load(), 1);
        EXPECT_EQ(runMode.load(), int32_t(c.mode));
        EXPECT_EQ(runToAddress.load(), c.target);
        EXPECT_EQ(debugger->isVisible(), c.visible);
        EXPECT_EQ(debugger->isEnabled(), c.enabled);
    }
    // A request while the machine runs changes nothing.
    runMode = int32_t(RunMode::Run);
    // The last row left emulatorRunning at 1. Setting the mode to Run beforehand makes an accepted
    // Step In visible as StepInstruction.
    trigger(*debugger, "actionStepIn");
    EXPECT_EQ(runMode.load(), int32_t(RunMode::Run));

    // Closing hides the window and resumes; it is never destroyed by closing.
    emulatorRunning = 0;
    debugger->show();
    QCloseEvent close;
    // sendEvent delivers the event before it returns, so its accepted flag can be read on the next
    // line. The handler hides the window itself and leaves the event unaccepted.
    QApplication::sendEvent(debugger.get(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_FALSE(debugger->isVisible());
    EXPECT_EQ(emulatorRunning.load(), 1);
    EXPECT_EQ(runMode.load(), int32_t(RunMode::Run));
}

TEST_F(Commands, ResetNopsShowsZero) {
    // One NOP is four T-states, so 4000 shows as 1000. After the reset the field has to read 0
    // without the test asking for a refresh.
    z80.tStates = 4000;
    debugger->refreshAll();
    EXPECT_EQ(ui().txtNOPS->text(), "1000");
    trigger(*debugger, "actionResetNops");
    EXPECT_EQ(ui().txtNOPS->text(), "0");
}

TEST_F(Commands, BreakpointConditions) {
    // Takes the expected warning from the parser itself, so the table doesn't repeat its wording.
    // The registers are all zero and the four memory slots point at the empty ROM page, which is
    // enough to parse a text that fails on its syntax.
    const auto parserMessage = [](const char* text) {
        uint8_t* map[4] = {emptyRomPage, emptyRomPage, emptyRomPage, emptyRomPage};
        const ConditionInputs inputs{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, map};
        ConditionParser parser(text, inputs);
        parser.parseLogicalOr();
        return QString::fromStdString(parser.message);
    };
    struct Case {
        const char* typed;
        bool flagBefore;
        const char* stored; // null: refused, nothing changes
        bool flagAfter;
        QString warning;
    };
    const Case cases[] = {
        {"B == 3", false, "B == 3", true, ""}, // a condition on an unmarked row creates the breakpoint
        {"  HL >= &C000  ", true, "HL >= &C000", true, ""},
        {"B ==", true, nullptr, true, parserMessage("B ==")},
        {"A == 1 )", true, nullptr, true, "trailing garbage near ')'"},
        {"   ", false, "", false, ""}, // blanks: no condition, the flag stays
        {"   ", true, "", true, ""},
    };
    debugger->refreshAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Every row starts from the condition "C == 1". A refused text is recognised by that
        // condition surviving, an accepted blank by its turning into an empty string.
        breakpointFlags[0x4000] = c.flagBefore;
        breakpointConditions[0x4000] = "C == 1";
        debugger->refreshAll();
        selectListingRow(0x4000);
        // The answers must be queued before the action is triggered, because the dialog is
        // answered while trigger() is still running.
        DialogDriver driver;
        driver.then(DialogDriver::type({c.typed}));
        if (!c.warning.isEmpty()) driver.then(DialogDriver::ok());
        trigger(*debugger, "actionEditCondition");
        settle(driver);
        EXPECT_EQ(driver.titles.value(0), "Breakpoint condition @ &4000");
        EXPECT_EQ(breakpointConditions[0x4000], c.stored ? c.stored : "C == 1");
        EXPECT_EQ(breakpointFlags[0x4000].load() != 0, c.flagAfter);
        // value(1) yields an empty string when there was no second dialog, so for accepted texts
        // these two checks also prove that no warning opened.
        EXPECT_EQ(driver.titles.value(1), c.warning.isEmpty() ? "" : "Invalid expression");
        EXPECT_EQ(driver.texts.value(1), c.warning);
    }
    // Cancel changes nothing.
    breakpointConditions[0x4000] = "C == 1";
    // Row 4000 is still selected from the last case, so the dialog opens on the same breakpoint.
    DialogDriver driver;
    driver.then(DialogDriver::cancel());
    trigger(*debugger, "actionEditCondition");
    EXPECT_EQ(breakpointConditions[0x4000], "C == 1");
}

TEST_F(Commands, TogglingOffClearsTheCondition) {
    debugger->refreshAll();
    selectListingRow(0x4000);
    breakpointFlags[0x4000] = 1;
    breakpointConditions[0x4000] = "B == 3";
    // Switching off drops the condition along with the flag. Otherwise the second toggle would
    // bring back a breakpoint that still depends on "B == 3".
    trigger(*debugger, "actionToggleBreakpoint");
    EXPECT_EQ(breakpointFlags[0x4000].load(), 0);
    EXPECT_EQ(breakpointConditions[0x4000], "");
    trigger(*debugger, "actionToggleBreakpoint");
    EXPECT_EQ(breakpointFlags[0x4000].load(), 1);
    EXPECT_TRUE(row(rowOf(0x4000)).contains("\u25CF  4000"));
}

TEST_F(Commands, GoToAndStackClicksStartRowsAtTheirAddress) {
    poke(0x4000, {0x21, 0x34, 0x12}); // LD HL,&1234 covers 4001
    poke(0xC000, {0x01, 0x40});       // the stack's top word: 4001
    debugger->refreshAll();
    // The three-byte LD at 4000 swallows 4001, so no row starts there yet. Go To has to force one,
    // which splits the instruction: 4000 is then shown as the single data byte &21.
    ASSERT_EQ(rowOf(0x4001), -1);
    DialogDriver driver;
    driver.then(DialogDriver::type({"4001"}));
    trigger(*debugger, "actionGoTo");
    EXPECT_NE(rowOf(0x4001), -1);
    EXPECT_EQ(ui().listDisassembly->currentIndex().row(), rowOf(0x4001));
    EXPECT_TRUE(row(rowOf(0x4000)).contains("DB &21"));
    debugger->refreshAll();
    EXPECT_NE(rowOf(0x4001), -1); // anchors stay

    // SP is C000 and words are stored low byte first, so 01 40 in the top row means 4001.
    debugger->onStackClicked(ui().listStack->model()->index(0, 0));
    EXPECT_EQ(ui().listDisassembly->currentIndex().row(), rowOf(0x4001));
    // The second stack row is the word at C002, 02 50, or 5002, which lies inside the instruction
    // poked at 5000. No refresh comes between these pokes and the click, so the target must
    // reflect memory as it is when clicked.
    poke(0xC002, {0x02, 0x50});
    poke(0x5000, {0x21, 0x34, 0x12});
    debugger->onStackClicked(ui().listStack->model()->index(1, 0));
    EXPECT_EQ(ui().listDisassembly->currentIndex().row(), rowOf(0x5002));
}

TEST_F(Commands, FindBytesWrapsAndIgnoresBadPatterns) {
    // A table row holds 16 bytes and column 0 is the address, so a byte sits at row address / 16,
    // column address % 16 + 1. For 400F that is row 400, column 16, and the 00 that completes the
    // match is on the next row.
    poke(0x400F, {0x3E, 0x00}); // across a row
    poke(0x8000, {0x3E, 0x00});
    debugger->refreshAll();
    DialogDriver driver;
    driver.then(DialogDriver::type({"3E 00"}));
    trigger(*debugger, "actionFindBytes");
    EXPECT_EQ(memoryCursor(), std::make_pair(0x400, 16));
    trigger(*debugger, "actionFindNext");
    EXPECT_EQ(memoryCursor(), std::make_pair(0x800, 1));
    trigger(*debugger, "actionFindNext");
    EXPECT_EQ(memoryCursor(), std::make_pair(0x400, 16)); // wrapped

    // 100 is too big for a byte and XY is not hex. The current cell is cleared before each search,
    // so (-1, -1) afterwards means the cursor was not moved.
    for (const char* pattern : {"3E 100", "XY"}) {
        DialogDriver bad;
        bad.then(DialogDriver::type({pattern}));
        ui().listMemory->setCurrentIndex(QModelIndex());
        trigger(*debugger, "actionFindBytes");
        EXPECT_EQ(memoryCursor(), std::make_pair(-1, -1)) << pattern;
    }

    // In a ROM slot the hit is shown at its row from C000.
    upperRomSlots[3] = new uint8_t[pageBytes]();
    // Offset 25 is 2 * 16 + 5, hence row 2, column 6. The row's label counts from C000 and reads
    // C020.
    upperRomSlots[3][0x25] = 0xAA;
    ui().cmbMemorySource->setCurrentIndex(int(MemorySource::UpperRomSlot));
    ui().cmbMemoryDetail->setCurrentIndex(3);
    DialogDriver rom;
    rom.then(DialogDriver::type({"AA"}));
    trigger(*debugger, "actionFindBytes");
    EXPECT_EQ(memoryCursor(), std::make_pair(2, 6));
    EXPECT_EQ(cell(2, 0), "C020");
}

TEST_F(Commands, MemoryGoToStaysInsideTheSource) {
    struct Case {
        int source;
        const char* address;
        std::pair<int, int> cursor; // (-1, -1): nothing happens
    };
    // Slot 0 needs a page for source 4 to have something to show. The rows give the limits: source
    // 0 takes 0000 to FFFF, source 2 ends at 3FFF, and source 4 starts at C000, so C011 is offset
    // 11 there: row 1, column 2.
    upperRomSlots[0] = new uint8_t[pageBytes]();
    const Case cases[] = {
        {0, "FFFF", {0xFFF, 16}}, {2, "3FF0", {0x3FF, 1}}, {2, "4000", {-1, -1}},
        {4, "BFFF", {-1, -1}},    {4, "C011", {1, 2}},     {0, "10000", {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ui().cmbMemorySource->setCurrentIndex(c.source);
        debugger->refreshAll();
        // Without this the cell reached by the previous row would still be current, and a refused
        // address could not be told from an accepted one.
        ui().listMemory->setCurrentIndex(QModelIndex());
        DialogDriver driver;
        driver.then(DialogDriver::type({c.address}));
        trigger(*debugger, "actionMemoryGoTo");
        EXPECT_EQ(memoryCursor(), c.cursor);
    }
}

// Typed with key events, as a user types: only a typed field counts as edited.
void typeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    // The Backspace is what makes an empty text count as an edit: with nothing to type, keyClicks
    // sends no key at all.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

TEST_F(Commands, PanelEditsThroughTheKeyboard) {
    debugger->show();
    debugger->refreshAll();
    struct Case {
        QLineEdit* edit;
        const char* typed;
        std::function<int()> read;
        int expected;
    };
    // Returns a reader that fetches the state anew at every call. The table is built before any
    // edit, so storing a value here instead would compare against the old registers.
    const auto z80Value = [](uint16_t Z80State::*field) {
        return [field] {
            Z80State s;
            getZ80State(s);
            return int(s.*field);
        };
    };
    const auto z80Byte = [](uint8_t Z80State::*field) {
        return [field] {
            Z80State s;
            getZ80State(s);
            return int(s.*field);
        };
    };
    // The rows run in order and share one machine: IM is still 0 when the refused 3 is checked,
    // and becomes 2 only in the row after. IFF1 turns 7 into 1. The VT field is decimal and ends
    // up in a byte, so 300 becomes 300 - 256 = 44, while DSA is read as hex.
    const Case cases[] = {
        {ui().txtBC, "12345", z80Value(&Z80State::BC), 0x1234}, // four characters fit
        {ui().txtPC, "", z80Value(&Z80State::PC), 0x4000},      // empty: kept
        {ui().txtIM, "3", z80Byte(&Z80State::IM), 0},           // 3 is no mode
        {ui().txtIM, "2", z80Byte(&Z80State::IM), 2},
        {ui().txtIFF1, "7", z80Byte(&Z80State::IFF1), 1},
        {ui().txtSP, "G1", z80Value(&Z80State::SP), 0xC000},
        {ui().txtVT, "300", [] { return int(currentCrtc->r4); }, 44}, // no 7-bit mask
        {ui().txtDSA, "2000", [] { return int(currentCrtc->startAddress()); }, 0x2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit->objectName().toStdString() + " " + c.typed);
        typeInto(c.edit, c.typed);
        QTest::keyClick(c.edit, Qt::Key_Return);
        EXPECT_EQ(c.read(), c.expected);
        // This holds for refused texts too. A field left marked as modified would be taken for a
        // pending edit at the next commit.
        EXPECT_FALSE(c.edit->isModified());
    }

    // While the machine runs the Z80 panel is put back; the CRTC takes the edit.
    emulatorRunning = 1;
    typeInto(ui().txtHL, "BEEF");
    QTest::keyClick(ui().txtHL, Qt::Key_Return);
    EXPECT_EQ(ui().txtHL->text(), "0000");
    typeInto(ui().txtHT, "50");
    QTest::keyClick(ui().txtHT, Qt::Key_Return);
    EXPECT_EQ(currentCrtc->r0, 50);
    // Only the typed field is written: the running CRTC keeps its counters.
    currentCrtc->c0 = 17;
    // c0 was changed behind the form's back, so the HCC field still shows an older count at this
    // point. Writing the whole panel back would overwrite 17 with it; instead the commit stores HD
    // alone and then reloads the fields, which brings HCC to 17.
    typeInto(ui().txtHD, "30");
    QTest::keyClick(ui().txtHD, Qt::Key_Return);
    EXPECT_EQ(currentCrtc->c0, 17);
    EXPECT_EQ(ui().txtHCC->text(), "17");
}

TEST_F(Commands, ACommandCommitsTheFocusedEditFirst) {
    debugger->show();
    debugger->refreshAll();
    typeInto(ui().txtPC, "4100");
    // Return was not pressed, so the new PC exists only as text in the field. The step must store
    // it before it makes its request, or it would start from the old address.
    trigger(*debugger, "actionStepIn");
    Z80State s;
    getZ80State(s);
    EXPECT_EQ(s.PC, 0x4100);
    EXPECT_EQ(runMode.load(), int32_t(RunMode::StepInstruction));

    // Closing commits it before it resumes the machine.
    emulatorRunning = 0;
    // The step request set emulatorRunning, and a Z80 edit is put back while the machine runs. It
    // is therefore cleared first, and for the same reason closing has to commit SP before it
    // resumes.
    typeInto(ui().txtSP, "8000");
    QCloseEvent close;
    QApplication::sendEvent(debugger.get(), &close);
    getZ80State(s);
    EXPECT_EQ(s.SP, 0x8000);
    EXPECT_EQ(runMode.load(), int32_t(RunMode::Run));
}

// The focused field loses its focus when the window goes; its edit must not reach the
// half-destroyed window (AddressSanitizer sees it when it does).
TEST_F(Commands, DeletingTheWindowWithAnEditPending) {
    debugger->show();
    debugger->activateWindow();
    // A field can hold the keyboard focus only in an active window, and without focus the
    // destructor would have no pending edit to deal with.
    ASSERT_TRUE(QTest::qWaitForWindowActive(debugger.get()));
    typeInto(ui().txtPC, "1234");
    ASSERT_TRUE(ui().txtPC->hasFocus());
    // Destroys the window while the field has focus. PC staying at 4000 shows the typed 1234 was
    // dropped. The reset in TearDown then finds an empty pointer, which is harmless.
    debugger.reset();
    Z80State s;
    getZ80State(s);
    EXPECT_EQ(s.PC, 0x4000);
}

TEST_F(Commands, EscapeDropsWhatWasTyped) {
    debugger->show();
    debugger->refreshAll();
    // One CRTC field and one Z80 field, since the two panels store their edits in different
    // places.
    for (QLineEdit* edit : {ui().txtHT, ui().txtPC}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        const QString shown = edit->text();
        typeInto(edit, "12");
        QTest::keyClick(edit, Qt::Key_Escape);
        EXPECT_EQ(edit->text(), shown);
        EXPECT_NE(debugger->focusWidget(), edit);
        // keyClick sends the key straight to the field although it has lost the focus. If Escape
        // had left an edit pending, this Return would store it: R0 would turn from 63 to 12, or PC
        // to 0012.
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(currentCrtc->r0, 63);
        Z80State s;
        getZ80State(s);
        EXPECT_EQ(s.PC, 0x4000);
        EXPECT_TRUE(debugger->isVisible());
    }
}

TEST_F(Commands, MemoryCellEdits) {
    // The test keeps this pointer just to look at the bytes after an edit; TearDown replaces the
    // image with null.
    auto* cartridge = new uint8_t[cartridgeBytes]();
    replaceCartridgeImage(cartridge);
    cartridgeModified = false;
    struct Case {
        const char* name;
        int source, detail;
        std::function<void()> setUp;
        uint16_t address;
        const char* typed;
        std::function<uint8_t()> stored;
        const char* shown;
        bool cartridgeModified;
    };
    // What a setUp changes stays in force for the rows after it, so their order matters: the empty
    // ROM slot is tried before cartridge mode is switched on. The last two rows name a page or
    // bank directly through their source and detail.
    const Case cases[] = {
        {"ram", 0, 0, [] {}, 0x4000, "AB", [] { return ramBanks[1][0]; }, "AB", false},
        {"too big", 0, 0, [] {}, 0x4001, "1FF", [] { return ramBanks[1][1]; }, "00", false},
        {"not hex", 0, 0, [] {}, 0x4001, "G", [] { return ramBanks[1][1]; }, "00", false},
        {"empty rom slot", 0, 0,
         [] {
             // Setting the flag alone does not change what the CPU view reads; the read map has to
             // be rebuilt after it.
             gateArray.upperRomEnabled = 1;
             updateReadMap();
         },
         0xC000, "55", [] { return emptyRomPage[0]; }, "00", false},
        {"cartridge through the cpu view", 0, 0,
         [] {
             cartridgeMode = true;
             gateArray.lowerRomEnabled = 1;
             updateReadMap();
         },
         0x0010, "66", [cartridge] { return cartridge[0x10]; }, "66", true},
        {"cartridge page", 5, 2, [] {}, 0xC001, "77", [cartridge] { return cartridge[2 * pageBytes + 1]; }, "77", true},
        {"ram bank", 2, 6, [] {}, 0x0002, "88", [] { return ramBanks[6][2]; }, "88", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        // Cleared after setUp, so that a flag found set below was set by the cell edit.
        cartridgeModified = false;
        ui().cmbMemorySource->setCurrentIndex(c.source);
        if (c.source >= 2) ui().cmbMemoryDetail->setCurrentIndex(c.detail);
        debugger->refreshAll();
        // Sources from 4 on are shown from C000. C001 in a cartridge page is thus offset 1: row 0,
        // column 2.
        const int base = c.source >= 4 ? 0xC000 : 0;
        const QModelIndex index = debugger->memoryTable()->index((c.address - base) / 16, (c.address - base) % 16 + 1);
        debugger->memoryTable()->setData(index, QString(c.typed), Qt::EditRole);
        // A typed text that is also the text shown was accepted, so its hex value must be stored.
        // Otherwise the byte must still be 0: "1FF" is shown as "00" and leaves 0 behind.
        EXPECT_EQ(c.stored(), QString(c.typed) == c.shown ? QString(c.typed).toUInt(nullptr, 16) : 0u);
        EXPECT_EQ(debugger->memoryTable()->data(index, Qt::DisplayRole).toString(), c.shown);
        EXPECT_EQ(cartridgeModified, c.cartridgeModified);
    }
    // The page stands in for empty ROM slots in general, so one byte written to it would turn up
    // in all of them.
    EXPECT_EQ(emptyRomPage[0], 0);
}

TEST_F(Commands, LoadBinaryWrapsAndRefusesABadAddress) {
    QTemporaryDir dir;
    QByteArray bytes(70000, 0);
    // i * 7 alone repeats every 256 bytes. Adding i / 256 makes neighbouring blocks differ, so
    // data that lands a whole block off is noticed.
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 256);
    const QString path = dir.filePath("big.bin");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();

    DialogDriver refused;
    refused.then(DialogDriver::file(path)).then(DialogDriver::type({"XYZ"})).then(DialogDriver::ok());
    trigger(*debugger, "actionLoadBinary");
    EXPECT_EQ(refused.titles.value(2), "Load binary");
    EXPECT_EQ(refused.texts.value(2), "\"XYZ\" is not an address (0000 to FFFF).");
    for (int a = 0; a < 0x10000; ++a) ASSERT_EQ(peek(uint16_t(a)), 0) << a;

    DialogDriver driver;
    driver.then(DialogDriver::file(path)).then(DialogDriver::type({"4000"}));
    trigger(*debugger, "actionLoadBinary");
    EXPECT_EQ(driver.titles.value(0), "Load binary");
    std::vector<uint8_t> expected(0x10000, 0);
    // 70000 bytes are 4464 more than the address space. Byte 65536 comes back to 4000 and replaces
    // byte 0, and so on up to 516F, so later bytes win where the file overlaps itself.
    for (int i = 0; i < bytes.size(); ++i) expected[(0x4000 + i) & 0xFFFF] = uint8_t(bytes[i]);
    for (int a = 0; a < 0x10000; ++a) ASSERT_EQ(peek(uint16_t(a)), expected[a]) << a;
}

// What is no regular file, or far too large for a binary, is refused before anything is
// read or asked: a FIFO would block the window, a device would fill memory.
TEST_F(Commands, LoadBinaryRefusesWhatIsNoFile) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.bin");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = dir.filePath("huge.bin");
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 17 << 20 is 17 MB, just past the limit. resize sets the length without the test having to
    // write that much.
    ASSERT_TRUE(f.resize(17 << 20));
    f.close();
    poke(0x4000, {0x55});
    for (const auto& [path, warning] :
         {std::pair{fifo, fifo + " is not a regular file"}, std::pair{huge, huge + " is larger than 16 MB"}}) {
        SCOPED_TRACE(path.toStdString());
        DialogDriver driver;
        driver.then(DialogDriver::file(path)).then(DialogDriver::ok());
        trigger(*debugger, "actionLoadBinary");
        settle(driver);
        // Exactly two dialogs, the file choice and the warning: the address prompt was not
        // reached. The 55 at 4000 shows that memory was left alone.
        EXPECT_EQ(driver.titles, QStringList({"Load binary", "Load binary"}));
        EXPECT_EQ(driver.texts.value(1), warning);
        EXPECT_EQ(peek(0x4000), 0x55);
    }
}

TEST_F(Commands, SaveBinary) {
    QTemporaryDir dir;
    // Four bytes across the top of memory, from FFFE round to 0001, so the save has to wrap to
    // collect 1, 2, 3, 4.
    poke(0xFFFE, {1, 2});
    poke(0x0000, {3, 4});
    const QString path = dir.filePath("out.bin");

    DialogDriver driver;
    driver.then(DialogDriver::type({"FFFE", "4"})).then(DialogDriver::file(path));
    trigger(*debugger, "actionSaveBinary");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\x01\x02\x03\x04", 4));

    // A length that is not one is told as a bad address is, and no file is asked for.
    for (const char* length : {"0", "-5", "zz", "", "80000000", "100000000"}) {
        // The lengths are hex. 80000000 is one above the largest accepted value and 100000000 no
        // longer fits in 32 bits, so neither may slip through by overflowing.
        DialogDriver refused;
        // Dismissed, whatever opens: the warning, or a file dialog that should not have.
        refused.then(DialogDriver::type({"0000", length})).then(DialogDriver::cancel());
        trigger(*debugger, "actionSaveBinary");
        EXPECT_EQ(refused.titles, QStringList({"Save binary", "Save binary"})) << length;
        EXPECT_EQ(refused.texts.value(1), QStringLiteral("\"%1\" is not a length (1 to 7FFFFFFF).").arg(length));
    }
    // The whole address space from the start address round, and on past it again.
    const QString whole = dir.filePath("whole.bin");
    DialogDriver all;
    // The blanks around the number are tolerated. 10002 is two more than the 10000 bytes of the
    // address space, so the last two bytes come from FFFE and FFFF once more and repeat the first
    // two.
    all.then(DialogDriver::type({"FFFE", " 10002 "})).then(DialogDriver::file(whole));
    trigger(*debugger, "actionSaveBinary");
    QFile saved(whole);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray space = saved.readAll();
    ASSERT_EQ(space.size(), 0x10002);
    EXPECT_EQ(space.left(4), QByteArray("\x01\x02\x03\x04", 4));
    EXPECT_EQ(space.right(2), QByteArray("\x01\x02", 2));

    DialogDriver badAddress;
    badAddress.then(DialogDriver::type({"12345", "10"})).then(DialogDriver::ok());
    trigger(*debugger, "actionSaveBinary");
    EXPECT_EQ(badAddress.texts.value(1), "\"12345\" is not an address (0000 to FFFF).");

    // The directory "missing" does not exist, so the file cannot be created there.
    const QString unwritable = dir.filePath("missing/out.bin");
    DialogDriver failing;
    failing.then(DialogDriver::type({"0000", "10"})).then(DialogDriver::file(unwritable)).then(DialogDriver::ok());
    trigger(*debugger, "actionSaveBinary");
    settle(failing);
    EXPECT_EQ(failing.titles.value(2), "Save binary");
    EXPECT_EQ(failing.texts.value(2), "Could not write " + unwritable);

    // A write cut short by the file size limit is reported and the old file kept whole.
    DialogDriver cut;
    // The file dialog asks whether to replace the file from inside the driver's answer, so
    // that question is answered by a timer of its own.
    const auto replace = [path](QWidget* w) {
        // The timer has to be set before the file dialog is answered. That answer does not return
        // until the replace question is closed, so a timer set after it would come too late.
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(QMessageBox::Yes)->click();
        });
        DialogDriver::file(path)(w);
    };
    cut.then(DialogDriver::type({"0000", "100"})).then(replace).then(DialogDriver::ok());
    {
        // 100 hex is 256 bytes, well over the 50 allowed, so the write breaks off partway. The
        // block ends the limit before the files are examined.
        const FileSizeLimit small(50);
        trigger(*debugger, "actionSaveBinary");
        settle(cut);
    }
    EXPECT_EQ(cut.titles.size(), 3);
    EXPECT_EQ(cut.texts.value(2), "Could not write " + path);
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("\x01\x02\x03\x04", 4));
    // The pattern would also match a temporary file named after the target. Finding out.bin alone
    // shows that the failed save left no such remains.
    EXPECT_EQ(QDir(dir.path()).entryList({"out.bin*"}, QDir::Files), QStringList{"out.bin"});
}

TEST_F(Commands, EnterBytes) {
    struct Case {
        const char* address;
        const char* bytes;
        std::vector<uint8_t> written; // from the address on
        const char* warning;          // null: accepted
    };
    // The bytes are hex, split at commas or blanks. An empty place between two commas counts as 0,
    // while a trailing comma adds nothing. The text is checked as a whole before anything is
    // stored: in "1,1FF" the valid 1 is not written either. From FFFF the second byte goes to
    // 0000.
    const Case cases[] = {
        {"4000", "1,2,ff", {1, 2, 0xFF}, nullptr},
        {"4000", "1, 2", {1, 2}, nullptr},
        {"4000", "12 34", {0x12, 0x34}, nullptr},
        {"4000", "1,,3", {1, 0, 3}, nullptr},
        {"4000", "1,2,", {1, 2}, nullptr},
        {"4000", "", {}, nullptr},
        {"4000", "1,1FF", {}, "\"1FF\" is not a byte (00 to FF)."},
        {"4000x", "1", {}, "\"4000x\" is not an address (0000 to FFFF)."},
        {"10000", "1", {}, "\"10000\" is not an address (0000 to FFFF)."},
        {"FFFF", "1,2", {1, 2}, nullptr},
    };
    auto* dialog = debugger->findChild<EnterBytesDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Enter bytes");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.bytes);
        // Gives every row zeroed memory, which the checks for untouched bytes below rely on.
        buildRamMachine();
        trigger(*debugger, "actionEnterBytes");
        // Unlike the prompts elsewhere, this dialog does not hold up trigger(), so the test fills
        // in its fields directly. A driver answer is needed for the warning alone.
        EXPECT_TRUE(dialog->isVisible());
        dialog->form()->inputAddress->setText(c.address);
        dialog->form()->inputBytes->setPlainText(c.bytes);
        DialogDriver driver;
        if (c.warning) driver.then(DialogDriver::ok());
        dialog->onAccepted();
        EXPECT_EQ(driver.texts.value(0), c.warning ? c.warning : "");
        EXPECT_EQ(dialog->isVisible(), c.warning != nullptr); // a refused text stays to be mended
        // toUInt gives 0 for "4000x", and 10000 loses its top bit in 16 bits. For both refused
        // addresses the check below therefore looks at 0000.
        const uint16_t start = uint16_t(QString(c.address).toUInt(nullptr, 16));
        for (size_t i = 0; i < c.written.size(); ++i) EXPECT_EQ(peek(uint16_t(start + i)), c.written[i]) << i;
        // The byte after the last one written must still be 0, so nothing ran on too far. Where
        // nothing is to be written, this is the start address itself.
        EXPECT_EQ(peek(uint16_t(start + c.written.size())), 0);
        // A refused text leaves the dialog open. Hiding it makes the next row's visibility check
        // prove that the action opened it.
        dialog->hide();
    }
}

} // namespace
