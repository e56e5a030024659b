// Build > Assemble on the offscreen platform: diagnostics and their links, summaries, label
// symbols, the progress bar, and the run control around a deploy, with the machine stopped
// and with the emulator thread running the 6128 firmware.
#include "workbench/assemblerwindow.h"

#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/disc/fdc.h"
#include "core/io/keyboard.h"
#include "core/machine/machine.h"
#include "core/memory/memory.h"
#include "core/run/breakpoints.h"
#include "core/run/emulator_thread.h"
#include "core/run/machine_lock.h"
#include "core/run/run_control.h"
#include "core/video/gate_array.h"
#include "debugger/disasm.h"
#include "tests/run/thread_support.h"
#include "tests/support/screen_reader.h"
#include "tests/workbench/qt_print.h"
#include "tests/workbench/workbench_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr int waitMs = 20000;

class Assemble : public ::testing::Test {
protected:
    void SetUp() override {
        if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
        qputenv("HOME", home.path().toUtf8());
        host.folder = data.path();
        std::string error;
        ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
        runFrames(150); // BASIC waits at "Ready"
        for (auto& f : breakpointFlags) f = 0;
        breakpointsEnabled = true;
        runMode = int32_t(RunMode::Run);
        emulatorRunning = 0; // stopped, no thread
        speedMultiplier = 1;
        labelSymbols.clear();
        window = std::make_unique<AssemblerWindow>(&host);
        window->show();
    }
    void TearDown() override {
        if (thread) {
            EXPECT_TRUE(stopThread(*thread));
            log.reset();
            thread.reset();
        }
        if (window)
            for (QPlainTextEdit* e : window->findChildren<QPlainTextEdit*>()) e->document()->setModified(false);
        window.reset();
        emulatorRunning = 1;
        runMode = int32_t(RunMode::Run);
        skipResetOnStart = 0;
    }

    // Runs the machine as it stands on the emulator thread.
    void startThread() {
        skipResetOnStart = 1;
        thread = std::make_unique<EmulatorThread>();
        log = std::make_unique<SignalLog>(*thread);
        thread->start();
        ASSERT_TRUE(waitUntil([&] { return log->frames > 2; }, waitMs));
    }
    // Stops it as the Pause toggle does and waits for the stop.
    void pauseThread() {
        const int pauses = log->pauses;
        runMode = int32_t(RunMode::StepInstruction);
        ASSERT_TRUE(waitUntil([&] { return log->pauses > pauses && emulatorRunning == 0; }, waitMs));
    }
    void put(uint16_t address, std::initializer_list<uint8_t> bytes) {
        std::lock_guard lock(emulationMutex);
        for (uint8_t b : bytes) {
            ramBanks[address >> 14][address & 0x3FFF] = b;
            ++address;
        }
    }
    uint8_t ram(uint16_t address) const {
        std::lock_guard lock(emulationMutex);
        return ramBanks[address >> 14][address & 0x3FFF];
    }
    // At an instruction boundary, as the run loop stops: a PC set mid-instruction is lost.
    void setPc(uint16_t pc) {
        do runOneTick();
        while (!(z80.instructionBoundary && (clockPhase & 3) == 0));
        Z80State s;
        getZ80State(s);
        s.PC = pc;
        setZ80State(s);
    }

    QPlainTextEdit* editor() const {
        return qobject_cast<QPlainTextEdit*>(window->findChild<QTabWidget*>()->currentWidget());
    }
    QPlainTextEdit* output() const {
        for (QPlainTextEdit* e : window->findChildren<QPlainTextEdit*>())
            if (e->isReadOnly()) return e;
        return nullptr;
    }
    QAction* assembleAction() const {
        for (QAction* a : window->findChildren<QAction*>())
            if (a->text() == "&Assemble") return a;
        return nullptr;
    }
    QStringList assemble(const QString& source) {
        editor()->setPlainText(source);
        window->onAssemble();
        return output()->toPlainText().split(QLatin1Char('\n'));
    }
    QString status() const { return window->statusBar()->currentMessage(); }
    QString writeFile(const QString& name, const QByteArray& text) {
        const QString path = work.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }

    QTemporaryDir home, data, work;
    FakeHost host;
    std::unique_ptr<AssemblerWindow> window;
    std::unique_ptr<EmulatorThread> thread;
    std::unique_ptr<SignalLog> log;
};

TEST_F(Assemble, EmptyTextAssemblesAndTheMachineRuns) {
    EXPECT_EQ(assemble(QString()), QStringList({"Assembled 0 bytes into emulator memory."}));
    EXPECT_EQ(status(), "Assembled");
    EXPECT_EQ(emulatorRunning.load(), 1);
    EXPECT_EQ(runMode.load(), int32_t(RunMode::Run));
    EXPECT_EQ(host.silentPauses, 0) << "it was not running";
    EXPECT_EQ(host.refreshes, 1);
}

TEST_F(Assemble, DiagnosticsWithTheirPrefixesAndLinks) {
    const QString sprites = writeFile("gfx/sprites.asm", "\n\n\n\n\n\n ld a,\n");
    const QString prog = writeFile("prog.asm", "");
    window->readSourceFile(editor(), prog);
    window->setTabFile(editor(), prog);
    const QStringList lines = assemble(" nop\n read \"gfx/sprites.asm\"\n");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines[0].startsWith("(sprites.asm:7) error: ")) << lines[0].toStdString();
    EXPECT_EQ(status(), "Assembly failed");

    // The edited file's own line; a double-click there goes to it, one on the read file's
    // error opens that file at its line.
    const QStringList own = assemble(" nop\n nop\n ld q,1\n");
    EXPECT_TRUE(own.value(0).startsWith("(3) error: ")) << own.value(0).toStdString();
    auto doubleClick = [&](int paragraph) { doubleClickParagraph(output(), paragraph); };
    doubleClick(0);
    EXPECT_EQ(editor()->textCursor().blockNumber(), 2);
    editor()->setPlainText(" read \"gfx/sprites.asm\"\n");
    editor()->document()->setModified(false);
    window->onAssemble();
    doubleClick(0);
    EXPECT_EQ(window->currentFilePath(editor()), sprites);
    EXPECT_EQ(editor()->textCursor().blockNumber(), 6);

    // An untitled text: a line number but no link; no line: no prefix.
    window->onNew();
    EXPECT_EQ(assemble(" ld q,1\n").value(0).left(4), "(1) ");
    doubleClick(0);
    EXPECT_EQ(window->currentFilePath(editor()), "");
    EXPECT_EQ(assemble(" nop\n print \"hello\"\n"), QStringList({"(2) info: hello", "poked 1 bytes at &0000 [RAM&C0]",
                                                                 "Assembled 1 bytes into emulator memory."}));
}

TEST_F(Assemble, AFailedAssemblyChangesNothing) {
    labelSymbols[0x1234] = "kept";
    put(0x4000, {0xAA});
    emulatorRunning = 0;
    const QStringList lines = assemble(" org &4000\nstart: db 1\n ld q,1\n run start\n");
    EXPECT_EQ(lines.size(), 1);
    EXPECT_EQ(status(), "Assembly failed");
    EXPECT_EQ(labelSymbols.size(), 1u);
    EXPECT_EQ(labelSymbols[0x1234], "kept");
    EXPECT_EQ(ram(0x4000), 0xAA);
    EXPECT_EQ(emulatorRunning.load(), 0);
    EXPECT_EQ(host.refreshes, 0);

    // A running machine is not even paused.
    put(0x5000, {0x18, 0xFE}); // jr $
    setPc(0x5000);
    startThread();
    const int pauses = log->pauses;
    EXPECT_EQ(assemble(" org &4000\nstart: db 1\n ld q,1\n run start\n").size(), 1);
    EXPECT_EQ(host.silentPauses, 0);
    EXPECT_EQ(log->pauses, pauses);
    EXPECT_EQ(emulatorRunning.load(), 1);
    EXPECT_EQ(ram(0x4000), 0xAA);
    EXPECT_EQ(labelSymbols.size(), 1u);
}

TEST_F(Assemble, LabelSymbolsTakeAddressesOnly) {
    assemble(" org &4000\nzeta: nop\nalpha: nop\nbeta equ &4000\nminus equ -1\nbig equ &10000\ntop equ &FFFF\n");
    EXPECT_EQ(labelSymbols.size(), 3u);
    EXPECT_EQ(labelSymbols[0x4000], "zeta") << "the sorted order decides a shared address";
    EXPECT_EQ(labelSymbols[0x4001], "alpha");
    EXPECT_EQ(labelSymbols[0xFFFF], "top");
}

TEST_F(Assemble, SummaryNamesEveryKindOfOutput) {
    const QString prog = writeFile("prog.asm", "");
    window->readSourceFile(editor(), prog);
    window->setTabFile(editor(), prog);
    const QStringList lines =
        assemble(" org &4000\n db 1,2,3\n write \"h.bin\"\n db 4,5\n write direct \"d.bin\"\n db 6\n"
                 " save \"s.bin\",&4000,4\n");
    // The disc file could not be written (no disc): the summary does not count it.
    EXPECT_EQ(lines.last(), "Assembled 3 bytes into emulator memory and 2 bytes to file(s), 4 bytes via SAVE.")
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("WRITE DIRECT: no disc inserted in drive A; 1 file(s) not written"));
    EXPECT_EQ(status(), "Assembled with skipped bytes");
    EXPECT_EQ(lines.filter("RUN").size(), 0);
}

// An assembly never writes over its own source, a file it read with READ or INCBIN, or a
// file open in another tab: each is refused with its line, and the summary names only what
// was written.
TEST_F(Assemble, OutputsOverItsOwnInputsAreRefused) {
    const QByteArray old = " nop\n";
    const QString game = writeFile("game.asm", old), macros = writeFile("macros.asm", old),
                  font = writeFile("font.bin", "\1\2"), other = writeFile("other.asm", old);
    window->readSourceFile(editor(), other);
    window->setTabFile(editor(), other);
    window->newTab(QString());
    window->readSourceFile(editor(), game);
    window->setTabFile(editor(), game);
    const QStringList lines = assemble(" read \"macros.asm\"\n incbin \"font.bin\"\n write \"game.asm\"\n db 1\n"
                                       " write \"macros.asm\"\n db 2\n write \"other.asm\"\n db 3\n"
                                       " write \"new.bin\"\n db 4\n save \"font.bin\",0,1\n");
    const QString w = work.path();
    EXPECT_EQ(lines.mid(lines.size() - 6),
              QStringList({QStringLiteral("refused to write \"%1/game.asm\": it is the source being assembled").arg(w),
                           QStringLiteral("refused to write \"%1/macros.asm\": it is a file this assembly read").arg(w),
                           QStringLiteral("refused to write \"%1/other.asm\": it is open in the editor").arg(w),
                           QStringLiteral("wrote 1 bytes to %1/new.bin").arg(w),
                           QStringLiteral("SAVE \"%1/font.bin\": refused, it is a file this assembly read").arg(w),
                           "Assembled 3 bytes into emulator memory and 1 bytes to file(s)."}))
        << lines.join('\n').toStdString();
    EXPECT_EQ(status(), "Assembled with skipped bytes");
    for (const QString& path : {game, macros, other}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), old) << path.toStdString();
    }
    QFile f(font);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\1\2"));
}

TEST_F(Assemble, ProgressBarAndAssembleActionDuringARun) {
    writeFile("part.asm", " nop\n");
    const QString prog = writeFile("prog.asm", "");
    window->readSourceFile(editor(), prog);
    window->setTabFile(editor(), prog);
    QStringList messages;
    QObject scope; // drops the connection before messages goes, whatever the window does later
    QObject::connect(window->statusBar(), &QStatusBar::messageChanged, &scope,
                     [&](const QString& m) { messages << m; });
    // Seen from a posted event: only the progress callback lets it through during the run.
    bool probed = false, disabledDuringRun = false, barShown = false;
    QTimer::singleShot(0, window.get(), [&] {
        probed = true;
        auto* bar = window->statusBar()->findChild<QProgressBar*>();
        barShown = bar && bar->isVisible();
        disabledDuringRun = !assembleAction()->isEnabled();
    });
    assemble(" read \"part.asm\"\n nop\n");
    EXPECT_TRUE(probed) << "no events during the run";
    EXPECT_TRUE(barShown);
    EXPECT_TRUE(disabledDuringRun);
    EXPECT_TRUE(assembleAction()->isEnabled());
    EXPECT_EQ(messages.value(0), "Assembling...");
    EXPECT_TRUE(messages.contains("Reading part.asm...")) << messages.join('|').toStdString();
    EXPECT_EQ(messages.last(), "Assembled");

    // The bar on its own.
    QStatusBar bar;
    AssemblyProgress progress(&bar);
    EXPECT_EQ(progress.bar()->text(), "Lexing...");
    const struct {
        int stage, percent;
        const char* message;
        const char* text;
    } calls[] = {
        {0, 0, "Lexing...", "Lexing 0%"},  {1, 37, "Pass 1", "Pass 1 37%"}, {1, 40, "READ x.asm", "Pass 1 40%"},
        {2, 100, "Pass 2", "Pass 2 100%"}, {7, 5, "", "Pass 2 5%"},         {-1, 5, "", "Lexing 5%"}};
    for (const auto& c : calls) {
        progress.reportAssemblyProgress(c.stage, c.percent, QString::fromLatin1(c.message));
        EXPECT_EQ(progress.bar()->text(), c.text);
        EXPECT_EQ(progress.bar()->value(), c.percent);
    }
    EXPECT_EQ(bar.currentMessage(), "Reading x.asm...");
}

TEST_F(Assemble, RunSetsThePcAndTheBreakpoint) {
    struct Row {
        const char* source;
        const char* line;
        int breakAddress;
    };
    for (const Row& row : {Row{" org &4000\nstart: nop\n run start\n", "RUN from &4000", -1},
                           Row{" org &4000\nstart: nop\nstop_here: nop\n run start,stop_here\n",
                               "RUN from &4000, break at &4001", 0x4001}}) {
        SCOPED_TRACE(row.source);
        emulatorRunning = 0;
        const QStringList lines = assemble(QString::fromLatin1(row.source));
        EXPECT_EQ(lines.last(), row.line);
        EXPECT_EQ(z80.pc, 0x4000);
        for (int a = 0x3FF0; a < 0x4010; ++a) EXPECT_EQ(breakpointFlags[a].load(), a == row.breakAddress ? 1 : 0) << a;
    }
}

// A running machine is paused without the debugger, changed and resumed.
TEST_F(Assemble, DeployIntoTheRunningMachine) {
    put(0x4000, {0x18, 0xFE}); // jr $
    setPc(0x4000);
    startThread();
    const QStringList lines = assemble(" org &5000\nstart: ld a,&55\n ld (&6000),a\n jr $\n run start\n");
    EXPECT_EQ(lines, QStringList({"poked 7 bytes at &5000 [RAM&C0]", "Assembled 7 bytes into emulator memory.",
                                  "RUN from &5000"}));
    EXPECT_EQ(host.silentPauses, 1);
    EXPECT_TRUE(waitUntil([&] { return ram(0x6000) == 0x55; }, waitMs));
    EXPECT_EQ(emulatorRunning.load(), 1);
}

TEST_F(Assemble, RunStopsAtItsBreakAddress) {
    put(0x4000, {0x18, 0xFE});
    setPc(0x4000);
    startThread();
    const int pauses = log->pauses;
    assemble(" org &5000\nstart: nop\n nop\nstop_here: jr $\n run start,stop_here\n");
    ASSERT_TRUE(waitUntil([&] { return log->pauses >= pauses + 2 && emulatorRunning == 0; }, waitMs));
    EXPECT_EQ(z80.pc, 0x5002);
    EXPECT_EQ(labelSymbols[0x5000], "start");
}

// memory() reads a copy taken before the run, while the machine keeps writing the byte.
TEST_F(Assemble, MemoryReadsACopyOfTheRunningMachine) {
    put(0x4000, {0x21, 0x00, 0x60, 0x34, 0x18, 0xFD}); // ld hl,&6000 : inc (hl) : jr $-1
    put(0x6001, {0x5A});
    setPc(0x4000);
    startThread();
    const QStringList lines =
        assemble(" org &7000\n db memory(&6001)\n repeat 2000\n db memory(&6000) - memory(&6000)\n rend\n");
    EXPECT_EQ(lines.value(0), "poked 2001 bytes at &7000 [RAM&C0]");
    pauseThread();
    EXPECT_EQ(ram(0x7000), 0x5A);
    for (int a = 0x7001; a < 0x7001 + 2000; ++a) ASSERT_EQ(ram(uint16_t(a)), 0) << "one copy: the same byte each time";
}

// RUN into a machine paused in HALT starts at the RUN address itself.
TEST_F(Assemble, RunLeavesAHalt) {
    // The firmware's interrupt handler does not return to foreign code: ROMs off, and an
    // EI / RET of our own at &38.
    setPc(0x4000);
    gateArrayWrite(0x8D);
    put(0x0038, {0xFB, 0xC9});
    put(0x4000, {0xFB, 0x76, 0x18, 0xFD}); // ei : halt : jr $-1
    startThread();
    const auto halted = [] {
        std::lock_guard lock(emulationMutex);
        return z80.halted;
    };
    for (int attempt = 0; attempt < 20; ++attempt) {
        pauseThread();
        if (halted()) break;
        const int frames = log->frames;
        runMode = int32_t(RunMode::Run);
        emulatorRunning = 1;
        ASSERT_TRUE(waitUntil([&] { return log->frames > frames; }, waitMs));
    }
    ASSERT_TRUE(halted());
    // ld hl,&6100 / ld (hl),&77: started one byte late it would store nothing there.
    assemble(" org &5000\nstart: ld hl,&6100\n ld (hl),&77\n jr $\n run start\n");
    EXPECT_TRUE(waitUntil([&] { return ram(0x6100) == 0x77; }, waitMs));
}

// A run loop the host holds back for a second (here by a lock) is waited for: the pause is
// given up by the machine's own time, and the machine did not run meanwhile.
TEST_F(Assemble, DeployWaitsForARunLoopHeldBack) {
    put(0x4000, {0x18, 0xFE}); // jr $
    setPc(0x4000);
    startThread();
    std::atomic<bool> held{false};
    std::thread holder;
    host.onSilentPause = [&] {
        holder = std::thread([&held] {
            MachineLock lock;
            held = true;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        while (!held) std::this_thread::yield();
    };
    const QStringList lines = assemble(" org &5000\n db &77\n");
    holder.join();
    EXPECT_EQ(lines.value(0), "poked 1 bytes at &5000 [RAM&C0]") << lines.join('|').toStdString();
    EXPECT_EQ(ram(0x5000), 0x77);
    EXPECT_EQ(emulatorRunning.load(), 1);
}

// A machine that never reaches an instruction boundary is not changed.
TEST_F(Assemble, PauseTimeOutDeploysNothing) {
    setPc(0x4000);
    {
        // All of RAM, with the ROMs switched off: the prefixes never end.
        gateArrayWrite(0x8D);
        for (int b = 0; b < 4; ++b) std::fill(ramBanks[b], ramBanks[b] + 0x4000, 0xDD);
        Z80State s;
        getZ80State(s);
        s.IFF1 = s.IFF2 = 0;
        setZ80State(s);
    }
    startThread();
    const QStringList lines = assemble(" org &9000\n db 1\n");
    EXPECT_EQ(lines, QStringList({QString::fromUtf8("Failed to pause emulator \u2014 RAM not updated.")}));
    EXPECT_EQ(status(), "Assemble: pause timeout");
    EXPECT_EQ(ram(0x9000), 0xDD);
    EXPECT_EQ(emulatorRunning.load(), 1);
}

// The README's program run again and again at the Ready prompt, each run from a pause k
// instructions after an interrupt was taken: the first ones inside the firmware's handler
// (before and after its EXX, with interrupts off and on again), the last ones back in BASIC.
// The program notes what it finds at its first instruction (IFF2 by LD A,I, and BC'), counts
// its runs and keeps TIME (KL TIME PLEASE). It leaves the registers as it found them: it
// returns into the code it was started from, which may hold live values in them. Each run
// must find interrupts on and the firmware's BC', print, count and return to BASIC, which
// goes on in mode 1 without a restart and still takes keys.
TEST_F(Assemble, RunRepeatedAtTheReadyPrompt) {
    const QString source = QStringLiteral(R"(
        org &4000
start:  push af
        push bc
        push de
        push hl
        ld a,i
        push af
        pop hl
        ld (&5005),hl   ; flags: P/V is IFF2
        exx
        ld (&5007),bc
        exx
        ld hl,&5000
        inc (hl)
        call &bd0d      ; KL TIME PLEASE
        ld (&5001),hl
        ld (&5003),de
        ld hl,message
next:   ld a,(hl)
        or a
        jr z,done
        call &bb5a      ; TXT OUTPUT
        inc hl
        jr next
done:   pop hl
        pop de
        pop bc
        pop af
        ret
message: db "Hello from Belvora",13,10,0
        run start
)");
    const auto time = [this] {
        return uint32_t(ram(0x5001) | ram(0x5002) << 8 | ram(0x5003) << 16 | ram(0x5004) << 24);
    };
    put(0x5000, {0, 0, 0, 0, 0});
    uint32_t lastTime = 0;
    constexpr int runs = 40;
    for (int k = 0; k < runs; ++k) {
        while (cycleKind() != BusCycleKind::IntAck) runOneTick();
        for (int n = 0; n <= k; ++n) {
            do runOneTick();
            while (!(z80.instructionBoundary && (clockPhase & 3) == 0));
        }
        SCOPED_TRACE(
            QStringLiteral("run %1, paused at &%2").arg(k + 1).arg(z80.pc, 4, 16, QLatin1Char('0')).toStdString());
        emulatorRunning = 0;
        ASSERT_EQ(assemble(source).last(), "RUN from &4000");
        emulatorRunning = 0;
        runFrames(10);
        EXPECT_NE(ram(0x5005) & 0x04, 0) << "interrupts off";
        EXPECT_EQ(ram(0x5008), 0x7F) << "BC' = &" << std::hex << (ram(0x5008) << 8 | ram(0x5007));
        ASSERT_EQ(ram(0x5000), k + 1);
        ASSERT_EQ(gateArray.screenMode, 1);
        ASSERT_GT(time(), lastTime) << "restarted";
        lastTime = time();
    }
    autoTypeText("PRINT PEEK(&5000)+1000\n");
    for (int f = 0; f < 150; ++f) {
        runFrames(1);
        std::lock_guard typing(autoTypeMutex);
        autoTypeStep();
    }
    std::string screen;
    for (const std::string& row : readScreenText()) screen += row + "\n";
    EXPECT_NE(screen.find("PRINT PEEK(&5000)+1000\n " + std::to_string(1000 + runs) + "\nReady"), std::string::npos)
        << screen;
}

// A machine that takes no interrupts gives no main line to wait for: RUN does not wait for
// ever, and starts the program where the machine is, its stack as it was.
TEST_F(Assemble, RunWithInterruptsOffStillStarts) {
    put(0x4000, {0x18, 0xFE}); // jr $
    setPc(0x4000);
    {
        Z80State s;
        getZ80State(s);
        s.IFF1 = s.IFF2 = 0;
        setZ80State(s);
    }
    const uint16_t sp = z80.sp;
    emulatorRunning = 0;
    assemble(" org &5000\nstart: ld a,&55\n ld (&6000),a\n jr $\n run start\n");
    EXPECT_EQ(z80.pc, 0x5000);
    EXPECT_EQ(z80.sp, sp);
    emulatorRunning = 0;
    runFrames(1);
    EXPECT_EQ(ram(0x6000), 0x55);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
