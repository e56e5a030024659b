#pragma once
// Run control of the emulator thread: atomics the GUI thread, the debugger and the workbench
// write, and the mutex the run loop holds while it ticks. A requester stores the mode (and
// the address) first and sets emulatorRunning last, and only while it is 0; nothing but the
// run loop clears emulatorRunning.
#include <atomic>
#include <cstdint>
#include <mutex>

enum class RunMode : int32_t {
    Run = 0,             // stop at an enabled breakpoint whose condition holds
    StepInstruction = 1, // stop at the next instruction boundary
    RunToAddress = 2,    // stop when PC equals runToAddress
};

extern std::atomic<uint8_t> emulatorRunning; // initial 1
extern std::atomic<int32_t> runMode;         // a RunMode
extern std::atomic<uint16_t> runToAddress;
extern std::atomic<uint8_t> emulatorStopRequested; // the thread is to end
extern std::atomic<uint8_t> skipResetOnStart;      // the next start keeps the machine state
extern std::atomic<uint8_t> startPaused;           // the next start stops before its first tick
extern std::mutex emulationMutex;                  // order: emulationMutex, autoTypeMutex, keyboard

// Option globals written by the main window, read by the pacer at once.
extern std::atomic<int> speedMultiplier;    // 1, 2 or 4
extern std::atomic<bool> speedUnlocked;     // run as fast as the host goes
extern std::atomic<int> audioLatencyFrames; // 128, 256 or 512; any other value is taken as 256

int effectiveLatencyFrames();

// The requests behind the thread's slots Run, RunStep, RunTo and Pause.
void requestRun();
void requestStep();
void requestRunTo(uint16_t address);
void requestPause();
