/*
 * Reads a thread's scheduler times from procfs by its kernel thread id.
 */
#include "tests/support/thread_times.h"

#include <cstdio>
#include <unistd.h>

ThreadTimes threadTimes(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", int(tid));
    ThreadTimes t;
    if (FILE* f = std::fopen(path, "r")) {
        long long ran = 0, waited = 0;
        // Both fields must parse, or the zeroes of t stand.
        if (std::fscanf(f, "%lld %lld", &ran, &waited) == 2) t = {ran, waited};
        std::fclose(f);
    }
    return t;
}

pid_t currentThreadId() { return gettid(); }
