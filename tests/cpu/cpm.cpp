#include "tests/cpu/cpm.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/cpu/test_bus.h"

std::vector<uint8_t> readBinaryFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {
// BDOS call at an instruction boundary on 0005h; the RET placed there returns.
void bdosCall(std::string& output, bool echo)
{
    const size_t start = output.size();
    if (z80.C == 2) {
        output += char(z80.E);
    } else if (z80.C == 9) {
        for (uint16_t a = uint16_t(z80.D << 8 | z80.E); testbus::memory[a] != '$'; ++a)
            output += char(testbus::memory[a]);
    }
    if (echo) {
        std::fwrite(output.data() + start, 1, output.size() - start, stdout);
        std::fflush(stdout);
    }
}
}  // namespace

CpmRun runCpmProgram(const std::vector<uint8_t>& program, uint64_t maxTStates, bool echo,
                     const char* untilText)
{
    testbus::reset();
    testbus::logIo = false;
    testbus::load(0x0100, program);
    testbus::memory[0x0000] = 0x76;  // HALT: the program's exit
    testbus::memory[0x0005] = 0xC9;  // RET from the BDOS
    testbus::memory[0x0006] = 0x00;  // top of the transient area, read as (0006h)
    testbus::memory[0x0007] = 0xF0;
    z80.pc = 0x0100;
    z80.sp = 0xF000;

    CpmRun run;
    uint64_t tStates = 0;
    // The T-states run in blocks between checks of the limit, so the loop stays tight.
    while (tStates < maxTStates) {
        for (int i = 0; i < 4096; ++i) {
            testbus::tState();
            if (z80.instructionBoundary) {
                if (z80.pc == 0x0005) {
                    bdosCall(run.output, echo);
                    if (untilText && run.output.find(untilText) != std::string::npos) {
                        run.tStates = tStates + i + 1;
                        return run;
                    }
                } else if (z80.pc == 0x0000) {
                    run.exited = true;
                    run.tStates = tStates + i + 1;
                    return run;
                }
            }
        }
        tStates += 4096;
    }
    run.tStates = tStates;
    return run;
}
