// The power-on reset of the whole machine. Like the machine tick it is wiring: it reaches
// every unit's reset.
#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/io/ppi.h"
#include "core/io/psg.h"
#include "core/memory/memory.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"

void resetMachine() {
    clockPhase = 0;
    resetZ80();
    resetPpi();
    tapeSetMotor(0);
    keyboardReset(); // row select 15 and every key up, under the keyboard mutex
    currentCrtc->reset();
    resetGateArray();
    resetPsg();
    fdcReset();
    monitor.reset();
    setRamConfig(0);
    selectUpperRom(0);
}
