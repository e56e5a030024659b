// The controller's data commands: READ (DELETED) DATA, WRITE (DELETED) DATA, READ TRACK,
// READ ID, FORMAT TRACK and the SCANs, with the ID search and the byte slots.
#include <algorithm>
#include <cstring>

#include "core/disc/fdc_internal.h"

namespace {

constexpr int kMarkSearchCells = 256; // a data mark must follow its ID within this many bytes
// The bytes in one revolution: 800000 ticks at 128 ticks (32 us) a byte.
constexpr int kFormatTrackBytes = 6250;
constexpr int kFormatFirstSector = 146;    // gap 4a, sync and index mark before the first ID
constexpr int kFormatSectorOverhead = 144; // ID field, gaps and syncs around each sector's data
// The sector descriptors start at byte 24 of the track block and take 8 bytes each, so 29 of them
// end exactly at byte 256.
constexpr int kMaxFormatSectors = 29;

// READ ID is not among these: it goes straight to its result and never hands over data bytes.
bool isReadCommand(uint8_t c) { return c == CmdRead || c == CmdReadDeleted || c == CmdReadTrack; }

// A transfer under way goes on while the disc spins down, so the motor flag alone is not enough.
bool discTurning() { return fdc.motor || fdc.motorOffTimer > 0; }

// N = 2 gives 512 bytes. N is held at 7, so the size never passes 16384 and fits the transfer
// buffer.
uint32_t readDeclaredSize() { return 128u << (fdc.N > 7 ? 7 : fdc.N); }

// Uses curTrack and curSide, so the command step must set them first. Callers have to cope with
// null, which they treat like a track without IDs.
DiscTrack* currentTrack() {
    if (!fdc.MF) return nullptr; // FM: nothing on these discs reads back
    return fdcDrive().trackModel(fdc.curTrack, fdc.curSide);
}

// Wraps in both directions, so a data field may run past the end of the track: with 6250 cells,
// index 6250 is cell 0 and -1 is cell 6249. The track must have at least one cell.
const TrackCell& cellAt(const DiscTrack& t, int64_t i) {
    const int64_t n = int64_t(t.cells.size());
    return t.cells[size_t(((i % n) + n) % n)];
}

// Null for a cell that belongs to no sector (negative index) and for a sector marked as not
// present.
SectorRecord* recordOf(DiscTrack& t, int32_t sector) {
    if (sector < 0 || size_t(sector) >= t.sectors.size() || !t.sectors[size_t(sector)].present) return nullptr;
    return &t.sectors[size_t(sector)];
}

// The copy of a weak sector the next read uses, and the one after it.
int32_t takeCopy(SectorRecord* r) {
    // With three copies, successive reads get 0, 1, 2, 0. Calling this moves the sequence on, so
    // each sector read must call it once and use that copy throughout.
    if (!r || r->copies.size() < 2) return 0;
    const int32_t copy = r->nextCopy % int32_t(r->copies.size());
    r->nextCopy = (copy + 1) % int32_t(r->copies.size());
    return copy;
}

// Replaces all the flags, also those set earlier in the command. ST1 = 0xA0, for example, leaves
// EN = 0x80, DE = 0x20 and the other ST1 flags at 0.
void setFlagsFrom(uint8_t st1, uint8_t st2) {
    fdc.EN = st1 & 0x80;
    fdc.DE = st1 & 0x20;
    fdc.OR = st1 & 0x10;
    fdc.NDf = st1 & 0x04;
    fdc.NW = st1 & 0x02;
    fdc.MA = st1 & 0x01;
    fdc.CM = st2 & 0x40;
    fdc.DD = st2 & 0x20;
    fdc.WC = st2 & 0x10;
    fdc.SH = st2 & 0x08;
    fdc.SN = st2 & 0x04;
    fdc.BC = st2 & 0x02;
    fdc.MD = st2 & 0x01;
}

// When reading, RQM stays low until the first slot delivers a byte; when writing or scanning it
// rises at once, so the CPU has until the first slot to supply one. Clearing idSearchActive makes
// the next sector begin a fresh search with a new index count.
void startTransfer(bool reading, uint32_t firstSlotAngle) {
    fdc.xfer = 0;
    fdc.byteReady = 0;
    fdc.byteTimer = firstSlotAngle;
    fdc.idSearchActive = 0;
    fdc.phase = FdcPhase::Execution;
    fdc.DIO = reading ? 1 : 0;
    fdc.RQM = reading ? 0 : 1;
}

// Angle of the ID at slot; an angle that never comes when the track has none.
uint32_t idAngle(const DiscTrack* t, int32_t slot) {
    // Angles stop at one less than a revolution, so this value never equals the current angle.
    if (!t || slot < 0 || size_t(slot) >= t->idPositions.size()) return kRevolutionTicks;
    return cellAngle(t->idPositions[size_t(slot)], int64_t(t->cells.size()));
}

// Not ready ends the command; otherwise the search for IDs starts at the current angle.
bool beginIdSearch() {
    DiscDrive& drive = fdcDrive();
    // The track under the head comes from the drive's position, not from the C of the command,
    // which is only compared with the IDs.
    fdc.curTrack = fdc.pcn[fdc.unitBits];
    // A single-sided image is read on side 0 whatever the head bit says.
    fdc.curSide = (drive.inserted && drive.sideCount() > 1) ? fdc.hd : 0;
    if (fdc.notReady) {
        fdcResultR(kAbnormal);
        return false;
    }
    fdc.idSearchActive = 1;
    fdc.wrongCylinder = fdc.badCylinder = 0;
    fdc.indexCount = 0;
    // Slot 0 stands when every ID of this revolution has already passed: the search then waits for
    // the first one after the index hole. The loop relies on the positions being in ascending
    // order.
    fdc.nextIdSlot = 0;
    if (const DiscTrack* t = currentTrack()) {
        const int64_t n = int64_t(t->cells.size());
        for (size_t i = 0; i < t->idPositions.size(); ++i)
            if (cellAngle(t->idPositions[i], n) >= fdc.angle) {
                fdc.nextIdSlot = int32_t(i);
                break;
            }
    }
    fdc.nextIdAngle = idAngle(currentTrack(), fdc.nextIdSlot);
    return true;
}

// Both values are negative, so a caller can tell them from a cell index with one test for less
// than zero.
constexpr int64_t kWaiting = -1;
constexpr int64_t kNoIdFound = -2;

// The cell of the ID that passes under the head on this tick, kWaiting, or kNoIdFound after
// the second index hole.
int64_t waitNextId(const DiscTrack* t) {
    // A search begun in mid-track covers the rest of that revolution and one full one. Begun
    // exactly at angle 0, it counts that hole at once and covers a single revolution.
    if (fdc.angle == 0 && ++fdc.indexCount > 1) {
        fdc.idSearchActive = 0;
        return kNoIdFound;
    }
    if (!t || t->idPositions.empty()) return kWaiting;
    const int32_t ids = int32_t(t->idPositions.size());
    if (fdc.nextIdSlot < 0 || fdc.nextIdSlot >= ids) fdc.nextIdSlot = 0;
    const int32_t cell = t->idPositions[size_t(fdc.nextIdSlot)];
    if (cellAngle(cell, int64_t(t->cells.size())) != fdc.angle) return kWaiting;
    // Moves on before the ID is judged, so one that is unreadable or does not match is not looked
    // at again until the next revolution.
    fdc.nextIdSlot = (fdc.nextIdSlot + 1) % ids;
    fdc.nextIdAngle = idAngle(t, fdc.nextIdSlot);
    return cell;
}

// With IDs on the track the sector is merely absent (ND); without any, or in FM, there was no
// address mark at all (MA). The cylinder flags collected during the search refine the first case.
void sectorNotFound(const DiscTrack* t) {
    if (t && !t->idPositions.empty()) {
        fdc.NDf = 0x04;
        if (fdc.wrongCylinder || fdc.badCylinder) fdc.WC = 0x10;
        if (fdc.badCylinder) fdc.BC = 0x02;
    } else {
        fdc.MA = 0x01;
    }
    fdcResultR(kAbnormal);
}

// One tick of the search for the command's C, H, R, N: the ID cell when it passes now,
// kWaiting, or kNoIdFound once the command has ended.
int64_t searchMatchingId() {
    if (!fdc.idSearchActive && !beginIdSearch()) return kNoIdFound;
    // Angle 0 must get through even without an ID there, because waitNextId counts the index
    // holes; otherwise a search on an empty track would never end.
    if (fdc.angle != 0 && fdc.angle != fdc.nextIdAngle) return kWaiting;
    DiscTrack* t = currentTrack();
    const int64_t cell = waitNextId(t);
    if (cell == kNoIdFound) {
        sectorNotFound(t);
        return kNoIdFound;
    }
    if (cell < 0) return kWaiting;
    uint8_t id[4];
    if (!getSectorId(*t, cell, id)) return kWaiting;
    if (id[0] == fdc.C && id[1] == fdc.H && id[2] == fdc.R && id[3] == fdc.N) return cell;
    // Only an ID with the wanted R counts as a cylinder mismatch. Looking for C = 5, R = 1, an ID
    // with C = 6, R = 1 leads to WC, and one with C = 0xFF to both WC and BC, should the search
    // fail.
    if (id[2] == fdc.R && id[0] != fdc.C) {
        fdc.wrongCylinder = 1;
        if (id[0] == 0xFF) fdc.badCylinder = 1;
    }
    return kWaiting;
}

// The data mark after the ID at cell idCell, or -1 (then the command has ended with MD).
int64_t findDataMark(const DiscTrack& t, int64_t idCell, bool endOnMissing = true) {
    for (int k = 1; k <= kMarkSearchCells; ++k) {
        const uint8_t kind = cellAt(t, idCell + k).kind;
        // The next ID before a data mark means this sector has no data field. Searching further
        // would return the data of the following sector.
        if (kind == CellIdMark) break;
        if (kind == CellDataMark || kind == CellDeletedMark) return (idCell + k) % int64_t(t.cells.size());
    }
    // READ TRACK passes false, as it skips such an ID and tries the next one.
    if (endOnMissing) {
        fdc.MD = 0x01;
        fdcResultR(kAbnormal);
    }
    return -1;
}

// Whether the cells a read of count bytes runs over, beyond the sector's stored bytes, hold a
// data mark of the given kind.
bool markBeyond(const DiscTrack& t, int64_t mark, int32_t stored, int32_t count, uint8_t kind) {
    // With 512 bytes stored and 1024 read, this looks at the cells from mark + 513 to mark + 1024.
    // Nothing is looked at when the read stays within the stored bytes.
    for (int32_t p = std::max(stored, 0); p < count; ++p) {
        const uint8_t k = cellAt(t, mark + 1 + p).kind;
        if (k == kind) return true;
    }
    return false;
}

// Shows at most 32 bytes, first in hex and then as text with a dot for each unprintable one.
void traceRead(int32_t count) {
    if (!fdcLogFile()) return;
    const int shown = count < 32 ? count : 32;
    fdcTrace("%10llu FLUXREAD u%d C=%02X H=%02X R=%02X..%02X N=%02X bytes=%d first:", fdc.tickCount, fdc.unitBits,
             fdc.C, fdc.H, fdc.R, fdc.R, fdc.N, count);
    for (int i = 0; i < shown; ++i) fdcTrace(" %02X", fdc.transfer[i]);
    fdcTrace(" |");
    for (int i = 0; i < shown; ++i) {
        const uint8_t c = fdc.transfer[i];
        fdcTrace("%c", c >= 32 && c <= 126 ? char(c) : '.');
    }
    fdcTrace("|\n");
}

// Each call is one tick of the search. When the ID passes, the whole sector is copied into
// fdc.transfer at once with its status worked out; readSlot then only deals out the bytes, and
// fdcDataRead decides what follows the last one.
void readDataStep() {
    const int64_t idCell = searchMatchingId();
    if (idCell < 0) return;
    DiscTrack& t = *currentTrack();
    const int64_t mark = findDataMark(t, idCell);
    if (mark < 0) return;
    const uint8_t markKind = t.cells[size_t(mark)].kind;
    const bool deleted = markKind == CellDeletedMark;
    const bool wantDeleted = fdc.command == CmdReadDeleted;
    // A skipped sector leaves the search active with its index count, so the following sectors
    // must turn up before the same second index hole. When the skipped sector is the one at EOT,
    // the command ends without data.
    if (deleted != wantDeleted && fdc.SK) {
        fdc.CM = 0x40;
        if (fdc.R < fdc.EOT) {
            fdc.R += 1; // the search goes on for the next sector
            return;
        }
        fdc.EN = 0x80;
        fdcResultR(kAbnormal);
        return;
    }
    SectorRecord* rec = recordOf(t, t.cells[size_t(mark)].sector);
    const SectorRecord* idRec = recordOf(t, t.cells[size_t(idCell)].sector);
    const int32_t declared = int32_t(readDeclaredSize());
    const int32_t stored = rec ? rec->size : declared;
    // One copy serves both the CRC check and the data, so the reported status belongs to the bytes
    // delivered.
    const int32_t copy = takeCopy(rec);
    // The error flag recorded with the sector counts even when the CRC of the cells is right.
    const bool recordedError = idRec && ((idRec->ST1 | idRec->ST2) & 0x20);
    bool dataError = recordedError;
    // Comparing the CRC makes sense only when the read ends where the stored data does. For a
    // 512-byte sector read with N = 3, only the recorded flag decides.
    if (stored == declared && !checkDataCrc(t, mark, declared, deleted, copy)) dataError = true;

    const int32_t count = std::min(declared, kFdcTransferBytes);
    readSectorBytes(t, mark, copy, fdc.transfer, count);
    const bool otherMark =
        !fdc.SK && count > stored && markBeyond(t, mark, stored, count, deleted ? CellDataMark : CellDeletedMark);
    if (deleted != wantDeleted || otherMark) fdc.CM = 0x40;
    if (dataError) {
        fdc.DE = 0x20;
        fdc.DD = 0x20;
    }
    traceRead(count);
    fdc.capacity = count;
    fdc.EN = 0;
    // The flags and this code wait until the CPU has taken the last byte: a data error does not
    // cut the sector short, but it stops the command from going on to the next one. So does CM.
    fdc.resultIc = dataError ? kAbnormal : 0;
    fdc.stopAfterSector = dataError || fdc.CM;
    fdc.readAhead = 1;
    fdc.markCell = int32_t(mark);
    // The first byte slot is counted from the ID now under the head, while writes and scans count
    // theirs from the data mark. An ID at tick 10000 makes the first byte due at 10128.
    startTransfer(true, fdcAngleAfter(fdc.angle, kByteSlotTicks));
}

void writeDataStep() {
    DiscDrive& drive = fdcDrive();
    // Tested only before the search begins, so a protected disc is refused at once, before any
    // wait for an ID and before the not-ready test.
    if (!fdc.idSearchActive && drive.writeProtected) {
        fdc.NW = 0x02;
        fdcResult7(kAbnormal, fdc.pcn[fdc.unitBits], fdc.H, fdc.R, fdc.N);
        return;
    }
    const int64_t idCell = searchMatchingId();
    if (idCell < 0) return;
    DiscTrack& t = *currentTrack();
    const int64_t mark = findDataMark(t, idCell);
    if (mark < 0) return;
    const int32_t s = t.cells[size_t(mark)].sector;
    const SectorInfo info = drive.getSectorInfo(fdc.curTrack, fdc.curSide, s);
    // Returning leaves the search active, so unless another ID matches, the command ends as sector
    // not found.
    if (!drive.inserted || info.copies == 0 || info.size == 0) return; // no data to write over
    if (info.cut && info.size < readDeclaredSize()) {
        // The image keeps only the part of the sector inside its track's block: a write would
        // lose the rest, so the sector fails as one with a bad data field would, before a byte
        // is taken (ST0 abnormal termination, ST1 DE, ST2 DD), and the image stays as it is.
        fdc.DE = 0x20;
        fdc.DD = 0x20;
        fdcResultR(kAbnormal);
        return;
    }
    const SectorRecord* rec = recordOf(t, s);
    // The smaller of the image's and the record's size, so the write stays inside the stored
    // sector; the N of the command has no say here. A record with size 0 falls back to its own N,
    // where 1 means 256 bytes.
    int32_t capacity = info.size;
    if (rec && rec->size > 0)
        capacity = std::min(capacity, rec->size);
    else if (rec)
        capacity = std::min<int32_t>(capacity, int32_t(128u << (rec->N & 7)));
    fdc.writeSector = s;
    fdc.capacity = capacity;
    // The bytes go over the first copy of a sector with several.
    fdc.transferOffset = info.copyOffset[0];
    fdc.markCell = int32_t(mark);
    fdc.resultIc = 0; // the result carries only what happens during this write
    startTransfer(false, fdcAngleAfter(cellAngle(mark, int64_t(t.cells.size())), kByteSlotTicks));
}

// Takes the first readable ID that comes past, whatever it holds, and goes to the result without
// an execution phase. Unreadable IDs are passed over until the second index hole.
void readIdStep() {
    if (!fdc.idSearchActive && !beginIdSearch()) return;
    if (fdc.angle != 0 && fdc.angle != fdc.nextIdAngle) return;
    DiscTrack* t = currentTrack();
    const int64_t cell = waitNextId(t);
    if (cell == kNoIdFound) {
        fdc.MA = 0x01;
        fdcResultR(kAbnormal);
        return;
    }
    uint8_t id[4];
    if (cell < 0 || !getSectorId(*t, cell, id)) return;
    fdcResult7(0, id[0], id[1], id[2], id[3]);
}

void scanStep() {
    const int64_t idCell = searchMatchingId();
    if (idCell < 0) return;
    DiscTrack& t = *currentTrack();
    if (!recordOf(t, t.cells[size_t(idCell)].sector)) return;
    const int64_t mark = findDataMark(t, idCell);
    if (mark < 0) return;
    SectorRecord* rec = recordOf(t, t.cells[size_t(mark)].sector);
    int32_t capacity = rec && rec->size > 0 ? rec->size : int32_t(128u << ((rec ? rec->N : fdc.N) & 7));
    capacity = std::min(capacity, kFdcTransferBytes);
    readSectorBytes(t, mark, takeCopy(rec), fdc.transfer, capacity);
    fdc.capacity = capacity;
    // Starts as a match; one byte that fails its comparison clears it for the rest of the sector.
    fdc.scanMatch = 1;
    if (rec) setFlagsFrom(rec->ST1, rec->ST2);
    fdc.resultIc = 0;
    fdc.markCell = int32_t(mark);
    // The disc bytes wait in fdc.transfer and the CPU supplies the other side of the comparison,
    // hence the write direction.
    startTransfer(false, fdcAngleAfter(cellAngle(mark, int64_t(t.cells.size())), kByteSlotTicks));
}

// READ TRACK state: the ID slot to look at next, the sectors read, an ID that did not match
// the command, a deleted mark seen.
uint8_t& trackSlot() { return fdc.trackReadState[0]; }
uint8_t& trackCount() { return fdc.trackReadState[1]; }
uint8_t& trackMismatch() { return fdc.trackReadState[2]; }
uint8_t& trackDeletedSeen() { return fdc.trackReadState[3]; }

// For N = 0 the length depends on GPL: 42 gives 80 bytes, and 121 or more gives 1. Otherwise N = 2
// gives 512, and 8 or above gives 32768, just the size of the transfer buffer.
int32_t readTrackBytes() {
    if (fdc.N == 0) return std::max(122 - int(fdc.GPL), 1);
    return int32_t(128u << (fdc.N > 8 ? 8 : fdc.N));
}

// At EOT: on to head 1 when MT asks for it (true), else the command ends.
bool readTrackNextHead() {
    // Only prepares the change; the caller must start the command again. Setting bit 0 of H also
    // keeps it from happening twice, so the command ends after head 1.
    if (fdc.MT && !(fdc.H & 1)) {
        fdc.H |= 1;
        fdc.hd = 1;
        trackCount() = 0;
        trackSlot() = 0;
        return true;
    }
    return false;
}

// IDs that did not match never stop READ TRACK; they are reported only here, as ND.
void readTrackEnd(uint8_t ic, uint8_t R) {
    fdc.EN = 0x80;
    if (trackMismatch()) fdc.NDf = 0x04;
    fdcResult7(ic, fdc.C, fdc.H, R, fdc.N);
}

// Takes the IDs in track order instead of searching for one, a single sector per start of the
// command. trackReadState carries the position and the count from one start to the next.
void readTrackStep() {
    DiscDrive& drive = fdcDrive();
    fdc.curTrack = fdc.pcn[fdc.unitBits];
    fdc.curSide = (drive.inserted && drive.sideCount() > 1) ? fdc.hd : 0;
    if (fdc.notReady) {
        fdcResultR(kAbnormal);
        return;
    }
    DiscTrack* t = currentTrack();
    if (!t || t->idPositions.empty()) {
        fdc.MA = 0x01;
        fdcResultR(kAbnormal);
        return;
    }
    const int32_t count = readTrackBytes();
    const int32_t ids = int32_t(t->idPositions.size());
    // Goes round the IDs at most once, so a track where no ID leads to a data mark ends with MA
    // instead of looping.
    for (int32_t tries = 0; tries < ids; ++tries) {
        const int32_t slot = trackSlot() % ids;
        trackSlot() = uint8_t((slot + 1) % ids);
        const int64_t idCell = t->idPositions[size_t(slot)];
        uint8_t id[4];
        if (!getSectorId(*t, idCell, id)) continue;
        // The expected R rises with the count: from R = 1 with two sectors done it is 3. A
        // mismatch is noted and the sector is read all the same.
        if (id[0] != fdc.curTrack || id[1] != fdc.H || id[2] != uint8_t(fdc.R + trackCount()) || id[3] != fdc.N)
            trackMismatch() = 1;
        const int64_t mark = findDataMark(*t, idCell, false);
        if (mark < 0) continue;
        const bool deleted = t->cells[size_t(mark)].kind == CellDeletedMark;
        if (deleted) fdc.CM = 0x40;
        // A skipped deleted sector delivers nothing but still counts towards EOT, so the command
        // can end here without a further transfer.
        if (deleted && fdc.SK) {
            if (++trackCount() == fdc.EOT) {
                if (readTrackNextHead()) {
                    fdcStartCommand();
                    return;
                }
                readTrackEnd(kAbnormal, trackCount());
                return;
            }
            continue;
        }
        const SectorRecord* rec = recordOf(*t, t->cells[size_t(mark)].sector);
        const SectorRecord* idRec = recordOf(*t, t->cells[size_t(idCell)].sector);
        const int32_t stored = rec ? rec->size : count;
        // A stored size other than the requested one is an error in itself, as the CRC would be
        // taken at the wrong place. It only sets flags: READ TRACK goes on to the next sector, so
        // resultIc stays 0.
        bool dataError = stored != count || !checkDataCrc(*t, mark, count, deleted, 0) ||
                         (idRec && ((idRec->ST1 | idRec->ST2) & 0x20));
        const int32_t bytes = std::min(count, kFdcTransferBytes);
        readSectorBytes(*t, mark, 0, fdc.transfer, bytes);
        if (markBeyond(*t, mark, stored, bytes, CellDeletedMark)) {
            fdc.CM = 0x40;
            trackDeletedSeen() = 1;
        }
        if (dataError) {
            fdc.DE = 0x20;
            fdc.DD = 0x20;
        }
        fdc.capacity = bytes;
        fdc.resultIc = 0;
        fdc.readAhead = 1;
        fdc.markCell = int32_t(mark);
        startTransfer(true, fdcAngleAfter(cellAngle(mark, int64_t(t->cells.size())), kByteSlotTicks));
        return;
    }
    fdc.MA = 0x01;
    fdcResultR(kAbnormal);
}

void readTrackSectorEnd() {
    if (++trackCount() == fdc.EOT) {
        if (readTrackNextHead()) {
            fdcStartCommand();
            return;
        }
        // Reaching EOT normally ends as abnormal termination with EN. A deleted mark run over
        // inside the data read turns the code to 0.
        readTrackEnd(trackDeletedSeen() ? 0 : kAbnormal, fdc.EOT);
        return;
    }
    fdcStartCommand();
}

void formatStep() {
    const DiscDrive& drive = fdcDrive();
    if (fdc.notReady || drive.writeProtected) {
        if (drive.writeProtected) fdc.NW = 0x02;
        fdcResult7(kAbnormal, fdc.pcn[fdc.unitBits], fdc.hd, 0, fdc.N);
        return;
    }
    if (fdc.angle != 0) return; // the track is written from the index hole
    fdc.formatIdCount = 0;
    // Four bytes (C, H, R, N) for each sector. They are collected during the revolution and the
    // image is written only when it is over, in formatComplete.
    fdc.capacity = fdc.SC * 4;
    startTransfer(false, 0);
    // With SC = 0 no byte is expected, so none is requested.
    fdc.RQM = fdc.SC > 0 ? 1 : 0;
}

// Writes the formatted track into the image; false (with the reason traced) when the image
// cannot hold it. Sizes are 64-bit: 128 << N and the sums overflow 32 bits for large N.
bool formatTrack() {
    DiscDrive& drive = fdcDrive();
    if (!drive.inserted) return false;
    const int track = fdc.pcn[fdc.unitBits];
    const int side = fdc.hd;
    DskImage& dsk = drive.dsk;
    if (track >= dsk.tracks || side >= dsk.sides) {
        fdcReject("pista=%d lado=%d fuera de la imagen (%d pistas, %d lados)", track, side, dsk.tracks, dsk.sides);
        return false;
    }
    if (fdc.SC < 1 || fdc.SC > kMaxFormatSectors) {
        fdcReject("SC=%d invalido", fdc.SC);
        return false;
    }
    const uint64_t n = uint64_t(128) << (fdc.N % 32);
    const uint64_t perSector = n + kFormatSectorOverhead;
    int kept = fdc.SC;
    // Nine sectors with N = 2 take 9 * 656 + 146 = 6050 bytes and all fit. Ten reach 6706, so 456
    // bytes run over the start: the first sector, at 146, is lost, the second, at 802, is not, and
    // nine are kept.
    if (perSector * fdc.SC + kFormatFirstSector >= kFormatTrackBytes) {
        // The track's end overwrites the first sectors: only the last ones survive.
        const uint64_t overwritten = perSector * fdc.SC - (kFormatTrackBytes - kFormatFirstSector);
        int dropped = 0;
        while (dropped < fdc.SC && kFormatFirstSector + uint64_t(dropped) * perSector < overwritten) ++dropped;
        // This can be 0: a single sector with N = 6 is longer than the track and overwrites its
        // own start. The track is then stored without sectors.
        kept = fdc.SC - dropped;
    }
    const uint64_t need = n * uint64_t(kept) + kTrackInfoBytes;

    // The sides of a track follow each other: in a two-sided image, track 3 side 1 is block 7.
    const uint64_t index = uint64_t(track) * dsk.sides + side;
    uint64_t offset = kDskHeaderBytes;
    uint64_t room = 0;
    // An extended image gives each block's size in units of 256 bytes from header byte 52 on, so
    // the offset is the sum of the entries before it. A standard image has equal blocks. An entry
    // of 0 leaves no room and the format is refused.
    if (dsk.format == DskFormat::Extended) {
        for (uint64_t i = 0; i < index && i < uint64_t(kExtendedSizeEntries); ++i)
            offset += drive.buffer[52 + i] * 256u;
        if (index < uint64_t(kExtendedSizeEntries)) room = drive.buffer[52 + index] * 256u;
    } else {
        offset += index * dsk.trackSize;
        room = dsk.trackSize;
    }
    // Guards the unsigned subtraction, which would wrap to a huge room for an offset past the end
    // of the file.
    const uint64_t available = offset < drive.buffer.size() ? drive.buffer.size() - offset : 0;
    room = std::min(room, available); // the block must lie inside the file, too
    // The image is never enlarged or rearranged: a track larger than its block is refused before a
    // byte has changed.
    if (room < need) {
        fdcReject("pista=%d no cabe (necesita %llu bytes, bloque de %llu%s)", track, (unsigned long long)need,
                  (unsigned long long)room, dsk.format == DskFormat::Extended ? ", DSK extendido" : "");
        return false;
    }

    uint8_t* block = &drive.buffer[offset];
    // Clears the whole block, not just the needed part, so no remains of the former track stay
    // behind the new sectors.
    std::memset(block, 0, size_t(room));
    std::memcpy(block, "Track-Info\r\n", 12);
    block[16] = uint8_t(track);
    block[17] = uint8_t(side);
    block[20] = fdc.N;
    block[21] = uint8_t(kept);
    block[22] = 78;
    block[23] = fdc.D;
    for (int i = 0; i < kept; ++i) {
        // The surviving sectors are the last ones, so with ten IDs and nine kept the first is left
        // out.
        const uint8_t* id = &fdc.formatIds[(fdc.SC - kept + i) * 4];
        uint8_t* e = block + 24 + 8 * i;
        std::memcpy(e, id, 4);
        // An ID may claim more data than was formatted: with N = 2 in the command and 6 in the ID,
        // 512 is less than 8192. A read of the claimed size could not have a right CRC, so the
        // error flag is recorded in both status bytes.
        const uint8_t status = n < (uint64_t(128) << (id[3] & 7)) ? 0x20 : 0;
        e[4] = status;
        e[5] = status;
        if (dsk.format == DskFormat::Extended) {
            e[6] = uint8_t(n);
            e[7] = uint8_t(n >> 8);
        }
    }
    std::memset(block + kTrackInfoBytes, fdc.D, size_t(n * uint64_t(kept)));
    if (dsk.format == DskFormat::Extended) dsk.trackSize = uint16_t(room);
    // Parsing reads the new block, so it must follow the writes above. The track model is rebuilt
    // last; without that, reads would still find the old sectors.
    drive.parseTrack(track, side, offset);
    drive.dirty = 1;
    drive.rebuildTrackModel(track, side);
    return true;
}

void formatComplete() {
    if (fdcLogFile()) {
        const int held = std::min(fdc.formatIdCount, kFdcFormatIdBytes) / 4;
        fdcTrace("%10llu FORMAT   u%d pista=%d lado=%d N=%02X SC=%d D=%02X ids(%d):", fdc.tickCount, fdc.unitBits,
                 fdc.pcn[fdc.unitBits], fdc.hd, fdc.N, fdc.SC, fdc.D, fdc.formatIdCount / 4);
        for (int i = 0; i < held; ++i)
            fdcTrace(" %02X.%02X.%02X.%02X", fdc.formatIds[i * 4], fdc.formatIds[i * 4 + 1], fdc.formatIds[i * 4 + 2],
                     fdc.formatIds[i * 4 + 3]);
        fdcTrace("\n");
    }
    // The revolution ended before the CPU supplied every ID (36 bytes for nine sectors). The image
    // is left as it was.
    if (fdc.formatIdCount < fdc.SC * 4) {
        fdcOverrun();
        return;
    }
    uint8_t ic = 0;
    if (formatTrack()) {
        fdcTrace("%10llu FORMAT   %s\n", fdc.tickCount, "ok");
    } else {
        fdcTrace("%10llu FORMAT   %s\n", fdc.tickCount, "FALLO: la imagen DSK rechazo la pista");
        ic = kAbnormal;
    }
    fdcResult7(ic, fdc.pcn[fdc.unitBits], 4, uint8_t(fdc.formatIdCount / 4), fdc.N);
}

// The next sector of a multi-sector command, on to head 1 at EOT when MT is set; false at
// the end of the cylinder.
bool nextSector() {
    // Tests for equality, not order: R = 0xC1 with EOT = 0xC5 covers five sectors, while an R
    // above EOT counts up through 255 and 0 until it meets it.
    if (fdc.R != fdc.EOT) {
        fdc.R += 1;
        fdcStartCommand();
        return true;
    }
    if (fdc.MT && !(fdc.H & 1)) {
        fdc.H |= 1;
        fdc.hd = 1;
        // The second head always begins at sector 1, not at the R the command started with.
        fdc.R = 1;
        fdcStartCommand();
        return true;
    }
    return false;
}

// Runs when the CPU takes the sector's last byte, not at a byte slot. An overrun comes before
// everything else, since data has been lost.
void readSectorEnd() {
    fdc.readAhead = 0;
    if (!isReadCommand(fdc.command)) {
        fdcResultR(fdc.resultIc);
        return;
    }
    if (fdc.OR) {
        fdcResultR(kAbnormal);
        return;
    }
    if (fdc.command == CmdReadTrack) {
        readTrackSectorEnd();
        return;
    }
    if (fdc.stopAfterSector) {
        fdc.stopAfterSector = 0;
        fdcResultR(fdc.resultIc);
        return;
    }
    if (nextSector()) return;
    fdc.EN = 0x80;
    // A read that went well up to EOT ends here too, as abnormal termination with EN; the other
    // flags tell whether something failed.
    fdcResultR(fdc.resultIc | kAbnormal);
}

void readSlot() {
    // The CPU has not taken the previous byte, which is now overwritten. The transfer runs on to
    // the end of the sector and the overrun is reported there.
    if (fdc.byteReady) fdc.OR = 0x10;
    if (fdc.xfer < fdc.capacity) {
        fdc.dataLatch = fdc.transfer[fdc.xfer];
        fdc.xfer += 1;
        fdc.byteReady = 1;
        fdc.RQM = 1;
        fdc.byteTimer = fdcAngleAfter(fdc.byteTimer, kByteSlotTicks);
        return;
    }
    // Taking the last byte moves the command on, so a slot with none left means that byte was not
    // collected in time.
    fdcResultR(kAbnormal);
}

void writeSlot() {
    DiscDrive& drive = fdcDrive();
    if (fdc.byteReady)
        fdc.byteReady = 0;
    else
        fdc.OR = 0x10; // the last value is written again
    const int64_t at = fdc.transferOffset + fdc.xfer;
    if (fdc.xfer < fdc.capacity && fdc.transferOffset >= 0 && at < int64_t(drive.buffer.size())) {
        drive.buffer[size_t(at)] = fdc.dataLatch;
        drive.dirty = 1; // the image has changed, even if the write does not complete
        // The image buffer and the track model are changed together, so later reads see the new
        // data without a rebuild. With the mark at cell 100, the first byte goes to cell 101.
        if (DiscTrack* t = drive.trackModel(fdc.curTrack, fdc.curSide)) {
            const int64_t n = int64_t(t->cells.size());
            TrackCell& cell = t->cells[size_t((int64_t(fdc.markCell) + 1 + fdc.xfer) % n)];
            const bool wasId = cell.kind == CellIdMark;
            cell.value = fdc.dataLatch;
            cell.kind = CellPlain;
            cell.sector = fdc.writeSector;
            // A long write can run over the ID of a following sector. The position list must then
            // be made anew, or searches would stop at an ID that is gone.
            if (wasId) rebuildIdPositions(*t);
        }
        fdc.xfer += 1;
    }
    if (fdc.xfer < fdc.capacity) {
        fdc.RQM = 1;
        fdc.byteTimer = fdcAngleAfter(fdc.byteTimer, kByteSlotTicks);
        return;
    }
    fdc.RQM = 0;
    // Comes before the overrun test: by now the full length is on the disc, with repeated bytes
    // where the CPU was late, so the sector is completed in either case.
    drive.commitSectorWrite(fdc.curTrack, fdc.curSide, fdc.writeSector, fdc.command == CmdWriteDeleted);
    if (fdc.OR) {
        fdcResultR(kAbnormal);
        return;
    }
    if (nextSector()) return;
    fdc.EN = 0x80;
    fdcResultR(kAbnormal);
}

// The flags tell the outcome: SH for a sector that satisfied the comparison, SN when none up to
// EOT did. An STP of 0 counts as 1; R = 1, STP = 2 and EOT = 9 examine sectors 1, 3, 5, 7 and 9.
void scanSectorEnd() {
    const uint8_t cylinder = fdc.pcn[fdc.unitBits];
    if (fdc.scanMatch) {
        fdc.SH = 0x08;
        fdcResult7(fdc.resultIc, cylinder, fdc.H, fdc.R, fdc.N);
        return;
    }
    if (fdc.R < fdc.EOT) {
        fdc.R = uint8_t(fdc.R + (fdc.STP ? fdc.STP : 1));
        fdcStartCommand();
        return;
    }
    fdc.SN = 0x04;
    fdcResult7(fdc.resultIc, cylinder, fdc.H, fdc.R, fdc.N);
}

// The comparison is made when the CPU writes its byte, so a slot only frees the latch and requests
// the next. When no byte came, the disc byte passes uncompared and scanMatch keeps its value; if
// it was the last one, the command ends as abnormal.
void scanSlot() {
    if (fdc.byteReady) {
        fdc.byteReady = 0;
    } else {
        fdc.OR = 0x10;
        fdc.xfer += 1;
        if (fdc.xfer >= fdc.capacity) {
            fdcResult7(kAbnormal, fdc.pcn[fdc.unitBits], fdc.H, fdc.R, fdc.N);
            return;
        }
    }
    fdc.RQM = 1;
    fdc.byteTimer = fdcAngleAfter(fdc.byteTimer, kByteSlotTicks);
}

bool scanSatisfied(uint8_t disc, uint8_t cpu) {
    // 0xFF from the CPU satisfies every comparison, so a program can use it for bytes that do not
    // matter.
    if (cpu == 0xFF) return true;
    switch (fdc.command) {
    case CmdScanEqual: return disc == cpu;
    case CmdScanLowOrEqual: return disc <= cpu;
    default: return disc >= cpu;
    }
}

} // namespace

// Handles the wait before a transfer, until one of the steps starts it or ends the command.
// Anything not listed is taken for a SCAN, so only data commands may come here.
void fdcDataStep() {
    switch (fdc.command) {
    case CmdRead:
    case CmdReadDeleted: readDataStep(); break;
    case CmdWrite:
    case CmdWriteDeleted: writeDataStep(); break;
    case CmdReadTrack: readTrackStep(); break;
    case CmdReadId: readIdStep(); break;
    case CmdFormat: formatStep(); break;
    default: scanStep(); break;
    }
}

// Runs the transfer. A disc that has stopped would never bring the next slot round, so the command
// ends as an overrun instead of hanging.
void fdcDataSlotTick() {
    if (!discTurning()) {
        fdcOverrun();
        return;
    }
    if (fdc.command == CmdFormat) {
        // FORMAT has no byte slots: its IDs are taken whenever the CPU sends them, and the next
        // index hole closes the command.
        if (fdc.angle == 0) formatComplete();
        return;
    }
    if (fdc.angle != fdc.byteTimer) return;
    if (isReadCommand(fdc.command))
        readSlot();
    else if (fdc.command == CmdWrite || fdc.command == CmdWriteDeleted)
        writeSlot();
    else if (fdcIsScan(fdc.command))
        scanSlot();
}

uint8_t fdcDataRead() {
    if (fdc.DIO) {
        // Reading before a new byte is ready repeats the last one and changes nothing.
        if (!fdc.byteReady) return fdc.dataLatch;
        fdc.byteReady = 0;
        fdc.RQM = 0;
        // Saved first, because the end of the sector may start the next one or prepare the result.
        const uint8_t value = fdc.dataLatch;
        if (fdc.xfer >= fdc.capacity) readSectorEnd();
        return value;
    }
    // A read in the write direction takes the byte at the transfer position.
    if (fdc.xfer >= fdc.capacity) return fdc.dataLatch;
    uint8_t value = 0;
    if (fdc.command == CmdWrite || fdc.command == CmdWriteDeleted) {
        const DiscDrive& drive = fdcDrive();
        const int64_t at = fdc.transferOffset + fdc.xfer;
        if (fdc.transferOffset >= 0 && at < int64_t(drive.buffer.size())) value = drive.buffer[size_t(at)];
    } else if (fdcIsScan(fdc.command)) {
        value = fdc.transfer[fdc.xfer];
    } else {
        return 0;
    }
    // The position moves on as if a byte had been transferred, so a WRITE leaves that byte of the
    // image unchanged.
    fdc.xfer += 1;
    return value;
}

void fdcDataWrite(uint8_t value) {
    if (fdc.DIO) return; // the read direction takes no bytes
    if (fdc.command == CmdFormat) {
        const int32_t expected = fdc.SC * 4;
        if (fdc.formatIdCount >= expected) return;
        // SC can ask for up to 1020 bytes, more than the buffer holds. The excess is counted but
        // not kept, and formatTrack refuses such an SC before it reads the IDs.
        if (fdc.formatIdCount < kFdcFormatIdBytes) fdc.formatIds[fdc.formatIdCount] = value;
        if (++fdc.formatIdCount == expected) fdc.RQM = 0;
        return;
    }
    // The latch holds a single byte; one sent before the slot has taken it is dropped.
    if (fdc.byteReady) return;
    fdc.byteReady = 1;
    fdc.RQM = 0;
    if (fdc.command == CmdWrite || fdc.command == CmdWriteDeleted) {
        fdc.dataLatch = value;
        return;
    }
    if (fdcIsScan(fdc.command) && fdc.xfer < fdc.capacity) {
        // Compared at once against the byte at the transfer position, so the last byte ends the
        // sector here without waiting for its slot.
        if (!scanSatisfied(fdc.transfer[fdc.xfer], value)) fdc.scanMatch = 0;
        fdc.xfer += 1;
        if (fdc.xfer >= fdc.capacity) scanSectorEnd();
    }
}
