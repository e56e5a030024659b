#pragma once
// The machine state the Debugger shows, copied in one go under the machine lock so that
// the listing, the tables and the panels are formatted outside it from one instant.
#include "core/cpu/z80.h"
#include "core/memory/memory.h"
#include "debugger/disasm.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

struct CrtcCopy {
    uint8_t r0, r1, r2, hsyncWidth, vsyncWidth, r4, r5, r6, r7, r9;
    uint8_t c0, c4, c9, hsyncCounter, vsyncCounter, adjustCounter;
    uint16_t startAddress, ma;
    uint8_t hDisplay, vDisplay, hsync, vsync, selectedRegister;
    int32_t beamColumn, lineCount; // of the emulated monitor
};

struct GateArrayCopy {
    uint8_t inks[16];
    uint8_t borderInk, selectedPen, screenMode;
    uint16_t videoAddress;
    uint8_t rasterCounter, lowerRomEnabled, upperRomEnabled;
};

struct MachineCopy {
    std::array<uint8_t, 0x10000> cpu; // what the Z80 reads
    // Banks 0 and 3 of the listing's custom view; the CPU view lists `cpu`.
    std::array<uint8_t, pageBytes> customLow, customHigh;
    bool custom = false;
    Z80State z80;
    CrtcCopy crtc;
    GateArrayCopy gateArray;
    bool cartridgeMode;
    uint8_t ppiControl, upperRomNumber;
    std::array<uint8_t, 0x10000> breakpointFlags;
    // The memory table: bytes from address sourceBase on, or a message when the source's
    // buffer is missing.
    std::vector<uint8_t> source;
    int sourceBase = 0;
    QString sourceMessage;

    DisasmView listingView() const;
};

// The 16 KB buffer of a memory source with a detail (RAM bank, lower ROM, upper ROM slot,
// cartridge page), or null with the message that says why; null without a message for the
// two 64 KB sources. Under the machine lock.
uint8_t* memorySourcePage(int source, int detail, QString* message = nullptr);

// Under the machine lock.
void captureCrtc(CrtcCopy& copy);
void captureMachine(MachineCopy& copy, bool customView, bool lowerRomShown, bool upperRomShown, int source, int detail);
