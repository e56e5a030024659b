// Build > Assemble: run the engine on the current tab, list its diagnostics, and after a
// successful run place the output into the paused machine, apply RUN and let it run.
#include "workbench/assemblerwindow.h"

#include "assembler/core.h"
#include "core/cpu/z80.h"
#include "core/machine/machine.h"
#include "core/run/breakpoints.h"
#include "core/run/machine_lock.h"
#include "core/run/run_control.h"
#include "debugger/label_symbols.h"
#include "workbench/deploy.h"
#include "workbench/host.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>

#include <algorithm>

namespace {

constexpr int statusTimeoutMs = 5000;
constexpr int eventIntervalMs = 30; // after the first report, repaint at most this often while the engine runs
// A machine asked to pause stops at its next instruction boundary, a few T-states on; one
// that has run a frame (312 lines of 64 us at 4 T-states a microsecond) past the request
// without stopping is in an endless run of prefixes. The wall-clock limit is only for a run
// loop that gets no processor time at all, or none that runs (no firmware to start it).
constexpr uint32_t pauseGiveUpTStates = 312 * 64 * 4;
constexpr int pauseSafetyMs = 2000;

// A RUN program waits at most a frame for the main line: the firmware takes an interrupt
// every 52 lines, six in a frame.
constexpr uint32_t mainLineWaitTStates = 312 * 64 * 4;

QString hex4(int value) { return QStringLiteral("%1").arg(value & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper(); }

uint32_t machineTStates() {
    MachineLock lock;
    return z80.tStates;
}

// Runs the stopped machine on until the next interrupt's handler has returned to the code it
// interrupted, and stops there: outside interrupt handling, with the register banks as that
// code has them. A pause can fall inside the firmware's handler, after its EXX and with
// interrupts off, and a program started there runs with the banks swapped and breaks the
// firmware. Interrupts taken inside the handler return deeper in the stack and do not end
// the run. Breakpoints are not tested, and a frame that ends meanwhile is not reported (the
// run loop clears the flag when it runs again). False when no interrupt came back within the
// wait (interrupts off): the machine stops at the first boundary after it, where a snapshot
// could be taken. Guessed, not seen: from inside a handler that is still running, interrupts
// on, when the next interrupt comes 52 lines later, this stops back in that handler.
bool runOnToMainLine() {
    MachineLock lock;
    const uint32_t startedAt = z80.tStates;
    bool interrupted = false;
    uint16_t returnPc = 0, returnSp = 0;
    bool returned = false;
    for (;;) {
        runOneTick();
        if ((clockPhase & 3) != 0) continue; // inside a T-state's pixel ticks
        if (!interrupted && cycleKind() == BusCycleKind::IntAck) {
            // Chosen at the end of the interrupted instruction, before the return address is pushed.
            interrupted = true;
            returnPc = z80.pc;
            returnSp = z80.sp;
        }
        if (z80.instructionBoundary && interrupted && z80.pc == returnPc && z80.sp == returnSp) {
            returned = true;
            break;
        }
        if (z80.tStates - startedAt > mainLineWaitTStates && z80AtSaveBoundary()) break;
    }
    // As a stop leaves it: the run that follows leaves this address first.
    z80.instructionBoundary = 0;
    return returned;
}

// Pushes the program counter as a CALL here would, so that a RUN program that returns goes
// back to where that code was, not to whatever its stack holds on top.
void pushReturnAddress() {
    MachineLock lock;
    z80.sp = uint16_t(z80.sp - 1);
    writeMap[z80.sp >> 14][z80.sp & 0x3FFF] = uint8_t(z80.pc >> 8);
    z80.sp = uint16_t(z80.sp - 1);
    writeMap[z80.sp >> 14][z80.sp & 0x3FFF] = uint8_t(z80.pc);
}

} // namespace

void AssemblerWindow::onAssemble() {
    clearOutput();
    QPlainTextEdit* editor = currentEditor();
    if (!editor) return;
    const QString filePath = currentFilePath(editor);
    const QString baseFolder = filePath.isEmpty() ? QString() : QFileInfo(filePath).absolutePath();

    AsmResult result;
    QStringList filesRead;
    {
        // The progress reports run the event loop.
        const EventLoopScope loop(this);
        AssemblyProgress progress(statusBar());
        statusBar()->showMessage(tr("Assembling..."));
        assembleAction->setEnabled(false);
        // memory() reads a copy taken now, not the pages the running machine writes.
        const MemorySnapshot memory = MemorySnapshot::take();
        Core core;
        result = core.run(
            editorText(editor), baseFolder,
            [&progress](int stage, int percent, const QString& message) {
                progress.reportAssemblyProgress(stage, percent, message);
            },
            [&memory](int address, int lower, int upper, int bank) {
                return readTargetMemory(memory, address, lower, upper, bank);
            });
        filesRead = core.filesRead();
    }
    assembleAction->setEnabled(true);

    for (const AsmDiagnostic& d : result.diagnostics) {
        const QString word = d.severity != 0 ? tr("error") : tr("info");
        QString prefix, linkFile;
        if (!d.file.isEmpty()) {
            prefix = QStringLiteral("(%1:%2) ").arg(QFileInfo(d.file).fileName()).arg(d.line);
            linkFile = d.file;
        } else if (d.line > 0) {
            prefix = QStringLiteral("(%1) ").arg(d.line);
            linkFile = filePath;
        }
        appendDiagnostic(QStringLiteral("%1%2: %3").arg(prefix, word, d.message), linkFile, d.line);
    }
    if (!result.ok) {
        statusBar()->showMessage(tr("Assembly failed"), statusTimeoutMs);
        return;
    }

    setLabelSymbols(result.symbols);
    if (!pauseEmulator()) {
        output->appendPlainText(tr("Failed to pause emulator \u2014 RAM not updated."));
        statusBar()->showMessage(tr("Assemble: pause timeout"), statusTimeoutMs);
        return;
    }
    // RUN starts where the machine's own code could have called the program.
    const bool atMainLine = result.runSet && runOnToMainLine();

    DeployContext context;
    context.baseFolder = baseFolder;
    context.dataFolder = host ? host->dataFolder() : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // No output replaces the text assembled, a file it read or a file open in another tab.
    if (!filePath.isEmpty()) context.inputs.append({filePath, DeployInput::Source});
    for (const QString& path : filesRead) context.inputs.append({path, DeployInput::Read});
    for (int i = 0; i < tabs->count(); ++i)
        if (const QString path = currentFilePath(editorAt(i)); !path.isEmpty())
            context.inputs.append({path, DeployInput::Editor});
    // Nor a file the window holds: a disc in a drive, its archive, the cartridge's file, the tape.
    if (host) context.refusal = [host = host](const QString& path) { return host->outputRefusal(path); };
    QStringList lines;
    const DeployTotals totals = deployOutput(result.blocks, result.saves, context, lines);
    for (const QString& line : lines) output->appendPlainText(line);

    QStringList parts;
    if (totals.hostFileBytes > 0) parts << tr("%1 bytes to file(s)").arg(totals.hostFileBytes);
    if (totals.discFileBytes > 0) parts << tr("%1 bytes to disc A").arg(totals.discFileBytes);
    if (totals.saveBytes > 0) parts << tr("%1 bytes via SAVE").arg(totals.saveBytes);
    output->appendPlainText(parts.isEmpty() ? tr("Assembled %1 bytes into emulator memory.").arg(totals.memoryBytes)
                                            : tr("Assembled %1 bytes into emulator memory and %2.")
                                                  .arg(totals.memoryBytes)
                                                  .arg(parts.join(QStringLiteral(", "))));
    statusBar()->showMessage(totals.problem ? tr("Assembled with skipped bytes") : tr("Assembled"), statusTimeoutMs);

    if (host) host->refreshDebugger();
    if (result.runSet) {
        if (atMainLine) pushReturnAddress();
        applyRun(result.runAddress, result.breakAddress);
    }

    // The machine always runs after a successful assembly, also when it was stopped before.
    if (!emulatorRunning.load()) {
        runMode.store(int32_t(RunMode::Run));
        emulatorRunning.store(1);
    }
}

AssemblyProgress::AssemblyProgress(QStatusBar* statusBar)
    : statusBar(statusBar), progressBar(new QProgressBar(statusBar)),
      stages({AssemblerWindow::tr("Lexing"), AssemblerWindow::tr("Pass 1"), AssemblerWindow::tr("Pass 2")}) {
    progressBar->setRange(0, 100);
    progressBar->setFixedWidth(540);
    progressBar->setTextVisible(true);
    statusBar->addPermanentWidget(progressBar, 0);
    progressBar->setValue(0);
    progressBar->setFormat(AssemblerWindow::tr("Lexing..."));
}

AssemblyProgress::~AssemblyProgress() {
    statusBar->removeWidget(progressBar);
    progressBar->deleteLater();
}

void AssemblyProgress::reportAssemblyProgress(int stage, int percent, const QString& message) {
    if (message.startsWith(QLatin1String("READ ")))
        statusBar->showMessage(AssemblerWindow::tr("Reading %1...").arg(message.mid(5)));
    progressBar->setValue(percent);
    progressBar->setFormat(QStringLiteral("%1 %2%").arg(stages.value(std::clamp(stage, 0, 2))).arg(percent));
    // The first report shows the bar and the disabled action at once, however short the run.
    if (!timer.isValid() || timer.elapsed() >= eventIntervalMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        timer.start();
    }
}

// Asks a running machine to stop at the next instruction boundary without opening the
// debugger, and waits for it; false when it ran on past any boundary (the request stays).
// The limit is the machine's own time, so a slow or loaded host does not reach it.
bool AssemblerWindow::pauseEmulator() {
    if (!emulatorRunning.load()) return true;
    if (host) host->requestSilentPause();
    const uint32_t requestedAt = machineTStates();
    if (emulatorRunning.load()) runMode.store(int32_t(RunMode::StepInstruction));
    QElapsedTimer waited;
    waited.start();
    while (emulatorRunning.load()) {
        if (machineTStates() - requestedAt > pauseGiveUpTStates || waited.elapsed() >= pauseSafetyMs) return false;
        QThread::msleep(2);
    }
    return true;
}

// The program counter goes through setZ80State, which also ends a HALT the machine was
// paused in, so the program starts at the RUN address itself.
void AssemblerWindow::applyRun(int runAddress, int breakAddress) {
    if (breakAddress >= 0) breakpointFlags[breakAddress & 0xFFFF].store(1);
    {
        MachineLock lock;
        Z80State state;
        getZ80State(state);
        state.PC = uint16_t(runAddress & 0xFFFF);
        setZ80State(state);
    }
    const QString breakText = breakAddress >= 0 ? tr(", break at &%1").arg(hex4(breakAddress)) : QString();
    output->appendPlainText(tr("RUN from &%1%2").arg(hex4(runAddress), breakText));
}
