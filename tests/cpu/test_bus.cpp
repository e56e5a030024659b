/*
 * Gives the CPU flat memory and recording ports, so that tests can drive it without the rest of
 * the machine. The reset points all four map entries into one array and zeroes CPU and counters;
 * code is then loaded and stepped. Port accesses and acknowledges come back through the global
 * functions at the end, which note z80.tStates with them. All state is global, so each run has to
 * begin with a reset.
 */
#include "tests/cpu/test_bus.h"

#include <cstring>

#include "core/bus.h"

uint8_t* readMap[4];
uint8_t* writeMap[4];

namespace testbus {

uint8_t memory[65536];
uint8_t phase;
std::vector<IoAccess> ioLog;
uint8_t ioReadValue = 0xFF;
int acknowledgeCount;
uint32_t acknowledgeTState;
bool logIo = true;

void reset() {
    std::memset(memory, 0, sizeof memory);
    // Each entry is the base of a 16 KB quarter, entry 1 being 4000h.
    for (int b = 0; b < 4; ++b) readMap[b] = writeMap[b] = memory + b * 0x4000;
    phase = 0;
    ioLog.clear();
    ioReadValue = 0xFF;
    acknowledgeCount = 0;
    acknowledgeTState = 0;
    logIo = true;
    resetZ80();
    // Registers and flags keep their values over a reset; a test starts from zeros.
    for (uint8_t* r :
         {&z80.A,   &z80.F,  &z80.B,  &z80.C,  &z80.D,  &z80.E,  &z80.H,  &z80.L,  &z80.IXh, &z80.IXl, &z80.IYh,
          &z80.IYl, &z80.A_, &z80.F_, &z80.B_, &z80.C_, &z80.D_, &z80.E_, &z80.H_, &z80.L_,  &z80.W,   &z80.Z})
        *r = 0;
    unpackFlags();
    z80.indexPair = &z80.pairs[PairIX];
}

uint32_t runInstruction() {
    const uint32_t start = z80.tStates;
    do tState();
    while (!z80.instructionBoundary);
    return z80.tStates - start;
}

void load(uint16_t address, const std::vector<uint8_t>& bytes) {
    // The 16-bit address wraps from FFFFh to 0, so it stays inside memory.
    for (uint8_t b : bytes) memory[address++] = b;
}

void startAt(const std::vector<uint8_t>& code) {
    reset();
    load(codeAddress, code);
    z80.pc = codeAddress;
    z80.sp = 0x8000;
}

} // namespace testbus

uint8_t ioRead(uint16_t port) {
    if (testbus::logIo) testbus::ioLog.push_back({z80.tStates, testbus::phase, port, testbus::ioReadValue, false});
    return testbus::ioReadValue;
}

void ioWrite(uint16_t port, uint8_t value) {
    if (testbus::logIo) testbus::ioLog.push_back({z80.tStates, testbus::phase, port, value, true});
}

void gateArrayAcknowledgeInterrupt() {
    ++testbus::acknowledgeCount;
    testbus::acknowledgeTState = z80.tStates;
}
