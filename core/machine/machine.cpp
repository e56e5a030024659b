#include "core/machine/machine.h"

#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/disc/fdc.h"
#include "core/machine/tstate.h"

uint8_t clockPhase;

void assertInterruptLine() { z80.intLine = 0; }
void releaseInterruptLine() { z80.intLine = 1; }

void machineTState() {
    fdcLookAgain(); // the caller may have changed the controller
    switch (clockPhase & 15) {
    case 0: machineTStateAt<0>(); break;
    case 4: machineTStateAt<4>(); break;
    case 8: machineTStateAt<8>(); break;
    default: machineTStateAt<12>(); break;
    }
    gateArrayPixelPointers(); // after everything the T-state changed
    gateArray.pixelIndex = gateArrayNextPixelIndex();
}

// Runs ticks until the monitor starts a new frame or maxTicks have run; returns the ticks
// run. The monitor's frameDone is left set for the caller to clear. Whole microseconds run
// with their phases known in advance.
uint32_t runTicksUntilFrameEnd(uint32_t maxTicks) {
    fdcLookAgain(); // the caller may have changed the controller
    uint32_t n = 0;
    while (n < maxTicks && !monitor.frameDone) {
        if ((clockPhase & 15) != 0 || maxTicks - n < 16) {
            runOneTick();
            ++n;
            continue;
        }
        // Whole microseconds until the frame ends or fewer than 16 ticks are left.
        for (uint32_t us = (maxTicks - n) / 16; us > 0; --us) {
            const uint8_t start = clockPhase;
            if (runTStateGroup<0>() || runTStateGroup<4>() || runTStateGroup<8>() || runTStateGroup<12>()) {
                n += uint8_t(clockPhase - start);
                break;
            }
            n += 16;
        }
    }
    return n;
}
