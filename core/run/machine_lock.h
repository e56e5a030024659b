#pragma once
// Access to the running machine from any thread but the emulator thread. A MachineLock holds
// emulationMutex for its lifetime. The run loop lets go of the mutex at every pacing point
// and frame end, and while a MachineLock waits also every millisecond of emulated time; it
// then does not take the mutex straight back but waits until the waiter has it, so the waiter
// gets in within a few milliseconds at any speed, also unlocked, where the loop never sleeps.
//
// Never stop or wait for the emulator thread while holding one: the run loop may be waiting
// for the mutex.
#include <atomic>

#include "core/run/run_control.h"

class MachineLock {
public:
    MachineLock();
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;
};

// Run loop side: callers of MachineLock still waiting for the mutex.
extern std::atomic<int> machineLockWaiters;

// Run loop, with emulationMutex released: returns at once when no MachineLock waits, else once
// every waiting one has taken the mutex.
void handOverMachineLock();
