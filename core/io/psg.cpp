/*
 * Emulates the sound generator from two sides that meet in the shared psg. The bus side turns BDIR
 * and BC1 into register select, write and read cycles, and unpacks written values into the fields
 * the generators use. The clock side is psgTick, one call per microsecond: it steps the envelope,
 * mixes the tones every 8 calls and pushes a sample pair every 16, or 62500 a second.
 */
#include "core/io/psg.h"

#include "core/bus.h"
#include "core/io/sample_ring.h"

Ay38912 psg;
std::atomic<int32_t> audioOutputMode{1};

const int16_t amplitudeTable[16] = {0,    131,  196,  278,  404,  590,  809,  1307,
                                    1614, 2527, 3367, 4295, 5445, 6561, 8097, 9546};

namespace {
// Bits that read back from R0-R13.
constexpr uint8_t psgReadMask[14] = {255, 15, 255, 15, 255, 15, 31, 255, 31, 31, 31, 255, 255, 15};
constexpr int32_t tapeSoundWeight = 2580;
enum : int32_t { rising = 0, falling = 1 };

// At either end the shape bits decide what follows. Shape 13 (continue, attack, hold) climbs from
// 0 to 15 and stops there; with alternate added (15) it stops at 0 instead.
void stepEnvelope() {
    Ay38912& p = psg;
    if (p.envelopeDirection == rising) {
        if (p.envelopeLevel < 15) {
            ++p.envelopeLevel;
        } else if (!p.envContinue) {
            p.envelopeRunning = 0;
            p.envelopeLevel = 0;
        } else if (p.envHold) {
            p.envelopeRunning = 0;
            p.envelopeLevel = p.envAlternate ? 0 : 15;
        } else if (p.envAlternate) {
            // The level itself is left at 15, so the peak lasts two steps before the fall.
            p.envelopeDirection = falling;
        } else {
            p.envelopeLevel = 0;
        }
    } else {
        if (p.envelopeLevel > 0) {
            --p.envelopeLevel;
        } else if (!p.envContinue) {
            p.envelopeRunning = 0;
            p.envelopeLevel = 0;
        } else if (p.envHold) {
            p.envelopeRunning = 0;
            p.envelopeLevel = p.envAlternate ? 15 : 0;
        } else if (p.envAlternate) {
            p.envelopeDirection = rising;
        } else {
            p.envelopeLevel = 15;
        }
    }
}

// Tone generators and mixer, every 8 microseconds.
void stepTonesAndMix() {
    Ay38912& p = psg;
    for (int c = 0; c < 3; ++c) {
        uint16_t period = p.tonePeriod[c] ? p.tonePeriod[c] : 1;
        // A period lowered below the running count ends the half-wave at once.
        if (++p.toneCounter[c] >= period) {
            p.toneOutput[c] ^= 1;
            p.toneCounter[c] = 0;
        }
        // A disabled generator counts as high; with tone and noise both off the gate stays open
        // and the channel gives its bare amplitude.
        bool gate = (p.toneOutput[c] || !p.toneEnable[c]) && (p.noiseBit || !p.noiseEnable[c]);
        uint8_t a = p.amplitude[c];
        p.channelOut[c] = gate ? amplitudeTable[a & 0x10 ? p.envelopeLevel : a & 0x0F] : 0;
    }
    int32_t a = p.channelOut[0], b = p.channelOut[1], c = p.channelOut[2];
    if (audioOutputMode.load(std::memory_order_relaxed) == 0) {
        p.mixLeft += a + b + c;
        p.mixRight += a + b + c;
    } else {
        p.mixLeft += b + 2 * a;
        p.mixRight += b + 2 * c;
    }
}

// Noise, tape sound and the sample pair, every 16 microseconds.
void stepNoiseAndOutput() {
    Ay38912& p = psg;
    if (p.noiseCounter) --p.noiseCounter;
    if (p.noiseCounter == 0) {
        uint8_t period = p.registers[6] & 0x1F;
        p.noiseCounter = period ? period : 1;
        // A 17-bit shift register: bit 0 XOR bit 3 enters at bit 16, so 1 becomes 0x10000. The
        // value 0 would repeat forever.
        p.noiseShift = (((p.noiseShift ^ (p.noiseShift >> 3)) & 1) << 16) | (p.noiseShift >> 1);
        p.noiseBit = p.noiseShift & 1;
    }
    int32_t tape = tapeSoundLevel() * tapeSoundWeight;
    // Two mixes have been added up since the last sample, hence the halving.
    int32_t l = ((p.mixLeft + 1) >> 1) + tape;
    int32_t r = ((p.mixRight + 1) >> 1) + tape;
    int32_t left = l, right = r;
    if (audioOutputMode.load(std::memory_order_relaxed) == 1) {
        left = (3 * l + r) >> 2;
        right = (3 * r + l) >> 2;
    }
    // Three channels at 9546 come to 28638, and a tape level of 1 adds 2580: 31218 still fits
    // int16_t.
    pushSamplePair(int16_t(left), int16_t(right));
    p.mixLeft = p.mixRight = 0;
}
} // namespace

void resetPsg() {
    psg = Ay38912{};
    psg.busBc1 = 1;
    psg.busBdir = 0;
}

void psgWriteRegister() {
    Ay38912& p = psg;
    uint8_t r = p.registerSelect & 0x0F;
    uint8_t v = p.dataBus;
    p.registers[r] = v;
    switch (r) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {
        int c = r >> 1;
        // R3 = 0x12 and R2 = 0x34 give channel 1 the period 0x234.
        p.tonePeriod[c] = uint16_t(((p.registers[2 * c + 1] & 0x0F) << 8) | p.registers[2 * c]);
        break;
    }
    case 6: p.noiseCounter = v & 0x1F; break;
    case 7:
        for (int c = 0; c < 3; ++c) {
            // A 0 bit enables: 0x3E leaves only the tone of channel 0 on.
            p.toneEnable[c] = !((v >> c) & 1);
            p.noiseEnable[c] = !((v >> (c + 3)) & 1);
        }
        break;
    case 8:
    case 9:
    case 10: p.amplitude[r - 8] = v & 0x1F; break;
    case 11:
    case 12: p.envelopePeriod = uint16_t((p.registers[12] << 8) | p.registers[11]); break;
    case 13:
        p.envelopeRunning = 1;
        p.envContinue = (v >> 3) & 1;
        p.envAttack = (v >> 2) & 1;
        p.envHold = v & 1;
        p.envAlternate = (v >> 1) & 1;
        p.envelopeCounter = p.envelopePeriod;
        p.envelopeLevel = p.envAttack ? 0 : 15;
        p.envelopeDirection = p.envAttack ? rising : falling;
        break;
    default: break;
    }
}

void psgBusCycle() {
    Ay38912& p = psg;
    if (p.busBdir) {
        if (p.busBc1)
            p.registerSelect = p.dataBus & 0x0F;
        else
            psgWriteRegister();
    } else if (p.busBc1) {
        uint8_t r = p.registerSelect & 0x0F;
        if (r < 14)
            p.readBack = p.registers[r] & psgReadMask[r];
        else if (r == 14)
            p.readBack = keyboardReadSelectedRow();
        else
            p.readBack = p.registers[7] & 0x80 ? p.registers[15] : 0xFF;
    }
}

void psgSetDataBus(uint8_t value, bool cycle) {
    psg.dataBus = value;
    // While BDIR is high a new byte counts as a further select or write, so data may arrive after
    // the control lines.
    if (cycle && psg.busBdir) psgBusCycle();
}

void psgSetBusControl(uint8_t bdir, uint8_t bc1) {
    psg.busBdir = bdir;
    psg.busBc1 = bc1;
    psgBusCycle();
}

uint8_t psgReadBack() { return psg.readBack; }

void psgTick() {
    Ay38912& p = psg;
    if (p.envelopeRunning && ++p.envelopePrescaler == 16) {
        p.envelopePrescaler = 0;
        // Writing R13 with a period of 0 leaves the counter at 0; the test keeps it from wrapping,
        // and the reload treats the period as 1.
        if (p.envelopeCounter) --p.envelopeCounter;
        if (p.envelopeCounter == 0) {
            p.envelopeCounter = p.envelopePeriod ? p.envelopePeriod : 1;
            stepEnvelope();
        }
    }
    // True at 8 and 16, and the mix at 16 must run before the output step so that the sample holds
    // both.
    if ((++p.tickCount & 7) == 0) stepTonesAndMix();
    if (p.tickCount == 16) {
        p.tickCount = 0;
        stepNoiseAndOutput();
    }
}
