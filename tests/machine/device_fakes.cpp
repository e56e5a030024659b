/*
 * Stands in for the interrupt line, tape, CRTC and keyboard functions by reading and writing one
 * shared struct, which a test fills before it drives a device and inspects afterwards.
 */
#include "tests/machine/device_fakes.h"

#include <cstring>

#include "core/bus.h"

DeviceFakes fakes;

void DeviceFakes::reset() {
    *this = DeviceFakes{};
    // A key that is not pressed reads as a 1 bit.
    std::memset(keyboardRows, 0xFF, sizeof keyboardRows);
}

uint8_t clockPhase;
void releaseInterruptLine() { ++fakes.interruptReleases; }
uint8_t tapeInputLevel() { return fakes.tapeLevel; }
uint8_t tapeSoundLevel() { return fakes.tapeSound ? fakes.tapeLevel : 0; }
void tapeSetMotor(uint8_t on) { fakes.tapeMotor = on; }
uint8_t crtcVsync() { return fakes.vsync; }
void keyboardSelectRow(uint8_t row) { fakes.keyboardRow = row & 0x0F; }
uint8_t keyboardReadSelectedRow() { return fakes.keyboardRow < 10 ? fakes.keyboardRows[fakes.keyboardRow] : 0xFF; }
