#pragma once
// Gate Array 40007/40010 as the CPC 464/664/6128 have it: pens and inks, screen mode, ROM
// enables, the raster interrupt counter and the RAM configuration. The register writes live
// here; the video and interrupt timing that uses them is the machine tick (core/video).
#include <atomic>
#include <cstdint>

extern const uint8_t colourMonitorPalette[32][3];
extern const uint8_t greenMonitorPalette[32][3];
extern const uint8_t whiteMonitorPalette[32][3];
extern const uint8_t syncColour[3];
extern const uint8_t blankColour[3];

struct GateArray {
  uint8_t inks[16];  // hardware colour 0-31 of each pen
  uint8_t borderInk;
  uint8_t selectedPen;
  uint8_t modeRomRegister;  // low 6 bits of the last mode/ROM write
  uint8_t ramRegister;      // low 6 bits of the last RAM configuration write
  const uint8_t* currentColour;  // RGB of the pixel of the current master tick
  uint8_t hsyncEvent, vsyncEvent;  // set by the sync logic, cleared by the monitor beam
  uint8_t lowerRomEnabled, upperRomEnabled;
  uint8_t resetRequest, resetPending;  // interrupt counter reset, two stages
  uint8_t rasterCounter;               // 0-51
  uint8_t screenMode;                  // mode in force, 0-3
  uint8_t decodeTables[4][8][256];     // pen of sub-pixel j of a screen byte, by mode
  int32_t monitorType = 1;  // 0 green, 1 and 2 colour, 3 white
  uint8_t blankCounter;  // HSYNC ends left of the blank after a VSYNC start
  uint16_t videoAddress;
  uint8_t borderSelected;
  uint16_t pixelPair;  // the two screen bytes on display, first in the low half
  uint8_t pixelIndex;  // next pixel 0-15 of pixelPair
  const uint8_t* forcedColour;  // syncColour, blankColour or null
  // 32 RGB triplets of the monitor; stored by the GUI thread while the machine runs.
  std::atomic<const uint8_t*> palette{&colourMonitorPalette[0][0]};
  uint8_t prevHsync, prevVsync, hsyncDelay, vsyncDelay;
  uint8_t fetchedBytes[2];
  uint8_t displayPipeline;  // display-disabled signal, delayed
  uint8_t pendingMode;      // taken over at the next HSYNC end
  uint8_t pendingInterrupt;  // raster interrupt waiting for phase 0
  // Colours of the three pixel-only ticks after a T-state: nothing they depend on can change
  // before the next T-state, so the T-state tick works them out in advance.
  const uint8_t* nextColours[3];
};

extern GateArray gateArray;

// Pen 0-15 of sub-pixel j (0-7) of screen byte d in mode 0-3.
uint8_t pixelPen(int mode, uint8_t d, int j);
void buildDecodeTables();
const uint8_t* paletteForMonitor(int32_t monitorType);
// Sets monitorType and the palette that goes with it (safe while the machine runs).
void setMonitorType(int32_t type);
// The Gate Array part of the power-on reset.
void resetGateArray();
