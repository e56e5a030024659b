#include "core/machine/machine.h"

#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/disc/fdc.h"
#include "core/io/tape.h"
#include "core/memory/memory.h"
#include "core/video/crtc.h"

uint8_t clockPhase;

void assertInterruptLine() { z80.intLine = 0; }
void releaseInterruptLine() { z80.intLine = 1; }

namespace {
// The current controller's clock halves, called on the model itself (no virtual call).
inline void crtcTick() {
  switch (crtcType) {
    case 1: crtc1.tick(); break;
    case 2: crtc2.tick(); break;
    case 3:
    case 4: crtcAsic.tick(); break;
    default: crtc0.tick(); break;
  }
}

inline void crtcBeginCycle() {
  switch (crtcType) {
    case 1: crtc1.beginCycle(); break;
    case 2: crtc2.beginCycle(); break;
    case 3:
    case 4: crtcAsic.beginCycle(); break;
    default: crtc0.beginCycle(); break;
  }
}
}  // namespace

template <int phase>
void machineTStateAt() {
  // CPU T-state; memory and I/O complete only at phase 4 (ready).
  z80TStateBegin(phase == 4);
  // Phase work comes before the end of the machine cycle, so an interrupt raised at phase 0
  // is accepted on that same T-state when an instruction ends there.
  if constexpr (phase == 0) {
    // First half of the character clock, then the Gate Array's INT and display delay line.
    crtcBeginCycle();
    gateArrayMicrosecondStart(currentCrtc->displayDisabled);
  }
  if constexpr (phase == 8) {
    // The character clock; the Gate Array follows the CRT controller's new outputs.
    const CRTC& crtc = *currentCrtc;
    crtcTick();
    gateArrayCharacterClock(crtc.hsync, crtc.vsync, crtc.displayDisabled, crtc.ma, crtc.c9);
  }
  if constexpr (phase == 12) gateArrayScreenFetch(ramBanks);
  z80TStateEnd();
  if (!fdcIdle()) fdcTick();  // every T-state
  if constexpr (phase == 0) {
    if (tape.mode != 0) tapeStep();  // 1 MHz; nothing to play without a tape
    psgTick();                       // 1 MHz
  }
}

template void machineTStateAt<0>();
template void machineTStateAt<4>();
template void machineTStateAt<8>();
template void machineTStateAt<12>();

void machineTState() {
  switch (clockPhase & 15) {
    case 0: machineTStateAt<0>(); break;
    case 4: machineTStateAt<4>(); break;
    case 8: machineTStateAt<8>(); break;
    default: machineTStateAt<12>(); break;
  }
  gateArrayPixelPointers();  // after everything the T-state changed
  gateArray.pixelIndex = gateArrayNextPixelIndex();
}
