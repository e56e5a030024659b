// Type 2 (MC6845): HSYNC width 0 gives 16 characters, VSYNC always 16 lines and suppressed
// for the frame when it would start during HSYNC, no skew, a line that begins inside HSYNC
// has no display.
#include "core/video/crtc.h"

void CRTC2::reset() {
    resetCommon();
    frameEndNext = adjustMark = c4Overflow = 0;
    vsyncDone = vsyncSuppressed = 0;
}

void CRTC2::beginCycle() {
    if (c0 == r0 || (r6 == 0 && c4 == 0 && c9 == 0))
        displayDisabled = 1;
}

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
void CRTC2::lineStartDisplay() {
    if (r1 == 0)
        latchRow();
    else if (!hsync)
        hDisplay = 1;
}

void CRTC2::lineEnd(uint8_t h) {
    c0 = 0;
    ma = rowStartMa;
    lastLineOfRow = c9 == r9;
    if (vsync || vsyncSuppressed) {
        vsyncCounter = (vsyncCounter + 1) & 15;
        if (vsyncCounter == 0) {
            vsync = 0;
            vsyncSuppressed = 0;
        }
    }
    const uint8_t f = frameEndNext;
    bool frameStarted = false;
    if (inVerticalAdjust) {
        adjustCounter = (adjustCounter + 1) & 0x1F;
        if (c9 == r9) {
            c4 = (c4 + 1) & 0x7F;
            c9 = 0;
        } else {
            c9 = (c9 + 1) & 0x1F;
        }
        if (adjustCounter == r5) {
            if (!vsyncDone && c4 == r7) {
                vsyncCounter = 0;
                if (!h || r2 == 0)
                    vsync = 1;
            }
            c9 = 0;
            inVerticalAdjust = 0;
            newFrame(f);
            frameStarted = true;
        } else {
            adjustMark = f;
        }
    } else if (f) {
        c9 = 0;
        if (r5 == 0) {
            newFrame(f);
            frameStarted = true;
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
        if (c4 == 0)
            c4Overflow = 1;
    } else {
        c9 = (c9 + 1) & 0x1F;
        adjustMark = 0;
    }
    if (!frameStarted)
        ++lineCounter;
    lastRow = c4 == r4;
    frameEndNext = lastRow && c9 == r9 && !f;

    if (r2 == 0) {
        hsync = 1;
        hsyncCounter = 1;
    } else if (h) {
        if (hsyncCounter == hsyncWidth)
            hsync = 0;
        else
            hsyncCounter = (hsyncCounter + 1) & 15;
    }
    lineStartDisplay();
}

void CRTC2::tick() {
    const uint8_t h = hsync;
    ma = (ma + 1) & 0x3FFF;
    if (c0 == r0) {
        lineEnd(h);
    } else {
        ++c0;
        if (c0 == r2) {   // restarts a running HSYNC; width 0 counts 16 characters
            hsync = 1;
            hsyncCounter = 1;
        } else if (h) {
            if (hsyncCounter == hsyncWidth)
                hsync = 0;
            else
                hsyncCounter = (hsyncCounter + 1) & 15;
        }
        if (c0 == 0)
            lineStartDisplay();
        else if (c0 == r1)
            latchRow();
    }

    if (!vsyncDone && c4 == r7) {
        vsyncCounter = 0;
        vsyncDone = 1;
        if (r2 != 0 && h)
            vsyncSuppressed = 1;   // the 16-line VSYNC period runs with the output off
        else
            vsync = 1;
    }

    if (r6 == 0 && c4 == 0 && c9 == 0)
        vDisplay = 1;
    else if (vDisplay && c4 == r6)
        vDisplay = 0;
    displayDisabled = hDisplay ? uint8_t(1 - vDisplay) : 1;
}
