#pragma once
// Raw track model: one revolution of a track as the byte stream that passes under the head
// (gaps, syncs, address marks, ID and data fields with their CRCs), one cell per byte, each
// at a fixed angle. The controller reads sector timing, marks and CRCs from it, so
// interleave, missing marks, oversized sectors and weak sectors behave as on a real drive.
#include <cstdint>
#include <vector>

enum TrackCellKind : uint8_t {
    CellPlain = 0,
    CellIdMark = 1,      // 0xFE
    CellDataMark = 2,    // 0xFB
    CellDeletedMark = 3, // 0xF8
};

struct TrackCell {
    uint8_t value;
    uint8_t kind; // TrackCellKind
    uint8_t unused[2];
    int32_t sector; // index of the sector the byte belongs to, -1 for the track's own gaps
};

struct SectorRecord {
    uint8_t present = 0;
    uint8_t C = 0, H = 0, R = 0, N = 0;
    uint8_t ST1 = 0, ST2 = 0;
    int32_t size = 0; // bytes per copy
    std::vector<std::vector<uint8_t>> copies;
    int32_t nextCopy = 0; // the copy the next read of a weak sector uses
};

struct DiscTrack {
    std::vector<TrackCell> cells;
    std::vector<SectorRecord> sectors; // by sector index within the track
    std::vector<int32_t> idPositions;  // cell index of every ID address mark, in track order
    int32_t gap3Length = 78;
};

constexpr uint32_t kRevolutionTicks = 800000; // one revolution at 300 rpm, in 4 MHz ticks
constexpr int32_t kStandardTrackCells = 6250; // 200 ms of MFM at 250 kbit/s: one byte per 32 us

// CRC-CCITT (0x1021, initial 0xFFFF, MSB first) as the controller computes it over the
// three 0xA1 syncs, the address mark and the field.
uint16_t crcUpdate(uint16_t crc, uint8_t byte);
uint16_t fieldCrc(uint8_t mark, const uint8_t* data, int32_t count);

// Angle (0 to 799999) of cell i on a track of n cells.
inline uint32_t cellAngle(int64_t i, int64_t n) { return n > 0 ? uint32_t(i * kRevolutionTicks / n) : 0; }

// The track of these sectors, in this order, with a gap 3 of gap3Length bytes (0: the
// default). A sector without copies has an ID and no data field. No sectors: no cells.
DiscTrack buildTrack(std::vector<SectorRecord> sectors, uint8_t gap3Length);

// ID of the mark at cell a (taken modulo the cell count); false when it is no ID mark.
bool getSectorId(const DiscTrack& track, int64_t a, uint8_t id[4]);
// Byte pos of the data field that follows the data mark at cell a, as read with copy col.
uint8_t readSectorByte(const DiscTrack& track, int64_t a, int32_t pos, int32_t col);
// The first count bytes of that field into out, assembled once (a sector read ahead).
void readSectorBytes(const DiscTrack& track, int64_t a, int32_t col, uint8_t* out, int32_t count);
bool checkDataCrc(const DiscTrack& track, int64_t a, int32_t count, bool deleted, int32_t col);
void storeSectorData(DiscTrack& track, int32_t index, const uint8_t* source, int32_t size);
// A sector written whole: the record of sector `index` becomes `written` (its next copy kept
// where it still exists), and its data field, mark and CRC on the cells follow the first copy.
// False, with nothing changed, when the sector has no data mark on the track.
bool rewriteSector(DiscTrack& track, int32_t index, SectorRecord written, bool deleted);
void rebuildIdPositions(DiscTrack& track);
