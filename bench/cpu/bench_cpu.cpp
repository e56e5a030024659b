// bench-cpu [TSTATES]: emulated T-states per second over a fixed stretch of zexdoc, waits
// included; the stretch is its first group, or the first TSTATES T-states when given (short
// enough to run under an instruction counter).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/cpu/cpm.h"

namespace {
double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}
} // namespace

int main(int argc, char** argv) {
    const std::string path = std::string(BELVORA_TESTDATA_DIR) + "/z80/zex/zexdoc.com";
    const auto program = readBinaryFile(path);
    if (program.empty()) {
        std::fprintf(stderr, "bench-cpu: cannot read %s\n", path.c_str());
        return 1;
    }
    const uint64_t limit = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
    // The first group: 16-bit add and subtract with carry, a few billion T-states.
    const char* const firstGroup = "<adc,sbc> hl,<bc,de,hl,sp>....  OK";
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    const CpmRun run =
        limit ? runCpmProgram(program, limit) : runCpmProgram(program, 100'000'000'000ULL, false, firstGroup);
    const double cpu = cpuSeconds() - cpuStart;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    if (!limit && run.output.find(firstGroup) == std::string::npos) {
        std::fprintf(stderr, "bench-cpu: zexdoc went wrong:\n%s\n", run.output.c_str());
        return 1;
    }
    std::printf("%s\n%.2f billion T-states in %.2f s (%.2f s of CPU)\n", run.output.c_str(), double(run.tStates) / 1e9,
                elapsed.count(), cpu);
    std::printf("cpu: %.1f Mtstates/s wall, %.1f Mtstates/s CPU\n", double(run.tStates) / elapsed.count() / 1e6,
                double(run.tStates) / cpu / 1e6);
    return 0;
}
