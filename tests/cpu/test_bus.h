#pragma once
// A flat 64 KB test bus for the CPU, and a driver that steps T-states the way the machine
// tick does: T-states on phases 0, 4, 8 and 12 of the 16-tick microsecond, ready on phase 4.
#include <cstdint>
#include <vector>

#include "core/cpu/z80.h"

struct IoAccess {
    uint32_t tState; // z80.tStates when the access happened
    uint8_t phase;   // of that T-state
    uint16_t port;
    uint8_t value;
    bool write;
};

namespace testbus {

extern uint8_t memory[65536];
extern uint8_t phase;               // of the next T-state: 0, 4, 8 or 12
extern std::vector<IoAccess> ioLog; // every port access, in order
extern uint8_t ioReadValue;         // what every port read returns
extern int acknowledgeCount;        // gateArrayAcknowledgeInterrupt calls
extern uint32_t acknowledgeTState;  // z80.tStates at the last of them
extern bool logIo;

// Memory cleared, the CPU reset, the next T-state on phase 0.
void reset();

inline void tState() {
    z80TStateBegin(phase == 4);
    z80TStateEnd();
    phase = (phase + 4) & 15;
}

// Steps T-states until an instruction (or an acknowledge sequence) has ended and the next
// fetch is chosen; returns the T-states taken.
uint32_t runInstruction();

void load(uint16_t address, const std::vector<uint8_t>& bytes);

constexpr uint16_t codeAddress = 0x4000;

// reset, then the code at codeAddress with PC there and SP at 0x8000.
void startAt(const std::vector<uint8_t>& code);

} // namespace testbus
