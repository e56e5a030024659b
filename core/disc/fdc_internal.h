#pragma once
// Shared between the controller's phase machinery (fdc.cpp) and its data commands
// (fdc_data.cpp); nothing outside core/disc includes it.
#include "core/disc/fdc.h"

enum FdcCommand : uint8_t {
    CmdReadTrack = 2,
    CmdSpecify = 3,
    CmdSenseDrive = 4,
    CmdWrite = 5,
    CmdRead = 6,
    CmdRecalibrate = 7,
    CmdSenseInterrupt = 8,
    CmdWriteDeleted = 9,
    CmdReadId = 10,
    CmdReadDeleted = 12,
    CmdFormat = 13,
    CmdSeek = 15,
    CmdScanEqual = 17,
    CmdScanLowOrEqual = 25,
    CmdScanHighOrEqual = 29,
};

constexpr uint8_t kAbnormal = 0x40;      // IC of an abnormal termination
constexpr uint32_t kByteSlotTicks = 128; // one byte of the track every 32 us

bool fdcIsDiscAccess(uint8_t command);
inline bool fdcIsScan(uint8_t command) {
    return command == CmdScanEqual || command == CmdScanLowOrEqual || command == CmdScanHighOrEqual;
}

FILE* fdcLogFile();
void fdcTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fdcReject(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline DiscDrive& fdcDrive() { return fdc.drives[fdc.unit & 1]; }
inline uint8_t fdcSt1() { return uint8_t(fdc.EN + fdc.DE + fdc.OR + fdc.NDf + fdc.NW + fdc.MA); }
inline uint8_t fdcSt2() { return uint8_t(fdc.CM + fdc.DD + fdc.WC + fdc.SH + fdc.SN + fdc.BC + fdc.MD); }
inline uint32_t fdcAngleAfter(uint32_t angle, uint32_t ticks) { return (angle + ticks) % kRevolutionTicks; }

void fdcStartCommand();
void fdcEnterResult();
// A 7-byte result ST0 (ic + notReady + head + unit), ST1, ST2, C, H, R, N.
void fdcResult7(uint8_t ic, uint8_t C, uint8_t H, uint8_t R, uint8_t N);
// Result with the command's C, H, N and the current R.
inline void fdcResultR(uint8_t ic) { fdcResult7(ic, fdc.C, fdc.H, fdc.R, fdc.N); }
void fdcOverrun();

// Data commands: their phase-1 step, their byte slots, their data-register accesses.
void fdcDataStep();
void fdcDataSlotTick();
uint8_t fdcDataRead();
void fdcDataWrite(uint8_t value);
