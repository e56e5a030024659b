/*
 * Stores the breakpoint table and decides whether an address stops the machine, giving the
 * condition parser a snapshot of the registers.
 */
#include "core/run/breakpoints.h"

#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/run/condition.h"

std::atomic<uint8_t> breakpointFlags[65536];
std::string breakpointConditions[65536];
std::atomic<bool> breakpointsEnabled{true};

bool evaluateCondition(const std::string& text) {
    Z80State s;
    getZ80State(s);
    // readMap is passed as it stands, so a bracketed address reads the ROM or RAM mapped at that
    // moment.
    const ConditionInputs in{s.AF,  s.BC,  s.DE,  s.HL,  s.IX, s.IY, s.PC,   s.SP,
                             s.AF_, s.BC_, s.DE_, s.HL_, s.I,  s.R,  readMap};
    return evaluateCondition(text, in);
}

bool breakpointHolds(uint16_t address) {
    return breakpointsEnabled.load(std::memory_order_relaxed) &&
           breakpointFlags[address].load(std::memory_order_relaxed) && evaluateCondition(breakpointConditions[address]);
}
