/*
 * Runs the disc controller as a state machine that moves through command, busy, execution and
 * result phases, all kept in the global fdc. Bytes from the CPU enter at fdcWriteData and gather
 * as parameters until fdcStartCommand makes the command busy. fdcTick then turns the disc, steps
 * seeking heads, waits out the head load and either runs the command or hands its data phase to
 * the transfer code. fdcEnterResult offers the result bytes, and reading the last of them through
 * fdcReadData returns to the command phase. Seeks run beside all this, so other commands can be
 * given while a head moves.
 */
#include "core/disc/fdc.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>

#include "core/bus.h"
#include "core/disc/fdc_internal.h"

FdcState fdc;
uint8_t fdcAwake;

namespace {

// The tick that all these times count in is a quarter of a microsecond: 16000 ticks make 4 ms.
constexpr int32_t kHeadLoadUnitTicks = 16000;    // HLT counts 4 ms
constexpr int32_t kHeadUnloadUnitTicks = 128000; // HUT counts 32 ms
constexpr int32_t kHeadTimeZeroTicks = 2048000;  // HLT or HUT 0: 512 ms
// With SRT 15 a step takes 128000 - 15 x 8000 = 8000 ticks, or 2 ms; with SRT 0 it takes 32 ms.
constexpr int32_t kStepBaseTicks = 128000;       // (16 - SRT) x 2 ms per step
constexpr int32_t kStepSrtTicks = 8000;
constexpr int32_t kSpinDownTicks = 6400000; // 1.6 s of turning after the motor goes off
constexpr int32_t kRecalibrateSteps = 77;

const char* commandName(uint8_t command) {
    switch (command) {
    case CmdReadTrack: return "RDTRACK";
    case CmdSpecify: return "SPECIFY";
    case CmdSenseDrive: return "SENSEDRV";
    case CmdWrite: return "WRITE";
    case CmdRead: return "READ";
    case CmdRecalibrate: return "RECAL";
    case CmdSenseInterrupt: return "SENSEINT";
    case CmdWriteDeleted: return "WRDEL";
    case CmdReadId: return "READID";
    case CmdReadDeleted: return "RDDEL";
    case CmdFormat: return "FORMAT";
    case CmdSeek: return "SEEK";
    case CmdScanEqual: return "SCANEQ";
    case CmdScanLowOrEqual: return "SCANLE";
    case CmdScanHighOrEqual: return "SCANHE";
    default: return "INVAL";
    }
}

// Decides in commandByte whether the byte after the opcode is read as unit and head. Opcodes
// answered false here, SPECIFY apart, start at once without parameters.
bool hasUnitByte(uint8_t command) {
    switch (command) {
    case CmdReadTrack:
    case CmdSenseDrive:
    case CmdWrite:
    case CmdRead:
    case CmdRecalibrate:
    case CmdWriteDeleted:
    case CmdReadId:
    case CmdReadDeleted:
    case CmdFormat:
    case CmdSeek:
    case CmdScanEqual:
    case CmdScanLowOrEqual:
    case CmdScanHighOrEqual: return true;
    default: return false;
    }
}

void setDriveBusy(int u, uint8_t value) {
    uint8_t* bits[4] = {&fdc.D0B, &fdc.D1B, &fdc.D2B, &fdc.D3B};
    *bits[u & 3] = value;
}

// Leaves the main status bits alone; the callers set RQM, DIO, EXM and CB themselves, because a
// seek and a finished result leave them differently.
void backToCommandPhase() {
    fdc.phase = FdcPhase::Command;
    fdc.paramIndex = 0;
    fdc.resultIndex = 0;
    fdc.readAhead = 0;
}

void endResultPhase() {
    fdc.RQM = 1;
    fdc.DIO = 0;
    fdc.EXM = 0;
    fdc.CB = 0;
    backToCommandPhase();
}

// Only sets a seek up and returns to the command phase; stepSeeks does the moving. Position,
// target and timers are kept for each of the four unit numbers, while the disc comes from u & 1,
// so units 0 and 2 look at the same drive but have separate pcn values.
void fdcSeek(int u, uint8_t target, bool recalibrate) {
    fdcTrace("%10llu %-8s u%d -> pista %d (desde %d)\n", fdc.tickCount, recalibrate ? "RECAL" : "SEEK", u, target,
             fdc.pcn[u]);
    const DiscDrive& drive = fdc.drives[u & 1];
    if (drive.inserted && fdc.motor) {
        // A SEEK to the cylinder a running seek already heads for changes nothing.
        if (!(fdc.seeking[u] && !recalibrate && fdc.seekTarget[u] == target)) {
            fdc.seekSt0[u] = 0x20;
            fdc.seekTarget[u] = recalibrate ? 0 : target;
            fdc.stepTimer[u] = 0;
            // -1 means no limit on steps, since stepSeeks counts down only values above 0.
            fdc.stepsLeft[u] = recalibrate ? kRecalibrateSteps : -1;
            fdc.seeking[u] = 1;
            fdc.seekEnd[u] = 0;
            setDriveBusy(u, 1);
        }
        fdc.CB = 0;
    } else {
        fdc.seekSt0[u] = 0x68; // abnormal termination, seek end, not ready
        if (recalibrate) fdc.pcn[u] = 0;
        fdc.seeking[u] = 0;
        // The failed seek counts as ended at once, so the next SENSE INTERRUPT reports it without
        // waiting for any step.
        fdc.seekEnd[u] = 1;
        setDriveBusy(u, 1);
        fdc.CB = 1;
    }
    fdc.RQM = 1;
    fdc.DIO = 0;
    fdc.EXM = 0;
    backToCommandPhase();
}

// Called once per tick while any unit seeks. A head already at its target ends its seek on the
// first call, without a step or a step's delay.
void stepSeeks() {
    const int32_t stepTicks = kStepBaseTicks - fdc.SRT * kStepSrtTicks;
    for (int u = 0; u < 4; ++u) {
        if (!fdc.seeking[u]) continue;
        bool done = fdc.pcn[u] == fdc.seekTarget[u];
        if (!done && ++fdc.stepTimer[u] >= stepTicks) {
            fdc.stepTimer[u] = 0;
            fdc.pcn[u] = uint8_t(fdc.pcn[u] < fdc.seekTarget[u] ? fdc.pcn[u] + 1 : fdc.pcn[u] - 1);
            // Atomic because fdcTakeSteps empties the counter; a step added meanwhile is counted
            // either in that take or in the next.
            std::atomic_ref<int32_t>(fdc.stepCounter).fetch_add(1, std::memory_order_relaxed);
            done = fdc.pcn[u] == fdc.seekTarget[u];
            // A RECALIBRATE may run out of steps: from cylinder 80, 77 steps end at 3, so it fails
            // with 0x70. From 77 the last step just reaches 0 and it ends normally.
            if (fdc.stepsLeft[u] > 0 && --fdc.stepsLeft[u] == 0) {
                if (!done) fdc.seekSt0[u] = 0x70; // abnormal termination, seek end, equipment check
                done = true;
            }
        }
        if (done) {
            fdc.seeking[u] = 0;
            fdc.seekEnd[u] = 1;
        }
    }
}

void result1(uint8_t value) {
    fdc.result[0] = value;
    fdc.resultCount = 1;
    fdcEnterResult();
}

// Reports one event per call: first the lowest unit whose seek ended, then the pending ready
// changes, and 0x80 when nothing is left. Software can therefore repeat the command until it reads
// 0x80. Reporting a seek also clears that unit's busy bit.
void senseInterrupt() {
    for (int u = 0; u < 4; ++u) {
        if (!fdc.seekEnd[u]) continue;
        fdc.seekEnd[u] = 0;
        setDriveBusy(u, 0);
        fdc.interruptCode = fdc.seekSt0[u] & 0xC0;
        fdc.result[0] = uint8_t(u | fdc.seekSt0[u]);
        fdc.result[1] = fdc.pcn[u];
        fdc.resultCount = 2;
        fdcEnterResult();
        return;
    }
    if (fdc.readyChange > 0) {
        // Counting down from 4 walks the units upwards: 4, 3, 2 and 1 give units 0, 1, 2 and 3.
        const int u = (-fdc.readyChange) & 3;
        fdc.readyChange -= 1;
        fdc.interruptCode = 0xC0;
        fdc.result[0] = uint8_t(0xC0 | u);
        fdc.result[1] = fdc.pcn[u];
        fdc.resultCount = 2;
        fdcEnterResult();
        return;
    }
    fdc.interruptCode = 0x80;
    result1(0x80);
}

// Reached from fdcTick once the head load time is over. The commands handled here finish in one
// call, while a disc access stays with fdcDataStep on every tick that the phase is still busy.
void commandStep() {
    switch (fdc.command) {
    // SPECIFY has no result bytes, so it goes straight back to accepting a command.
    case CmdSpecify:
        fdc.RQM = 1;
        fdc.DIO = 0;
        fdc.EXM = 0;
        fdc.CB = 0;
        backToCommandPhase();
        break;
    case CmdSenseDrive: {
        const DiscDrive& drive = fdcDrive();
        uint8_t st3 = uint8_t(fdc.unitBits + fdc.hd * 4);
        // Readiness is the one fdcStartCommand noted, not looked up again here.
        if (!fdc.notReady) st3 |= 0x20;
        if (drive.writeProtected) st3 |= 0x40;
        if (fdc.pcn[fdc.unitBits] == 0) st3 |= 0x10;
        if (drive.inserted && drive.sideCount() > 1) st3 |= 0x08;
        result1(st3);
        break;
    }
    case CmdSenseInterrupt: senseInterrupt(); break;
    default:
        if (fdcIsDiscAccess(fdc.command)) {
            fdcDataStep();
        } else {
            // An unknown opcode answers with the single byte 0x80, just as SENSE INTERRUPT does
            // with nothing to report.
            fdc.interruptCode = 0x80;
            result1(0x80);
        }
        break;
    }
}

// Takes one byte of a command. paramIndex names the field expected next and is not a count: the
// usual path is 1, 2, 4, 3, 5, 6, 7 and then 8 or 9, which stores C, H, R and N in that order.
// FORMAT branches to 11, SEEK to 10 and SPECIFY to 15. The last byte of each path starts the
// command or the seek.
void commandByte(uint8_t value) {
    switch (fdc.paramIndex) {
    case 0:
        fdc.CB = 1;
        fdc.MT = (value >> 7) & 1;
        fdc.MF = (value >> 6) & 1;
        fdc.SK = (value >> 5) & 1;
        fdc.command = value & 0x1F;
        if (hasUnitByte(fdc.command))
            fdc.paramIndex = 1;
        else if (fdc.command == CmdSpecify)
            fdc.paramIndex = 15;
        else
            fdcStartCommand();
        break;
    case 1:
        // unit keeps only the bit that tells two drives apart, while unitBits keeps both bits for
        // the status bytes and the per-unit positions.
        fdc.unit = value & 1;
        fdc.unitBits = value & 3;
        fdc.hd = (value >> 2) & 1;
        switch (fdc.command) {
        case CmdSenseDrive:
            fdc.H = fdc.hd;
            fdcStartCommand();
            break;
        case CmdReadId: fdcStartCommand(); break;
        case CmdRecalibrate:
            fdc.H = fdc.hd;
            // Seeks never pass through fdcStartCommand, so they have no busy phase and no result
            // phase.
            fdcSeek(fdc.unitBits, 0, true);
            break;
        case CmdFormat: fdc.paramIndex = 11; break;
        case CmdSeek: fdc.paramIndex = 10; break;
        default: fdc.paramIndex = 2; break;
        }
        break;
    case 2:
        fdc.C = value;
        fdc.paramIndex = 4;
        break;
    case 4:
        fdc.H = value;
        fdc.paramIndex = 3;
        break;
    case 3:
        fdc.R = value;
        fdc.paramIndex = 5;
        break;
    case 5:
        fdc.N = value;
        fdc.paramIndex = 6;
        break;
    case 6:
        fdc.EOT = value;
        fdc.paramIndex = 7;
        break;
    case 7:
        fdc.GPL = value;
        // The scan commands end with STP where the others end with DTL.
        fdc.paramIndex = fdcIsScan(fdc.command) ? 9 : 8;
        break;
    case 8:
        fdc.DTL = value;
        if (fdc.command == CmdReadTrack)
            for (uint8_t& b : fdc.trackReadState) b = 0;
        fdcStartCommand();
        break;
    case 9:
        fdc.STP = value;
        fdcStartCommand();
        break;
    case 10:
        fdc.NCN = value;
        fdcSeek(fdc.unitBits, fdc.NCN, false);
        break;
    case 11:
        fdc.N = value;
        fdc.paramIndex = 12;
        break;
    case 12:
        fdc.SC = value;
        fdc.paramIndex = 13;
        break;
    case 13:
        fdc.GPL = value;
        fdc.paramIndex = 14;
        break;
    case 14:
        fdc.D = value;
        fdcStartCommand();
        break;
    case 15:
        // For 0xAF this gives SRT 10, a step of 48000 ticks or 12 ms, and HUT 15, an unload time
        // of 480 ms.
        fdc.SRT = value >> 4;
        fdc.HUT = value & 15;
        fdc.paramIndex = 16;
        break;
    case 16:
        // The low bit is ND, so HLT has seven bits: 0x03 gives HLT 1 (4 ms) and ND 1.
        fdc.HLT = value >> 1;
        fdc.ND = value & 1;
        fdcStartCommand();
        break;
    default: break;
    }
}

// The command's disc stopped turning or went away under it.
void endNotReady() {
    // 8 is the not-ready bit as fdcResult7 adds it to the first result byte, so it must be set
    // before the result is built.
    fdc.notReady = 8;
    fdcResultR(kAbnormal);
}

} // namespace

// Tells the commands that need a turning disc from the rest. Only these load the head, restart its
// unload time, go through fdcDataStep and end not ready when the disc is changed or stops.
bool fdcIsDiscAccess(uint8_t command) {
    switch (command) {
    case CmdReadTrack:
    case CmdWrite:
    case CmdRead:
    case CmdWriteDeleted:
    case CmdReadId:
    case CmdReadDeleted:
    case CmdFormat:
    case CmdScanEqual:
    case CmdScanLowOrEqual:
    case CmdScanHighOrEqual: return true;
    default: return false;
    }
}

FILE* fdcLogFile() {
    if (!fdc.logOpened) {
        // Set before the attempt, so a file that cannot be opened is not tried again on every
        // trace call.
        fdc.logOpened = 1;
        const char* name = std::getenv("FDC_LOG");
        if (name && *name) {
            fdc.logFile = std::fopen(name, "w");
            fdc.tickCount = 0;
        }
    }
    return fdc.logFile;
}

void fdcTrace(const char* format, ...) {
    FILE* log = fdcLogFile();
    if (!log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    // Flushed on each call so the trace is complete up to the last event even if the program dies.
    std::fflush(log);
}

void fdcReject(const char* format, ...) {
    FILE* log = fdcLogFile();
    if (!log) return;
    std::fprintf(log, "%10llu DSK      RECHAZO: ", fdc.tickCount);
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fputc('\n', log);
    std::fflush(log);
}

// Called when the last parameter has arrived. It notes whether the drive is ready and clears what
// the previous command left in the status flags; the work itself begins in fdcTick.
void fdcStartCommand() {
    DiscDrive& drive = fdcDrive();
    fdcTrace("%10llu CMD %-8s u%d C=%02X H=%02X R=%02X N=%02X EOT=%02X SC=%02X D=%02X PCN=%d%s%s%s\n", fdc.tickCount,
             commandName(fdc.command), fdc.unitBits, fdc.C, fdc.H, fdc.R, fdc.N, fdc.EOT, fdc.SC, fdc.D,
             fdc.pcn[fdc.unitBits], drive.writeProtected ? " WP" : "", drive.inserted ? "" : " SIN-DISCO",
             fdc.motor ? "" : " MOTOR-OFF");
    fdc.notReady = (!drive.inserted || !fdc.motor) ? 8 : 0;
    // fdcTick compares this count on every tick, so a load or eject during the command ends it
    // rather than letting it go on with another disc.
    fdc.commandDisc = drive.discChanges;
    fdc.EXM = 1;
    fdc.CB = 1;
    fdc.RQM = 0;
    fdc.EN = fdc.DE = fdc.OR = fdc.NDf = fdc.NW = fdc.MA = 0;
    fdc.CM = fdc.DD = fdc.WC = fdc.SH = fdc.SN = fdc.BC = fdc.MD = 0;
    fdc.idSearchActive = 0;
    if (fdcIsDiscAccess(fdc.command) && !fdc.notReady) {
        // Stops a running unload time. A command that comes before it is over finds the head still
        // loaded and skips the load delay.
        fdc.headUnloadTimer = 0;
        if (!fdc.headLoaded) {
            fdc.headLoaded = 1;
            fdc.headLoadTimer = fdc.HLT ? fdc.HLT * kHeadLoadUnitTicks : kHeadTimeZeroTicks;
        }
    }
    fdc.phase = FdcPhase::Busy;
}

// Every result passes through here; result and resultCount must be filled in first. With RQM and
// DIO set, the main status tells the CPU to read.
void fdcEnterResult() {
    if (fdcLogFile()) {
        fdcTrace("%10llu %-8s u%d C=%02X H=%02X R=%02X N=%02X EOT=%02X xfer=%-5d -> ", fdc.tickCount,
                 commandName(fdc.command), fdc.unitBits, fdc.C, fdc.H, fdc.R, fdc.N, fdc.EOT, fdc.xfer);
        for (int i = 0; i < fdc.resultCount; ++i) fdcTrace("%02X ", fdc.result[i]);
        fdcTrace("| PCN=%d ang=%u\n", fdc.pcn[fdc.unitBits], fdc.angle);
    }
    fdc.EXM = 0;
    fdc.RQM = 1;
    fdc.DIO = 1;
    fdc.byteReady = 0;
    // The head stays down for HUT units after an access, 480 ms for HUT 15, and fdcTick lifts it
    // when the time is over.
    if (fdcIsDiscAccess(fdc.command) && fdc.headLoaded)
        fdc.headUnloadTimer = fdc.HUT ? fdc.HUT * kHeadUnloadUnitTicks : kHeadTimeZeroTicks;
    fdc.phase = FdcPhase::Result;
}

void fdcResult7(uint8_t ic, uint8_t C, uint8_t H, uint8_t R, uint8_t N) {
    fdc.interruptCode = ic;
    // The parts use separate bits, so adding them is the same as joining them: ic 0x40, not ready
    // 8, head 1 and unit 1 give 0x4D.
    fdc.result[0] = uint8_t(ic + fdc.notReady + fdc.hd * 4 + fdc.unitBits);
    fdc.result[1] = fdcSt1();
    fdc.result[2] = fdcSt2();
    fdc.result[3] = C;
    fdc.result[4] = H;
    fdc.result[5] = R;
    fdc.result[6] = N;
    fdc.resultCount = 7;
    fdc.idSearchActive = 0;
    fdcEnterResult();
}

void fdcOverrun() {
    fdcTrace("%10llu OVERRUN  xfer=%d de %d\n", fdc.tickCount, fdc.xfer, fdc.capacity);
    fdc.OR = 0x10;
    fdcResultR(kAbnormal);
}

// Advances the controller by one tick. The angle moves first, then the head and the seeks, and the
// command last, so the command sees the positions of this tick.
void fdcTick() {
    // The count serves only the trace and stands still without a log.
    if (fdc.logFile) ++fdc.tickCount;
    if (fdc.motor) {
        if (++fdc.angle == kRevolutionTicks) fdc.angle = 0;
    } else if (fdc.motorOffTimer > 0) {
        if (++fdc.angle == kRevolutionTicks) fdc.angle = 0;
        // The disc has stopped after its spin-down with an access still running, which can no
        // longer finish.
        if (--fdc.motorOffTimer == 0 && (fdc.phase == FdcPhase::Busy || fdc.phase == FdcPhase::Execution) &&
            fdcIsDiscAccess(fdc.command)) {
            endNotReady();
            return;
        }
    } else if (fdc.phase == FdcPhase::Command && !(fdc.seeking[0] | fdc.seeking[1] | fdc.seeking[2] | fdc.seeking[3])) {
        // With the motor off, no seek running and no command in progress, nothing depends on time.
        // No head unload is lost, as fdcWriteMotor clears that timer when the motor goes off.
        return;
    }

    if (fdc.headUnloadTimer > 0 && --fdc.headUnloadTimer == 0) fdc.headLoaded = 0;
    if (fdc.seeking[0] | fdc.seeking[1] | fdc.seeking[2] | fdc.seeking[3]) stepSeeks();

    if (fdc.phase == FdcPhase::Busy || fdc.phase == FdcPhase::Execution) {
        if (fdcIsDiscAccess(fdc.command) && fdcDrive().discChanges != fdc.commandDisc) {
            endNotReady();
            return;
        }
        if (fdc.phase == FdcPhase::Busy) {
            if (fdc.headLoadTimer > 0)
                --fdc.headLoadTimer;
            else
                commandStep();
        } else {
            fdcDataSlotTick();
        }
    }
}

uint8_t fdcReadMainStatus() {
    return uint8_t(fdc.RQM * 128 + fdc.DIO * 64 + fdc.EXM * 32 + fdc.CB * 16 + fdc.D3B * 8 + fdc.D2B * 4 + fdc.D1B * 2 +
                   fdc.D0B);
}

// Reading the last result byte is what ends the result phase: after a 7-byte result the seventh
// read frees the controller for the next command. In the command and busy phases a read gives 0
// and changes nothing.
uint8_t fdcReadData() {
    switch (fdc.phase) {
    case FdcPhase::Result: {
        uint8_t value = 0;
        if (fdc.resultIndex < fdc.resultCount) value = fdc.result[fdc.resultIndex++];
        if (fdc.resultIndex >= fdc.resultCount) endResultPhase();
        return value;
    }
    case FdcPhase::Execution: return fdcDataRead();
    default: return 0;
    }
}

void fdcWriteData(uint8_t value) {
    switch (fdc.phase) {
    case FdcPhase::Command: commandByte(value); break;
    case FdcPhase::Result:
        if (fdc.resultIndex == 0) break; // lost: the CPU has not started reading the result
        // Once at least one result byte was read, a write drops the rest of the result and counts
        // as the first byte of a new command.
        endResultPhase();
        commandByte(value);
        break;
    case FdcPhase::Execution: fdcDataWrite(value); break;
    // A byte written while the command is being prepared is lost.
    case FdcPhase::Busy: break;
    }
    fdcLookAgain();
}

void fdcWriteMotor(uint8_t value) {
    const uint8_t on = value != 0;
    // A change of the motor makes all four units report a ready change, which senseInterrupt hands
    // out one at a time.
    if (on != fdc.motor) fdc.readyChange = 4;
    if (on) {
        // Switching on again during the spin-down cancels it, so a command in progress goes on.
        fdc.motorOffTimer = 0;
    } else {
        // The spin-down is timed only for a command in progress. Testing the old motor value keeps
        // a repeated off write from starting the 1.6 s afresh.
        if (fdc.motor && (fdc.phase == FdcPhase::Busy || fdc.phase == FdcPhase::Execution))
            fdc.motorOffTimer = kSpinDownTicks;
        fdc.headLoaded = 0;
        fdc.headLoadTimer = 0;
        fdc.headUnloadTimer = 0;
    }
    fdc.motor = on;
    fdcLookAgain();
}

// Puts the controller back to its idle state but leaves the motor, the drives with their discs and
// the log as they are. With SRT and HLT at 0, steps take 32 ms and a head load 512 ms until a
// SPECIFY sets them.
void fdcReset() {
    fdcLogFile();
    fdc.phase = FdcPhase::Command;
    fdc.paramIndex = 0;
    fdc.command = fdc.hd = fdc.unitBits = fdc.unit = 0;
    fdc.H = fdc.R = fdc.N = fdc.EOT = fdc.GPL = fdc.DTL = fdc.STP = fdc.NCN = fdc.SC = fdc.D = fdc.C = 0;
    fdc.angle = 0;
    fdc.motorOffTimer = 0;
    fdc.idSearchActive = 0;
    fdc.indexCount = 0;
    fdc.nextIdSlot = -1;
    fdc.nextIdAngle = 0;
    fdc.wrongCylinder = fdc.badCylinder = 0;
    fdc.writeSector = -1;
    fdc.markCell = 0;
    for (int u = 0; u < 4; ++u) {
        fdc.pcn[u] = fdc.seeking[u] = fdc.seekTarget[u] = fdc.seekEnd[u] = fdc.seekSt0[u] = 0;
        fdc.stepTimer[u] = fdc.stepsLeft[u] = 0;
        fdc.trackReadState[u] = 0;
    }
    fdc.SRT = fdc.HUT = fdc.HLT = fdc.ND = 0;
    fdc.MT = fdc.MF = fdc.SK = 0;
    fdc.headLoaded = 0;
    fdc.headLoadTimer = fdc.headUnloadTimer = 0;
    for (uint8_t& b : fdc.result) b = 0;
    fdc.resultCount = fdc.resultIndex = 0;
    fdc.RQM = 1;
    fdc.DIO = fdc.EXM = fdc.CB = fdc.D0B = fdc.D1B = fdc.D2B = fdc.D3B = 0;
    fdc.xfer = fdc.capacity = 0;
    fdc.transferOffset = -1;
    fdc.byteTimer = 0;
    fdc.byteReady = fdc.dataLatch = 0;
    fdc.formatIdCount = 0;
    fdc.scanMatch = fdc.stopAfterSector = 0;
    fdc.curTrack = fdc.curSide = 0;
    fdc.readAhead = 0;
    // After a reset the first four SENSE INTERRUPT commands report the units as changed, unless a
    // seek ends in between.
    fdc.readyChange = 4;
    fdc.interruptCode = 0xC0;
    fdc.notReady = 0;
    fdc.resultIc = 0;
    fdc.EN = fdc.DE = fdc.OR = fdc.NDf = fdc.NW = fdc.MA = 0;
    fdc.CM = fdc.DD = fdc.WC = fdc.SH = fdc.SN = fdc.BC = fdc.MD = 0;
    std::atomic_ref<int32_t>(fdc.stepCounter).store(0, std::memory_order_relaxed);
    fdcLookAgain();
}

// Reads and clears the counter in one operation, so each step is handed out once.
int32_t fdcTakeSteps() { return std::atomic_ref<int32_t>(fdc.stepCounter).exchange(0, std::memory_order_relaxed); }

// Ejects the disc of every drive, writing changed ones back, and returns false when any could not
// be saved. A failure does not stop the loop, so the other discs still get their turn.
bool destroyDiscDrives() {
    bool ok = true;
    for (int d = 3; d >= 0; --d) {
        DiscDrive& drive = fdc.drives[d];
        // Noted before the eject because the write-back changes dirty; without it a note from an
        // earlier write could be printed again.
        const bool wasDirty = drive.dirty;
        std::string error;
        if (!drive.ejectImage(&error)) {
            std::fprintf(stderr, "Disc image not written back: %s\n", error.c_str());
            ok = false;
            // Reported once: nothing later at exit tries (and reports) it again.
            drive.dirty = 0;
            // With dirty cleared there is nothing left to write, so this second call drops the
            // disc, and its unsaved changes with it.
            drive.ejectImage();
        } else if (wasDirty && !drive.writeNote.empty()) {
            std::fprintf(stderr, "%s\n", drive.writeNote.c_str());
        }
    }
    return ok;
}

// The discs go first, while the log is still open. The drives' own destructors run after this body
// and find nothing dirty, so failures are printed here.
FdcState::~FdcState() {
    destroyDiscDrives();
    if (logFile) std::fclose(logFile);
}
