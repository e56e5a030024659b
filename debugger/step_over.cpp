#include "debugger/step_over.h"

StepOverPlan planStepOver(const uint8_t* const map[4], uint16_t pc, bool interruptsEnabled) {
    uint32_t length = 0;
    const auto next = [&] {
        const uint16_t a = uint16_t(pc + length++);
        return map[a >> 14][a & 0x3FFF];
    };
    const StepOverPlan single{true, pc};
    const auto runTo = [&](uint32_t extra) { return StepOverPlan{false, uint16_t(pc + length + extra)}; };

    uint8_t op = next();
    bool indexed = false;
    // The CPU takes any number of DD and FD prefixes as one instruction; the last one counts.
    while (op == 0xDD || op == 0xFD) {
        if (length > 0xFFFF) return single;
        indexed = true;
        op = next();
    }
    if (op == 0xED) {
        const uint8_t op2 = next();
        const int x = op2 >> 6, z = op2 & 7;
        if (x == 1 && z == 5) return single;    // RETN, RETI
        return runTo(x == 1 && z == 3 ? 2 : 0); // LD (nn),rr and LD rr,(nn) carry an address
    }
    if (op == 0xCB) return runTo(indexed ? 2 : 1); // DD CB d op: the displacement comes first

    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    const uint32_t displacement = indexed ? 1 : 0; // (IX+d) in place of (HL)
    switch (x) {
    case 0:
        switch (z) {
        case 0:
            if (y >= 3) return single;    // JR, JR cc
            return runTo(y == 2 ? 1 : 0); // NOP, EX AF,AF', DJNZ
        case 1: return runTo(q == 0 ? 2 : 0);
        case 2: return runTo(y >= 4 ? 2 : 0);
        case 4:
        case 5: return runTo(y == 6 ? displacement : 0);
        case 6: return runTo(1 + (y == 6 ? displacement : 0));
        default: return runTo(0);
        }
    case 1:
        if (y == 6 && z == 6) return interruptsEnabled ? runTo(0) : single; // HALT
        return runTo((y == 6) != (z == 6) ? displacement : 0);
    case 2: return runTo(z == 6 ? displacement : 0);
    default:
        switch (z) {
        case 0: return single; // RET cc
        case 1:
            if (q == 1 && (p == 0 || p == 2)) return single; // RET, JP (HL)
            return runTo(0);
        case 2: return single; // JP cc,nn
        case 3:
            if (y == 0) return single; // JP nn
            return runTo(y == 2 || y == 3 ? 1 : 0);
        case 4: return runTo(2);              // CALL cc,nn
        case 5: return runTo(q == 1 ? 2 : 0); // CALL nn, PUSH
        case 6: return runTo(1);
        default: return single; // RST
        }
    }
}
