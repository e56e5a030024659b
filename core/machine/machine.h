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

// The T-state ticks (phases 0, 4, 8 and 12 of the microsecond), their pixel included;
// machineTStateAt is the one of a known phase, without the pixels.
void machineTState();
template <int phase>
void machineTStateAt();

inline void machineTick() {
  if (uint8_t sub = clockPhase & 3) {
    gateArray.currentColour = gateArray.nextColours[sub - 1];  // twelve ticks of sixteen only draw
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

// One T-state tick of a known phase and its three pixel-only ticks, each followed by its
// beam step; true when the monitor ended the frame on one of them. Nothing in the group
// reads clockPhase, so it is counted up once, by the ticks that ran.
template <int phase>
[[gnu::always_inline]] inline bool runTStateGroup() {
  GateArray& ga = gateArray;
  machineTStateAt<phase>();
  uint32_t colours[4];
  gateArrayPixelWords(colours);
  const uint8_t nextPixelIndex = gateArrayNextPixelIndex();  // read before the pixel stores
  if (monitor.stepFour(ga.hsyncEvent, colours)) [[likely]] {
    ga.pixelIndex = nextPixelIndex;
    clockPhase += 4;
    return false;
  }
  gateArrayPixelPointers();  // for the steps below and the pixel-only ticks after a stop
  ga.pixelIndex = nextPixelIndex;
  monitor.step(ga.hsyncEvent, ga.vsyncEvent, ga.currentColour);
  for (int sub = 0; sub < 3; ++sub) {
    if (monitor.frameDone) {
      clockPhase += uint8_t(sub + 1);
      return true;
    }
    ga.currentColour = ga.nextColours[sub];
    monitor.step(ga.hsyncEvent, ga.vsyncEvent, ga.currentColour);
  }
  clockPhase += 4;
  return monitor.frameDone != 0;
}

// Runs ticks until the monitor starts a new frame or maxTicks have run; returns the ticks
// run. The monitor's frameDone is left set for the caller to clear. Whole microseconds run
// with their phases known in advance.
inline uint32_t runTicksUntilFrameEnd(uint32_t maxTicks) {
  uint32_t n = 0;
  while (n < maxTicks && !monitor.frameDone) {
    if ((clockPhase & 15) != 0 || maxTicks - n < 16) {
      runOneTick();
      ++n;
      continue;
    }
    const uint8_t start = clockPhase;
    runTStateGroup<0>() || runTStateGroup<4>() || runTStateGroup<8>() || runTStateGroup<12>();
    n += uint8_t(clockPhase - start);
  }
  return n;
}
