#pragma once
// Breakpoints: a flag and a condition text per Z80 address, so that the run loop tests the
// current PC with one array access and evaluates a condition only where a flag is set.
#include <atomic>
#include <cstdint>
#include <string>

extern std::atomic<uint8_t> breakpointFlags[65536]; // 1 = a breakpoint is set
extern std::string breakpointConditions[65536];     // empty = unconditional; edited while paused
extern std::atomic<bool> breakpointsEnabled;        // initial true

// A breakpoint at address stops the machine: enabled, flagged, and its condition holds over
// the CPU's current registers and memory.
bool breakpointHolds(uint16_t address);
