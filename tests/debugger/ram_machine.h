#pragma once
// A CPC 6128's memory without firmware for the Debugger's tests: eight zeroed RAM banks,
// both ROMs switched off, the standard RAM configuration; no emulator thread, so the
// machine counts as stopped.
#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/memory/memory.h"
#include "core/run/breakpoints.h"
#include "core/run/run_control.h"
#include "core/video/gate_array.h"

#include <cstring>

inline void buildRamMachine() {
    freeMachineMemory();
    replaceCartridgeImage(nullptr);
    machineModel = 2;
    ram512kExpansion = false;
    for (int bank = 0; bank < 8; ++bank) ramBanks[bank] = new uint8_t[pageBytes]();
    gateArray.lowerRomEnabled = 0;
    gateArray.upperRomEnabled = 0;
    setRamConfig(0);
    resetZ80();
    Z80State s;
    getZ80State(s);
    s.PC = 0x4000;
    s.SP = 0xC000;
    s.IFF1 = s.IFF2 = 0;
    setZ80State(s);
    for (auto& flag : breakpointFlags) flag = 0;
    for (auto& condition : breakpointConditions) condition.clear();
    emulatorRunning = 0;
    runMode = int32_t(RunMode::Run);
}

inline void poke(uint16_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        writeMap[address >> 14][address & 0x3FFF] = b;
        ++address;
    }
}

inline uint8_t peek(uint16_t address) { return readMap[address >> 14][address & 0x3FFF]; }

inline void setPc(uint16_t pc) {
    Z80State s;
    getZ80State(s);
    s.PC = pc;
    setZ80State(s);
}
