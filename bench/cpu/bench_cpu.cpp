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
    // The stretch: zexdoc up to the end of its first group (16-bit add and subtract with
    // carry), a few billion T-states.
    const char* const firstGroup = "<adc,sbc> hl,<bc,de,hl,sp>....  OK";
    const auto start = std::chrono::steady_clock::now();
    const CpmRun run = runCpmProgram(program, 100'000'000'000ULL, false, firstGroup);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    if (run.output.find(firstGroup) == std::string::npos) {
        std::fprintf(stderr, "bench-cpu: zexdoc went wrong:\n%s\n", run.output.c_str());
        return 1;
    }
    std::printf("%s\n%.2f billion T-states in %.2f s\n", run.output.c_str(), double(run.tStates) / 1e9,
                elapsed.count());
    std::printf("cpu: %.1f Mtstates/s\n", double(run.tStates) / elapsed.count() / 1e6);
    return 0;
}
