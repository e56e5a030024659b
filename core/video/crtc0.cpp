// Type 0 (HD6845S / UM6845): HSYNC width 0 gives no HSYNC, VSYNC lasts R3's high nibble in
// lines, R9 is sampled at each line end except in the last row, R8 skews the display enable.
#include "core/video/crtc.h"

void CRTC0::reset() {
    resetCommon();
    adjustPending = 0;
    vsyncDone = vsyncMidLine = r7Suppress = 0;
    skewDelay1 = skewDelay2 = 0;
    r0OneFrameEnd = 0;
}

void CRTC0::beginCycle() { blankAtLineEnd(); }

uint8_t CRTC0::readPort(uint8_t function) {
    switch (function & 3) {
    case 2: return 0xFF;
    case 3:
        switch (selectedRegister & 0x1F) {
        case 12: return r12;
        case 13: return r13;
        case 14: return r14;
        case 15: return r15;
        default: return 0;
        }
    default: return 0;
    }
}

void CRTC0::writePort(uint8_t function, uint8_t value) {
    switch (function & 3) {
    case 0: selectedRegister = value; break;
    case 1: {
        const uint8_t reg = selectedRegister & 0x1F;
        storeRegister(reg, value);
        // Writing the current row into R7 at the row's first two characters keeps VSYNC
        // from starting in this row.
        if (reg == 7) r7Suppress = (r7 == c4 && c0 <= 1) ? 1 : 0;
        break;
    }
    default: break;
    }
}

void CRTC0::newFrame() {
    startFrame();
    vsyncDone = 0;
    r7Suppress = 0;
}

void CRTC0::lineEnd() {
    startLine();
    startLineDisplay();
    if (!lastRow) lastLineOfRow = c9 == r9;
    if (r0 != 0) {
        if (vsync) {
            if (vsyncMidLine)
                vsyncMidLine = 0; // the partial first line does not count
            else
                countVsyncLine(vsyncWidth);
        }
        if (r0 == 1) {
            r7Suppress = 0;
            if (r0OneFrameEnd) {
                r0OneFrameEnd = 0;
                c9 = 0;
                newFrame();
            } else if (c9 == r9) {
                r0OneFrameEnd = c4 == r4;
                c9 = 0;
                c4 = (c4 + 1) & 0x7F;
            } else {
                c9 = (c9 + 1) & 0x1F;
            }
        } else if (inVerticalAdjust) {
            if (countAdjustLineInC9()) {
                adjustPending = 0;
                newFrame();
            }
        } else if (lastLineOfRow) {
            c9 = 0;
            r7Suppress = 0;
            if (!lastRow) {
                c4 = (c4 + 1) & 0x7F;
            } else if (adjustPending) {
                inVerticalAdjust = 1;
                c4 = (c4 + 1) & 0x7F;
            } else {
                newFrame();
            }
        } else {
            c9 = (c9 + 1) & 0x1F;
        }
    }
    lastLineOfRow = c9 == r9;
}

void CRTC0::tick() {
    ma = (ma + 1) & 0x3FFF;
    if (c0 == 1)
        lastRow = c4 == r4;
    else if (c0 == 2 && c9 == r9 && c4 == r4 && r5 != 0)
        adjustPending = 1;

    if (c0 == r0)
        lineEnd();
    else
        ++c0;

    if (c0 == r2 && !hsync) startHsync();
    if (hsync) countHsync(hsync);

    if (c0 == r1) latchRow();

    if (!vsyncDone && c4 == r7 && !r7Suppress) {
        startVsync();
        vsyncDone = 1;
        vsyncMidLine = c0 != 0;
    }

    updateVDisplay();
    applySkew(skewDelay1, skewDelay2);
}
