#pragma once
// The machine tick of the CPC: one master tick of 1/16 microsecond (16 MHz). Every tick
// produces one pixel; every fourth is a Z80 T-state; once per microsecond the CRT controller
// is clocked, the Gate Array follows its syncs, counts lines for the raster interrupt and
// fetches two screen bytes, and the tape and sound generator step. The order of the work
// inside a tick is what gives the machine its timing.
#include <cstdint>

#include "core/bus.h"
#include "core/memory/gate_array.h"
#include "core/video/monitor.h"

// Pixel of the current tick: forced sync or blank colour, border, or the pen of the screen
// byte under the beam.
inline void gateArrayPixel() {
  GateArray& ga = gateArray;
  if (ga.forcedColour) {
    ga.currentColour = ga.forcedColour;
    return;
  }
  const uint8_t* palette = ga.palette.load(std::memory_order_relaxed);
  if (ga.displayPipeline & 1) {
    ga.currentColour = palette + 3 * ga.borderInk;
  } else {
    uint8_t byte = ga.pixelIndex & 8 ? uint8_t(ga.pixelPair >> 8) : uint8_t(ga.pixelPair);
    uint8_t pen = ga.decodeTables[ga.screenMode][ga.pixelIndex & 7][byte];
    ga.currentColour = palette + 3 * ga.inks[pen];
  }
  ga.pixelIndex = (ga.pixelIndex + 1) & 15;
}

// The T-state ticks (phases 0, 4, 8 and 12 of the microsecond), pixel included.
void machineTState();

inline void machineTick() {
  if (clockPhase & 3) {
    gateArrayPixel();  // twelve ticks of sixteen only draw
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
// run. The monitor's frameDone is left set for the caller to clear.
inline uint32_t runTicksUntilFrameEnd(uint32_t maxTicks) {
  uint32_t n = 0;
  while (n < maxTicks && !monitor.frameDone) {
    runOneTick();
    ++n;
  }
  return n;
}
