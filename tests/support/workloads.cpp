#include "tests/support/workloads.h"

#include <cstring>
#include <mutex>

#include "core/disc/fdc.h"
#include "core/io/keyboard.h"
#include "core/memory/memory.h"
#include "tests/disc/disc_fixture.h"
#include "tests/support/screen_reader.h"

void runFramesTyping(int frames) {
    for (int f = 0; f < frames; ++f) {
        runFrames(1);
        std::lock_guard<std::mutex> lock(autoTypeMutex);
        autoTypeStep();
    }
}

std::vector<uint8_t> workloadFileBytes(int size) { return patternBytes(size, 40); }

namespace {
constexpr int dataTracks = 40;
constexpr int sectorsPerTrack = 9;
constexpr int sectorBytes = 512;
constexpr int blockBytes = 1024;
constexpr int directoryBlocks = 2; // 64 entries of 32 bytes
constexpr int recordBytes = 128;
constexpr int extentRecords = 128; // 16 blocks of 1 KB in one directory entry
constexpr int headerBytes = 128;

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The AMSDOS header of a binary file: name, type 2, lengths, checksum of bytes 0-66.
std::vector<uint8_t> amsdosHeader(const std::string& name, const std::string& ext, size_t length,
                                  uint16_t loadAddress) {
    std::vector<uint8_t> h(headerBytes, 0);
    std::memset(&h[1], ' ', 11);
    std::memcpy(&h[1], name.data(), std::min<size_t>(name.size(), 8));
    std::memcpy(&h[9], ext.data(), std::min<size_t>(ext.size(), 3));
    h[18] = 2;
    put16(&h[19], uint32_t(length));
    put16(&h[21], loadAddress);
    put16(&h[24], uint32_t(length));
    h[64] = uint8_t(length);
    h[65] = uint8_t(length >> 8);
    h[66] = uint8_t(length >> 16);
    uint32_t sum = 0;
    for (int i = 0; i <= 66; ++i) sum += h[size_t(i)];
    put16(&h[67], sum);
    return h;
}
} // namespace

std::vector<uint8_t> makeDataDiscWithFile(const std::string& name, const std::string& ext,
                                          const std::vector<uint8_t>& bytes, uint16_t loadAddress) {
    std::vector<uint8_t> data(size_t(dataTracks) * sectorsPerTrack * sectorBytes, 0xE5);
    std::vector<uint8_t> file = amsdosHeader(name, ext, bytes.size(), loadAddress);
    file.resize(headerBytes + bytes.size());
    std::memcpy(&file[headerBytes], bytes.data(), bytes.size());
    std::memcpy(&data[directoryBlocks * blockBytes], file.data(), file.size());
    // One directory entry per 16 KB extent, blocks in order after the directory.
    const int records = int((file.size() + recordBytes - 1) / recordBytes);
    int block = directoryBlocks;
    for (int extent = 0; extent * extentRecords < records; ++extent) {
        uint8_t* e = &data[size_t(32 * extent)];
        std::memset(e, 0, 32);
        std::memcpy(e + 1, &file[1], 11);
        e[12] = uint8_t(extent);
        const int rc = std::min(extentRecords, records - extent * extentRecords);
        e[15] = uint8_t(rc);
        for (int i = 0; i < (rc * recordBytes + blockBytes - 1) / blockBytes; ++i) e[16 + i] = uint8_t(block++);
    }
    std::vector<TrackSpec> tracks;
    for (int t = 0; t < dataTracks; ++t) {
        TrackSpec track = dataTrack(t);
        for (int s = 0; s < sectorsPerTrack; ++s) {
            const uint8_t* at = &data[size_t((t * sectorsPerTrack + s) * sectorBytes)];
            track.sectors[size_t(s)].data.assign(at, at + sectorBytes);
        }
        tracks.push_back(track);
    }
    return makeStandard(dataTracks, 1, 0x100 + sectorsPerTrack * sectorBytes, tracks);
}

bool insertWorkloadDisc(const std::vector<uint8_t>& image, std::string& error) {
    const std::string path = writeFile(tempFolder() + "/workload.dsk", image);
    return fdc.drives[0].loadImage(path, &error);
}

void pokeRasterProgram() {
    static const uint8_t program[] = {
        0xF3,       //        di
        0x06, 0xF5, // frame: ld b,&f5
        0xED, 0x78, // vsync: in a,(c)
        0x1F,       //        rra
        0x30, 0xFB, //        jr nc,vsync
        0x1E, 0xC8, //        ld e,200
        0x06, 0x7F, // line:  ld b,&7f
        0x0E, 0x10, //        ld c,&10
        0xED, 0x49, //        out (c),c       ; border
        0x7A,       //        ld a,d
        0xE6, 0x1F, //        and &1f
        0xF6, 0x40, //        or &40
        0xED, 0x79, //        out (c),a       ; its ink
        0x0E, 0x01, //        ld c,1
        0xED, 0x49, //        out (c),c       ; pen 1
        0xEE, 0x05, //        xor 5
        0xED, 0x79, //        out (c),a       ; its ink
        0x7B,       //        ld a,e
        0xE6, 0x03, //        and 3
        0xF6, 0x8C, //        or &8c
        0xED, 0x79, //        out (c),a       ; mode e & 3, ROMs off
        0x14,       //        inc d
        0x3E, 0x05, //        ld a,5
        0x3D,       // wait:  dec a
        0x20, 0xFD, //        jr nz,wait
        0x1D,       //        dec e
        0x20, 0xDB, //        jr nz,line
        0x14,       //        inc d
        0x18, 0xCF, //        jr frame
    };
    uint8_t* page = ramBanks[rasterProgramAddress >> 14];
    std::memcpy(page + (rasterProgramAddress & 0x3FFF), program, sizeof program);
}

void pokeDiscLoader() {
    static const uint8_t program[] = {
        0x06, 0x04,            //       ld b,4
        0x21, 0x5B, 0xA0,      //       ld hl,name
        0x11, 0x00, 0x80,      //       ld de,&8000     ; 2 KB buffer
        0xCD, 0x77, 0xBC,      //       call &bc77      ; cas in open
        0x21, 0x40, 0x00,      //       ld hl,&0040
        0xCD, 0x83, 0xBC,      //       call &bc83      ; cas in direct
        0xCD, 0x7A, 0xBC,      //       call &bc7a      ; cas in close
        0x3E, 0x01,            //       ld a,1
        0x32, 0x00, 0xA1,      //       ld (&a100),a
        0x18, 0xFE,            // done: jr done
        'D',  'A',  'T',  'A', // name
    };
    uint8_t* page = ramBanks[discLoaderAddress >> 14];
    std::memcpy(page + (discLoaderAddress & 0x3FFF), program, sizeof program);
    ramBanks[discLoaderDoneFlag >> 14][discLoaderDoneFlag & 0x3FFF] = 0;
}
