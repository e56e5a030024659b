#include "core/run/emulator_thread.h"

#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/disc/fdc.h"
#include "core/io/keyboard.h"
#include "core/machine/machine.h"
#include "core/machine/tstate.h"
#include "core/memory/memory.h"
#include "core/run/breakpoints.h"
#include "core/run/condition.h"
#include "core/run/indicators.h"
#include "core/run/machine_lock.h"
#include "core/run/pacing.h"
#include "core/run/run_control.h"
#include "core/run/sound.h"
#include "core/video/monitor.h"

namespace {

constexpr int pacingTicks = 80000; // 5 ms of emulated time
constexpr int pacingUs = pacingTicks / 16;
// A waiting MachineLock gets the mutex at the next of these points (1 ms of emulated time).
constexpr int handOffTicks = pacingTicks / 5;

// Drive sounds follow the disc controller, published once per frame while a sound thread
// exists: a head step since the last frame restarts the click, the motor runs the hum.
void publishDriveSounds() {
    if (!soundThreadInstance.load(std::memory_order_relaxed)) return;
    if (fdcTakeSteps() > 0) stepSoundRestart.store(true);
    driveMotorSound.store(fdc.motor, std::memory_order_relaxed);
}

} // namespace

EmulatorThread::EmulatorThread(QObject* parent) : QThread(parent) {}

EmulatorThread::~EmulatorThread() { freeMachineMemory(); }

void EmulatorThread::Run() { requestRun(); }

void EmulatorThread::RunStep() { requestStep(); }

void EmulatorThread::RunTo(unsigned short address) { requestRunTo(address); }

void EmulatorThread::Pause() { requestPause(); }

bool EmulatorThread::stopsHere() {
    switch (RunMode(runMode.load(std::memory_order_relaxed))) {
    case RunMode::StepInstruction: return true;
    case RunMode::RunToAddress: return z80.pc == runToAddress.load(std::memory_order_relaxed);
    case RunMode::Run: return breakpointHolds(z80.pc);
    }
    return false;
}

void EmulatorThread::stop() {
    // A later run leaves the stop address instead of stopping there again.
    z80.instructionBoundary = 0;
    emulatorRunning.store(0);
    pausedNotified = 1;
    emit OnPause();
}

void EmulatorThread::runAtInstructionBoundary(const std::function<void()>& work) {
    if (!isRunning()) {
        std::lock_guard lock(emulationMutex);
        work();
        return;
    }
    std::unique_lock lock(boundaryWorkMutex);
    boundaryWork.store(&work);
    boundaryWorkDone.wait(lock, [this] { return boundaryWork.load() == nullptr; });
}

// The caller holds emulationMutex.
void EmulatorThread::runBoundaryWork() {
    (*boundaryWork.load())();
    fdcLookAgain();
    {
        std::lock_guard lock(boundaryWorkMutex);
        boundaryWork.store(nullptr);
    }
    boundaryWorkDone.notify_all();
}

// At an instruction boundary seen on a T-state's last pixel tick: the boundary work waiting
// there (a snapshot copy), then the stop test.
inline void EmulatorThread::atInstructionBoundary() {
    if (boundaryWork.load(std::memory_order_relaxed)) [[unlikely]]
        runBoundaryWork();
    if (stopsHere()) stop();
}

// Work still waiting at a frame's end, most likely inside a run of prefixes that never reaches
// an instruction boundary: single ticks until a boundary of either kind, a few T-states in any
// code. Off the per-tick path, which tests the instruction boundary only; called out of the
// frame's loop and kept out of line, the run loop executes the instructions it did before
// (cachegrind over bench-unlocked, per emulated T-state).
[[gnu::noinline, gnu::cold]] int EmulatorThread::runToSaveBoundary() {
    int ticks = 0;
    while (boundaryWork.load(std::memory_order_relaxed) && emulatorRunning.load(std::memory_order_relaxed)) {
        runOneTick();
        ++ticks;
        if ((clockPhase & 3) != 0) continue;
        if (z80.instructionBoundary)
            atInstructionBoundary();
        else if (z80AtSaveBoundary())
            runBoundaryWork();
    }
    return ticks;
}

// One T-state group and the boundary test after its last tick; false when the frame ended or
// the run stopped on it.
template <int phase>
[[gnu::always_inline]] inline bool EmulatorThread::runGroupAndBoundary() {
    const bool frameEnd = runTStateGroup<phase>();
    if (z80.instructionBoundary && (clockPhase & 3) == 0) atInstructionBoundary();
    return !frameEnd && emulatorRunning.load(std::memory_order_relaxed);
}

// A microsecond from its phase 0 in four T-state groups, or off phase 0 a single tick, each
// followed by the boundary test as when ticks run one by one; returns the ticks run.
[[gnu::always_inline]] inline int EmulatorThread::runSlice() {
    if ((clockPhase & 15) != 0) {
        runOneTick();
        if (z80.instructionBoundary && (clockPhase & 3) == 0) atInstructionBoundary();
        return 1;
    }
    const uint8_t start = clockPhase;
    runGroupAndBoundary<0>() && runGroupAndBoundary<4>() && runGroupAndBoundary<8>() && runGroupAndBoundary<12>();
    return uint8_t(clockPhase - start);
}

void EmulatorThread::run() {
    runLoop();
    // Only the waiter's own thread stops this one, so nothing is left waiting here in
    // practice; should it be, it is not left hanging.
    if (boundaryWork.load()) {
        std::lock_guard lock(emulationMutex);
        runBoundaryWork();
    }
    finishedRuns.fetch_add(1, std::memory_order_release);
}

void EmulatorThread::runLoop() {
    pausedNotified = 0;
    emulatorRunning.store(1);
    {
        std::lock_guard lock(emulationMutex);
        if (skipResetOnStart.exchange(0) == 0) resetMachine();
        if (startPaused.exchange(0) || (runMode.load() == int32_t(RunMode::Run) && breakpointHolds(z80.pc))) stop();
    }
    int64_t framesFinished = 0;
    for (;;) {
        if (emulatorStopRequested.load()) return;
        while (pausedNotified) {
            if (boundaryWork.load()) {
                std::lock_guard lock(emulationMutex);
                runBoundaryWork();
            }
            if (emulatorRunning.load()) {
                pausedNotified = 0;
                emit OnResume();
            }
            msleep(5);
            if (emulatorStopRequested.load()) return;
        }

        std::unique_lock lock(emulationMutex, std::defer_lock);
        takeMachineLockBack(lock);
        fdcLookAgain(); // whoever held the lock may have changed the controller
        // Set only by a snapshot saved at a frame end (the loop clears it after each frame):
        // that frame was counted by the run that saved it.
        monitor.frameDone = 0;
        int ticks = 0;
        int nextCheck = handOffTicks; // the next hand-off point or, at pacingTicks, the pacing point
        while (!monitor.frameDone && emulatorRunning.load(std::memory_order_relaxed)) {
            ticks += runSlice();
            if (ticks >= nextCheck) {
                if (ticks >= pacingTicks) {
                    lock.unlock();
                    paceEmulation(pacingUs);
                    // Seen here too, so a stop takes effect within one pacing chunk whatever
                    // the emulated program does to its frames.
                    if (emulatorStopRequested.load()) return;
                    takeMachineLockBack(lock);
                    fdcLookAgain();
                    ticks -= pacingTicks; // a slice may run past the pacing point
                    nextCheck = handOffTicks;
                } else {
                    nextCheck += handOffTicks;
                    if (machineLockWaiters.load(std::memory_order_relaxed)) {
                        lock.unlock();
                        takeMachineLockBack(lock);
                        fdcLookAgain();
                    }
                }
            }
        }

        const bool frameEnded = monitor.frameDone != 0; // not a stop inside the frame
        if (boundaryWork.load(std::memory_order_relaxed)) [[unlikely]]
            ticks += runToSaveBoundary();
        monitor.frameDone = 0;
        {
            std::lock_guard typing(autoTypeMutex);
            autoTypeStep();
        }
        const bool goOn = !frameEnded || !atFrameEnd || atFrameEnd(++framesFinished);
        publishMediaIndicators();
        lock.unlock();
        publishDriveSounds();
        emit OnFinishedFrame();
        if (!goOn) return;
        paceEmulation(ticks / 16);
    }
}
