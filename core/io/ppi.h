#pragma once
// Intel 8255 PPI as the CPC wires it: port A is the sound generator's data bus, port B reads
// the tape input and VSYNC, port C selects the keyboard row (bits 0-3), drives the tape motor
// (bit 4) and the sound generator's BC1 (bit 6) and BDIR (bit 7). Modes 0-2 of group A and
// 0-1 of group B are kept as far as the machine can see them.
#include <cstdint>

struct Ppi8255 {
    uint8_t control;
    uint8_t groupAMode; // 0-2
    uint8_t groupBMode; // 0-1
    uint8_t handshakeA; // port C bit 3 and bits 4-7 as group A drives them in modes 1 and 2
    uint8_t handshakeB; // port C bits 0-2 held for group B in mode 1
    uint8_t portCLowerInput, portCUpperInput, portAInput, portBInput; // 1 = input
    uint8_t portCLower;                                               // bits 0-3
    uint8_t portCUpper;                                               // bits 4-7, in the high nibble
    uint8_t portA;
    uint8_t portB;
};

extern Ppi8255 ppi;

// Power-on state: control 0x9B, every port an input, latches 0.
void resetPpi();
// Applies the port C outputs after they changed.
void ppiPortCChanged();
// ppiRead and ppiWrite are declared in core/bus.h.
