/*
 * Defines the run-control state shared between threads and the requests that change it: starts act
 * only while the machine is stopped, a pause only while it runs.
 */
#include "core/run/run_control.h"

std::atomic<uint8_t> emulatorRunning{1};
std::atomic<int32_t> runMode{int32_t(RunMode::Run)};
std::atomic<uint16_t> runToAddress{0};
std::atomic<uint8_t> emulatorStopRequested{0};
std::atomic<uint8_t> skipResetOnStart{0};
std::atomic<uint8_t> startPaused{0};
std::mutex emulationMutex;

std::atomic<int> speedMultiplier{1};
std::atomic<bool> speedUnlocked{false};
std::atomic<int> audioLatencyFrames{256};

int effectiveLatencyFrames() {
    const int frames = audioLatencyFrames.load();
    return frames == 128 || frames == 256 || frames == 512 ? frames : 256;
}

namespace {

void start(RunMode mode) {
    if (emulatorRunning.load()) return;
    runMode.store(int32_t(mode));
    emulatorRunning.store(1);
}

} // namespace

void requestRun() { start(RunMode::Run); }

void requestStep() { start(RunMode::StepInstruction); }

void requestRunTo(uint16_t address) {
    // Tested before the store as well as in start, so a request during a run does not move that
    // run's target.
    if (emulatorRunning.load()) return;
    runToAddress.store(address);
    start(RunMode::RunToAddress);
}

void requestPause() {
    // The run loop then stops itself at the next instruction boundary; clearing emulatorRunning
    // here could end a run inside an instruction.
    if (emulatorRunning.load()) runMode.store(int32_t(RunMode::StepInstruction));
}
