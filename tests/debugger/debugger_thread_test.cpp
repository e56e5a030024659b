// The Debugger against a real emulator thread, its pauses delivered queued as the main window
// gets them, on Qt's offscreen platform: Step Over and Step In on a RAM-only machine, typed fields committed by key
// presses, edits while the machine runs, and a program under the real 6128 firmware.
#include "core/run/emulator_thread.h"
#include "core/run/machine_lock.h"
#include "core/video/monitor.h"
#include "debugger/disasm.h"
#include "debugger/graphicsinspector.h"
#include "tests/debugger/debugger_fixture.h"
#include "tests/run/thread_support.h"
#include "tests/support/screen_reader.h"

#include "core/io/keyboard.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTest>

namespace {

#ifdef __SANITIZE_THREAD__
constexpr int waitMs = 600000; // the machine runs some twenty times slower
#else
constexpr int waitMs = 20000;
#endif

// Under the lock, as every change to a machine that has a thread.
void load(uint16_t address, std::initializer_list<uint8_t> bytes, const std::function<void(Z80State&)>& registers) {
    const MachineLock lock;
    poke(address, bytes);
    Z80State s;
    getZ80State(s);
    registers(s);
    setZ80State(s);
}

Z80State state() {
    const MachineLock lock;
    Z80State s;
    getZ80State(s);
    return s;
}

class ThreadedDebugger : public DebuggerViews {
protected:
    void SetUp() override {
        breakpointsEnabled = true;
        speedUnlocked = true;
        emulatorStopRequested = 0;
        debugger = std::make_unique<Debugger>();
        thread = std::make_unique<EmulatorThread>();
        log = std::make_unique<SignalLog>(*thread);
        // As the main window reacts to a pause.
        QObject::connect(thread.get(), &EmulatorThread::OnPause, debugger.get(), [this] {
            debugger->show();
            debugger->refreshAll();
            ++refreshedPauses;
        });
    }
    void TearDown() override {
        if (thread->isRunning()) {
            EXPECT_TRUE(stopThread(*thread));
        }
        log.reset();
        debugger.reset();
        thread.reset();
        speedUnlocked = false;
        runMode = int32_t(RunMode::Run);
    }

    // A 6128 without firmware: RAM everywhere, interrupts off, stopped at its first
    // instruction with the Debugger showing it.
    void startRamMachine() {
        buildRamMachine();
        resetMachine();
        gateArray.lowerRomEnabled = gateArray.upperRomEnabled = 0;
        updateReadMap();
        load(0x4000, {}, [](Z80State& s) {
            s.PC = 0x4000;
            s.SP = 0xC000;
            s.IFF1 = s.IFF2 = 0;
        });
        skipResetOnStart = 1;
        runMode = int32_t(RunMode::StepInstruction);
        thread->start();
        ASSERT_TRUE(waitForPause());
    }
    // The next pause, once the Debugger has refreshed for it. The refresh is counted in its own
    // handler: the log's handler of the same signal can run first, with the window still
    // enabled from the pause before.
    bool waitForPause() {
        const bool paused = waitUntil(
            [&] { return refreshedPauses > seenPauses && emulatorRunning.load() == 0 && debugger->isEnabled(); },
            waitMs);
        seenPauses = refreshedPauses;
        return paused;
    }
    void trigger(const char* action) { debugger->findChild<QAction*>(action)->trigger(); }

    std::unique_ptr<EmulatorThread> thread;
    std::unique_ptr<SignalLog> log;
    int refreshedPauses = 0;
    int seenPauses = 0;
};

TEST_F(ThreadedDebugger, StepOver) {
    startRamMachine();
    poke(0x5000, {0xC9}); // the subroutine: RET
    struct Case {
        const char* name;
        std::vector<uint8_t> code; // at 4000
        std::function<void(Z80State&)> registers;
        uint16_t pc; // after the step
        std::function<bool(const Z80State&)> check;
        uint16_t breakpoint = 0;       // makes the row at PC a data byte
        const char* typedPc = nullptr; // into the panel after the refresh, not committed yet
    };
    const auto none = [](Z80State&) {};
    const auto any = [](const Z80State&) { return true; };
    const auto zero = [](bool set) { return [set](Z80State& s) { s.AF = set ? 0x0040 : 0x0000; }; };
    std::vector<uint8_t> prefixes(20, 0xDD); // 17 of them, then LD IX,&1234
    prefixes[17] = 0x21;
    prefixes[18] = 0x34;
    prefixes[19] = 0x12;
    const Case cases[] = {
        {"CALL", {0xCD, 0x00, 0x50}, none, 0x4003, [](const Z80State& s) { return s.SP == 0xC000; }},
        {"CALL NZ taken", {0xC4, 0x00, 0x50}, zero(false), 0x4003, any},
        {"CALL NZ not taken", {0xC4, 0x00, 0x50}, zero(true), 0x4003, any},
        {"RST 38", {0xFF}, none, 0x0038, [](const Z80State& s) { return s.SP == 0xBFFE; }},
        {"RST 08", {0xCF}, none, 0x0008, any},
        {"DJNZ $ with B = 1",
         {0x10, 0xFE},
         [](Z80State& s) { s.BC = 0x0100; },
         0x4002,
         [](const Z80State& s) { return s.BC == 0; }},
        {"DJNZ $ with B = 3",
         {0x10, 0xFE},
         [](Z80State& s) { s.BC = 0x0300; },
         0x4002,
         [](const Z80State& s) { return s.BC == 0; }},
        {"LDIR with BC = 3",
         {0xED, 0xB0},
         [](Z80State& s) {
             s.BC = 3;
             s.HL = 0x6000;
             s.DE = 0x7000;
         },
         0x4002,
         [](const Z80State& s) { return s.BC == 0 && s.DE == 0x7003; }},
        {"JP (IX)", {0xDD, 0xE9}, [](Z80State& s) { s.IX = 0x4321; }, 0x4321, any},
        {"RET NZ not taken", {0xC0}, zero(true), 0x4001, any},
        {"RET NZ taken",
         {0xC0},
         [](Z80State& s) {
             s.AF = 0;
             s.SP = 0x8000;
         },
         0x5555,
         any},
        {"data byte at PC", {0xCD, 0x00, 0x50}, none, 0x4003, any, 0x4001},
        {"typed PC", {0x00}, none, 0x4103, any, 0, "4100"},
        {"17 DD prefixes", prefixes, none, 0x4014, [](const Z80State& s) { return s.IX == 0x1234; }},
        // Last: the CPU stays halted while PC is not moved.
        {"HALT, interrupts off", {0x76}, none, 0x4000, any},
    };
    poke(0x8000, {0x55, 0x55});
    poke(0x4100, {0xCD, 0x00, 0x50});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(0x4000, {}, [&](Z80State& s) {
            std::copy(c.code.begin(), c.code.end(), &ramBanks[1][0]);
            s.PC = 0x4000;
            s.SP = 0xC000;
            s.BC = s.DE = s.HL = s.IX = 0;
            c.registers(s);
        });
        breakpointFlags[c.breakpoint] = c.breakpoint != 0;
        debugger->refreshAll();
        if (c.breakpoint) {
            ASSERT_TRUE(row(rowOf(0x4000)).contains("DB &CD"));
        }
        if (c.typedPc) {
            ui().txtPC->setFocus();
            ui().txtPC->setText(c.typedPc);
            ui().txtPC->setModified(true);
        }
        trigger("actionStepOver");
        ASSERT_TRUE(waitForPause()) << "the machine was lost";
        const Z80State s = state();
        EXPECT_EQ(s.PC, c.pc);
        EXPECT_TRUE(c.check(s));
        breakpointFlags[c.breakpoint] = 0;
    }
}

TEST_F(ThreadedDebugger, StepInShowsMicrosecondsPerInstruction) {
    startRamMachine();
    // NOP, LD A,n, INC BC, DEC HL, LD SP,HL, EX (SP),HL, PUSH BC
    load(0x4000, {0x00, 0x3E, 0x01, 0x03, 0x2B, 0xF9, 0xE3, 0xC5}, [](Z80State& s) { s.PC = 0x4000; });
    debugger->refreshAll();
    trigger("actionResetNops");
    const int expected[] = {1, 2, 2, 2, 2, 6, 4};
    int before = 0;
    for (int nops : expected) {
        trigger("actionStepIn");
        ASSERT_TRUE(waitForPause());
        const int now = ui().txtNOPS->text().toInt();
        EXPECT_EQ(now - before, nops) << "at " << ui().txtPC->text().toStdString();
        before = now;
    }
}

TEST_F(ThreadedDebugger, KeysCommitTheTypedPcBeforeTheStep) {
    startRamMachine();
    load(0x4100, {0x3E, 0x99}, [](Z80State&) {}); // LD A,&99
    debugger->show();
    debugger->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(debugger.get()));
    ui().txtPC->setFocus();
    ui().txtPC->selectAll();
    QTest::keyClicks(ui().txtPC, "4100");
    QTest::keyClick(ui().txtPC, Qt::Key_F7);
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0x4102);
    EXPECT_EQ(state().AF >> 8, 0x99);
    EXPECT_EQ(ui().txtPC->text(), "4102");

    // Escape in a CRTC field drops the typing; the step that follows writes nothing.
    const uint8_t total = currentCrtc->r0;
    ui().txtHT->setFocus();
    ui().txtHT->selectAll();
    QTest::keyClicks(ui().txtHT, "12");
    QTest::keyClick(ui().txtHT, Qt::Key_Escape);
    QTest::keyClick(debugger.get(), Qt::Key_F7);
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(currentCrtc->r0, total);
    EXPECT_EQ(state().PC, 0x4103);
}

// Run To a row never reached, Step Over a CALL that never returns and Step Out of a loop: the
// window waits greyed out and says for what, and F5 in it breaks like any pause; once stopped,
// F5 runs on as ever.
TEST_F(ThreadedDebugger, F5InTheWaitingWindowBreaks) {
    startRamMachine();
    debugger->show();
    debugger->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(debugger.get()));
    struct Case {
        const char* name;
        uint16_t pc;
        const char* action;
        const char* title;
    };
    const Case cases[] = {
        {"Run To", 0x5000, "actionRunTo", "running to &6000 (F5 breaks) \u2014 Belvora debugger"},
        {"Step Over a CALL", 0x4000, "actionStepOver", "stepping over to &4003 (F5 breaks) \u2014 Belvora debugger"},
        {"Step Out of a loop", 0x5000, "actionStepOut", "stepping out to &6000 (F5 breaks) \u2014 Belvora debugger"},
    };
    // 4000: CALL &5000; 5000: JR $; the word at SP, 6000, is never reached either.
    load(0x5000, {0x18, 0xFE}, [](Z80State&) {});
    load(0xC000, {0x00, 0x60}, [](Z80State&) {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(0x4000, {0xCD, 0x00, 0x50}, [&](Z80State& s) {
            s.PC = c.pc;
            s.SP = 0xC000;
        });
        debugger->refreshAll();
        selectListingRow(0x6000);
        trigger(c.action);
        EXPECT_FALSE(debugger->isEnabled());
        EXPECT_EQ(debugger->windowTitle().toStdString(), c.title);
        EXPECT_EQ(emulatorRunning.load(), 1);
        QTest::keyClick(debugger->windowHandle(), Qt::Key_F5);
        ASSERT_TRUE(waitForPause()) << "F5 did not break";
        EXPECT_TRUE(debugger->isVisible());
        EXPECT_EQ(debugger->windowTitle(), "Belvora debugger");
        EXPECT_EQ(state().PC, 0x5000);
    }
    QTest::keyClick(debugger->windowHandle(), Qt::Key_F5);
    EXPECT_FALSE(debugger->isVisible());
    EXPECT_EQ(emulatorRunning.load(), 1);
}

// Refreshes and edits while the machine runs, as after the main window's Pause is released:
// every access goes through the lock (ThreadSanitizer checks this test).
TEST_F(ThreadedDebugger, RefreshAndEditsWhileRunning) {
    startRamMachine();
    // INC A / LD (&6000),A / JR back
    load(0x4000, {0x3C, 0x32, 0x00, 0x60, 0x18, 0xFA}, [](Z80State& s) { s.PC = 0x4000; });
    debugger->refreshAll();
    GraphicsInspector inspector;
    thread->Run();
    ASSERT_TRUE(waitUntil([] { return emulatorRunning.load() == 1; }, waitMs));
    for (int round = 0; round < 5; ++round) {
        debugger->refreshAll();
        debugger->memoryTable()->setData(debugger->memoryTable()->index(0x700, 1), "AA", Qt::EditRole);
        ui().txtHL->setText("1234");
        ui().txtHL->setModified(true);
        debugger->onZ80FieldEdited(); // put back: the machine runs
        ui().txtVT->setText("38");
        ui().txtVT->setModified(true);
        debugger->onCRTCFieldEdited();
        selectListingRow(0x5000);
        trigger("actionToggleBreakpoint");
        ui().cmbMemorySource->setCurrentIndex(round % 3);
        inspector.render();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(ui().txtHL->text(), "0000");
    EXPECT_EQ(emulatorRunning.load(), 1);
    thread->Pause();
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(peek(0x7000), 0xAA);
    EXPECT_EQ(breakpointFlags[0x5000].load(), 1);
    const uint16_t pc = state().PC;
    EXPECT_TRUE(pc >= 0x4000 && pc < 0x4006) << pc;
}

// hello.asm, assembled by belvora-asm at build time, loaded through the Debugger and entered
// from BASIC.
TEST_F(ThreadedDebugger, ProgramUnderTheFirmware) {
    if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
    std::string error;
    ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
    for (auto& f : breakpointFlags) f = 0;
    for (auto& c : breakpointConditions) c.clear();
    for (const FirmwareEntryPoint& entry : firmwareEntryPoints) addFirmwareSymbol(entry.address, entry.name);

    const QString binary = QStringLiteral(BELVORA_DEBUGGER_PROGRAM); // hello.asm through belvora-asm
    ASSERT_TRUE(QFile::exists(binary));

    runMode = int32_t(RunMode::Run);
    thread->start();
    ASSERT_TRUE(waitUntil([&] { return log->frames > 150; }, waitMs)); // at the BASIC prompt
    thread->Pause();                                                   // the main window's F5
    ASSERT_TRUE(waitForPause());

    DialogDriver loading;
    loading.then(DialogDriver::file(binary)).then(DialogDriver::type({"4000"}));
    trigger("actionLoadBinary");
    DialogDriver goTo;
    goTo.then(DialogDriver::type({"4000"}));
    trigger("actionGoTo");
    trigger("actionToggleBreakpoint");
    ASSERT_EQ(breakpointFlags[0x4000].load(), 1);
    trigger("actionRun");
    EXPECT_FALSE(debugger->isVisible());
    autoTypeText("CALL &4000\n");
    ASSERT_TRUE(waitForPause());
    EXPECT_TRUE(debugger->isVisible());
    EXPECT_EQ(state().PC, 0x4000);
    EXPECT_EQ(debugger->listingModel()->pcRow, rowOf(0x4000));
    EXPECT_TRUE(row(rowOf(0x4002)).endsWith("CALL TXTOutput")) << row(rowOf(0x4002)).toStdString();

    trigger("actionStepIn");
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0x4002);
    EXPECT_EQ(state().AF >> 8, 0x48);

    trigger("actionStepOver");
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0x4005);
    {
        const MachineLock lock;
        const std::vector<std::string> text = readScreenText();
        EXPECT_TRUE(std::find(text.begin(), text.end(), "H") != text.end());
    }

    // Into the call, then out again; and F8 on the firmware's RST 08 entry comes back.
    const auto backToTheCall = [&] {
        ui().txtPC->setText("4002");
        ui().txtPC->setModified(true);
        debugger->onZ80FieldEdited();
        debugger->refreshAll();
        trigger("actionStepIn");
        ASSERT_TRUE(waitForPause());
        ASSERT_EQ(state().PC, 0xBB5A);
    };
    backToTheCall();
    trigger("actionStepOut");
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0x4005);
    backToTheCall();
    trigger("actionStepOver");
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0x0008);

    // Run To a row of the loop's end; a conditional breakpoint inside the loop.
    ui().txtPC->setText("4005");
    ui().txtPC->setModified(true);
    debugger->onZ80FieldEdited();
    debugger->refreshAll();
    selectListingRow(0x400A);
    trigger("actionRunTo");
    EXPECT_FALSE(debugger->isEnabled());
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0x400A);
    EXPECT_EQ(state().BC >> 8, 0);

    ui().txtPC->setText("4005");
    ui().txtPC->setModified(true);
    debugger->onZ80FieldEdited();
    debugger->refreshAll();
    selectListingRow(0x4007);
    DialogDriver condition;
    condition.then(DialogDriver::type({"B == 3"}));
    trigger("actionEditCondition");
    EXPECT_TRUE(row(rowOf(0x4007)).contains("\u25C6"));
    trigger("actionRun");
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0x4007);
    EXPECT_EQ(state().BC >> 8, 3);
    EXPECT_TRUE(debugger->isEnabled());

    // A run-to target that is never reached leaves the window disabled until a pause of any
    // kind, such as the main window's F5.
    breakpointFlags[0x4007] = 0;
    selectListingRow(0x4000);
    trigger("actionRunTo");
    QTest::qWait(200);
    EXPECT_FALSE(debugger->isEnabled());
    thread->Pause();
    ASSERT_TRUE(waitForPause());
    EXPECT_TRUE(debugger->isEnabled());
}

} // namespace
