#pragma once
// General Instrument AY-3-8912 at 1 MHz as the CPC wires it: three square-wave channels, a
// 17-bit noise generator and the envelope, mixed to stereo (A left, B centre, C right) or
// mono; one sample pair into sampleRing every 16 microseconds (62500 Hz). Register 14 reads
// the keyboard row; the PPI drives the data bus and BDIR/BC1 (core/bus.h).
#include <atomic>
#include <cstdint>

#include "core/bus.h"

struct Ay38912 {
    int32_t channelOut[3]; // levels of A, B, C at the last mixer step
    uint8_t registers[16];
    uint8_t registerSelect;
    uint8_t dataBus;  // from PPI port A
    uint8_t readBack; // put on the bus by the last read cycle
    uint16_t toneCounter[3];
    uint8_t tickCount; // psgTick calls in the current 16-call sample period
    int32_t mixLeft, mixRight;
    uint8_t envelopePrescaler;                             // counts 16 calls per envelope period count
    uint8_t envelopeLevel;                                 // 0-15
    int32_t envelopeDirection;                             // 0 rising, 1 falling
    uint8_t envContinue, envAttack, envHold, envAlternate; // R13 bits 3, 2, 0, 1
    uint16_t envelopePeriod, envelopeCounter;
    uint8_t envelopeRunning;
    uint8_t noiseCounter; // in units of 16 calls
    uint8_t noiseBit;
    uint32_t noiseShift = 1; // 17 bits
    uint8_t toneOutput[3];
    uint16_t tonePeriod[3];                // 12 bits
    uint8_t toneEnable[3], noiseEnable[3]; // from R7, 1 = enabled
    uint8_t amplitude[3];                  // R8-R10 & 0x1F; bit 4 follows the envelope
    uint8_t busBc1, busBdir;
};

extern Ay38912 psg;

// 0 mono, 1 stereo, 2 stereo (hard); written by the front end while the machine runs.
extern std::atomic<int32_t> audioOutputMode;

extern const int16_t amplitudeTable[16];

void resetPsg();
void psgBusCycle();
void psgWriteRegister();
// psgTick, psgSetDataBus, psgSetBusControl and psgReadBack are declared in core/bus.h.

// psgTick with its common case inline: no envelope running and no tone step due, so only
// the call count moves.
inline void psgTickInline() {
    Ay38912& p = psg;
    if (!p.envelopeRunning && ((p.tickCount + 1) & 7) != 0) {
        ++p.tickCount;
        return;
    }
    psgTick();
}
