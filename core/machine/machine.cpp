#include "core/machine/machine.h"

#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/disc/fdc.h"
#include "core/io/tape.h"
#include "core/memory/memory.h"
#include "core/video/crtc.h"

uint8_t clockPhase;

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

// Phase 8: the character clock, and the Gate Array following the CRTC's sync outputs.
void characterClock() {
  GateArray& ga = gateArray;
  const CRTC& crtc = *currentCrtc;
  crtcTick();
  const uint8_t h = crtc.hsync, v = crtc.vsync;
  const uint8_t reset = ga.resetPending;
  ga.displayPipeline = uint8_t((ga.displayPipeline >> 1) | (crtc.displayDisabled << 2));
  if (ga.prevHsync == 1 && h == 0) {
    // HSYNC end: the monitor's sync, the mode change, the line count of the raster interrupt.
    if (ga.hsyncDelay > 0 && --ga.hsyncDelay == 0) ga.hsyncEvent = 1;
    ga.screenMode = ga.pendingMode;
    if (ga.blankCounter > 0) --ga.blankCounter;
    if (!reset) {
      if (ga.rasterCounter == 51) {
        ga.rasterCounter = 0;
        ga.pendingInterrupt = 1;
      } else {
        ++ga.rasterCounter;
      }
    }
    // Two HSYNC ends after VSYNC starts the counter is re-synchronised.
    if (ga.vsyncDelay > 0 && --ga.vsyncDelay == 0) {
      ga.vsyncEvent = 1;
      if (ga.rasterCounter > 31) ga.pendingInterrupt = 1;
      if (!reset) ga.rasterCounter = 0;
    }
  } else {
    if (ga.hsyncDelay > 0 && --ga.hsyncDelay == 0) ga.hsyncEvent = 1;
    if (ga.prevHsync == 0 && h == 1) ga.hsyncDelay = 1;  // the monitor sees HSYNC 1 us late
  }
  if (reset) {
    ga.rasterCounter = 0;
    z80.intLine = 1;
  }
  // A counter reset written by the CPU moves on here and clears the counter 1 us later.
  ga.resetPending = ga.resetRequest;
  ga.resetRequest = 0;
  if (ga.prevVsync != 1 && v == 1) {
    ga.vsyncDelay = 2;
    ga.blankCounter = 26;
    ga.prevVsync = 1;
    ga.prevHsync = h;
    ga.forcedColour = syncColour;
  } else {
    ga.prevHsync = h;
    ga.prevVsync = v;
    ga.forcedColour = h || v ? syncColour : ga.blankCounter > 0 ? blankColour : nullptr;
  }
  const uint16_t ma = crtc.ma;
  ga.videoAddress = uint16_t(((ma & 0x3FF) << 1) | ((crtc.c9 & 7) << 11) | ((ma & 0x3000) << 2));
  ga.pixelIndex = 0;
  ga.pixelPair = uint16_t(ga.fetchedBytes[0] | (ga.fetchedBytes[1] << 8));
}

// Phase 12: two screen bytes from the base 64 KB, whatever the CPU's banks show.
void screenFetch() {
  GateArray& ga = gateArray;
  const uint16_t a = ga.videoAddress;
  const uint16_t b = uint16_t(a + 1);
  ga.fetchedBytes[0] = ramBanks[(a >> 14) & 3][a & 0x3FFF];
  ga.fetchedBytes[1] = ramBanks[(b >> 14) & 3][b & 0x3FFF];
  ga.videoAddress = uint16_t(a + 2);
}

// Phase 0: the raster interrupt onto INT, the first half of the character clock.
void microsecondStart() {
  GateArray& ga = gateArray;
  if (ga.pendingInterrupt) {
    ga.pendingInterrupt = 0;
    z80.intLine = 0;
  }
  crtcBeginCycle();
  ga.displayPipeline = uint8_t((ga.displayPipeline >> 1) | (currentCrtc->displayDisabled << 2));
}
// The pixel of this T-state tick and of the three pixel-only ticks after it: the forced sync
// or blank colour, the border, or the pens of the screen byte under the beam. The forced
// colour changes only at phase 8, where pixelIndex restarts, so pixelIndex is a multiple of 4
// here and the four pixels lie in one byte.
void gateArrayPixels() {
  GateArray& ga = gateArray;
  if (ga.forcedColour) {  // pixelIndex does not advance
    ga.currentColour = ga.nextColours[0] = ga.nextColours[1] = ga.nextColours[2] = ga.forcedColour;
    return;
  }
  const uint8_t* palette = ga.palette.load(std::memory_order_relaxed);
  if (ga.displayPipeline & 1) {
    const uint8_t* border = palette + 3 * ga.borderInk;
    ga.currentColour = ga.nextColours[0] = ga.nextColours[1] = ga.nextColours[2] = border;
  } else {
    const uint8_t j = ga.pixelIndex & 7;
    const uint8_t byte = ga.pixelIndex & 8 ? uint8_t(ga.pixelPair >> 8) : uint8_t(ga.pixelPair);
    const uint8_t(*pens)[256] = ga.decodeTables[ga.screenMode & 3];
    ga.currentColour = palette + 3 * ga.inks[pens[j][byte]];
    ga.nextColours[0] = palette + 3 * ga.inks[pens[j + 1][byte]];
    ga.nextColours[1] = palette + 3 * ga.inks[pens[j + 2][byte]];
    ga.nextColours[2] = palette + 3 * ga.inks[pens[j + 3][byte]];
  }
  ga.pixelIndex = (ga.pixelIndex + 4) & 15;
}
}  // namespace

template <int phase>
void machineTStateAt() {
  // CPU T-state; memory and I/O complete only at phase 4 (ready).
  z80TStateBegin(phase == 4);
  // Phase work comes before the end of the machine cycle, so an interrupt raised at phase 0
  // is accepted on that same T-state when an instruction ends there.
  if constexpr (phase == 0) microsecondStart();
  if constexpr (phase == 8) characterClock();
  if constexpr (phase == 12) screenFetch();
  z80TStateEnd();
  if (!fdcIdle()) fdcTick();  // every T-state
  if constexpr (phase == 0) {
    if (tape.mode != 0) tapeStep();  // 1 MHz; nothing to play without a tape
    psgTick();                       // 1 MHz
  }
  gateArrayPixels();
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
}
