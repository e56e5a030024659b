/*
 * Holds the gate array's register side and the lookup data behind its picture. Port bytes become
 * pens, inks, mode, ROM and RAM settings in the shared gateArray, and memory mapping and interrupt
 * changes go on to the bus and memory code. The palettes are worked out at compile time, while the
 * pixel decode tables are filled by resetGateArray, so a reset must come before any lookup in
 * them.
 */
#include "core/video/gate_array.h"

#include <cstring>

#include "core/bus.h"
#include "core/memory/memory.h"

GateArray gateArray;

// Indexed by the 5-bit colour number that an ink write stores. Channels use just the levels 5, 127
// and 254, and five entries repeat others (0 and 1 are equal), leaving 27 distinct colours.
constexpr uint8_t colourMonitorPalette[32][3] = {
    {127, 127, 127}, {127, 127, 127}, {5, 254, 127},   {254, 254, 127}, {5, 5, 127},     {254, 5, 127}, {5, 127, 127},
    {254, 127, 127}, {254, 5, 127},   {254, 254, 127}, {254, 254, 5},   {254, 254, 254}, {254, 5, 5},   {254, 5, 254},
    {254, 127, 5},   {254, 127, 254}, {5, 5, 127},     {5, 254, 127},   {5, 254, 5},     {5, 254, 254}, {5, 5, 5},
    {5, 5, 254},     {5, 127, 5},     {5, 127, 254},   {127, 5, 127},   {127, 254, 127}, {127, 254, 5}, {127, 254, 254},
    {127, 5, 5},     {127, 5, 254},   {127, 127, 5},   {127, 127, 254},
};

namespace {
// The monochrome monitors show one brightness per hardware colour.
constexpr uint8_t monochromeBrightness[32] = {
    159, 159, 206, 248, 25, 103, 132, 183, 103, 248, 241, 255, 92, 113, 175, 191,
    25,  206, 198, 213, 0,  42,  123, 141, 69,  227, 220, 234, 56, 81,  150, 167,
};

// Wraps the array because a function cannot return a bare one, which the compile-time builder
// needs.
struct Palette {
    uint8_t rgb[32][3];
};

// The brightness in the channels given by the mask (bit 0 red, 1 green, 2 blue).
constexpr Palette monochromePalette(int channels) {
    Palette p{};
    // Mask 2 turns entry 11 (brightness 255) into 0, 255, 0; mask 7 gives 255, 255, 255.
    for (int i = 0; i < 32; ++i)
        for (int c = 0; c < 3; ++c) p.rgb[i][c] = channels >> c & 1 ? monochromeBrightness[i] : 0;
    return p;
}

constexpr Palette greenPalette = monochromePalette(2);
constexpr Palette whitePalette = monochromePalette(7);
} // namespace

const uint8_t (&greenMonitorPalette)[32][3] = greenPalette.rgb;
const uint8_t (&whiteMonitorPalette)[32][3] = whitePalette.rgb;

namespace {
struct PaletteWords {
    uint32_t words[32];
};

constexpr PaletteWords paletteWords(const uint8_t (&rgb)[32][3]) {
    PaletteWords w{};
    // Red lands in the low byte and the top byte stays 0: colour entry 12 (254, 5, 5) becomes
    // 0x0505FE.
    for (int i = 0; i < 32; ++i) w.words[i] = rgb[i][0] | uint32_t(rgb[i][1]) << 8 | uint32_t(rgb[i][2]) << 16;
    return w;
}
constexpr PaletteWords colourWords = paletteWords(colourMonitorPalette);
constexpr PaletteWords greenWords = paletteWords(greenPalette.rgb);
constexpr PaletteWords whiteWords = paletteWords(whitePalette.rgb);
} // namespace

const uint32_t (&colourMonitorWords)[32] = colourWords.words;
const uint32_t (&greenMonitorWords)[32] = greenWords.words;
const uint32_t (&whiteMonitorWords)[32] = whiteWords.words;
constexpr uint8_t syncColour[3] = {0, 0, 0};
constexpr uint8_t blankColour[3] = {5, 5, 5};
// Stops the build if the packed constants and the byte triples ever drift apart.
static_assert(syncWord == (syncColour[0] | syncColour[1] << 8 | syncColour[2] << 16));
static_assert(blankWord == (blankColour[0] | blankColour[1] << 8 | blankColour[2] << 16));

// Pen shown at position j (0 to 7, left to right) of screen byte d. Pixels are 4, 2, 1 and 4
// positions wide in modes 0 to 3. In mode 0, 0x2A has bits 5, 3 and 1 set, so positions 0-3 give 2
// + 4 + 8 = 14 and positions 4-7 give 0.
uint8_t pixelPen(int mode, uint8_t d, int j) {
    auto bit = [d](int n) { return (d >> n) & 1; };
    switch (mode & 3) {
    case 0: {
        int p = j >> 2;
        return bit(7 - p) + 2 * bit(3 - p) + 4 * bit(5 - p) + 8 * bit(1 - p);
    }
    case 1: {
        int p = j >> 1;
        return bit(7 - p) + 2 * bit(3 - p);
    }
    case 2: return bit(7 - j);
    // Mode 3 has mode 0's pixel width but takes only the two low pen bits, so 0x2A gives 2 instead
    // of 14.
    default: {
        int p = j >> 2;
        return bit(7 - p) + 2 * bit(3 - p);
    }
    }
}

void buildDecodeTables() {
    for (int m = 0; m < 4; ++m)
        for (int j = 0; j < 8; ++j)
            for (int d = 0; d < 256; ++d) gateArray.decodeTables[m][j][d] = pixelPen(m, uint8_t(d), j);
}

const uint8_t* paletteForMonitor(int32_t type) {
    if (type == 0) return &greenMonitorPalette[0][0];
    if (type == 3) return &whiteMonitorPalette[0][0];
    return &colourMonitorPalette[0][0];
}

// Must pick by the same type numbers as paletteForMonitor, or the two colour forms would disagree.
const uint32_t* paletteWordsForMonitor(int32_t type) {
    if (type == 0) return greenMonitorWords;
    if (type == 3) return whiteMonitorWords;
    return colourMonitorWords;
}

void setMonitorType(int32_t type) {
    gateArray.monitorType = type;
    // Relaxed order is enough, as the pointers lead to constant tables.
    gateArray.palette.store(paletteForMonitor(type), std::memory_order_relaxed);
    gateArray.paletteWords.store(paletteWordsForMonitor(type), std::memory_order_relaxed);
}

void resetGateArray() {
    GateArray& ga = gateArray;
    ga.rasterCounter = 0;
    ga.screenMode = 0;
    ga.currentColour = syncColour;
    ga.pendingMode = 0;
    ga.hsyncEvent = ga.vsyncEvent = 0;
    // Matches modeRomRegister = 0, since a clear bit enables the ROM.
    ga.lowerRomEnabled = ga.upperRomEnabled = 1;
    ga.borderInk = ga.selectedPen = ga.modeRomRegister = ga.ramRegister = 0;
    ga.videoAddress = 0;
    ga.borderSelected = 0;
    ga.pixelPair = 0;
    ga.pixelIndex = 0;
    ga.prevHsync = ga.prevVsync = ga.hsyncDelay = ga.vsyncDelay = 0;
    ga.forcedColour = nullptr;
    std::memset(ga.inks, 0, sizeof ga.inks);
    // monitorType survives the reset, so the palettes are chosen from it again.
    ga.palette.store(paletteForMonitor(ga.monitorType), std::memory_order_relaxed);
    ga.paletteWords.store(paletteWordsForMonitor(ga.monitorType), std::memory_order_relaxed);
    ga.pendingInterrupt = 0;
    ga.fetchedBytes[0] = ga.fetchedBytes[1] = 0;
    ga.displayPipeline = 0;
    ga.blankCounter = 0;
    ga.resetRequest = ga.resetPending = 0;
    ga.nextColours[0] = ga.nextColours[1] = ga.nextColours[2] = syncColour;
    buildDecodeTables();
}

void gateArrayWrite(uint8_t v) {
    GateArray& ga = gateArray;
    switch (v >> 6) {
    case 0: // pen select
        if (v & 0x10) {
            ga.borderSelected = 1;
        } else {
            ga.borderSelected = 0;
            // The mask keeps the index into inks within 0 to 15.
            ga.selectedPen = v & 0x0F;
        }
        break;
    case 1: // ink
        if (ga.borderSelected)
            ga.borderInk = v & 0x1F;
        else
            ga.inks[ga.selectedPen] = v & 0x1F;
        break;
    case 2: // mode and ROM enables
        ga.modeRomRegister = v & 0x3F;
        if (v & 0x10) {
            // A pending request is withdrawn at once; the counter clears a microsecond or two later.
            ga.resetRequest = 1;
            ga.pendingInterrupt = 0;
            releaseInterruptLine();
        }
        // Set bits switch ROMs off: 0x8D selects mode 1 with both disabled. Both flags must be set
        // before updateReadMap runs.
        ga.lowerRomEnabled = (v & 0x04) == 0;
        ga.upperRomEnabled = (v & 0x08) == 0;
        // screenMode is not touched here; the new mode only waits in pendingMode.
        ga.pendingMode = v & 3;
        updateReadMap();
        break;
    case 3: // RAM configuration
        ga.ramRegister = v & 0x3F;
        setRamConfig(v & 0x3F);
        break;
    }
}

// Clears bit 5 and above of the counter: 40 becomes 8, while 20 stays 20.
void gateArrayAcknowledgeInterrupt() { gateArray.rasterCounter &= 0x1F; }
