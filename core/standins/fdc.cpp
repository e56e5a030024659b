// Idle disc controller until the disc unit lands: no drive answers.
#include "core/bus.h"

void fdcTick() {}
uint8_t fdcReadMainStatus() { return 0x80; }  // ready for a command byte, none ever runs
uint8_t fdcReadData() { return 0xFF; }
void fdcWriteData(uint8_t) {}
void fdcWriteMotor(uint8_t) {}
void fdcReset() {}
