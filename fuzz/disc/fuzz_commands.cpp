// The controller's FORMAT, WRITE and READ commands with arbitrary parameters on an arbitrary
// image, driven through the ports by a CPU that always keeps up.
//
// Input: byte 0 chooses the command, bytes 1-8 its parameters, byte 9 the cylinder, byte 10
// the MT, MF and SK bits, byte 11 the write protection, byte 12 the start angle, bytes
// 16-127 what the CPU writes (FORMAT IDs or sector data), the rest is the image.
#include <algorithm>
#include <cstring>

#include "core/disc/fdc.h"
#include "fuzz/disc/fuzz_support.h"

namespace {

constexpr size_t kHeaderBytes = 128;
constexpr uint64_t kTickLimit = 2000000; // two and a half revolutions

// Ticks from now until the disc's angle is at, counted as fdcTick counts them (a full turn
// when it is there already).
uint32_t ticksUntil(uint32_t angle) {
    const uint32_t k = (angle + kRevolutionTicks - fdc.angle) % kRevolutionTicks;
    return k ? k : kRevolutionTicks;
}

// Ticks that would pass with nothing changing but the angle and the timers: waiting for the
// next byte slot, for the head to load, or for the next ID to pass under the head. The harness
// jumps them, leaving the last tick to fdcTick, so each input costs what its command does.
uint32_t idleTicks() {
    if (fdc.seeking[0] | fdc.seeking[1] | fdc.seeking[2] | fdc.seeking[3]) return 0;
    const uint8_t command = fdc.command & 0x1F;
    const bool idSearch = command == 0x06 || command == 0x0C || command == 0x05 || command == 0x09 || command == 0x0A;
    const bool format = command == 0x0D;
    uint32_t n = 0;
    if (fdc.phase == FdcPhase::Execution && !fdc.RQM)
        n = ticksUntil(format ? 0 : fdc.byteTimer) - 1; // a FORMAT ends at the index hole
    else if (fdc.phase == FdcPhase::Busy && fdc.headLoadTimer == 0 && format && !fdc.notReady &&
             !fdc.drives[fdc.unit & 1].writeProtected)
        n = ticksUntil(0) - 1; // a FORMAT starts at the index hole
    else if (fdc.phase == FdcPhase::Busy && fdc.headLoadTimer > 1)
        n = fdc.headLoadTimer - 1;
    else if (fdc.phase == FdcPhase::Busy && fdc.headLoadTimer == 0 && fdc.idSearchActive && idSearch)
        n = std::min(ticksUntil(0), ticksUntil(fdc.nextIdAngle)) - 1;
    if (fdc.headUnloadTimer > 0) n = std::min<uint32_t>(n, fdc.headUnloadTimer - 1);
    return n;
}

void skipIdleTicks(uint64_t& tick) {
    const uint32_t n = idleTicks();
    if (n == 0) return;
    fdc.angle = (fdc.angle + n) % kRevolutionTicks;
    if (fdc.phase == FdcPhase::Busy && fdc.headLoadTimer > int32_t(n)) fdc.headLoadTimer -= int32_t(n);
    if (fdc.headUnloadTimer > 0) fdc.headUnloadTimer -= int32_t(n);
    tick += n;
}

// One command through its phases; false when it did not end within the tick limit.
bool runCommand(const std::vector<uint8_t>& bytes, const uint8_t* feed, size_t feedSize) {
    size_t sent = 0, fed = 0;
    for (uint64_t i = 0; i < kTickLimit; ++i) {
        const uint8_t status = fdcReadMainStatus();
        if (fdc.phase == FdcPhase::Result) {
            while (fdc.phase == FdcPhase::Result) fdcReadData();
            return true;
        }
        if ((status & 0xC0) == 0x80) {
            if (sent < bytes.size())
                fdcWriteData(bytes[sent++]);
            else if (fdc.phase == FdcPhase::Command)
                return true; // no execution or result
            else if (fdc.phase == FdcPhase::Execution)
                fdcWriteData(feed[fed++ % feedSize]);
        } else if ((status & 0xC0) == 0xC0) {
            fdcReadData();
        }
        skipIdleTicks(i);
        fdcTick();
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) return 0;
    DiscDrive& drive = fdc.drives[0];
    fdcWriteMotor(1);
    fdcReset();
    if (!drive.loadImage(scratchImage(data + kHeaderBytes, size - kHeaderBytes))) return 0;
    const size_t imageSize = drive.buffer.size();
    drive.writeProtected = data[11] & 1;
    fdc.pcn[data[1] & 3] = data[9];
    fdc.angle = uint32_t(data[12]) * 3125;
    fdc.SRT = 15; // fastest steps
    fdc.HLT = 1;  // 4 ms head load

    const uint8_t bits = data[10] & 0xE0;
    const uint8_t* p = data + 1;
    std::vector<uint8_t> command;
    switch (data[0] % 4) {
    case 0: command = {uint8_t(0x0D | bits), p[0], p[4], p[6], p[5], p[7]}; break; // FORMAT: N SC GPL D
    case 1: command = {uint8_t(0x05 | bits), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}; break;
    case 2: command = {uint8_t(0x09 | bits), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}; break;
    default: command = {uint8_t(0x02 | bits), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}; break; // READ TRACK
    }
    runCommand(command, data + 16, kHeaderBytes - 16);
    // Read back what the command left.
    runCommand({uint8_t(0x06 | bits), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}, data, 1);

    if (drive.buffer.size() != imageSize) __builtin_trap();
    walkImage(drive);
    drive.dirty = 0;
    drive.ejectImage();
    return 0;
}
