#include "frontend/snapshot/snapshot.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/files/read_file.h"
#include "core/files/write_file.h"
#include "core/io/ppi.h"
#include "core/io/psg.h"
#include "core/memory/memory.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"

namespace {

// Header offsets.
enum : size_t {
    idOffset = 0x00,
    versionOffset = 0x10,
    cpuOffset = 0x11, // AF BC DE HL, then R, I, IFF1, IFF2, IX IY SP PC, IM, AF' BC' DE' HL'
    penOffset = 0x2E,
    inksOffset = 0x2F,
    borderOffset = 0x3F,
    modeRomOffset = 0x40,
    ramConfigOffset = 0x41,
    crtcSelectOffset = 0x42,
    crtcRegistersOffset = 0x43,
    upperRomOffset = 0x55,
    ppiOffset = 0x56, // ports A, B, C, control
    psgSelectOffset = 0x5A,
    psgRegistersOffset = 0x5B,
    dumpSizeOffset = 0x6B,
    machineTypeOffset = 0x6D,
};

constexpr char readId[] = "MV - SNA";
constexpr char writtenId[] = "MV - SNAPSHOT";
constexpr char chunkId[] = "BVCR";
// Version 1 ends with the beam; version 2 adds the machine fields after it, version 3 the
// monitor's free-running count after those (the length tells which a chunk holds).
constexpr uint8_t chunkVersion = 3;
constexpr size_t chunkHeaderBytes = 8;
constexpr size_t memChunkBytes = 65536;
constexpr size_t beamFieldBytes = 25;
constexpr size_t freeRunFieldBytes = 4;
constexpr size_t banksPerMemChunk = memChunkBytes / pageBytes;

uint16_t get16(std::span<const uint8_t> f, size_t at) { return uint16_t(f[at] | f[at + 1] << 8); }
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
}

void append32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Calls visit(id, data, length) for each chunk from 0x100 on while 8 bytes remain; a chunk
// running past the end of the file ends the walk. Positions and lengths in 64 bits.
template <class Visit>
void walkChunks(std::span<const uint8_t> f, Visit visit) {
    uint64_t pos = snapshotHeaderBytes;
    while (pos + chunkHeaderBytes <= f.size()) {
        const uint64_t length = get32(&f[pos + 4]);
        if (pos + chunkHeaderBytes + length > f.size()) break;
        visit(&f[pos], &f[pos + chunkHeaderBytes], length);
        pos += chunkHeaderBytes + length;
    }
}

// The bank group n of a "MEM0"-"MEM8" chunk id, or -1.
int memChunkNumber(const uint8_t* id) {
    return std::memcmp(id, "MEM", 3) == 0 && id[3] >= '0' && id[3] <= '8' ? id[3] - '0' : -1;
}

// Raw when exactly 64 KB, else run-length coded: E5 nn vv is vv nn times, E5 00 one E5.
// Input that ends early, also inside an E5 sequence, leaves the rest zero.
void decodeMemChunk(const uint8_t* in, uint64_t length, uint8_t* out) {
    if (length == memChunkBytes) {
        std::memcpy(out, in, memChunkBytes);
        return;
    }
    std::memset(out, 0, memChunkBytes);
    size_t o = 0;
    uint64_t i = 0;
    while (o < memChunkBytes && i < length) {
        const uint8_t b = in[i++];
        if (b != 0xE5) {
            out[o++] = b;
            continue;
        }
        if (i >= length) break;
        const uint8_t count = in[i++];
        if (count == 0) {
            out[o++] = 0xE5;
            continue;
        }
        if (i >= length) break;
        const uint8_t value = in[i++];
        const size_t n = std::min<size_t>(count, memChunkBytes - o);
        std::memset(out + o, value, n);
        o += n;
    }
}

bool restoreMemory(std::span<const uint8_t> f) {
    const uint16_t dumpKb = get16(f, dumpSizeOffset);
    if (dumpKb == 64 || dumpKb == 128) {
        if (f.size() < dumpKb * 1024ull + snapshotHeaderBytes) return false;
        for (int bank = 0; bank < dumpKb / 16; ++bank)
            if (ramBanks[bank])
                std::memcpy(ramBanks[bank], &f[snapshotHeaderBytes + size_t(bank) * pageBytes], pageBytes);
        return true;
    }
    return dumpKb == 0 && f[versionOffset] >= 3 && loadSnapshotMemChunks(f);
}

void restoreCpu(std::span<const uint8_t> f) {
    Z80State s{};
    size_t at = cpuOffset;
    auto next16 = [&] {
        const uint16_t v = get16(f, at);
        at += 2;
        return v;
    };
    s.AF = next16();
    s.BC = next16();
    s.DE = next16();
    s.HL = next16();
    s.R = f[0x19];
    s.I = f[0x1A];
    s.IFF1 = f[0x1B] & 1;
    s.IFF2 = f[0x1C] & 1;
    at = 0x1D;
    s.IX = next16();
    s.IY = next16();
    s.SP = next16();
    s.PC = next16();
    s.IM = f[0x25];
    at = 0x26;
    s.AF_ = next16();
    s.BC_ = next16();
    s.DE_ = next16();
    s.HL_ = next16();
    // intLine 0 with the rest: without a chunk that holds the line, an interrupt is taken
    // at once unless the mode/ROM byte withdraws it.
    setZ80State(s);
}

void restoreGateArray(std::span<const uint8_t> f) {
    GateArray& ga = gateArray;
    for (int pen = 0; pen < 16; ++pen) {
        ga.selectedPen = uint8_t(pen);
        ga.borderSelected = 0;
        ga.inks[pen] = f[inksOffset + pen] & 0x1F;
    }
    ga.borderSelected = 1;
    ga.borderInk = f[borderOffset] & 0x1F;
    if (!(f[penOffset] & 0x10)) {
        ga.borderSelected = 0;
        ga.selectedPen = f[penOffset] & 0x0F;
    }
    gateArrayWrite(uint8_t(0x80 | (f[modeRomOffset] & 0x3F)));
    // The write takes effect at the next HSYNC; the saved mode was the one on the screen.
    ga.screenMode = ga.pendingMode;
    ga.ramRegister = f[ramConfigOffset] & 0x3F;
    setRamConfig(ga.ramRegister);
    selectUpperRom(f[upperRomOffset]);
}

void restoreCrtc(std::span<const uint8_t> f) {
    for (uint8_t r = 0; r < 18; ++r) {
        currentCrtc->writePort(0, r);
        currentCrtc->writePort(1, f[crtcRegistersOffset + r]);
    }
    currentCrtc->writePort(0, f[crtcSelectOffset]);
}

// Control first (a mode set clears the ports), then port C, which sets the sound
// generator's bus control, then port A, which drives its data bus.
void restorePpi(std::span<const uint8_t> f) {
    ppiWrite(3, f[ppiOffset + 3]);
    ppiWrite(2, f[ppiOffset + 2]);
    ppiWrite(0, f[ppiOffset]);
}

void psgCycle(uint8_t bdir, uint8_t bc1) {
    psg.busBdir = bdir;
    psg.busBc1 = bc1;
    psgBusCycle();
}

// Every register through a latch-address and a write cycle, so each has its side effects;
// then the saved register is latched again.
void restorePsg(std::span<const uint8_t> f) {
    for (uint8_t r = 0; r < 16; ++r) {
        psgCycle(0, 0);
        psg.dataBus = r;
        psgCycle(1, 1);
        psgCycle(0, 0);
        psg.dataBus = f[psgRegistersOffset + r];
        psgCycle(1, 0);
        psgCycle(0, 0);
    }
    psgCycle(0, 0);
    psg.dataBus = f[psgSelectOffset] & 0x0F;
    psgCycle(1, 1);
    psgCycle(0, 0);
}

size_t crtcStateBytes() {
    std::vector<uint8_t> block;
    currentCrtc->saveState(block);
    return block.size();
}

// R0-R17 as the file holds them, from the controller's fields.
std::array<uint8_t, 18> registerBytes(const CRTC& c) {
    return {c.r0,
            c.r1,
            c.r2,
            uint8_t((c.hsyncWidth & 0x0F) | (c.vsyncWidth << 4)),
            c.r4,
            c.r5,
            c.r6,
            c.r7,
            c.r8,
            c.r9,
            0,
            0,
            uint8_t(c.r12 & 0x3F),
            c.r13,
            uint8_t(c.r14 & 0x3F),
            c.r15,
            0,
            0};
}

// What the write the ASIC holds replaces when it goes through: the selected register, or the
// register it selects.
uint8_t replacedByHeldWrite(const CRTCASIC& c) {
    if (c.pendingFunction == 0) return c.selectedRegister;
    const uint8_t reg = c.selectedRegister & 0x1F;
    return reg < 18 ? registerBytes(c)[reg] : 0;
}

// The chunk's machine fields, little-endian, in the order visitMachineFields takes them: one
// visitor appends them, one reads them back, one counts them. Loading visitors set `loads`.
struct FieldWriter {
    static constexpr bool loads = false;
    std::vector<uint8_t>& out;
    void operator()(uint8_t& v) { out.push_back(v); }
    void operator()(uint16_t& v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
};

struct FieldReader {
    static constexpr bool loads = true;
    const uint8_t* p;
    void operator()(uint8_t& v) { v = *p++; }
    void operator()(uint16_t& v) {
        v = uint16_t(p[0] | p[1] << 8);
        p += 2;
    }
};

struct FieldCounter {
    static constexpr bool loads = false;
    size_t bytes = 0;
    void operator()(uint8_t&) { bytes += 1; }
    void operator()(uint16_t&) { bytes += 2; }
};

// Visits each of the flags; loaded, any byte but 0 is 1, as the machine holds them (a 2 in
// prevHsync, tested for 1 and for 0, would be neither edge).
template <class Visit>
void visitFlags(Visit& visit, std::initializer_list<uint8_t*> flags) {
    for (uint8_t* f : flags) {
        visit(*f);
        if constexpr (Visit::loads) *f = *f != 0;
    }
}

// The fields of the current controller that its block leaves out (type 2's holds them all).
template <class Visit>
void visitCrtcFields(Visit& visit) {
    CRTC& c = *currentCrtc;
    if (&c == &crtc2) return;
    visit(c.rowStartMa);
    visit(c.lineCounter);
    visitFlags(visit, {&c.inVerticalAdjust, &c.lastLineOfRow, &c.lastRow});
    if constexpr (Visit::loads) c.rowStartMa &= 0x3FFF;
    if (&c == &crtc0) {
        CRTC0& t = crtc0;
        visitFlags(visit, {&t.adjustPending, &t.vsyncDone, &t.vsyncMidLine, &t.r7Suppress, &t.skewDelay1, &t.skewDelay2,
                           &t.r0OneFrameEnd});
    } else if (&c == &crtc1) {
        visitFlags(visit, {&crtc1.vBlankStatus, &crtc1.vsyncDone});
    } else {
        CRTCASIC& a = crtcAsic;
        visitFlags(visit, {&a.skewDelay1, &a.skewDelay2, &a.hsyncInternal, &a.hsyncDelayed});
        visit(a.frameCounter);
        visitFlags(visit, {&a.writeWindow, &a.pendingWrite, &a.pendingArmed});
        visit(a.pendingFunction);
        visit(a.pendingValue);
        // The header has the held write gone through; loading takes it back, and the write
        // goes through again when the ASIC would have applied it.
        uint8_t replaced = replacedByHeldWrite(a);
        visit(replaced);
        if constexpr (Visit::loads) {
            a.pendingFunction &= 3; // the port address bits 9-8 it was held with
            if (a.pendingWrite && a.pendingFunction == 0)
                a.selectedRegister = replaced;
            else if (a.pendingWrite && a.pendingFunction == 1)
                a.writeRegister(replaced);
        }
    }
}

// What the machine goes on from beyond the header, the controller's block and the beam: the
// CPU's INT line, the Gate Array's interrupt counter, sync edges and pixel pipeline, the PPI's
// output latches, the sound generator's bus, then the controller's own fields. Loaded, each
// is brought to a value the machine itself reaches before anything runs from it.
template <class Visit>
void visitMachineFields(Visit& visit) {
    visitFlags(visit, {&z80.intLine});
    GateArray& ga = gateArray;
    visit(ga.rasterCounter);
    visitFlags(visit, {&ga.pendingInterrupt, &ga.resetRequest, &ga.resetPending, &ga.hsyncEvent, &ga.vsyncEvent,
                       &ga.prevHsync, &ga.prevVsync});
    for (uint8_t* f : {&ga.hsyncDelay, &ga.vsyncDelay, &ga.blankCounter, &ga.screenMode, &ga.displayPipeline,
                       &ga.fetchedBytes[0], &ga.fetchedBytes[1], &ga.pixelIndex})
        visit(*f);
    visit(ga.videoAddress);
    visit(ga.pixelPair);
    uint8_t forced = ga.forcedColour == syncColour ? 1 : ga.forcedColour == blankColour ? 2 : 0;
    visit(forced);
    if constexpr (Visit::loads) {
        // The counter clears on reaching 52; a count past it is taken as cleared.
        if (ga.rasterCounter >= interruptLines) ga.rasterCounter = 0;
        // The delays count down from what the sync edges load them with.
        ga.hsyncDelay = std::min(ga.hsyncDelay, hsyncDelayUs);
        ga.vsyncDelay = std::min(ga.vsyncDelay, vsyncResyncLines);
        ga.blankCounter = std::min(ga.blankCounter, vsyncBlankLines);
        ga.screenMode &= 3;
        ga.displayPipeline &= 7; // three half-clocks of delay
        // The pixel step reads four sub-pixels from pixelIndex & 7 on: it starts at 0 on the
        // character clock and moves by 4, and any other value would read past the decode table.
        ga.pixelIndex &= 12;
        ga.videoAddress &= 0xFFFE; // the fetch reads two bytes of one page from an even address
        ga.forcedColour = forced == 1 ? syncColour : forced == 2 ? blankColour : nullptr;
    }
    for (uint8_t* f : {&ppi.portA, &ppi.portB, &psg.dataBus, &psg.readBack}) visit(*f);
    visitFlags(visit, {&psg.busBdir, &psg.busBc1});
    visitCrtcFields(visit);
}

size_t machineFieldBytes() {
    FieldCounter counter;
    visitMachineFields(counter);
    return counter.bytes;
}

// The chunk is used only when it ends exactly at the end of the file, was written under
// the current CRTC type, is long enough and holds a beam the monitor accepts; otherwise
// the beam and the controller stay where the reset left them. A chunk that ends with the
// beam (version 1) leaves the rest as the header's restore made it, with the controller's
// unsaved fields worked out; one without the free-running count (versions 1 and 2) has the
// monitor work it out.
void restoreChunk(std::span<const uint8_t> f) {
    if (f.size() <= snapshotHeaderBytes + 7) return;
    const uint8_t* payload = nullptr;
    uint64_t length = 0;
    for (uint64_t pos = snapshotHeaderBytes; pos + chunkHeaderBytes <= f.size(); ++pos) {
        if (std::memcmp(&f[pos], chunkId, 4) == 0 && pos + chunkHeaderBytes + get32(&f[pos + 4]) == f.size()) {
            payload = &f[pos + chunkHeaderBytes];
            length = get32(&f[pos + 4]);
            break;
        }
    }
    const size_t stateBytes = crtcStateBytes();
    const size_t beamEnd = 3 + stateBytes + beamFieldBytes;
    if (!payload || length < beamEnd || payload[1] != crtcType) return;
    const uint8_t* p = payload + 3 + stateBytes;
    auto field = [&p] {
        const int32_t v = int32_t(get32(p));
        p += 4;
        return v;
    };
    BeamState beam;
    beam.lineCount = field();
    beam.beamColumn = field();
    beam.frameDone = *p++ != 0;
    beam.leftMargin = field();
    beam.beamPhase = field();
    beam.ticksSinceHsync = field();
    beam.frameLines = field();
    const size_t machineEnd = beamEnd + machineFieldBytes();
    if (length >= machineEnd + freeRunFieldBytes) beam.freeRunTicks = int32_t(get32(payload + machineEnd));
    if (!monitor.restoreBeam(beam)) return;
    clockPhase = payload[2];
    const uint8_t* cursor = payload + 3;
    currentCrtc->loadState(cursor, stateBytes);
    deriveUnsavedCrtcState();
    if (length >= machineEnd) {
        FieldReader reader{payload + beamEnd};
        visitMachineFields(reader);
    }
}

// The CRT controller as its registers stand once a write it still holds has gone through:
// the ASIC applies a write a microsecond late, and the file keeps registers only.
const CRTC& settledCrtc(CRTCASIC& scratch) {
    if (currentCrtc != &crtcAsic || !crtcAsic.pendingWrite) return *currentCrtc;
    scratch = crtcAsic;
    if (scratch.pendingFunction == 0)
        scratch.selectedRegister = scratch.pendingValue;
    else if (scratch.pendingFunction == 1)
        scratch.writeRegister(scratch.pendingValue);
    return scratch;
}

} // namespace

SnapshotRead readSnapshotFile(const std::string& path, std::vector<uint8_t>& bytes) {
    FileContents file = readWholeFile(path, int(snapshotMaxBytes >> 20));
    if (file.status == FileReadStatus::TooLarge) return SnapshotRead::TooLarge;
    if (!file.ok()) return SnapshotRead::CannotOpen;
    bytes = std::move(file.bytes);
    return SnapshotRead::Ok;
}

bool isSnapshot(std::span<const uint8_t> f) {
    return f.size() >= snapshotHeaderBytes && f.size() <= snapshotMaxBytes &&
           std::memcmp(f.data() + idOffset, readId, 8) == 0;
}

int snapshotModel(std::span<const uint8_t> f) {
    const uint8_t version = f[versionOffset];
    unsigned dumpKb = get16(f, dumpSizeOffset);
    if (version >= 3 && dumpKb == 0 && f.size() > snapshotHeaderBytes + 7) {
        int highest = -1;
        walkChunks(
            f, [&](const uint8_t* id, const uint8_t*, uint64_t) { highest = std::max(highest, memChunkNumber(id)); });
        dumpKb = unsigned(highest + 1) * 64;
    }
    if (dumpKb > 64) return 2;
    if (version <= 1) return 0;
    const uint8_t type = f[machineTypeOffset];
    return type <= 1 ? type : 2;
}

bool snapshotMemoryRestorable(std::span<const uint8_t> f) {
    const uint16_t dumpKb = get16(f, dumpSizeOffset);
    if (dumpKb == 64 || dumpKb == 128) return f.size() >= dumpKb * 1024ull + snapshotHeaderBytes;
    if (dumpKb != 0 || f[versionOffset] < 3) return false;
    bool found = false;
    walkChunks(f, [&](const uint8_t* id, const uint8_t*, uint64_t) { found |= memChunkNumber(id) >= 0; });
    return found;
}

bool loadSnapshotMemChunks(std::span<const uint8_t> f) {
    bool found = false;
    std::vector<uint8_t> decoded(memChunkBytes);
    walkChunks(f, [&](const uint8_t* id, const uint8_t* data, uint64_t length) {
        const int n = memChunkNumber(id);
        if (n < 0) return;
        found = true;
        decodeMemChunk(data, length, decoded.data());
        for (size_t part = 0; part < banksPerMemChunk; ++part)
            if (uint8_t* bank = ramBanks[n * banksPerMemChunk + part])
                std::memcpy(bank, decoded.data() + part * pageBytes, pageBytes);
    });
    return found;
}

bool restoreSnapshot(std::span<const uint8_t> f) {
    resetMachine();
    if (!restoreMemory(f)) return false;
    restoreCpu(f);
    restoreGateArray(f);
    restoreCrtc(f);
    restorePpi(f);
    restorePsg(f);
    restoreChunk(f);
    updateReadMap();
    return true;
}

std::string snapshotOmissionNote() {
    if (!ram512kExpansion) return {};
    return "The snapshot holds the first 128 KB of memory: the 512 KB expansion's banks are not saved.";
}

std::vector<uint8_t> buildSnapshot() {
    const unsigned dumpKb = machineModel == 2 ? 128 : 64;
    std::vector<uint8_t> f(snapshotHeaderBytes + dumpKb * 1024, 0);
    std::memcpy(f.data() + idOffset, writtenId, sizeof writtenId - 1);
    f[versionOffset] = 2;

    Z80State s;
    getZ80State(s);
    size_t at = cpuOffset;
    for (uint16_t v : {s.AF, s.BC, s.DE, s.HL}) {
        put16(f, at, v);
        at += 2;
    }
    f[0x19] = s.R;
    f[0x1A] = s.I;
    f[0x1B] = s.IFF1 ? 1 : 0;
    f[0x1C] = s.IFF2 ? 1 : 0;
    at = 0x1D;
    for (uint16_t v : {s.IX, s.IY, s.SP, s.PC}) {
        put16(f, at, v);
        at += 2;
    }
    f[0x25] = s.IM;
    at = 0x26;
    for (uint16_t v : {s.AF_, s.BC_, s.DE_, s.HL_}) {
        put16(f, at, v);
        at += 2;
    }

    const GateArray& ga = gateArray;
    f[penOffset] = ga.selectedPen & 0x0F;
    for (int pen = 0; pen < 16; ++pen) f[inksOffset + pen] = ga.inks[pen] & 0x1F;
    f[borderOffset] = ga.borderInk & 0x1F;
    f[modeRomOffset] = ga.modeRomRegister & 0x3F;
    f[ramConfigOffset] = ga.ramRegister & 0x3F;

    CRTCASIC scratch;
    const CRTC& c = settledCrtc(scratch);
    f[crtcSelectOffset] = c.selectedRegister;
    const std::array<uint8_t, 18> registers = registerBytes(c);
    std::copy(registers.begin(), registers.end(), &f[crtcRegistersOffset]);

    f[upperRomOffset] = upperRomNumber;
    for (int port = 0; port < 3; ++port) f[ppiOffset + port] = ppiRead(port);
    f[ppiOffset + 3] = ppi.control;
    f[psgSelectOffset] = psg.registerSelect & 0x0F;
    std::memcpy(&f[psgRegistersOffset], psg.registers, 16);
    put16(f, dumpSizeOffset, uint16_t(dumpKb));
    f[machineTypeOffset] = uint8_t(machineModel);
    for (unsigned bank = 0; bank < dumpKb / 16; ++bank)
        if (ramBanks[bank]) std::memcpy(&f[snapshotHeaderBytes + bank * pageBytes], ramBanks[bank], pageBytes);

    std::vector<uint8_t> payload = {chunkVersion, uint8_t(crtcType), clockPhase};
    currentCrtc->saveState(payload);
    const BeamState beam = monitor.beamState();
    append32(payload, uint32_t(beam.lineCount));
    append32(payload, uint32_t(beam.beamColumn));
    payload.push_back(beam.frameDone ? 1 : 0);
    append32(payload, uint32_t(beam.leftMargin));
    append32(payload, uint32_t(beam.beamPhase));
    append32(payload, uint32_t(beam.ticksSinceHsync));
    append32(payload, uint32_t(beam.frameLines));
    FieldWriter writer{payload};
    visitMachineFields(writer);
    append32(payload, uint32_t(*beam.freeRunTicks));

    f.insert(f.end(), chunkId, chunkId + 4);
    append32(f, uint32_t(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

bool writeSnapshotFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    const FileWriteResult written = writeWholeFile(path, bytes.data(), bytes.size());
    if (error) *error = written.message;
    return written.ok();
}
