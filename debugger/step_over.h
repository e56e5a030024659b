#pragma once
// What Step Over does with the instruction at PC, decoded as the CPU will run it: jumps,
// returns, restarts (the firmware's RST 08/10/18/28 return past an inline argument) and a
// HALT that no interrupt can end are single steps; everything else, CALL, DJNZ and the
// repeating block instructions among it, runs to the address behind the instruction.
#include <cstdint>

struct StepOverPlan {
    bool singleStep;
    uint16_t target; // the run-to address when not a single step
};

// map: the four 16 KB pages the Z80 reads. interruptsEnabled: IFF1.
StepOverPlan planStepOver(const uint8_t* const map[4], uint16_t pc, bool interruptsEnabled);
