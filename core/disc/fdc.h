#pragma once
// uPD765-style floppy disc controller with two drives, as wired in the CPC 664/6128 and the
// DDI-1 interface: command, execution and result phases through the data register, seeks in
// the background, head load and unload, and byte slots every 32 us on the raw track model.
// Runs on every 4 MHz T-state (fdcTick); counts its timers in those ticks.
//
// Optional trace: when the environment variable FDC_LOG names a file, every command,
// result, seek, overrun and refused FORMAT is written there, one line each.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/bus.h"
#include "core/disc/dsk.h"

enum class FdcPhase : uint32_t { Command = 0, Busy = 1, Execution = 2, Result = 3 };

constexpr int kFdcTransferBytes = 32768;
constexpr int kFdcFormatIdBytes = 256;

struct FdcState {
    FdcPhase phase = FdcPhase::Command;
    uint32_t paramIndex = 0; // command-byte parser state, 0 to 16

    uint8_t command = 0;  // low 5 bits of the first byte
    uint8_t hd = 0;       // head bit of the unit byte
    uint8_t unitBits = 0; // US1 US0, reported in ST0 and ST3
    uint8_t unit = 0;     // the drive used: unit byte bit 0
    uint8_t H = 0, R = 0, N = 0, EOT = 0, GPL = 0, DTL = 0, STP = 0, NCN = 0, SC = 0, D = 0, C = 0;

    uint32_t angle = 0;        // 0 to 799999 ticks into the revolution
    int32_t motorOffTimer = 0; // spin-down ticks left after the motor went off during a command

    uint8_t idSearchActive = 0;
    int32_t indexCount = 0;
    int32_t nextIdSlot = -1;
    uint32_t nextIdAngle = 0; // angle of the ID at nextIdSlot, so the search waits with one compare
    uint8_t wrongCylinder = 0, badCylinder = 0;
    int32_t writeSector = -1;
    int32_t markCell = 0; // data mark of the sector being transferred

    uint8_t pcn[4] = {};
    uint8_t seeking[4] = {}; // also the unit's drive lamp
    uint8_t seekTarget[4] = {};
    int32_t stepTimer[4] = {};
    int32_t stepsLeft[4] = {}; // 77 for RECALIBRATE, -1 (unlimited) for SEEK
    uint8_t seekEnd[4] = {};
    uint8_t seekSt0[4] = {};

    uint8_t SRT = 0, HUT = 0, HLT = 0, ND = 0;
    uint8_t MT = 0, MF = 0, SK = 0;
    uint8_t headLoaded = 0;
    int32_t headLoadTimer = 0, headUnloadTimer = 0;

    DiscDrive drives[4];      // only drive A and drive B are reachable
    uint32_t commandDisc = 0; // discChanges of the command's drive when it started

    uint8_t result[7] = {};
    uint8_t resultCount = 0, resultIndex = 0;
    uint8_t RQM = 1, DIO = 0, EXM = 0, CB = 0, D0B = 0, D1B = 0, D2B = 0, D3B = 0;

    int32_t xfer = 0, capacity = 0;
    int64_t transferOffset = -1; // WRITE: the sector's data in the image buffer
    uint32_t byteTimer = 0;      // angle of the next byte slot
    uint8_t byteReady = 0, dataLatch = 0;
    uint8_t transfer[kFdcTransferBytes] = {};
    uint8_t formatIds[kFdcFormatIdBytes] = {};
    int32_t formatIdCount = 0;

    uint8_t scanMatch = 0, stopAfterSector = 0;
    uint8_t curTrack = 0, curSide = 0;
    uint8_t trackReadState[4] = {}; // READ TRACK: ID slot, sectors read, ID mismatch, deleted mark seen
    uint8_t readAhead = 0;
    int32_t stepCounter = 0; // head steps since the run loop last took them (fdcTakeSteps)
    uint8_t readyChange = 4; // SENSE INTERRUPT STATUS replies owed after a motor change
    uint8_t interruptCode = 0xC0;
    uint8_t notReady = 0; // 0x08 when the drive has no disc or the motor is off
    uint8_t resultIc = 0; // IC prepared with a sector's result

    // ST1 and ST2 flags, each holding its bit value or 0.
    uint8_t EN = 0, DE = 0, OR = 0, NDf = 0, NW = 0, MA = 0;
    uint8_t CM = 0, DD = 0, WC = 0, SH = 0, SN = 0, BC = 0, MD = 0;

    uint8_t motor = 0;

    FILE* logFile = nullptr;
    unsigned long long tickCount = 0;
    uint8_t logOpened = 0;

    ~FdcState();
};

extern FdcState fdc;

// True while a tick would change nothing: no command, no seek, the motor off and spun down,
// no trace counting ticks. The machine then leaves fdcTick out.
inline bool fdcIdle() {
    uint32_t seeking;
    std::memcpy(&seeking, fdc.seeking, sizeof seeking);
    return (fdc.motor | seeking) == 0 && fdc.motorOffTimer <= 0 && fdc.phase == FdcPhase::Command && !fdc.logFile;
}

// !fdcIdle() when last looked at; the machine ticks the controller only while it is set. The
// controller looks again after each write and reset, the machine after each tick, and the
// run loops before they run ticks, when other code may have changed the controller.
extern uint8_t fdcAwake;
inline void fdcLookAgain() { fdcAwake = !fdcIdle(); }

// Power-on state of the controller; the motor line, the drives and the trace keep theirs.
void fdcReset();
// Head steps since the last call (the drive-step sound at each frame end).
int32_t fdcTakeSteps();
// At process exit: writes back every dirty image of the controller's drives, last first, and
// frees them. Returns false when any write-back failed (reported on stderr as well).
bool destroyDiscDrives();
