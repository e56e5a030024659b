// The raw track model: layout, the byte stream a read sees, and sector writes folded back.
#include <gtest/gtest.h>

#include <cstring>

#include "core/disc/dsk.h"
#include "tests/disc/disc_fixture.h"

namespace {

std::vector<uint8_t> cellsFrom(const DiscTrack& t, int64_t first, int count) {
    std::vector<uint8_t> v;
    for (int i = 0; i < count; ++i) v.push_back(t.cells[size_t((first + i) % int64_t(t.cells.size()))].value);
    return v;
}

int64_t dataMarkOf(const DiscTrack& t, int sector) {
    for (size_t i = 0; i < t.cells.size(); ++i)
        if ((t.cells[i].kind == CellDataMark || t.cells[i].kind == CellDeletedMark) && t.cells[i].sector == sector)
            return int64_t(i);
    return -1;
}

struct Loaded {
    DiscDrive drive;
    explicit Loaded(const std::vector<uint8_t>& image) {
        const std::string path = writeFile(tempFolder() + "/t.dsk", image);
        EXPECT_TRUE(drive.loadImage(path));
    }
    DiscTrack& track(int t = 0, int s = 0) { return *drive.trackModel(t, s); }
};

TEST(TrackCrc, IsCcittWithInitialOnes) {
    uint16_t crc = 0xFFFF;
    for (char c : std::string("123456789")) crc = crcUpdate(crc, uint8_t(c));
    EXPECT_EQ(crc, 0x29B1);
}

TEST(TrackModel, DataFormatTrackLayout) {
    TrackSpec unformatted;
    unformatted.present = false;
    Loaded disc(makeExtended(2, 1, {dataTrack(0), unformatted}));
    const DiscTrack& t = disc.track();
    EXPECT_EQ(t.cells.size(), 6250u);
    ASSERT_EQ(t.idPositions.size(), 9u);
    EXPECT_EQ(t.idPositions[0], 161);
    EXPECT_EQ(cellAngle(t.idPositions[0], int64_t(t.cells.size())), 20608u);
    EXPECT_EQ(t.cells[6013].sector, 8); // nine sectors end at 6014 cells, the rest is padding
    EXPECT_EQ(t.cells[6014].sector, -1);
    EXPECT_EQ(t.cells[6014].value, 0x4E);
    const uint8_t id[] = {0xA1, 0xA1, 0xA1, 0xFE, 0, 0, 0xC1, 2};
    EXPECT_EQ(cellsFrom(t, 158, 8), std::vector<uint8_t>(id, id + 8));
    uint16_t crc = 0xFFFF;
    for (uint8_t b : id) crc = crcUpdate(crc, b);
    EXPECT_EQ(cellsFrom(t, 166, 2), (std::vector<uint8_t>{uint8_t(crc >> 8), uint8_t(crc)}));
    EXPECT_EQ(disc.drive.trackModel(1, 0), nullptr);       // unformatted
    EXPECT_EQ(disc.drive.trackModel(0, 1), &disc.track()); // a side beyond the disc's is side 0
}

TEST(TrackModel, ReadsRunOnAsTheTrackLies) {
    // Sector 0 regular; 1 stored 512 bytes for N = 3; 2 without data; 3 ending in gap bytes.
    TrackSpec t;
    t.sectors.resize(5);
    for (int i = 0; i < 5; ++i) {
        t.sectors[i].R = uint8_t(i + 1);
        t.sectors[i].data = patternBytes(512, i);
    }
    t.sectors[1].N = 3;
    t.sectors[2].data.clear();
    t.sectors[3].N = 3;
    std::fill(t.sectors[3].data.end() - 4, t.sectors[3].data.end(), 0x4E);
    Loaded disc(makeExtended(1, 1, {t}));
    const DiscTrack& track = disc.track();
    const std::vector<uint8_t>& s0 = t.sectors[0].data;

    // Regular: 1024 bytes from 512 are the data, its CRC, then the track's own bytes.
    const int64_t m0 = dataMarkOf(track, 0);
    std::vector<uint8_t> got(1024);
    readSectorBytes(track, m0, 0, got.data(), 1024);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 512), s0);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 512, got.end()), cellsFrom(track, m0 + 513, 512));
    EXPECT_TRUE(checkDataCrc(track, m0, 512, false, 0));
    EXPECT_FALSE(checkDataCrc(track, m0, 511, false, 0));

    // Irregular (N = 3, 512 stored): data, CRC, gap, sync and the next sector's ID field.
    const int64_t m1 = dataMarkOf(track, 1);
    readSectorBytes(track, m1, 0, got.data(), 1024);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 512), t.sectors[1].data);
    EXPECT_EQ(got[514], 0x4E);
    EXPECT_EQ(got[514 + 78], 0x00);
    const uint8_t nextId[] = {0xA1, 0xA1, 0xA1, 0xFE, 0, 0, 3, 2};
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 514 + 78 + 12, got.begin() + 514 + 78 + 20),
              std::vector<uint8_t>(nextId, nextId + 8));
    EXPECT_EQ(readSectorByte(track, m1, 600, 0), got[600]);

    // Data that already ends in gap bytes continues straight with the next ID's syncs.
    const int64_t m3 = dataMarkOf(track, 3);
    readSectorBytes(track, m3, 0, got.data(), 520);
    const uint8_t id5[] = {0xA1, 0xA1, 0xA1, 0xFE, 0, 0, 5, 2};
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 512, got.begin() + 520), std::vector<uint8_t>(id5, id5 + 8));

    // No data: the ID has no data mark of its own before the next ID.
    EXPECT_EQ(dataMarkOf(track, 2), -1);
}

TEST(TrackModel, CrcBytesOfGapValueReadAsB1) {
    // Find sector data whose CRC high byte is 0x4E, then read past it on an oversized sector.
    std::vector<uint8_t> data = patternBytes(512, 1);
    for (int v = 0; v < 65536; ++v) {
        data[0] = uint8_t(v);
        data[1] = uint8_t(v >> 8);
        if ((fieldCrc(0xFB, data.data(), 512) >> 8) == 0x4E) break;
    }
    ASSERT_EQ(fieldCrc(0xFB, data.data(), 512) >> 8, 0x4E);
    TrackSpec t;
    t.sectors.resize(2);
    t.sectors[0].R = 1;
    t.sectors[0].N = 3;
    t.sectors[0].data = data;
    t.sectors[1].R = 2;
    t.sectors[1].data = patternBytes(512, 2);
    Loaded disc(makeExtended(1, 1, {t}));
    EXPECT_EQ(readSectorByte(disc.track(), dataMarkOf(disc.track(), 0), 512, 0), 0xB1);
}

TEST(TrackModel, CommitFollowsTheWrite) {
    TrackSpec t = dataTrack(0);
    t.sectors[4].data = patternBytes(3 * 512, 44); // weak, with a recorded data error
    t.sectors[4].ST1 = 0x20;
    t.sectors[4].ST2 = 0x20;
    Loaded disc(makeExtended(1, 1, {t}));
    DiscDrive& drive = disc.drive;
    const SectorInfo info = drive.getSectorInfo(0, 0, 4);
    ASSERT_EQ(info.copies, 3);
    std::memset(&drive.buffer[info.copyOffset[0]], 0x77, 512);
    drive.commitSectorWrite(0, 0, 4, true);

    EXPECT_TRUE(drive.dirty);
    const uint8_t* entry = &drive.buffer[info.entryOffset];
    EXPECT_EQ(entry[4], 0x00);
    EXPECT_EQ(entry[5], 0x40); // deleted, no data error
    for (int c = 0; c < 3; ++c) EXPECT_EQ(drive.buffer[info.copyOffset[c] + 100], 0x77) << c;
    const DiscTrack& track = disc.track();
    const int64_t mark = dataMarkOf(track, 4);
    EXPECT_EQ(track.cells[size_t(mark)].value, 0xF8);
    EXPECT_EQ(track.cells[size_t(mark)].kind, CellDeletedMark);
    EXPECT_EQ(track.sectors[4].copies.size(), 3u);
    EXPECT_EQ(track.sectors[4].copies[2], std::vector<uint8_t>(512, 0x77));
    EXPECT_TRUE(checkDataCrc(track, mark, 512, true, 0));
    drive.dirty = 0;
}

} // namespace
