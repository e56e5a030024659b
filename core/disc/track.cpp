/*
 * Builds the byte cells of one track revolution from sector records, reads IDs and data fields
 * back, and rewrites sectors in place. A track holds the same data twice: cells give position,
 * marks and the first copy's bytes, while records hold the ID, status bytes and every copy. Reads
 * start at a mark's cell, follow its sector index to the record, and fall back on the raw cells
 * when the record can't supply the bytes. All data reads, the CRC check included, go through
 * readSectorBytes, so they see the same stream. Code that changes marks in the cells must keep
 * idPositions in step.
 */
#include "core/disc/track.h"

#include <cstring>
#include <utility>

namespace {

constexpr uint8_t kGapByte = 0x4E;
constexpr uint8_t kSyncByte = 0xA1;

// The mask keeps the shift within 0 to 7, so sizes run from 128 to 16384 bytes; N = 2 gives 512.
uint32_t declaredSize(uint8_t N) { return 128u << (N & 7); }

// A sector is regular when its stored size matches its N and bit 0x20 is clear in both status
// bytes. Only then does readSectorBytes add a freshly computed, matching CRC; other sectors go
// through irregularStream.
bool isRegular(const SectorRecord& r) {
    return uint32_t(r.size) == declaredSize(r.N) && !(r.ST1 & 0x20) && !(r.ST2 & 0x20);
}

uint8_t dataMarkOf(uint8_t ST2) { return (ST2 & 0x40) ? 0xF8 : 0xFB; }

void append(DiscTrack& t, uint8_t value, int count, int32_t sector, uint8_t kind = CellPlain) {
    for (int i = 0; i < count; ++i) t.cells.push_back(TrackCell{value, kind, {0, 0}, sector});
}

uint16_t idCrc(uint8_t C, uint8_t H, uint8_t R, uint8_t N) {
    const uint8_t id[4] = {C, H, R, N};
    return fieldCrc(0xFE, id, 4);
}

// Collects a field's bytes as far as a read needs them.
struct Stream {
    uint8_t* out;
    int32_t count;
    int32_t filled = 0;
    bool full() const { return filled >= count; }
    void put(uint8_t b) {
        // Bytes past count are dropped silently, so callers can put whole fields without checking
        // the space left, and out is never overrun.
        if (filled < count) out[filled++] = b;
    }
    void put(uint8_t b, int n) {
        for (int i = 0; i < n && !full(); ++i) put(b);
    }
    void put(const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size() && !full(); ++i) put(bytes[i]);
    }
    void putId(const SectorRecord& r) {
        put(kSyncByte, 3);
        put(0xFE);
        put(r.C);
        put(r.H);
        put(r.R);
        put(r.N);
        const uint16_t crc = idCrc(r.C, r.H, r.R, r.N);
        put(uint8_t(crc >> 8));
        put(uint8_t(crc));
    }
};

const std::vector<uint8_t>& emptyBytes() {
    static const std::vector<uint8_t> none;
    return none;
}

// An oversized or damaged sector read on: its bytes, then whatever follows it on the track
// (CRC, gap, the next sectors' IDs and data), as a real controller would run on.
void irregularStream(const DiscTrack& track, int32_t s, int32_t col, Stream& st) {
    const SectorRecord& first = track.sectors[size_t(s)];
    const std::vector<uint8_t>* copy = &emptyBytes();
    // A col past the last copy falls back to the first one, unlike the regular path of
    // readSectorBytes, which then reads the cells.
    if (col < int32_t(first.copies.size()))
        copy = &first.copies[size_t(col)];
    else if (!first.copies.empty())
        copy = &first.copies[0];
    st.put(*copy);
    const int32_t records = int32_t(track.sectors.size());
    int32_t cur = s;
    // Each pass adds what lies between cur and the next record, then that record's data. It stops
    // when the buffer is full, when the walk is back at the starting sector, or at a record that
    // isn't present; gap bytes fill the rest. A track with one record stops at once, as k equals
    // s.
    while (!st.full()) {
        const int32_t k = (cur + 1) % records;
        if (k == s || !track.sectors[size_t(k)].present) break;
        const SectorRecord& current = track.sectors[size_t(cur)];
        const SectorRecord& next = track.sectors[size_t(k)];
        // Four gap bytes in a row within the last 64 bytes mean the copy already runs on into the
        // gap, so no CRC or gap is added after it.
        const size_t tail = copy->size() < 64 ? copy->size() : 64;
        bool reachesGap = false;
        for (size_t i = copy->size() - tail, run = 0; i < copy->size(); ++i) {
            run = (*copy)[i] == kGapByte ? run + 1 : 0;
            if (run == 4) {
                reachesGap = true;
                break;
            }
        }
        bool idAppended = false;
        if (reachesGap) {
            // When the next record's size doesn't match its N, neither ID nor data mark is put,
            // and its data follows the current copy directly.
            if (uint32_t(next.size) == declaredSize(next.N)) {
                st.putId(next);
                idAppended = true;
            }
        } else {
            const uint16_t crc = fieldCrc(dataMarkOf(current.ST2), copy->data(), int32_t(copy->size()));
            const uint8_t hi = uint8_t(crc >> 8), lo = uint8_t(crc);
            st.put(hi == kGapByte ? 0xB1 : hi);
            st.put(lo == kGapByte ? 0xB1 : lo);
            st.put(kGapByte, track.gap3Length);
            st.put(0x00, 12);
            st.putId(next);
            idAppended = true;
        }
        if (idAppended) {
            st.put(kGapByte, 22);
            st.put(0x00, 12);
            st.put(kSyncByte, 3);
            st.put(dataMarkOf(next.ST2));
        }
        // col applies to the starting sector only; the sectors run into after it use their first
        // copy.
        copy = next.copies.empty() ? &emptyBytes() : &next.copies[0];
        st.put(*copy);
        cur = k;
    }
    while (!st.full()) st.put(kGapByte);
}

} // namespace

uint16_t crcUpdate(uint16_t crc, uint8_t byte) {
    crc ^= uint16_t(byte << 8);
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    return crc;
}

uint16_t fieldCrc(uint8_t mark, const uint8_t* data, int32_t count) {
    uint16_t crc = 0xFFFF;
    // The CRC covers the three syncs and the mark as well as the data, so the same data gives
    // different CRCs under 0xFB and 0xF8. With count 0 data isn't touched and may be null, which
    // rewriteSector relies on.
    for (int i = 0; i < 3; ++i) crc = crcUpdate(crc, kSyncByte);
    crc = crcUpdate(crc, mark);
    for (int32_t i = 0; i < count; ++i) crc = crcUpdate(crc, data[i]);
    return crc;
}

DiscTrack buildTrack(std::vector<SectorRecord> sectors, uint8_t gap3Length) {
    DiscTrack t;
    if (gap3Length) t.gap3Length = gap3Length;
    if (sectors.empty()) return t;

    t.cells.reserve(kStandardTrackCells);
    append(t, kGapByte, 80, -1);
    append(t, 0x00, 12, -1);
    append(t, 0xC2, 3, -1);
    append(t, 0xFC, 1, -1); // index mark
    append(t, kGapByte, 50, -1);
    t.sectors = std::move(sectors);
    for (size_t i = 0; i < t.sectors.size(); ++i) {
        SectorRecord& r = t.sectors[i];
        const int32_t si = int32_t(i);
        r.present = 1;
        append(t, 0x00, 12, si);
        append(t, kSyncByte, 3, si);
        // Taken before the mark is appended, so it is the index of the 0xFE cell itself: 146 cells
        // of track preamble plus 12 zeros and 3 syncs put the first one at 161.
        t.idPositions.push_back(int32_t(t.cells.size()));
        append(t, 0xFE, 1, si, CellIdMark);
        for (uint8_t b : {r.C, r.H, r.R, r.N}) append(t, b, 1, si);
        const uint16_t crc = idCrc(r.C, r.H, r.R, r.N);
        append(t, uint8_t(crc >> 8), 1, si);
        append(t, uint8_t(crc), 1, si);
        append(t, kGapByte, 22, si);

        if (!r.copies.empty()) {
            const uint8_t mark = dataMarkOf(r.ST2);
            append(t, 0x00, 12, si);
            append(t, kSyncByte, 3, si);
            append(t, mark, 1, si, mark == 0xF8 ? CellDeletedMark : CellDataMark);
            // Only the first copy goes onto the cells; further copies are reached through the col
            // argument of the read functions.
            const std::vector<uint8_t>& data = r.copies[0];
            for (uint8_t b : data) append(t, b, 1, si);
            const uint16_t dcrc = fieldCrc(mark, data.data(), int32_t(data.size()));
            append(t, uint8_t(dcrc >> 8), 1, si);
            append(t, uint8_t(dcrc), 1, si);
        }
        append(t, kGapByte, t.gap3Length, si);
    }
    // Nine 512-byte sectors with a gap of 78 take 146 + 9 * 652 = 6014 cells, so 236 gap cells are
    // added. A longer track isn't cut: it keeps its extra cells, and cellAngle then gives each a
    // smaller share of the revolution.
    if (int32_t(t.cells.size()) < kStandardTrackCells)
        append(t, kGapByte, kStandardTrackCells - int32_t(t.cells.size()), -1);
    return t;
}

bool getSectorId(const DiscTrack& track, int64_t a, uint8_t id[4]) {
    const int64_t n = int64_t(track.cells.size());
    if (n == 0) return false;
    a %= n;
    // The remainder of a negative number is negative in C++, so -1 becomes the last cell.
    if (a < 0) a += n;
    const TrackCell& cell = track.cells[size_t(a)];
    if (cell.kind != CellIdMark) return false;
    if (cell.sector >= 0 && size_t(cell.sector) < track.sectors.size() && track.sectors[size_t(cell.sector)].present) {
        const SectorRecord& r = track.sectors[size_t(cell.sector)];
        id[0] = r.C;
        id[1] = r.H;
        id[2] = r.R;
        id[3] = r.N;
    } else {
        // Without a usable record the ID is read from the four cells after the mark, wrapping past
        // the end of the track.
        for (int i = 0; i < 4; ++i) id[i] = track.cells[size_t((a + 1 + i) % n)].value;
    }
    return true;
}

void readSectorBytes(const DiscTrack& track, int64_t a, int32_t col, uint8_t* out, int32_t count) {
    const int64_t n = int64_t(track.cells.size());
    if (count <= 0) return;
    if (n == 0) {
        std::memset(out, kGapByte, size_t(count));
        return;
    }
    a %= n;
    if (a < 0) a += n;
    const TrackCell& markCell = track.cells[size_t(a)];
    const int32_t s = markCell.sector;
    // Position 0 is the cell just after the mark, and the modulo lets a field run across the
    // index.
    auto raw = [&](int32_t pos) { return track.cells[size_t((a + pos + 1) % n)].value; };
    const bool present = s >= 0 && size_t(s) < track.sectors.size() && track.sectors[size_t(s)].present;
    // A negative col asks for the cells as they lie, bypassing the copies.
    if (!present || col < 0) {
        for (int32_t p = 0; p < count; ++p) out[p] = raw(p);
        return;
    }
    const SectorRecord& r = track.sectors[size_t(s)];
    if (isRegular(r)) {
        if (col >= int32_t(r.copies.size())) {
            for (int32_t p = 0; p < count; ++p) out[p] = raw(p);
            return;
        }
        const std::vector<uint8_t>& copy = r.copies[size_t(col)];
        const int32_t length = int32_t(copy.size());
        // The cells carry the CRC of the first copy only, so the chosen copy gets its own, based
        // on the mark under the head. With 512 bytes stored, a count of 514 returns it high byte
        // first at positions 512 and 513; later positions come from the cells.
        const uint16_t crc =
            count > length ? fieldCrc(markCell.kind == CellDeletedMark ? 0xF8 : 0xFB, copy.data(), length) : 0;
        for (int32_t p = 0; p < count; ++p) {
            if (p < length)
                out[p] = copy[size_t(p)];
            else if (p == length)
                out[p] = uint8_t(crc >> 8);
            else if (p == length + 1)
                out[p] = uint8_t(crc);
            else
                out[p] = raw(p);
        }
        return;
    }
    Stream st{out, count};
    irregularStream(track, s, col, st);
}

uint8_t readSectorByte(const DiscTrack& track, int64_t a, int32_t pos, int32_t col) {
    if (pos < 0) return kGapByte;
    // Each call assembles the field from its start up to pos, so reading a whole sector is far
    // cheaper through one readSectorBytes call.
    std::vector<uint8_t> bytes(size_t(pos) + 1);
    readSectorBytes(track, a, col, bytes.data(), pos + 1);
    return bytes[size_t(pos)];
}

bool checkDataCrc(const DiscTrack& track, int64_t a, int32_t count, bool deleted, int32_t col) {
    if (count < 0) return false;
    std::vector<uint8_t> bytes(size_t(count) + 2);
    // The two bytes right after count are taken as the CRC, so count has to be the field's real
    // length and deleted has to agree with its mark for a regular sector to match.
    readSectorBytes(track, a, col, bytes.data(), count + 2);
    const uint16_t computed = fieldCrc(deleted ? 0xF8 : 0xFB, bytes.data(), count);
    return computed == uint16_t((bytes[size_t(count)] << 8) | bytes[size_t(count) + 1]);
}

void storeSectorData(DiscTrack& track, int32_t index, const uint8_t* source, int32_t size) {
    if (index < 0) return;
    // Records created by growing the list have present = 0, so reads ignore them until that is
    // set. Adding a copy changes neither the record's size nor the cells.
    if (size_t(index) >= track.sectors.size()) track.sectors.resize(size_t(index) + 1);
    track.sectors[size_t(index)].copies.emplace_back(source, source + (size > 0 ? size : 0));
}

void rebuildIdPositions(DiscTrack& track) {
    track.idPositions.clear();
    for (size_t i = 0; i < track.cells.size(); ++i)
        if (track.cells[i].kind == CellIdMark) track.idPositions.push_back(int32_t(i));
}

bool rewriteSector(DiscTrack& track, int32_t index, SectorRecord written, bool deleted) {
    // The mark is looked up before anything is modified, which is what leaves the track untouched
    // on failure.
    int64_t mark = -1;
    for (size_t i = 0; i < track.cells.size(); ++i)
        if ((track.cells[i].kind == CellDataMark || track.cells[i].kind == CellDeletedMark) &&
            track.cells[i].sector == index) {
            mark = int64_t(i);
            break;
        }
    if (mark < 0) return false;
    if (size_t(index) >= track.sectors.size()) track.sectors.resize(size_t(index) + 1);
    SectorRecord& r = track.sectors[size_t(index)];
    // Saved first because the move replaces the whole record; it restarts at 0 when the new record
    // has too few copies.
    const int32_t nextCopy = r.nextCopy;
    r = std::move(written);
    r.nextCopy = nextCopy >= int32_t(r.copies.size()) ? 0 : nextCopy;

    const int64_t n = int64_t(track.cells.size());
    bool idOverwritten = false;
    auto put = [&](int64_t at, uint8_t value, uint8_t kind) {
        TrackCell& cell = track.cells[size_t(at % n)];
        // A field longer than the old one runs over what follows. Writing 1024 bytes over a
        // 512-byte sector with a gap of 78 reaches the next ID mark, 608 cells after the data
        // mark, and idPositions would then list a mark that is gone. A shorter field leaves the
        // old bytes behind its new CRC.
        idOverwritten |= cell.kind == CellIdMark;
        cell.value = value;
        cell.kind = kind;
        cell.sector = index;
    };
    const uint8_t markByte = deleted ? 0xF8 : 0xFB;
    put(mark, markByte, deleted ? CellDeletedMark : CellDataMark);
    const uint8_t* data = r.copies.empty() ? nullptr : r.copies[0].data();
    const int32_t size = r.copies.empty() ? 0 : int32_t(r.copies[0].size());
    for (int32_t k = 0; k < size; ++k) put(mark + 1 + k, data[k], CellPlain);
    const uint16_t crc = fieldCrc(markByte, data, size);
    put(mark + 1 + size, uint8_t(crc >> 8), CellPlain);
    put(mark + 2 + size, uint8_t(crc), CellPlain);
    if (idOverwritten) rebuildIdPositions(track);
    return true;
}
