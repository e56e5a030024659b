// The snapshot reader on arbitrary files: the checks made before anything changes, the
// restore into a machine of the model the file asks for, a save of the result, and a few
// frames run from there, with the beam never writing outside the frame buffer.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/cpu/z80.h"
#include "core/machine/machine.h"
#include "core/memory/memory.h"
#include "core/video/crtc.h"
#include "core/video/monitor.h"
#include "frontend/snapshot/snapshot.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// RAM for every model and the expansion, without firmware: ROM reads give zeros.
void buildMemory(int model, bool expansion) {
    freeMachineMemory();
    machineModel = model;
    ram512kExpansion = expansion;
    const int pages = expansion ? ramPageCount : model == 2 ? 8 : 4;
    for (int i = 0; i < pages; ++i) ramBanks[i] = new uint8_t[pageBytes]();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    if (!isSnapshot(file)) return 0;
    const int model = snapshotModel(file);
    check(model >= 0 && model <= 2);
    const bool restorable = snapshotMemoryRestorable(file);
    // The last header byte picks the expansion and the CRTC type the file is loaded under.
    const uint8_t choice = data[snapshotHeaderBytes - 1];
    buildMemory(model, choice & 8);
    selectCrtcType(choice & 7);
    check(restoreSnapshot(file) == restorable);
    if (restorable) {
        const std::vector<uint8_t> saved = buildSnapshot();
        check(isSnapshot(saved) && snapshotModel(saved) == model && snapshotMemoryRestorable(saved));
    }
    for (int frame = 0; frame < 2; ++frame) {
        monitor.frameDone = 0;
        runTicksUntilFrameEnd(20000);
        check(monitor.writePtr >= frameBuffer && monitor.writePtr <= monitor.lineEnd);
        check(monitor.lineEnd <= frameBuffer + frameBufferBytes);
    }
    return 0;
}
