#pragma once
// Access to the running machine from any thread but the emulator thread. A MachineLock holds
// emulationMutex for its lifetime. The run loop lets go of the mutex at every pacing point
// and frame end, and while a MachineLock waits also every millisecond of emulated time; it
// then does not take the mutex straight back but waits until the waiter has it, so the waiter
// gets in within a few milliseconds at any speed, also unlocked, where the loop never sleeps.
// Once handed over, the mutex goes back to the run loop before any further MachineLock, so a
// caller that locks again at once does not keep the machine stopped.
//
// Never stop or wait for the emulator thread while holding one: the run loop may be waiting
// for the mutex.
#include <atomic>
#include <mutex>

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

// Run loop, with lock (on emulationMutex) released: once every waiting MachineLock has had the
// mutex, takes it back ahead of any MachineLock that comes later.
void takeMachineLockBack(std::unique_lock<std::mutex>& lock);
