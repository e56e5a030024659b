#include "core/video/crtc.h"

#include "core/bus.h"

#include <iterator>

CRTC0 crtc0;
CRTC1 crtc1;
CRTC2 crtc2;
CRTCASIC crtcAsic;
CRTC* currentCrtc = &crtc0;
int crtcType = 0;

void selectCrtcType(int type) {
    switch (type) {
    case 1: currentCrtc = &crtc1; break;
    case 2: currentCrtc = &crtc2; break;
    case 3:
    case 4: currentCrtc = &crtcAsic; break;
    default:
        currentCrtc = &crtc0;
        type = 0;
        break;
    }
    crtcType = type;
}

uint8_t crtcReadPort(int function) { return currentCrtc->readPort(uint8_t(function & 3)); }
void crtcWritePort(int function, uint8_t value) { currentCrtc->writePort(uint8_t(function & 3), value); }
uint8_t crtcVsync() { return currentCrtc->vsync; }
uint8_t crtcHsyncWidth() { return currentCrtc->hsyncWidth; }

void CRTC::resetCommon() {
    selectedRegister = 0;
    hsync = vsync = displayDisabled = 0;
    hDisplay = vDisplay = 1;
    ma = 0x3000;
    c0 = c4 = c9 = 0;
    hsyncCounter = vsyncCounter = adjustCounter = 0;
    r0 = 63;
    r1 = 40;
    r2 = 46;
    hsyncWidth = 14;
    vsyncWidth = 8;
    r4 = 38;
    r5 = 0;
    r6 = 25;
    r7 = 30;
    r8 = 0;
    r9 = 7;
    r12 = 0x30;
    r13 = 0;
    lineCounter = 0;
    rowStartMa = 0x3000;
    inVerticalAdjust = 0;
    // Left over from the last frame they would end the first frame after a reset early or
    // stretch it into vertical adjust.
    lastLineOfRow = 0;
    lastRow = 0;
}

void CRTC::storeRegister(uint8_t reg, uint8_t value) {
    switch (reg) {
    case 0: r0 = value; break;
    case 1: r1 = value; break;
    case 2: r2 = value; break;
    case 3:
        hsyncWidth = value & 0x0F;
        vsyncWidth = value >> 4;
        break;
    case 4: r4 = value & 0x7F; break;
    case 5: r5 = value & 0x1F; break;
    case 6: r6 = value & 0x7F; break;
    case 7: r7 = value & 0x7F; break;
    case 8: r8 = value; break;
    case 9: r9 = value & 0x1F; break;
    case 12: r12 = value & 0x3F; break;
    case 13: r13 = value; break;
    case 14: r14 = value & 0x3F; break;
    case 15: r15 = value; break;
    default: break; // R10, R11 and 16-31 do nothing here
    }
}

void CRTC::writeRegister(uint8_t value) { storeRegister(selectedRegister & 0x1F, value); }

void CRTC::applySkew(uint8_t& delay1, uint8_t& delay2) {
    const uint8_t skew = (r8 >> 4) & 3;
    const uint8_t delayed = skew == 0 ? hDisplay : skew == 1 ? delay1 : delay2;
    delay2 = delay1;
    delay1 = hDisplay;
    displayDisabled = (skew == 3 || !delayed) ? 1 : uint8_t(1 - vDisplay);
}

static constexpr size_t commonStateBytes = 13;

void CRTC::saveState(std::vector<uint8_t>& out) const {
    const uint8_t block[commonStateBytes] = {
        hsync, vsync, displayDisabled, hDisplay,     vDisplay,     uint8_t(ma & 0xFF), uint8_t(ma >> 8), c0,
        c4,    c9,    hsyncCounter,    vsyncCounter, adjustCounter};
    out.insert(out.end(), block, block + commonStateBytes);
}

bool CRTC::loadState(const uint8_t*& cursor, size_t available) {
    if (available < commonStateBytes) return false;
    const uint8_t* p = cursor;
    hsync = p[0] != 0;
    vsync = p[1] != 0;
    displayDisabled = p[2] != 0;
    hDisplay = p[3] != 0;
    vDisplay = p[4] != 0;
    // The counters at the widths they wrap at; beyond their registers they are left, as a
    // register lowered under a running count leaves them.
    ma = uint16_t(p[5] | (p[6] << 8)) & 0x3FFF;
    c0 = p[7];
    c4 = p[8] & 0x7F;
    c9 = p[9] & 0x1F;
    hsyncCounter = p[10] & 0x0F;
    vsyncCounter = p[11] & 0x0F;
    adjustCounter = p[12] & 0x1F;
    cursor = p + commonStateBytes;
    return true;
}

static constexpr size_t type2StateBytes = 25;

void CRTC2::saveState(std::vector<uint8_t>& out) const {
    CRTC::saveState(out);
    const uint8_t block[type2StateBytes - commonStateBytes] = {uint8_t(rowStartMa & 0xFF),
                                                               uint8_t(rowStartMa >> 8),
                                                               uint8_t(lineCounter & 0xFF),
                                                               uint8_t(lineCounter >> 8),
                                                               inVerticalAdjust,
                                                               frameEndNext,
                                                               adjustMark,
                                                               c4Overflow,
                                                               vsyncDone,
                                                               vsyncSuppressed,
                                                               lastLineOfRow,
                                                               lastRow};
    out.insert(out.end(), std::begin(block), std::end(block));
}

bool CRTC2::loadState(const uint8_t*& cursor, size_t available) {
    if (available < type2StateBytes) return false;
    const uint8_t* p = cursor;
    CRTC::loadState(p, available);
    rowStartMa = uint16_t(p[0] | (p[1] << 8)) & 0x3FFF;
    lineCounter = uint16_t(p[2] | (p[3] << 8));
    inVerticalAdjust = p[4] != 0;
    frameEndNext = p[5] != 0;
    adjustMark = p[6] != 0;
    c4Overflow = p[7] != 0;
    vsyncDone = p[8] != 0;
    vsyncSuppressed = p[9] != 0;
    lastLineOfRow = p[10] != 0;
    lastRow = p[11] != 0;
    cursor = p + (type2StateBytes - commonStateBytes);
    return true;
}

void deriveUnsavedCrtcState() {
    CRTC& c = *currentCrtc;
    if (&c == &crtc2) return; // its block holds all of it
    // Every line starts at rowStartMa and counts ma up with c0; the row's last line latches
    // the next row's start when c0 reaches R1 (hDisplay then off).
    const uint16_t lineStart = uint16_t((c.ma - c.c0) & 0x3FFF);
    c.rowStartMa = c.c9 == c.r9 && !c.hDisplay ? uint16_t((lineStart + c.r1) & 0x3FFF) : lineStart;
    c.lineCounter = uint16_t(c.c4 * (c.r9 + 1) + c.c9);
    c.lastLineOfRow = c.c9 == c.r9;
    c.lastRow = c.c4 == c.r4;
    // VSYNC starts in the first character of row R7, so in that row or after it it has run.
    const uint8_t vsyncDone = c.c4 >= c.r7;
    if (&c == &crtc0) {
        // Vertical adjust comes after the last row with c4 one past R4.
        crtc0.inVerticalAdjust = crtc0.r5 != 0 && crtc0.c4 == ((crtc0.r4 + 1) & 0x7F);
        crtc0.adjustPending =
            crtc0.inVerticalAdjust || (crtc0.r5 != 0 && crtc0.lastRow && crtc0.lastLineOfRow && crtc0.c0 >= 2);
        crtc0.vsyncDone = vsyncDone;
        crtc0.skewDelay1 = crtc0.skewDelay2 = crtc0.hDisplay;
    } else if (&c == &crtc1) {
        // c4 and c9 go on counting through the adjust lines, adjustCounter counts them.
        crtc1.inVerticalAdjust = crtc1.r5 != 0 && crtc1.c4 > crtc1.r4 && crtc1.adjustCounter < crtc1.r5;
        crtc1.vsyncDone = vsyncDone;
        // Set by the line end of row R6's first line, cleared by that of the frame's first.
        crtc1.vBlankStatus = crtc1.c4 == 0 && crtc1.c9 == 0
                                 ? crtc1.r6 <= crtc1.r4
                                 : crtc1.c4 > crtc1.r6 || (crtc1.c4 == crtc1.r6 && crtc1.c9 > 0);
    } else if (&c == &crtcAsic) {
        // After a tick both stages hold the internal HSYNC of that character.
        const uint8_t width = crtcAsic.hsyncWidth ? crtcAsic.hsyncWidth : 16;
        crtcAsic.hsyncInternal = crtcAsic.hsyncDelayed = uint8_t((crtcAsic.c0 - crtcAsic.r2) & 0xFF) < width;
        crtcAsic.skewDelay1 = crtcAsic.skewDelay2 = crtcAsic.hDisplay;
    }
}
