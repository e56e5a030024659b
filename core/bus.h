#pragma once
// The wiring between the machine's units: the functions one unit calls in another.
// A device includes only this header to reach its neighbours, never their own headers,
// so each unit builds and tests on its own; a test links its own versions in their place.
#include <cstdint>

// CPU bus (core/cpu): the I/O port decoding by single address bits.
uint8_t ioRead(uint16_t port);
void ioWrite(uint16_t port, uint8_t value);

// Gate Array and memory map (core/memory).
void gateArrayWrite(uint8_t value);
void selectUpperRom(uint8_t value);

// PPI 8255 (core/io): function 0-3 is port A, B, C or the control register.
uint8_t ppiRead(int function);
void ppiWrite(int function, uint8_t value);

// Sound generator (core/io): one 1 MHz step.
void psgTick();

// Tape deck (core/io): one microsecond.
void tapeStep();

// Floppy disc controller (core/disc): one 4 MHz tick and the CPU's port accesses.
void fdcTick();
uint8_t fdcReadMainStatus();
uint8_t fdcReadData();
void fdcWriteData(uint8_t value);
void fdcWriteMotor(uint8_t value);
