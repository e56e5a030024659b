// The CRT controller inside the Plus range's ASIC (types 3 and 4): HSYNC output one character
// late, HSYNC width 0 gives 16 characters, VSYNC starts only at a line start, a row ends when
// c9 reaches or passes R9, two status registers, and register writes made in the first half
// of a microsecond take effect one microsecond later.
#include "core/video/crtc.h"

void CRTCASIC::reset() {
    resetCommon();
    skewDelay1 = skewDelay2 = 0;
    hsyncInternal = hsyncDelayed = 0;
    frameCounter = 0;
    writeWindow = pendingWrite = pendingArmed = 0;
}

void CRTCASIC::beginCycle() {
    if (pendingWrite && !pendingArmed) pendingArmed = 1;
    writeWindow = 1;
}

void CRTCASIC::applyWrite(uint8_t function, uint8_t value) {
    if (function == 0)
        selectedRegister = value;
    else if (function == 1)
        writeRegister(value);
}

void CRTCASIC::writePort(uint8_t function, uint8_t value) {
    function &= 3;
    if (writeWindow) { // held, replacing a held write not yet applied
        pendingFunction = function;
        pendingValue = value;
        pendingWrite = 1;
        pendingArmed = 0;
    } else {
        applyWrite(function, value);
    }
}

uint8_t CRTCASIC::status1() const {
    uint8_t s = 0x40;
    if (c0 == r0) s |= 0x01;
    if (c0 != r0 / 2) s |= 0x02;
    if (r0 < r1 || c0 != uint8_t(r1 - 1)) s |= 0x04;
    if (c0 != r2) s |= 0x08;
    if (c0 != uint8_t(r2 + hsyncWidth)) s |= 0x10;
    if (!(vsync && vsyncWidth != 0 && vsyncCounter == vsyncWidth - 1)) s |= 0x20;
    if (c0 == r0 ? (rowStartMa & 0xFF) != 0 : (ma & 0xFF) != 0xFF) s |= 0x80;
    return s;
}

uint8_t CRTCASIC::status2() const {
    const bool rowEnd = c0 == r0 && c9 == r9; // last character of a row's last line
    uint8_t s = 0x10;
    if (!(rowEnd && c4 == r4)) s |= 0x01;
    if (!(rowEnd && c4 == uint8_t(r6 - 1))) s |= 0x02;
    if (!(rowEnd && c4 == uint8_t(r7 - 1))) s |= 0x04;
    if (frameCounter & 0x10) s |= 0x08;
    if (c9 != r9) s |= 0x20;
    if (rowEnd || (c9 == 0 && c0 < r0)) s |= 0x80;
    return s;
}

uint8_t CRTCASIC::readPort(uint8_t function) {
    if ((function & 3) < 2) return 0;
    switch (selectedRegister & 7) {
    case 2: return status1();
    case 3: return status2();
    case 4: return r12;
    case 5: return r13;
    case 6: return r14;
    case 7: return r15;
    default: return 0;
    }
}

void CRTCASIC::lineEnd() {
    startLine();
    startLineDisplay();
    if (vsync) countVsyncLine(vsyncWidth);
    bool frameStarted = false;
    if (inVerticalAdjust) {
        frameStarted = countAdjustLineInC9();
    } else if (c9 < r9) {
        ++c9;
    } else { // also when R9 was lowered below c9
        c9 = 0;
        if (c4 != r4)
            c4 = (c4 + 1) & 0x7F;
        else if (r5 == 0)
            frameStarted = true;
        else
            inVerticalAdjust = 1; // c4 stays
    }
    if (frameStarted) {
        startFrame();
        ++frameCounter;
    }
}

void CRTCASIC::tick() {
    if (pendingWrite && pendingArmed) {
        applyWrite(pendingFunction, pendingValue);
        pendingWrite = pendingArmed = 0;
    }
    writeWindow = 0;
    ma = (ma + 1) & 0x3FFF;
    if (c0 == r0)
        lineEnd();
    else
        ++c0;

    if (c0 == r2)
        startCountedHsync(hsyncInternal);
    else if (hsyncInternal)
        countHsync(hsyncInternal);
    hsync = hsyncDelayed;
    hsyncDelayed = hsyncInternal;

    if (c0 == r1) latchRow();

    if (c0 == 0) {
        if (c4 == r7 && !vsync) startVsync();
        if (vDisplay && c4 == r6) vDisplay = 0;
    }

    applySkew(skewDelay1, skewDelay2);
}
