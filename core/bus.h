#pragma once
// The wiring between the machine's units: the functions one unit calls in another.
// A device includes only this header to reach its neighbours, never their own headers,
// so each unit builds and tests on its own; a test links its own versions in their place.
// The machine tick, the port decoding and the run loop are the wiring itself and may
// include the devices' headers.
#include <cstdint>

// Memory map (core/memory): one page pointer per 16 KB bank of the Z80 address space.
extern uint8_t* readMap[4];
extern uint8_t* writeMap[4];

// Port decoding (core/machine): the CPU's I/O cycles reaching the devices by single address bits.
uint8_t ioRead(uint16_t port);
void ioWrite(uint16_t port, uint8_t value);

// Gate Array (core/video): register writes, and the interrupt acknowledge clearing
// bit 5 of the raster counter.
void gateArrayWrite(uint8_t value);
void gateArrayAcknowledgeInterrupt();
void selectUpperRom(uint8_t value);

// Machine wiring (core/machine): the count of master ticks (phase = clockPhase & 15), the
// Gate Array driving the CPU's INT line, and the power-on reset of the whole machine (RAM,
// ROMs, the cartridge and monitorType are kept).
extern uint8_t clockPhase;
void assertInterruptLine();
void releaseInterruptLine();
void resetMachine();

// CRT controller (core/video): the port functions of the current controller
// (function = address bits 9-8), its VSYNC output, and its HSYNC width (R3 low nibble)
// for the monitor's left margin.
uint8_t crtcReadPort(int function);
void crtcWritePort(int function, uint8_t value);
uint8_t crtcVsync();
uint8_t crtcHsyncWidth();

// PPI 8255 (core/io): function 0-3 is port A, B, C or the control register.
uint8_t ppiRead(int function);
void ppiWrite(int function, uint8_t value);

// Sound generator (core/io): one 1 MHz step. The PPI drives its data bus from port A (with
// `cycle`, a latch-address or write cycle in progress takes the byte at once), its bus
// control BDIR and BC1 from port C (running the cycle they select), and reads back the byte
// its last read cycle put on the bus.
void psgTick();
void psgSetDataBus(uint8_t value, bool cycle);
void psgSetBusControl(uint8_t bdir, uint8_t bc1);
uint8_t psgReadBack();

// Keyboard matrix (core/io): the row select written through PPI port C, the selected
// row as the sound generator reads it (0xFF for rows 10-15; takes the keyboard mutex),
// and the power-on state (rows released, row select 15; takes the keyboard mutex).
void keyboardSelectRow(uint8_t row);
uint8_t keyboardReadSelectedRow();
void keyboardReset();

// Tape deck (core/io): one microsecond; the cassette input level (0 or 1), the level as the
// sound output hears it (0 while the tape sound is switched off), the motor.
void tapeStep();
uint8_t tapeInputLevel();
uint8_t tapeSoundLevel();
void tapeSetMotor(uint8_t on);

// Floppy disc controller (core/disc): one 4 MHz tick and the CPU's port accesses.
void fdcTick();
uint8_t fdcReadMainStatus();
uint8_t fdcReadData();
void fdcWriteData(uint8_t value);
void fdcWriteMotor(uint8_t value);
void fdcReset();
