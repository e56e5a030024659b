#pragma once
// What the host gave a thread, for tests that time the wall clock on a loaded host: the time
// it ran on a CPU and the time it was ready to run but waited for one (Linux schedstat).
#include <cstdint>
#include <sys/types.h>

struct ThreadTimes {
    int64_t ranNs = 0;
    int64_t waitedNs = 0; // ready to run, kept off every CPU by the host
};

// A thread of this process; zeroes once it has ended.
ThreadTimes threadTimes(pid_t tid);

// The calling thread's id, as threadTimes takes it.
pid_t currentThreadId();
