#pragma once
// The machine tick of the CPC: one master tick of 1/16 microsecond (16 MHz). Every tick
// produces one pixel; every fourth is a Z80 T-state; once per microsecond the CRT controller
// is clocked, the Gate Array follows its syncs, counts lines for the raster interrupt and
// fetches two screen bytes, and the tape and sound generator step. The order of the work
// inside a tick is what gives the machine its timing.
#include <cstdint>

#include "core/bus.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"

// The T-state ticks (phases 0, 4, 8 and 12 of the microsecond), their pixel included
// (core/machine/tstate.h has the one of a known phase).
void machineTState();

inline void machineTick() {
    if (uint8_t sub = clockPhase & 3) {
        gateArray.currentColour = gateArray.nextColours[sub - 1]; // twelve ticks of sixteen only draw
        return;
    }
    machineTState();
}

// One tick as the run loop does it: the machine, then the monitor beam with the tick's pixel,
// then the phase count.
inline void runOneTick() {
    machineTick();
    monitor.step(gateArray.hsyncEvent, gateArray.vsyncEvent, gateArray.currentColour);
    ++clockPhase;
}

// Runs ticks until the monitor starts a new frame or maxTicks have run; returns the ticks
// run. The monitor's frameDone is left set for the caller to clear. Whole microseconds run
// with their phases known in advance.
uint32_t runTicksUntilFrameEnd(uint32_t maxTicks);
