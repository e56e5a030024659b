#include "tests/cpu/cpm.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/cpu/test_bus.h"

std::vector<uint8_t> readBinaryFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {
// BDOS call at an instruction boundary on 0005h; the RET placed there returns.
void bdosCall(std::string& output, bool echo) {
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

// One T-state at a known phase; true on an instruction boundary at 0000h or 0005h, the only
// addresses the driver looks at.
template <int phase>
[[gnu::always_inline]] inline bool cpmTState() {
    z80TStateBegin(phase == 4);
    z80TStateEnd();
    return z80.instructionBoundary && z80.pc <= 0x0005;
}

// At an instruction boundary: -1 to go on, 0 when the text looked for came, 1 at the exit.
int boundary(CpmRun& run, bool echo, const char* untilText) {
    if (z80.pc == 0x0005) {
        bdosCall(run.output, echo);
        if (untilText && run.output.find(untilText) != std::string::npos) return 0;
    } else if (z80.pc == 0x0000) {
        return 1;
    }
    return -1;
}

CpmRun& finish(CpmRun& run, uint64_t tStates, int done) {
    run.exited = done == 1;
    run.tStates = tStates;
    testbus::phase = uint8_t(tStates * 4 & 15);
    return run;
}
} // namespace

CpmRun runCpmProgram(const std::vector<uint8_t>& program, uint64_t maxTStates, bool echo, const char* untilText) {
    testbus::reset();
    testbus::logIo = false;
    testbus::load(0x0100, program);
    testbus::memory[0x0000] = 0x76; // HALT: the program's exit
    testbus::memory[0x0005] = 0xC9; // RET from the BDOS
    testbus::memory[0x0006] = 0x00; // top of the transient area, read as (0006h)
    testbus::memory[0x0007] = 0xF0;
    z80.pc = 0x0100;
    z80.sp = 0xF000;

    CpmRun run;
    uint64_t tStates = 0;
    // Whole microseconds with their phases known, as the machine runs them; the limit is
    // checked between blocks of them.
    while (tStates < maxTStates) {
        for (int i = 0; i < 4096; i += 4) {
            int done = -1;
            if (cpmTState<0>() && (done = boundary(run, echo, untilText)) >= 0)
                return finish(run, tStates + i + 1, done);
            if (cpmTState<4>() && (done = boundary(run, echo, untilText)) >= 0)
                return finish(run, tStates + i + 2, done);
            if (cpmTState<8>() && (done = boundary(run, echo, untilText)) >= 0)
                return finish(run, tStates + i + 3, done);
            if (cpmTState<12>() && (done = boundary(run, echo, untilText)) >= 0)
                return finish(run, tStates + i + 4, done);
        }
        tStates += 4096;
    }
    run.tStates = tStates;
    return run;
}
