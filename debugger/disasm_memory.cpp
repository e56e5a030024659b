// The disassembler's views of the machine's memory map. Each is a copy of page pointers taken
// on the GUI thread while the machine is paused, so the CPU's own map is never changed.
#include "core/bus.h"
#include "core/memory/memory.h"
#include "debugger/disasm.h"

DisasmView cpuDisasmView() { return {{readMap[0], readMap[1], readMap[2], readMap[3]}}; }

DisasmView customDisasmView(bool lowerRomShown, bool upperRomShown) {
    // Bank 0's ROM as the memory map chooses it when the lower ROM is enabled.
    const uint8_t* lower = cartridgeMode && cartridgeRom ? cartridgeRom : lowerRom;
    DisasmView view = cpuDisasmView();
    view.pages[0] = lowerRomShown && lower ? lower : writeMap[0];
    view.pages[3] = upperRomShown && upperRom ? upperRom : writeMap[3];
    return view;
}
