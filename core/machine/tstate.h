#pragma once
// The T-state tick of a known phase and the T-state group (the tick and its three pixel-only
// ticks with their beam steps), inline for the run loops: machine.cpp and the emulator thread.
#include <cstdint>

#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/disc/fdc.h"
#include "core/io/psg.h"
#include "core/io/tape.h"
#include "core/machine/machine.h"
#include "core/memory/memory.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"

// The current controller's clock halves, called on the model itself (no virtual call).
[[gnu::always_inline]] inline void crtcTick() {
    switch (crtcType) {
    case 1: crtc1.tick(); break;
    case 2: crtc2.tick(); break;
    case 3:
    case 4: crtcAsic.tick(); break;
    default: crtc0.tick(); break;
    }
}

[[gnu::always_inline]] inline void crtcBeginCycle() {
    switch (crtcType) {
    case 1: crtc1.beginCycle(); break;
    case 2: crtc2.beginCycle(); break;
    case 3:
    case 4: crtcAsic.beginCycle(); break;
    default: crtc0.beginCycle(); break;
    }
}

template <int phase>
[[gnu::always_inline]] inline void machineTStateAt() {
    // CPU T-state; memory and I/O complete only at phase 4 (ready).
    z80TStateBegin(phase == 4);
    // Phase work comes before the end of the machine cycle, so an interrupt raised at phase 0
    // is accepted on that same T-state when an instruction ends there.
    if constexpr (phase == 0) {
        // First half of the character clock, then the Gate Array's INT and display delay line.
        crtcBeginCycle();
        gateArrayMicrosecondStart(currentCrtc->displayDisabled);
    }
    if constexpr (phase == 8) {
        // The character clock; the Gate Array follows the CRT controller's new outputs.
        const CRTC& crtc = *currentCrtc;
        crtcTick();
        gateArrayCharacterClock(crtc.hsync, crtc.vsync, crtc.displayDisabled, crtc.ma, crtc.c9);
    }
    if constexpr (phase == 12) gateArrayScreenFetch(ramBanks);
    z80TStateEnd();
    if (fdcAwake) { // every T-state
        fdcTick();
        fdcLookAgain();
    }
    if constexpr (phase == 0) {
        if (tape.mode != 0) tapeStep(); // 1 MHz; nothing to play without a tape
        psgTickInline();                // 1 MHz
    }
}

// One T-state tick of a known phase and its three pixel-only ticks, each followed by its
// beam step; true when the monitor ended the frame on one of them. Nothing in the group
// reads clockPhase, so it is counted up once, by the ticks that ran.
template <int phase>
[[gnu::always_inline]] inline bool runTStateGroup() {
    GateArray& ga = gateArray;
    machineTStateAt<phase>();
    uint32_t colours[4];
    gateArrayPixelWords(colours);
    const uint8_t nextPixelIndex = gateArrayNextPixelIndex(); // read before the pixel stores
    if (monitor.stepFour(ga.hsyncEvent, colours)) [[likely]] {
        ga.pixelIndex = nextPixelIndex;
        clockPhase += 4;
        return false;
    }
    gateArrayPixelPointers(); // for the steps below and the pixel-only ticks after a stop
    ga.pixelIndex = nextPixelIndex;
    monitor.step(ga.hsyncEvent, ga.vsyncEvent, ga.currentColour);
    for (int sub = 0; sub < 3; ++sub) {
        if (monitor.frameDone) {
            clockPhase += uint8_t(sub + 1);
            return true;
        }
        ga.currentColour = ga.nextColours[sub];
        monitor.step(ga.hsyncEvent, ga.vsyncEvent, ga.currentColour);
    }
    clockPhase += 4;
    return monitor.frameDone != 0;
}
