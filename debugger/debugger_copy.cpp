/*
 * Fills a MachineCopy from the emulator's live globals: the four mapped 16 KB banks, the CPU,
 * CRTC, gate array and PPI state, the breakpoint flags and the bytes for the memory table.
 * captureMachine drives this, using captureCrtc for the video timing and memorySourcePage to find
 * the buffer of a paged source. Afterwards listingView hands the copied bytes to the disassembler
 * as four pages, without reading the live machine.
 */
#include "debugger/debugger_copy.h"

#include "core/bus.h"
#include "core/io/ppi.h"
#include "core/run/breakpoints.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"

#include <cstring>

// The pages point into this object's own arrays, so the view must not outlive the copy, and a
// later capture into the same object changes the bytes under it.
DisasmView MachineCopy::listingView() const {
    if (!custom) return {{&cpu[0], &cpu[0x4000], &cpu[0x8000], &cpu[0xC000]}};
    return {{customLow.data(), &cpu[0x4000], &cpu[0x8000], customHigh.data()}};
}

// The result points into the emulator's own buffer, not a copy, so finish with it before the lock
// is released.
uint8_t* memorySourcePage(int source, int detail, QString* message) {
    const auto missing = [message](const char* text) -> uint8_t* {
        if (message) *message = QString::fromLatin1(text);
        return nullptr;
    };
    switch (source) {
    case 2:
        if (detail >= 0 && detail < 8 && ramBanks[detail]) return ramBanks[detail];
        return missing("(RAM bank not allocated)");
    case 3: return lowerRom ? lowerRom : missing("(Lower ROM not loaded)");
    case 4:
        if (detail >= 0 && detail < upperRomSlotCount && upperRomSlots[detail]) return upperRomSlots[detail];
        return missing("(Upper ROM slot empty)");
    case 5:
        if (!cartridgeRom) return missing("(no cartridge inserted)");
        if (detail < 0 || detail >= cartridgePageCount) return missing("(invalid cartridge bank)");
        // Pages lie back to back: detail 3 starts at 3 * 0x4000 = 0xC000.
        return cartridgeRom + detail * pageBytes;
    default: return nullptr;
    }
}

void captureCrtc(CrtcCopy& c) {
    const CRTC& crtc = *currentCrtc;
    // The values are matched to the fields by position, so this order must follow CrtcCopy; two
    // swapped entries of the same type would still compile.
    c = {crtc.r0,
         crtc.r1,
         crtc.r2,
         crtc.hsyncWidth,
         crtc.vsyncWidth,
         crtc.r4,
         crtc.r5,
         crtc.r6,
         crtc.r7,
         crtc.r9,
         crtc.c0,
         crtc.c4,
         crtc.c9,
         crtc.hsyncCounter,
         crtc.vsyncCounter,
         crtc.adjustCounter,
         crtc.startAddress(),
         crtc.ma,
         crtc.hDisplay,
         crtc.vDisplay,
         crtc.hsync,
         crtc.vsync,
         crtc.selectedRegister,
         monitor.beamColumn(),
         monitor.lineCount};
}

void captureMachine(MachineCopy& copy, bool customView, bool lowerRomShown, bool upperRomShown, int source,
                    int detail) {
    for (int bank = 0; bank < 4; ++bank) std::memcpy(&copy.cpu[bank * pageBytes], readMap[bank], pageBytes);
    copy.custom = customView;
    // Without the custom view these two buffers keep their old bytes, which listingView ignores
    // while custom is false.
    if (customView) {
        const DisasmView view = customDisasmView(lowerRomShown, upperRomShown);
        std::memcpy(copy.customLow.data(), view.pages[0], pageBytes);
        std::memcpy(copy.customHigh.data(), view.pages[3], pageBytes);
    }
    getZ80State(copy.z80);
    captureCrtc(copy.crtc);
    GateArrayCopy& ga = copy.gateArray;
    std::memcpy(ga.inks, gateArray.inks, sizeof ga.inks);
    ga.borderInk = gateArray.borderInk;
    ga.selectedPen = gateArray.selectedPen;
    ga.screenMode = gateArray.screenMode;
    ga.videoAddress = gateArray.videoAddress;
    ga.rasterCounter = gateArray.rasterCounter;
    ga.lowerRomEnabled = gateArray.lowerRomEnabled;
    ga.upperRomEnabled = gateArray.upperRomEnabled;
    copy.cartridgeMode = cartridgeMode;
    copy.ppiControl = ppi.control;
    copy.upperRomNumber = upperRomNumber;
    // The flags are atomics, so they are loaded one by one; relaxed order gives whole values but
    // no ordering between addresses.
    for (int address = 0; address < 0x10000; ++address)
        copy.breakpointFlags[address] = breakpointFlags[address].load(std::memory_order_relaxed);

    // The copy may be reused, and only the paged branch below can set a message, so an old one has
    // to go first.
    copy.sourceMessage.clear();
    // Source 1 shows the memory that writes reach, which can differ from what the CPU reads in the
    // same bank.
    if (source == 1) {
        copy.source.resize(0x10000);
        for (int bank = 0; bank < 4; ++bank) std::memcpy(&copy.source[bank * pageBytes], writeMap[bank], pageBytes);
        copy.sourceBase = 0;
    } else if (source < 2 || source > 5) {
        // Any number outside 1 to 5 falls back to the CPU view already copied above.
        copy.source.assign(copy.cpu.begin(), copy.cpu.end());
        copy.sourceBase = 0;
    } else if (const uint8_t* page = memorySourcePage(source, detail, &copy.sourceMessage)) {
        copy.source.assign(page, page + pageBytes);
        // Upper ROM and cartridge pages are numbered from 0xC000, RAM banks and the lower ROM from
        // 0.
        copy.sourceBase = source >= 4 ? 0xC000 : 0;
    } else {
        copy.source.clear();
    }
}
