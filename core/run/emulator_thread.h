#pragma once
// The thread that runs the emulated machine: sixteen master ticks per emulated microsecond,
// the monitor beam after each, breakpoints, single steps and run-to targets at instruction
// boundaries, one auto-type step per frame, and pacing against the wall clock. Other threads
// steer it through the run-control atomics and its slots; it reports through its signals,
// which reach the GUI thread queued.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include <QThread>

class EmulatorThread : public QThread {
    Q_OBJECT
public:
    explicit EmulatorThread(QObject* parent = nullptr);
    ~EmulatorThread() override; // releases the machine memory

    // Runs that have ended. Stored last by each run: a waiter that loads it after wait()
    // sees the machine as the run left it also under ThreadSanitizer, which cannot see the
    // hand-over inside Qt.
    std::atomic<int> finishedRuns{0};

    // Runs `work` on the emulator thread at its next instruction-boundary test, or while it
    // is stopped (always at a boundary), under emulationMutex, and returns once it has run.
    // Inside a run of DD / FD prefixes, which has no instruction boundary, it runs at the end
    // of the frame between two of them (z80AtSaveBoundary). With the thread not running it
    // runs here. For copies of the machine state, which must not fall inside
    // an instruction. Call from one thread at a time.
    void runAtInstructionBoundary(const std::function<void()>& work);

    // Called on the emulator thread at the end of each frame, after its auto-type step and
    // under emulationMutex, with the number of frames this run has finished; when it returns
    // false the run ends there, before the next frame's first tick (the thread finishes).
    // Text given to autoTypeText here is typed from the next frame's end on, as when it is
    // given between two frames of a run without the thread. A pause inside a frame is no
    // frame's end. Set only while the thread is not running.
    std::function<bool(int64_t framesFinished)> atFrameEnd;

signals:
    void OnPause();
    void OnResume();
    void OnFinishedFrame();

public slots:
    void Run();
    void RunStep();
    void RunTo(unsigned short address);
    void Pause();

protected:
    void run() override;

private:
    void runLoop();
    int runSlice();
    template <int phase>
    bool runGroupAndBoundary();
    void atInstructionBoundary();
    int runToSaveBoundary();
    bool stopsHere();
    void stop();
    void runBoundaryWork();

    uint8_t pausedNotified = 0; // OnPause emitted, OnResume not yet

    std::atomic<const std::function<void()>*> boundaryWork{nullptr};
    std::mutex boundaryWorkMutex;
    std::condition_variable boundaryWorkDone;
};
