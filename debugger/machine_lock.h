#pragma once
// The GUI thread's hold on the machine. The emulator thread ticks under emulationMutex and
// lets go every 5 ms of emulated time and at each frame end, also after it has stopped, so a
// window copies or changes machine state only while it holds this.
#include "core/run/run_control.h"

#include <mutex>

inline std::unique_lock<std::mutex> lockMachine() { return std::unique_lock(emulationMutex); }
