#pragma once
// Gate Array 40007/40010 as the CPC 464/664/6128 have it: pens and inks, screen mode, ROM
// enables, the raster interrupt counter and the RAM configuration; once per microsecond it
// follows the CRT controller's syncs (the monitor's sync, the raster interrupt, the blank
// after VSYNC) and fetches two screen bytes, and on every T-state it works out the pixels.
// The machine tick (core/machine) calls the per-tick parts below at their phases.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/bus.h"

extern const uint8_t colourMonitorPalette[32][3];
extern const uint8_t (&greenMonitorPalette)[32][3];
extern const uint8_t (&whiteMonitorPalette)[32][3];
extern const uint8_t syncColour[3];
extern const uint8_t blankColour[3];
// The same colours as words, red in the low byte, the top byte zero.
extern const uint32_t (&colourMonitorWords)[32];
extern const uint32_t (&greenMonitorWords)[32];
extern const uint32_t (&whiteMonitorWords)[32];
inline constexpr uint32_t syncWord = 0;
inline constexpr uint32_t blankWord = 0x050505;

struct GateArray {
    uint8_t inks[16]; // hardware colour 0-31 of each pen
    uint8_t borderInk;
    uint8_t selectedPen;
    uint8_t modeRomRegister;        // low 6 bits of the last mode/ROM write
    uint8_t ramRegister;            // low 6 bits of the last RAM configuration write
    const uint8_t* currentColour;   // RGB of the pixel of the current master tick
    uint8_t hsyncEvent, vsyncEvent; // set by the sync logic, cleared by the monitor beam
    uint8_t lowerRomEnabled, upperRomEnabled;
    uint8_t resetRequest, resetPending; // interrupt counter reset, two stages
    uint8_t rasterCounter;              // 0-51
    uint8_t screenMode;                 // mode in force, 0-3
    uint8_t decodeTables[4][8][256];    // pen of sub-pixel j of a screen byte, by mode
    int32_t monitorType = 1;            // 0 green, 1 and 2 colour, 3 white
    uint8_t blankCounter;               // HSYNC ends left of the blank after a VSYNC start
    uint16_t videoAddress;
    uint8_t borderSelected;
    uint16_t pixelPair;          // the two screen bytes on display, first in the low half
    uint8_t pixelIndex;          // next pixel 0-15 of pixelPair
    const uint8_t* forcedColour; // syncColour, blankColour or null
    // 32 RGB triplets of the monitor; stored by the GUI thread while the machine runs.
    std::atomic<const uint8_t*> palette{&colourMonitorPalette[0][0]};
    std::atomic<const uint32_t*> paletteWords{colourMonitorWords}; // the same palette as words
    uint8_t prevHsync, prevVsync, hsyncDelay, vsyncDelay;
    uint8_t fetchedBytes[2];
    uint8_t displayPipeline;  // display-disabled signal, delayed
    uint8_t pendingMode;      // taken over at the next HSYNC end
    uint8_t pendingInterrupt; // raster interrupt waiting for phase 0
    // Colours of the three pixel-only ticks after a T-state: nothing they depend on can change
    // before the next T-state, so the T-state tick works them out in advance.
    const uint8_t* nextColours[3];
};

extern GateArray gateArray;

// Pen 0-15 of sub-pixel j (0-7) of screen byte d in mode 0-3.
uint8_t pixelPen(int mode, uint8_t d, int j);
void buildDecodeTables();
const uint8_t* paletteForMonitor(int32_t monitorType);
const uint32_t* paletteWordsForMonitor(int32_t monitorType);
// Sets monitorType and the palette that goes with it (safe while the machine runs).
void setMonitorType(int32_t type);
// The Gate Array part of the power-on reset.
void resetGateArray();

// HSYNC ends counted by the raster interrupt counter between two interrupts.
inline constexpr uint8_t interruptLines = 52;
// HSYNC ends after a VSYNC start until the counter is re-synchronised; an interrupt is given
// then when the counter has reached lateInterruptLines.
inline constexpr uint8_t vsyncResyncLines = 2;
inline constexpr uint8_t lateInterruptLines = 32;
// HSYNC ends after a VSYNC start during which the picture is blanked.
inline constexpr uint8_t vsyncBlankLines = 26;
// The monitor sees the start of HSYNC one microsecond late.
inline constexpr uint8_t hsyncDelayUs = 1;

// Phase 0 of the microsecond: a raster interrupt waiting goes onto INT, and the delay line
// of the display-disabled signal takes the CRT controller's first half-clock.
inline void gateArrayMicrosecondStart(uint8_t displayDisabled) {
    GateArray& ga = gateArray;
    if (ga.pendingInterrupt) {
        ga.pendingInterrupt = 0;
        assertInterruptLine();
    }
    ga.displayPipeline = uint8_t((ga.displayPipeline >> 1) | (displayDisabled << 2));
}

// Phase 8, after the CRT controller's character clock: the Gate Array follows its outputs.
[[gnu::always_inline]] inline void gateArrayCharacterClock(uint8_t hsync, uint8_t vsync, uint8_t displayDisabled,
                                                           uint16_t ma, uint8_t ra) {
    GateArray& ga = gateArray;
    const uint8_t reset = ga.resetPending;
    ga.displayPipeline = uint8_t((ga.displayPipeline >> 1) | (displayDisabled << 2));
    if (ga.prevHsync == 1 && hsync == 0) {
        // HSYNC end: the monitor's sync, the mode change, the line count of the raster interrupt.
        if (ga.hsyncDelay > 0 && --ga.hsyncDelay == 0) ga.hsyncEvent = 1;
        ga.screenMode = ga.pendingMode;
        if (ga.blankCounter > 0) --ga.blankCounter;
        if (!reset) {
            if (ga.rasterCounter == interruptLines - 1) {
                ga.rasterCounter = 0;
                ga.pendingInterrupt = 1;
            } else {
                ++ga.rasterCounter;
            }
        }
        if (ga.vsyncDelay > 0 && --ga.vsyncDelay == 0) {
            ga.vsyncEvent = 1;
            if (ga.rasterCounter >= lateInterruptLines) ga.pendingInterrupt = 1;
            if (!reset) ga.rasterCounter = 0;
        }
    } else {
        if (ga.hsyncDelay > 0 && --ga.hsyncDelay == 0) ga.hsyncEvent = 1;
        if (ga.prevHsync == 0 && hsync == 1) ga.hsyncDelay = hsyncDelayUs;
    }
    if (reset) {
        ga.rasterCounter = 0;
        releaseInterruptLine();
    }
    // A counter reset written by the CPU moves on here and clears the counter 1 us later.
    ga.resetPending = ga.resetRequest;
    ga.resetRequest = 0;
    if (ga.prevVsync != 1 && vsync == 1) {
        ga.vsyncDelay = vsyncResyncLines;
        ga.blankCounter = vsyncBlankLines;
        ga.prevVsync = 1;
        ga.prevHsync = hsync;
        ga.forcedColour = syncColour;
    } else {
        ga.prevHsync = hsync;
        ga.prevVsync = vsync;
        ga.forcedColour = hsync || vsync ? syncColour : ga.blankCounter > 0 ? blankColour : nullptr;
    }
    // Memory address and raster address make the screen address: MA13-12 pick the 16 KB
    // page, RA2-0 the 2 KB block, MA9-0 the word.
    ga.videoAddress = uint16_t(((ma & 0x3FF) << 1) | ((ra & 7) << 11) | ((ma & 0x3000) << 2));
    ga.pixelIndex = 0;
    ga.pixelPair = uint16_t(ga.fetchedBytes[0] | (ga.fetchedBytes[1] << 8));
}

// Phase 12: two screen bytes from the base 64 KB (pages 0-3 of `ram`), whatever the CPU's
// banks show. The address is even (the character clock sets bit 0 to 0, the fetch adds 2),
// so both bytes lie in one page.
inline void gateArrayScreenFetch(uint8_t* const* ram) {
    GateArray& ga = gateArray;
    const uint16_t a = ga.videoAddress;
    std::memcpy(ga.fetchedBytes, ram[(a >> 14) & 3] + (a & 0x3FFF), sizeof ga.fetchedBytes);
    ga.videoAddress = uint16_t(a + 2);
}

// The pixels of this T-state tick and of the three pixel-only ticks after it, as colourOf
// gives them for a hardware colour: the forced sync or blank colour, the border, or the pens
// of the screen byte under the beam. The forced colour changes only at phase 8, where
// pixelIndex restarts, so pixelIndex is a multiple of 4 here and the four pixels lie in one
// byte.
template <class Colour, class ForcedOf, class ColourOf>
[[gnu::always_inline]] inline void gateArrayFourPixels(Colour out[4], ForcedOf forcedOf, ColourOf colourOf) {
    const GateArray& ga = gateArray;
    if (ga.forcedColour) {
        out[0] = out[1] = out[2] = out[3] = forcedOf(ga.forcedColour);
    } else if (ga.displayPipeline & 1) {
        out[0] = out[1] = out[2] = out[3] = colourOf(ga.borderInk);
    } else {
        const uint8_t j = ga.pixelIndex & 7;
        const uint8_t byte = ga.pixelIndex & 8 ? uint8_t(ga.pixelPair >> 8) : uint8_t(ga.pixelPair);
        const uint8_t(*pens)[256] = ga.decodeTables[ga.screenMode & 3];
        out[0] = colourOf(ga.inks[pens[j][byte]]);
        out[1] = colourOf(ga.inks[pens[j + 1][byte]]);
        out[2] = colourOf(ga.inks[pens[j + 2][byte]]);
        out[3] = colourOf(ga.inks[pens[j + 3][byte]]);
    }
}

// pixelIndex for the next four pixels; it waits through sync and blank.
[[gnu::always_inline]] inline uint8_t gateArrayNextPixelIndex() {
    const GateArray& ga = gateArray;
    return ga.forcedColour ? ga.pixelIndex : uint8_t((ga.pixelIndex + 4) & 15);
}

// The four pixels as RGB words (red lowest).
[[gnu::always_inline]] inline void gateArrayPixelWords(uint32_t out[4]) {
    const uint32_t* words = gateArray.paletteWords.load(std::memory_order_relaxed);
    gateArrayFourPixels(
        out, [](const uint8_t* forced) { return forced == blankColour ? blankWord : syncWord; },
        [words](uint8_t colour) { return words[colour]; });
}

// The four pixels into currentColour and nextColours, as pointers to three RGB bytes.
[[gnu::always_inline]] inline void gateArrayPixelPointers() {
    GateArray& ga = gateArray;
    const uint8_t* palette = ga.palette.load(std::memory_order_relaxed);
    const uint8_t* pixels[4];
    gateArrayFourPixels(
        pixels, [](const uint8_t* forced) { return forced; },
        [palette](uint8_t colour) { return palette + 3 * colour; });
    ga.currentColour = pixels[0];
    ga.nextColours[0] = pixels[1];
    ga.nextColours[1] = pixels[2];
    ga.nextColours[2] = pixels[3];
}
