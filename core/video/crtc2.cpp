// Type 2 (MC6845): HSYNC width 0 gives 16 characters, VSYNC always 16 lines and suppressed
// for the frame when it would start during HSYNC, no skew, a line that begins inside HSYNC
// has no display.
#include "core/video/crtc.h"

void CRTC2::reset() {
    resetCommon();
    frameEndNext = adjustMark = c4Overflow = 0;
    vsyncDone = vsyncSuppressed = 0;
}

void CRTC2::beginCycle() { blankAtLineEnd(); }

uint8_t CRTC2::readPort(uint8_t function) {
    switch (function & 3) {
    case 2: return 0xFF;
    case 3:
        switch (selectedRegister & 0x1F) {
        case 14: return r14;
        case 15: return r15;
        default: return 0;
        }
    default: return 0;
    }
}

void CRTC2::writePort(uint8_t function, uint8_t value) {
    switch (function & 3) {
    case 0: selectedRegister = value; break;
    case 1: writeRegister(value); break;
    default: break;
    }
}

void CRTC2::newFrame(uint8_t f) {
    startFrame();
    adjustMark = f;
    c4Overflow = 0;
    vsyncDone = 0;
    vsyncSuppressed = 0;
}

// A line that begins while HSYNC still runs stays without display.
void CRTC2::startLineDisplayOutsideHsync() {
    if (r1 == 0)
        latchRow();
    else if (!hsync)
        hDisplay = 1;
}

void CRTC2::lineEnd(uint8_t h) {
    startLine();
    lastLineOfRow = c9 == r9;
    if ((vsync || vsyncSuppressed) && countVsyncLine(fixedVsyncLines)) vsyncSuppressed = 0;
    const uint8_t f = frameEndNext;
    if (inVerticalAdjust) {
        if (countAdjustLine()) {
            if (!vsyncDone && c4 == r7) {
                vsyncCounter = 0;
                if (!h || r2 == 0) vsync = 1;
            }
            newFrame(f);
        } else {
            adjustMark = f;
        }
    } else if (f) {
        c9 = 0;
        if (r5 == 0) {
            newFrame(f);
        } else {
            inVerticalAdjust = 1;
            adjustCounter = 0;
            adjustMark = 1;
            c4 = (c4 + 1) & 0x7F;
        }
    } else if (c9 == r9) {
        c9 = 0;
        adjustMark = 0;
        c4 = (c4 + 1) & 0x7F;
        if (c4 == 0) c4Overflow = 1;
    } else {
        c9 = (c9 + 1) & 0x1F;
        adjustMark = 0;
    }
    lastRow = c4 == r4;
    frameEndNext = lastRow && c9 == r9 && !f;

    if (r2 == 0)
        startCountedHsync(hsync);
    else if (h)
        countHsync(hsync);
    startLineDisplayOutsideHsync();
}

void CRTC2::tick() {
    const uint8_t h = hsync;
    ma = (ma + 1) & 0x3FFF;
    if (c0 == r0) {
        lineEnd(h);
    } else {
        ++c0;
        if (c0 == r2) // restarts a running HSYNC
            startCountedHsync(hsync);
        else if (h)
            countHsync(hsync);
        if (c0 == 0)
            startLineDisplayOutsideHsync();
        else if (c0 == r1)
            latchRow();
    }

    if (!vsyncDone && c4 == r7) {
        vsyncCounter = 0;
        vsyncDone = 1;
        if (r2 != 0 && h)
            vsyncSuppressed = 1; // the 16-line VSYNC period runs with the output off
        else
            vsync = 1;
    }

    updateVDisplay();
    applyDisplayEnable();
}
