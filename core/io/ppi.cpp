/*
 * Holds the port latches in the shared ppi and passes changes of driven outputs on at once to the
 * keyboard row select, the sound generator's bus or the tape motor. ppiWrite decodes the port or
 * control byte and calls the port C helpers; ppiRead puts its result together from latches and
 * live inputs. What the port C bits do depends on the group modes, so the mode fields must be set
 * before the outputs are applied.
 */
#include "core/io/ppi.h"

#include "core/bus.h"

Ppi8255 ppi;

namespace {
bool lowerOutput() { return !ppi.portCLowerInput; }
bool upperOutput() { return !ppi.portCUpperInput; }

// Side effects of a new low nibble of port C while the lower half is an output.
void applyPortCLower() {
    if (ppi.groupAMode != 0) ppi.handshakeA = (ppi.handshakeA & ~0x08) | (ppi.portCLower & 0x08);
    if (ppi.groupBMode == 1)
        ppi.handshakeB = ppi.portCLower & 7;
    else
        keyboardSelectRow(ppi.portCLower);
}

void writePortA(uint8_t v) {
    ppi.portA = v;
    // The byte reaches the sound bus in any case, but a bus cycle can follow only when port A
    // drives it: as an output, or in mode 2.
    psgSetDataBus(v, !(ppi.portAInput && ppi.groupAMode != 2));
}
} // namespace

void resetPpi() {
    ppi = Ppi8255{};
    ppi.control = 0x9B;
    ppi.portCLowerInput = ppi.portCUpperInput = ppi.portAInput = ppi.portBInput = 1;
}

void ppiPortCChanged() {
    if (ppi.groupAMode != 0) {
        ppi.handshakeA |= ppi.portCUpper;
        return;
    }
    psgSetBusControl((ppi.portCUpper >> 7) & 1, (ppi.portCUpper >> 6) & 1);
    tapeSetMotor((ppi.portCUpper >> 4) & 1);
}

uint8_t ppiRead(int function) {
    switch (function & 3) {
    case 0: return ppi.portAInput || ppi.groupAMode == 2 ? psgReadBack() : ppi.portA;
    case 1:
        // Bit 7 tape level, bit 6 low, bits 1-5 high (links), bit 0 VSYNC.
        return ppi.portBInput ? uint8_t((tapeInputLevel() << 7) + crtcVsync() + 0x3E) : ppi.portB;
    case 2: {
        uint8_t d = ppi.groupBMode == 1 ? ppi.handshakeB : ppi.portCLower;
        if (!lowerOutput()) {
            if (!upperOutput()) return 0xFF;
            return ppi.groupAMode == 0 ? 0x0F | ppi.portCUpper : 0x0F | (ppi.handshakeA & 0xF0);
        }
        if (ppi.groupAMode == 0) return upperOutput() ? d | ppi.portCUpper : d | 0xF0;
        uint8_t c = (d & 0xF7) | (ppi.handshakeA & 0x08);
        return upperOutput() ? c | (ppi.handshakeA & 0xF0) : c | 0xF0;
    }
    default: return ppi.control;
    }
}

void ppiWrite(int function, uint8_t v) {
    switch (function & 3) {
    case 0: writePortA(v); break;
    case 1: ppi.portB = v; break;
    case 2:
        // The row is chosen before the upper half can start a bus cycle: in mode 0, writing 0x45
        // with register 14 selected picks row 5 and then reads it.
        if (lowerOutput()) {
            ppi.portCLower = v & 0x0F;
            applyPortCLower();
        }
        if (upperOutput()) {
            ppi.portCUpper = v & 0xF0;
            ppiPortCChanged();
        }
        break;
    case 3:
        // Bits 1-3 number the bit and bit 0 is its new value: 0x0F raises bit 7, 0x0E lowers it.
        // The latch changes even for an input half, but nothing is driven.
        if (!(v & 0x80)) { // bit set/reset on port C
            int n = (v >> 1) & 7;
            bool set = v & 1;
            if (n >= 4) {
                uint8_t mask = uint8_t(1 << n);
                ppi.portCUpper = set ? ppi.portCUpper | mask : ppi.portCUpper & ~mask;
                if (upperOutput()) ppiPortCChanged();
            } else {
                uint8_t mask = uint8_t(1 << n);
                ppi.portCLower = set ? ppi.portCLower | mask : ppi.portCLower & ~mask;
                if (lowerOutput()) applyPortCLower();
            }
            break;
        }
        ppi.control = v;
        ppi.portCLowerInput = v & 1;
        ppi.groupAMode = (v >> 5) & 3;
        if (ppi.groupAMode == 3) ppi.groupAMode = 2;
        ppi.groupBMode = (v >> 2) & 1;
        ppi.portCUpperInput = (v >> 3) & 1;
        ppi.portBInput = (v >> 1) & 1;
        ppi.portAInput = (v >> 4) & 1;
        if (lowerOutput()) {
            ppi.portCLower = 0;
            if (ppi.groupAMode != 0) ppi.handshakeA &= ~0x08;
            if (ppi.groupBMode == 0)
                keyboardSelectRow(0);
            else
                ppi.handshakeB = 0;
        }
        if (upperOutput()) {
            ppi.portCUpper = 0;
            ppiPortCChanged();
        }
        ppi.portA = ppi.portB = 0;
        // With the upper half an output in mode 0, BDIR is low by now, so this zero is not written
        // into a register.
        if (!(ppi.portAInput && ppi.groupAMode != 2)) psgSetDataBus(0, true);
        break;
    }
}
