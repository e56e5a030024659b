#include "core/run/machine_lock.h"

#include <thread>

std::atomic<int> machineLockWaiters{0};

namespace {
std::atomic<bool> runLoopTakingBack{false};
}

MachineLock::MachineLock() {
    while (runLoopTakingBack.load()) std::this_thread::yield();
    machineLockWaiters.fetch_add(1);
    emulationMutex.lock();
    machineLockWaiters.fetch_sub(1);
}

MachineLock::~MachineLock() { emulationMutex.unlock(); }

void takeMachineLockBack(std::unique_lock<std::mutex>& lock) {
    // The waiter is runnable (the mutex is free), so this spins for microseconds at most.
    while (machineLockWaiters.load() != 0) std::this_thread::yield();
    runLoopTakingBack.store(true);
    lock.lock();
    runLoopTakingBack.store(false);
}
