// Type 1 (UM6845R): VSYNC always 16 lines, HSYNC restarts when R2 is reached again, no skew,
// vertical adjust counted apart from c9, and a status register with the vertical blank.
#include "core/video/crtc.h"

void CRTC1::reset() {
    resetCommon();
    vBlankStatus = 0;
    vsyncDone = 0;
}

uint8_t CRTC1::readPort(uint8_t function) {
    switch (function & 3) {
    case 2: return vBlankStatus ? 0x20 : 0;
    case 3: return (selectedRegister & 0x1F) == 31 ? 0xFF : 0;
    default: return 0;
    }
}

void CRTC1::writePort(uint8_t function, uint8_t value) {
    switch (function & 3) {
    case 0: selectedRegister = value; break;
    case 1: {
        const uint8_t reg = selectedRegister & 0x1F;
        storeRegister(reg, value);
        if (reg == 3 && hsyncWidth == 0) hsync = 0; // a zero width ends a running HSYNC at once
        break;
    }
    default: break;
    }
}

void CRTC1::newFrame() {
    startFrame();
    vsyncDone = 0;
}

void CRTC1::lineEnd() {
    if (c4 == 0 && c9 == 0)
        vBlankStatus = 0;
    else if (c4 == r6)
        vBlankStatus = 1;
    startLine();
    startLineDisplay();
    if (vsync) countVsyncLine(fixedVsyncLines);
    if (inVerticalAdjust) {
        if (countAdjustLine()) newFrame();
    } else if (c9 != r9) {
        c9 = (c9 + 1) & 0x1F;
    } else {
        c9 = 0;
        if (c4 != r4) {
            c4 = (c4 + 1) & 0x7F;
        } else if (r5 == 0) {
            newFrame();
        } else {
            c4 = (c4 + 1) & 0x7F;
            inVerticalAdjust = 1;
            adjustCounter = 0;
        }
    }
}

void CRTC1::tick() {
    ma = (ma + 1) & 0x3FFF;
    if (c0 == r0)
        lineEnd();
    else
        ++c0;

    if (c0 == r2) // restarts a running HSYNC
        startHsync();
    if (hsync) countHsync(hsync);

    if (c0 == r1) latchRow();

    if (!vsyncDone && c4 == r7) {
        startVsync();
        vsyncDone = 1;
    }

    if (vDisplay && (c4 == r6 || r6 == 0)) vDisplay = 0;
    applyDisplayEnable();
}
