// Run control of the emulator thread over the real machine and firmware.
#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/disc/fdc.h"
#include "core/io/keyboard.h"
#include "core/io/sample_ring.h"
#include "core/io/tape.h"
#include "core/machine/machine.h"
#include "core/memory/memory.h"
#include "core/run/breakpoints.h"
#include "core/run/emulator_thread.h"
#include "core/run/indicators.h"
#include "core/run/machine_lock.h"
#include "core/run/run_control.h"
#include "core/run/sound.h"
#include "core/video/monitor.h"
#include "frontend/snapshot/snapshot.h"
#include "tests/run/thread_support.h"
#include "tests/snapshot/file_difference.h"
#include "tests/support/screen_reader.h"
#include "tests/support/thread_times.h"
#include "tests/tape/tape_images.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef __SANITIZE_THREAD__
constexpr int waitMs = 600000; // the machine runs some twenty times slower
#else
constexpr int waitMs = 20000;
#endif

class RunControl : public ::testing::Test {
protected:
    void SetUp() override {
        if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
        std::string error;
        ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
        for (auto& f : breakpointFlags) f = 0;
        for (auto& c : breakpointConditions) c.clear();
        breakpointsEnabled = true;
        runMode = int32_t(RunMode::Run);
        runToAddress = 0;
        emulatorStopRequested = 0;
        skipResetOnStart = 0;
        speedUnlocked = true;
        speedMultiplier = 1;
        thread = std::make_unique<EmulatorThread>();
        log = std::make_unique<SignalLog>(*thread);
        QObject::connect(
            thread.get(), &EmulatorThread::OnFinishedFrame, thread.get(), [this] { emulatorTid = currentThreadId(); },
            Qt::DirectConnection);
    }
    void TearDown() override {
        if (thread) {
            EXPECT_TRUE(stopThread(*thread));
            log.reset();
            thread.reset();
        }
        speedUnlocked = false;
        runMode = int32_t(RunMode::Run);
    }

    // Waits for the next OnPause; the stopped loop has then cleared emulatorRunning, which
    // also orders its writes to the machine before the test's reads.
    bool waitForPause() {
        const bool paused = waitUntil([&] { return log->pauses > seenPauses && emulatorRunning.load() == 0; }, waitMs);
        seenPauses = log->pauses;
        return paused;
    }
    bool runsFrames(int n) {
        const int target = log->frames + n;
        return waitUntil([&] { return log->frames >= target; }, waitMs) && emulatorRunning.load() == 1;
    }
    // Started in step mode: stopped at the first instruction boundary, its frame end seen.
    void startStopped() {
        runMode = int32_t(RunMode::StepInstruction);
        thread->start();
        ASSERT_TRUE(waitForPause());
        ASSERT_TRUE(waitUntil([&] { return log->events.back() == 'F'; }, waitMs)) << log->events;
    }
    // INC A / NOP / JR back, in RAM at 0x4000, with A = 0 and interrupts off.
    static void loadLoop() {
        const uint8_t code[] = {0x3C, 0x00, 0x18, 0xFC};
        for (int i = 0; i < 4; ++i) writeMap[1][i] = code[i];
        Z80State s;
        getZ80State(s);
        s.AF = 0x0000;
        s.PC = 0x4000;
        s.IFF1 = s.IFF2 = 0;
        setZ80State(s);
    }
    static Z80State state() {
        Z80State s;
        getZ80State(s);
        return s;
    }

    std::unique_ptr<EmulatorThread> thread;
    std::unique_ptr<SignalLog> log;
    int seenPauses = 0;
    std::atomic<pid_t> emulatorTid{0}; // the running thread's, from its last frame end
};

TEST_F(RunControl, StepRunToAndConditionalBreakpoints) {
    startStopped();
    loadLoop();
    struct Step {
        void (*request)(EmulatorThread&);
        uint16_t pc;
        uint8_t a;
    };
    const Step steps[] = {
        {[](EmulatorThread& t) { t.RunStep(); }, 0x4001, 1},
        {[](EmulatorThread& t) { t.RunStep(); }, 0x4002, 1},
        {[](EmulatorThread& t) { t.RunStep(); }, 0x4000, 1},
        {[](EmulatorThread& t) { t.RunTo(0x4002); }, 0x4002, 2},
    };
    for (const auto& s : steps) {
        log->events.clear();
        s.request(*thread);
        ASSERT_TRUE(waitForPause());
        EXPECT_EQ(state().PC, s.pc);
        EXPECT_EQ(state().AF >> 8, s.a);
        ASSERT_TRUE(waitUntil([&] { return log->events == "RPF"; }, waitMs)) << log->events;
    }

    // Stops where the condition holds, and after a run from there only when it holds anew:
    // 256 rounds of 5 microseconds later.
    breakpointFlags[0x4001] = 1;
    breakpointConditions[0x4001] = "a == 10";
    thread->Run();
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0x4001);
    EXPECT_EQ(state().AF >> 8, 10);
    const uint32_t stoppedUs = state().microseconds;
    thread->Run();
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0x4001);
    EXPECT_EQ(state().AF >> 8, 10);
    EXPECT_EQ(state().microseconds - stoppedUs, 256u * 5);

    // A condition that never holds, and an unconditional breakpoint while breakpoints are
    // off, let it run; a pause stops it inside the loop.
    breakpointConditions[0x4001] = "A == 300";
    breakpointFlags[0x4000] = 1;
    breakpointsEnabled = false;
    thread->Run();
    EXPECT_TRUE(runsFrames(3));
    thread->Pause();
    ASSERT_TRUE(waitForPause());
    EXPECT_GE(state().PC, 0x4000);
    EXPECT_LE(state().PC, 0x4002);
    breakpointsEnabled = true;
    thread->Run();
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0x4000);
}

TEST_F(RunControl, RequestsActOnlyInTheirState) {
    startStopped();
    loadLoop();
    thread->Run();
    ASSERT_TRUE(runsFrames(1));
    thread->RunStep(); // running: no effect
    thread->RunTo(0x4001);
    EXPECT_EQ(runMode.load(), int32_t(RunMode::Run));
    EXPECT_EQ(runToAddress.load(), 0);
    EXPECT_TRUE(runsFrames(3));
    EXPECT_EQ(log->pauses, 1);

    breakpointFlags[0x4002] = 1;
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0x4002);
    thread->Pause(); // stopped: no effect
    EXPECT_EQ(runMode.load(), int32_t(RunMode::Run));
    EXPECT_EQ(emulatorRunning.load(), 0);
}

TEST_F(RunControl, PauseMidFrameStillFinishesTheFrame) {
    speedUnlocked = false;
    thread->start();
    ASSERT_TRUE(runsFrames(2));
    log->events.clear();
    thread->Pause();
    ASSERT_TRUE(waitForPause());
    ASSERT_TRUE(waitUntil([&] { return log->events.find("PF") != std::string::npos; }, waitMs)) << log->events;
    EXPECT_EQ(log->events.back(), 'F');
}

TEST_F(RunControl, EveryStartIsAPowerOnResetUnlessASnapshotWasRestored) {
    startStopped();
    loadLoop();
    thread->RunStep();
    ASSERT_TRUE(waitForPause());
    ASSERT_EQ(state().PC, 0x4001);
    ASSERT_TRUE(stopThread(*thread));

    // A mode 1 left from the pause stops at the first boundary of the new start.
    skipResetOnStart = 1;
    thread->start();
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0x4002);
    EXPECT_EQ(skipResetOnStart.load(), 0);
    ASSERT_TRUE(stopThread(*thread));

    thread->start();
    ASSERT_TRUE(waitForPause());
    EXPECT_LT(state().PC, 0x0010); // the first firmware instruction after the reset
    EXPECT_LT(state().microseconds, 10u);
}

TEST_F(RunControl, BreakpointAtTheResetAddressStopsBeforeAnyTick) {
    breakpointFlags[0] = 1;
    thread->start();
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(state().PC, 0);
    EXPECT_EQ(state().microseconds, 0u);
    EXPECT_EQ(clockPhase, 0);
}

TEST_F(RunControl, StopRequestEndsTheThreadAtTheNextPacingPoint) {
    speedUnlocked = false;
    thread->start();
    ASSERT_TRUE(runsFrames(2));
    for (int round = 0; round < 6; ++round) {
        uint32_t requestedAt;
        {
            // The run loop lets go of the mutex at every pacing point and at the frame end.
            std::lock_guard lock(emulationMutex);
            requestedAt = z80.tStates;
            emulatorStopRequested = 1;
        }
        // The wall time to the end less what the host kept both threads waiting for a CPU,
        // read while the emulator thread still exists.
        const pid_t tid = emulatorTid, self = currentThreadId();
        const int64_t waitedBefore = threadTimes(tid).waitedNs + threadTimes(self).waitedNs;
        int64_t waitedNs = 0;
        QElapsedTimer clock;
        clock.start();
        while (!thread->wait(1)) {
            if (const ThreadTimes t = threadTimes(tid); t.ranNs != 0) waitedNs = t.waitedNs;
            ASSERT_LT(clock.elapsed(), 5000) << "round " << round;
        }
        waitedNs += threadTimes(self).waitedNs - waitedBefore;
        thread->finishedRuns.load(std::memory_order_acquire);
        // One pacing chunk of 20000 T-states at most, plus the instruction in flight.
        EXPECT_LE(z80.tStates - requestedAt, 20000u + 32) << "round " << round;
        EXPECT_LT(clock.nsecsElapsed() - waitedNs, 1'000'000'000)
            << "round " << round << ", the host held the threads back " << waitedNs / 1000 << " us";
        emulatorStopRequested = 0;
        skipResetOnStart = 1;
        QThread::usleep(1000 * (round + 1)); // stop at different points of the frame
        thread->start();
        ASSERT_TRUE(runsFrames(1 + round % 2));
    }
}

// Copies of the machine state are made between two instructions: on the emulator thread at
// its boundary test while it runs, at 1x and unlocked, or while it is stopped; here when it
// is not running.
TEST_F(RunControl, WorkAtAnInstructionBoundary) {
    int calls = 0;
    bool onThread = false;
    thread->runAtInstructionBoundary([&] {
        ++calls;
        onThread = QThread::currentThread() != QCoreApplication::instance()->thread();
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(onThread);

    thread->start();
    for (bool unlocked : {true, false}) {
        speedUnlocked = unlocked;
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(runsFrames(1));
            bool boundary = false;
            thread->runAtInstructionBoundary([&] {
                onThread = QThread::currentThread() == thread.get();
                boundary = z80.instructionBoundary && (clockPhase & 3) == 0;
            });
            EXPECT_TRUE(onThread && boundary) << (unlocked ? "unlocked, " : "1x, ") << i;
        }
    }
    thread->Pause();
    ASSERT_TRUE(waitForPause());
    const Z80State stopped = state();
    thread->runAtInstructionBoundary([&] { onThread = QThread::currentThread() == thread.get(); });
    EXPECT_TRUE(onThread);
    EXPECT_EQ(state().PC, stopped.PC);
    EXPECT_EQ(state().microseconds, stopped.microseconds);
}

// Inside a run of DD / FD prefixes (RAM full of them, both ROMs off) no instruction ever ends;
// the work runs all the same, between two prefixes, with the CPU at the fresh fetch of the
// next one. A breakpoint in the run never stops it: only instruction boundaries do.
TEST_F(RunControl, WorkInsideARunOfPrefixes) {
    startStopped();
    for (int bank = 0; bank < 4; ++bank)
        for (int i = 0; i < 0x4000; ++i) ramBanks[bank][i] = i % 3 ? 0xDD : 0xFD;
    gateArrayWrite(0x8D); // mode 1, both ROMs off
    ASSERT_EQ(readMap[0][0], 0xFD);
    Z80State s = state();
    s.PC = 0x0000;
    setZ80State(s);
    breakpointFlags[0x8001] = 1;
    thread->Run();
    for (bool unlocked : {true, false}) {
        speedUnlocked = unlocked;
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(std::string(unlocked ? "unlocked, " : "1x, ") + std::to_string(i));
            ASSERT_TRUE(runsFrames(1));
            bool onThread = false, atSave = false, boundary = true;
            std::atomic<bool> done{false};
            // Here, a wait for ever would leave the test hanging: stopping the thread ends it.
            std::thread waiter([&] {
                thread->runAtInstructionBoundary([&] {
                    onThread = QThread::currentThread() == thread.get();
                    const uint8_t next = readMap[z80.pc >> 14][z80.pc & 0x3FFF];
                    atSave = (clockPhase & 3) == 0 && z80.opcodeTable == OpcodeTable::Main &&
                             cycleKind() == BusCycleKind::Fetch && tState() == 1 && (next == 0xDD || next == 0xFD);
                    boundary = z80.instructionBoundary;
                });
                done = true;
            });
            const bool returned = waitUntil([&] { return done.load(); }, waitMs);
            if (!returned) {
                EXPECT_TRUE(stopThread(*thread));
            }
            waiter.join();
            ASSERT_TRUE(returned) << "the work never ran";
            EXPECT_TRUE(onThread);
            EXPECT_TRUE(atSave);
            EXPECT_FALSE(boundary);
        }
    }
    EXPECT_EQ(log->pauses, seenPauses);
    breakpointFlags[0x8001] = 0;
}

// A snapshot loaded into a paused machine stays paused on the restored instruction.
TEST_F(RunControl, StartPausedStopsBeforeAnyTick) {
    startStopped();
    loadLoop();
    ASSERT_TRUE(stopThread(*thread));
    const Z80State before = state();
    skipResetOnStart = 1;
    startPaused = 1;
    thread->start();
    ASSERT_TRUE(waitForPause());
    EXPECT_EQ(startPaused.load(), 0);
    EXPECT_EQ(state().PC, 0x4000);
    EXPECT_EQ(state().microseconds, before.microseconds);
}

// A snapshot saved just after a frame's end holds the monitor's frame-end flag. Loaded, the
// thread's frames end on the T-states where the fast loop's do: the flag is no frame of its
// own, started running or started paused and then run (and saved while paused, the file is
// the one loaded).
TEST_F(RunControl, FrameEndInASnapshotIsNoFrame) {
    runFrames(3);
    while (!monitor.frameDone) runTicksUntilFrameEnd(UINT32_MAX);
    do runOneTick();
    while (!(z80.instructionBoundary && (clockPhase & 3) == 0));
    const std::vector<uint8_t> file = buildSnapshot();
    ASSERT_TRUE(monitor.frameDone);

    constexpr int frames = 3;
    std::vector<uint32_t> fast;
    ASSERT_TRUE(restoreSnapshot(file));
    for (int f = 0; f < frames; ++f) {
        monitor.frameDone = 0;
        while (!monitor.frameDone) runTicksUntilFrameEnd(UINT32_MAX);
        fast.push_back(z80.tStates);
    }

    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "started paused" : "started running");
        ASSERT_TRUE(stopThread(*thread));
        ASSERT_TRUE(restoreSnapshot(file));
        std::vector<uint32_t> frameEnds; // written on the emulator thread, read once it ended
        QObject receiver;
        QObject::connect(
            thread.get(), &EmulatorThread::OnFinishedFrame, &receiver,
            [&] {
                if (frameEnds.size() < frames) frameEnds.push_back(z80.tStates);
            },
            Qt::DirectConnection);
        skipResetOnStart = 1;
        startPaused = paused;
        const int seen = log->frames;
        thread->start();
        if (paused) {
            ASSERT_TRUE(waitForPause());
            std::vector<uint8_t> again;
            thread->runAtInstructionBoundary([&] { again = buildSnapshot(); });
            EXPECT_TRUE(again == file) << snapshotDifference(again, file);
            thread->Run();
        }
        ASSERT_TRUE(waitUntil([&] { return log->frames >= seen + frames; }, waitMs));
        ASSERT_TRUE(stopThread(*thread));
        EXPECT_EQ(frameEnds, fast);
    }
}

// Motor on, then SEEK to cylinder 5 on drive A, each command byte sent when the controller
// asks for it; then a tight loop at 0x401D.
void loadSeek() {
    const uint8_t code[] = {
        0x01, 0x7E, 0xFA,       // LD BC,&FA7E
        0x3E, 0x01,             // LD A,1
        0xED, 0x79,             // OUT (C),A       motor on
        0x01, 0x7E, 0xFB,       // LD BC,&FB7E
        0x21, 0x20, 0x40,       // LD HL,&4020
        0x16, 0x03,             // LD D,3
        0xED, 0x78,             // next: IN A,(C)  main status
        0x17,                   // RLA
        0x30, 0xFB,             // JR NC,next      until RQM
        0x0C,                   // INC C
        0x7E,                   // LD A,(HL)
        0xED, 0x79,             // OUT (C),A       command byte
        0x0D,                   // DEC C
        0x23,                   // INC HL
        0x15,                   // DEC D
        0x20, 0xF2,             // JR NZ,next
        0x18, 0xFE,             // JR $
        0x00, 0x0F, 0x00, 0x05, // SEEK, unit 0, cylinder 5
    };
    for (size_t i = 0; i < sizeof code; ++i) writeMap[1][i] = code[i];
    Z80State s;
    getZ80State(s);
    s.PC = 0x4000;
    s.IFF1 = s.IFF2 = 0;
    setZ80State(s);
}

TEST_F(RunControl, DriveSoundsFollowTheControllerWhileASoundThreadExists) {
    // The controller seeks only with a disc in the drive.
    QTemporaryDir dir;
    const QString image = dir.filePath("blank.dsk");
    const std::string command = "dskform -format cpcdata '" + image.toStdString() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "dskform (libdsk-utils) is needed";
    ASSERT_TRUE(fdc.drives[0].loadImage(image.toStdString()));
    for (bool withSound : {false, true}) {
        SCOPED_TRACE(withSound ? "with a sound thread" : "without");
        std::unique_ptr<SoundThread> sound;
        if (withSound) sound = std::make_unique<SoundThread>(); // not started: nothing plays
        stepSoundRestart = false;
        driveMotorSound = 0;
        startStopped();
        loadSeek();
        thread->RunTo(0x401D);
        ASSERT_TRUE(waitForPause());
        thread->Run();
        EXPECT_TRUE(runsFrames(20)); // five steps of 32 ms
        thread->Pause();
        ASSERT_TRUE(waitForPause());
        EXPECT_EQ(stepSoundRestart.load(), withSound);
        EXPECT_EQ(driveMotorSound.load(), withSound ? 1 : 0);
        ASSERT_TRUE(stopThread(*thread));
    }
    fdc.drives[0].ejectImage();
}

TEST_F(RunControl, MachineLockIsHandedOverWithinTenMillisecondsAtUnlockedSpeed) {
    thread->start();
    ASSERT_TRUE(runsFrames(5));
    const pid_t tid = emulatorTid, self = currentThreadId();
    // Each wait is judged less the time the host kept the run loop or this thread off every
    // CPU meanwhile: a loaded host delays the hand-over without a fault in it.
    qint64 worstNs = 0, worstJudgedNs = 0;
    uint32_t lastTStates = 0;
    int machineMoved = 0;
    QElapsedTimer whole;
    whole.start();
    const int64_t runLoopWaitedBefore = threadTimes(tid).waitedNs;
    for (int round = 0; round < 300; ++round) {
        const int64_t waitedBefore = threadTimes(tid).waitedNs + threadTimes(self).waitedNs;
        QElapsedTimer clock;
        clock.start();
        {
            MachineLock lock;
            const qint64 ns = clock.nsecsElapsed();
            const int64_t waited = threadTimes(tid).waitedNs + threadTimes(self).waitedNs - waitedBefore;
            worstNs = std::max(worstNs, ns);
            worstJudgedNs = std::max(worstJudgedNs, ns - waited);
            machineMoved += z80.tStates != lastTStates;
            lastTStates = z80.tStates;
        }
        QThread::usleep(500 + 37 * (round % 50)); // reach the run loop at different points
    }
    const int64_t runLoopWaitedNs = threadTimes(tid).waitedNs - runLoopWaitedBefore;
    std::cout << "worst MachineLock wait at unlocked speed: " << worstNs / 1000 << " us, " << worstJudgedNs / 1000
              << " us less the host's delays\n";
    RecordProperty("worst_wait_us", int(worstNs / 1000));
#ifndef __SANITIZE_THREAD__
    EXPECT_LT(worstJudgedNs, 10'000'000);
#endif
    // The run loop is not starved by the lock either: between two rounds it runs on, unless
    // the host keeps it from a CPU.
    if (runLoopWaitedNs > whole.nsecsElapsed() / 20) {
        std::cout << "the host kept the run loop waiting for a CPU " << runLoopWaitedNs / 1000000 << " of "
                  << whole.elapsed() << " ms; the machine moved in " << machineMoved << " of 300 rounds, not judged\n";
        return;
    }
    EXPECT_GT(machineMoved, 250);
}

// A caller that takes the lock again as soon as it has let go, as a test polling the screen
// does, must not keep the run loop from the mutex: the machine moves between its rounds
// (when it loses the mutex to the caller every time, it moves in a round or two of 300).
TEST_F(RunControl, MachineLockTakenBackToBackLeavesTheMachineRunning) {
    thread->start();
    ASSERT_TRUE(runsFrames(5));
    const pid_t tid = emulatorTid;
    QElapsedTimer whole;
    whole.start();
    const int64_t runLoopWaitedBefore = threadTimes(tid).waitedNs;
    uint32_t lastTStates = 0;
    int machineMoved = 0;
    for (int round = 0; round < 300; ++round) {
        MachineLock lock;
        machineMoved += z80.tStates != lastTStates;
        lastTStates = z80.tStates;
        readScreenText();
    }
    const int64_t runLoopWaitedNs = threadTimes(tid).waitedNs - runLoopWaitedBefore;
    std::cout << "the machine moved in " << machineMoved << " of 300 rounds; the run loop waited "
              << runLoopWaitedNs / 1000000 << " of " << whole.elapsed() << " ms for a CPU\n";
    if (runLoopWaitedNs > whole.nsecsElapsed() / 2) {
        std::cout << "the host kept the run loop from a CPU half the time; not judged\n";
        return;
    }
    EXPECT_GT(machineMoved, 30);
}

// Switches the tape motor on and spins, the sound generator left silent; in RAM at 0x4100.
void loadMotorOn() {
    const uint8_t code[] = {
        0x01, 0x82, 0xF7, 0xED, 0x49, // LD BC,&F782; OUT (C),C   PPI port C an output
        0x01, 0x10, 0xF6, 0x3E, 0x10, // LD BC,&F610; LD A,&10
        0xED, 0x79, 0x18, 0xFE,       // OUT (C),A; JR $          motor on
    };
    for (size_t i = 0; i < sizeof code; ++i) writeMap[1][0x100 + i] = code[i];
    Z80State s;
    getZ80State(s);
    s.PC = 0x4100;
    setZ80State(s);
}

TEST_F(RunControl, IndicatorsFollowTheDriveAndTheTapeAtFrameEnds) {
    QTemporaryDir dir;
    const QString image = dir.filePath("blank.dsk");
    const std::string command = "dskform -format cpcdata '" + image.toStdString() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "dskform (libdsk-utils) is needed";
    ASSERT_TRUE(fdc.drives[0].loadImage(image.toStdString()));
    startStopped();
    loadSeek();
    thread->RunTo(0x401D);
    ASSERT_TRUE(waitForPause());
    thread->Run();
    // Read as the status bar does, between frames, without a lock.
    bool ledASeen = false, ledBSeen = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            const MediaIndicators m = mediaIndicators();
            ledASeen |= m.ledA;
            ledBSeen |= m.ledB;
            return log->frames > 30;
        },
        waitMs));
    EXPECT_TRUE(ledASeen);
    EXPECT_FALSE(ledBSeen);
    EXPECT_FALSE(mediaIndicators().ledA); // the seek has ended

    // A tape of three tones after its 2-second start pause, the motor switched on by a
    // program that then spins.
    const std::vector<uint8_t> cdt = CdtImage().tone(3500, 100).tone(3500, 100).tone(3500, 1000).bytes();
    {
        MachineLock lock;
        std::string error;
        ASSERT_TRUE(tapeInsertFile(cdt.data(), cdt.size(), error)) << error;
    }
    thread->Pause();
    ASSERT_TRUE(waitForPause());
    loadMotorOn();
    thread->Run();
    int lastPercent = 0;
    bool backwards = false, motorSeen = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            const MediaIndicators m = mediaIndicators();
            motorSeen |= m.tapeMotor;
            backwards |= m.tapePercent < lastPercent;
            lastPercent = m.tapePercent;
            return m.tapePercent == 100;
        },
        waitMs))
        << "stuck at " << lastPercent << "%";
    EXPECT_TRUE(motorSeen);
    EXPECT_FALSE(backwards);
    {
        MachineLock lock;
        tapeEject();
    }
    // Frames that ended before the eject may still be queued here: wait for a later one.
    EXPECT_TRUE(waitUntil([] { return mediaIndicators().tapePercent == 0; }, waitMs));
    ASSERT_TRUE(stopThread(*thread));
    fdc.drives[0].ejectImage();
}

TEST_F(RunControl, AutoTypedSumAtThePromptPrintsTheResult) {
    thread->start();
    ASSERT_TRUE(runsFrames(150)); // BASIC is at its prompt
    autoTypeText("PRINT 6*7\n");
    ASSERT_TRUE(runsFrames(100)); // ten characters of five or six frames, and the answer
    thread->Pause();
    ASSERT_TRUE(waitForPause());
    const std::vector<std::string> rows = readScreenText();
    std::string screen;
    bool typed = false, answered = false;
    for (const auto& r : rows) {
        screen += "|" + r + "\n";
        typed |= r == "PRINT 6*7";
        answered |= typed && r == " 42";
    }
    EXPECT_TRUE(answered) << screen;
}

// Text given at a frame end on the thread is typed as when it is given between two frames of
// a loop without the thread, and the run ends at the frame end that says so, before the next
// frame's first tick: then, at the next instruction boundary, the machine is the loop's.
TEST_F(RunControl, FrameEndWorkTypesAndEndsTheRunWhereALoopWithoutTheThreadDoes) {
    constexpr int frames = 130, typeAt = 100; // at the prompt by then
    const std::vector<uint8_t> reset = buildSnapshot();
    const auto toBoundary = [] {
        do runOneTick();
        while (!((clockPhase & 3) == 0 && z80AtSaveBoundary()));
    };
    autoTypeText("");
    for (int f = 0; f < frames; ++f) {
        if (f == typeAt) autoTypeText("RUN\n");
        monitor.frameDone = 0;
        while (!monitor.frameDone) runTicksUntilFrameEnd(UINT32_MAX);
        std::lock_guard lock(autoTypeMutex);
        autoTypeStep();
    }
    monitor.frameDone = 0; // as the thread leaves it after each frame
    toBoundary();
    const std::vector<uint8_t> loop = buildSnapshot();

    ASSERT_TRUE(restoreSnapshot(reset));
    autoTypeText("");
    int64_t last = 0; // written on the emulator thread, read once it ended
    thread->atFrameEnd = [&](int64_t finished) {
        last = finished;
        if (finished == typeAt) autoTypeText("RUN\n");
        return finished < frames;
    };
    skipResetOnStart = 1;
    thread->start();
    ASSERT_TRUE(thread->wait(waitMs)) << "the run did not end by itself";
    thread->finishedRuns.load(std::memory_order_acquire);
    EXPECT_EQ(last, frames);
    toBoundary();
    const std::vector<uint8_t> threaded = buildSnapshot();
    EXPECT_TRUE(threaded == loop) << snapshotDifference(threaded, loop);
}

// The main window's two reads and writes of machine state while the machine runs, as it
// makes them, for ThreadSanitizer: the beam position at a pause and the tape-sound switch.

// The beam is read on each pause under the lock, while a run asked for at once goes on (F5,
// then straight back to the machine); the queued signal alone orders nothing.
TEST_F(RunControl, BeamReadAtAPauseWhileTheMachineRunsOn) {
    thread->start();
    ASSERT_TRUE(runsFrames(2));
    int reads = 0;
    bool inRange = true;
    QObject receiver;
    QObject::connect(thread.get(), &EmulatorThread::OnPause, &receiver, [&] {
        thread->Run();
        int line, column;
        {
            MachineLock lock;
            line = monitor.lineCount;
            column = monitor.beamColumn();
        }
        inRange &= line >= 0 && line < 430 && column >= 0 && column < 1024;
        ++reads;
    });
    for (int pause = 1; pause <= 20; ++pause) {
        thread->Pause();
        ASSERT_TRUE(waitUntil([&] { return reads == pause && emulatorRunning.load() == 1; }, waitMs));
    }
    EXPECT_TRUE(inRange);
}

// The switch thrown while a tape plays into the sound output: its tone is heard only while on.
TEST_F(RunControl, TapeSoundSwitchedWhileTheTapePlays) {
    const std::vector<uint8_t> cdt = CdtImage().tone(3500, 60000).bytes(); // a minute of 1 ms pulses
    {
        std::string error;
        ASSERT_TRUE(tapeInsertFile(cdt.data(), cdt.size(), error)) << error;
    }
    startStopped();
    loadMotorOn();
    // This thread drains the ring as the audio callback would: the spread of the left samples
    // over the next frames.
    auto heard = [&](int frames) {
        int low = INT16_MAX, high = INT16_MIN;
        const int target = log->frames + frames;
        EXPECT_TRUE(waitUntil(
            [&] {
                const uint32_t write = sampleRingWrite.load(std::memory_order_acquire);
                for (uint32_t r = sampleRingRead.load(); r != write; r = (r + 2) & sampleRingMask) {
                    low = std::min<int>(low, sampleRing[r]);
                    high = std::max<int>(high, sampleRing[r]);
                }
                sampleRingRead.store(write, std::memory_order_release);
                return log->frames >= target;
            },
            waitMs));
        return high < low ? 0 : high - low;
    };
    tapeSetSoundEnabled(true);
    thread->Run();
    heard(110); // the deck's 2-second start pause
    for (bool on : {true, false, true, false}) {
        SCOPED_TRACE(on);
        tapeSetSoundEnabled(on);
        heard(1); // made before the switch
        EXPECT_EQ(heard(5) > 0, on);
    }
    tapeSetSoundEnabled(true);
    ASSERT_TRUE(stopThread(*thread));
    tapeEject();
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
