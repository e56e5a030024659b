// Emulated T-states per wall second over a fixed stretch of zexdoc, waits included.
#include <chrono>
#include <cstdio>
#include <string>

#include "tests/cpu/cpm.h"

int main()
{
    const std::string path = std::string(BELVORA_TESTDATA_DIR) + "/z80/zex/zexdoc.com";
    const auto program = readBinaryFile(path);
    if (program.empty()) {
        std::fprintf(stderr, "bench-cpu: cannot read %s\n", path.c_str());
        return 1;
    }
    constexpr uint64_t stretchTStates = 1'000'000'000;  // the first groups of zexdoc

    const auto start = std::chrono::steady_clock::now();
    const CpmRun run = runCpmProgram(program, stretchTStates);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    // The stretch covers the first group, which a sound CPU passes.
    if (run.output.find("<adc,sbc> hl,<bc,de,hl,sp>....  OK") == std::string::npos) {
        std::fprintf(stderr, "bench-cpu: zexdoc went wrong:\n%s\n", run.output.c_str());
        return 1;
    }
    std::printf("%s\n", run.output.c_str());
    std::printf("cpu: %.1f Mtstates/s\n", double(run.tStates) / elapsed.count() / 1e6);
    return 0;
}
