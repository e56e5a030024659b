/*
 * Puts an input on disk as a .dsk file and later reads through everything a drive built from it. A
 * target passes the path to loadImage, may run commands, and then calls the walk, which goes from
 * the sector tables to the data bytes they point at and on to the track models.
 */
#include "fuzz/disc/fuzz_support.h"

#include <cstdio>
#include <unistd.h>

std::string scratchImage(const uint8_t* data, size_t size) {
    // Built once per process; the process id keeps targets running side by side off each other's
    // file, and opening with "wb" empties what the previous input left.
    static const std::string path = [] {
        const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(folder) + "/belvora-fuzz-disc-" + std::to_string(getpid()) + ".dsk";
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

void walkImage(DiscDrive& drive) {
    if (!drive.inserted) return;
    volatile uint8_t sink = 0;
    for (int t = 0; t < drive.dsk.tracks; ++t) {
        for (int s = 0; s < drive.dsk.sides; ++s) {
            const std::vector<SectorInfo>* list = drive.sectorList(t, s);
            for (size_t i = 0; list && i < list->size(); ++i) {
                const SectorInfo info = drive.getSectorInfo(t, s, int(i));
                for (int c = 0; c < info.copies; ++c)
                    for (uint32_t k = 0; k < info.size; ++k) sink = sink + drive.buffer.at(info.copyOffset[c] + k);
                sink = sink + drive.buffer.at(info.entryOffset + 7);
            }
        }
        const std::vector<SectorInfo>* side0 = drive.sectorList(t, 0);
        for (size_t i = 0; side0 && i < side0->size(); ++i) {
            uint32_t size = 0;
            if (uint8_t* p = drive.findSectorData(t, (*side0)[i].R, &size))
                for (volatile uint8_t* v = p; v < p + size; ++v) *v = *v; // written through, as the workbench does
        }
    }
    // Comes after the sector bytes were written through above and before the models are read
    // below.
    drive.rebuildTouchedTracks();
    std::vector<uint8_t> bytes(2 * 16384 + 2);
    for (DiscTrack& track : drive.tracks) {
        for (size_t i = 0; i < track.cells.size(); ++i) {
            const uint8_t kind = track.cells[i].kind;
            if (kind == CellIdMark) {
                uint8_t id[4];
                getSectorId(track, int64_t(i), id);
            } else if (kind == CellDataMark || kind == CellDeletedMark) {
                // Twice the sector's size reads on into whatever follows it.
                const int32_t sector = track.cells[i].sector;
                int32_t size = 1024;
                if (sector >= 0 && size_t(sector) < track.sectors.size())
                    size = 2 * track.sectors[size_t(sector)].size + 64;
                // A 16384-byte sector would ask for 2 * 16384 + 64 = 32832 bytes; the buffer holds
                // 32770, so the request is cut to that.
                if (size > int32_t(bytes.size())) size = int32_t(bytes.size());
                readSectorBytes(track, int64_t(i), 0, bytes.data(), size);
                checkDataCrc(track, int64_t(i), 512, kind == CellDeletedMark, 1);
            }
        }
    }
}
