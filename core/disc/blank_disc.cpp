/*
 * Builds the image in memory in one pass: a 256-byte disc header, then equal track blocks, each
 * with its own header, sector entries and filled data.
 */
#include "core/disc/blank_disc.h"

#include <cstring>

namespace {

constexpr int sectorsPerTrack = 9;
constexpr int sectorBytes = 512;
constexpr int trackBlockBytes = 6400; // 0x19 x 256: Track-Info, 9 x 512 bytes and padding

uint8_t firstSectorId(BlankDiscFormat format) {
    // The vendor format is laid out as the system format; ids 0x01-0x09 would read as the
    // IBM format.
    return format == BlankDiscFormat::Data ? 0xC1 : 0x41;
}

} // namespace

std::vector<uint8_t> blankDiscImage(bool tracks40, int sides, BlankDiscFormat format) {
    const int tracks = tracks40 ? 42 : 82;
    // Any count other than 2, zero and negatives included, gives one side.
    sides = sides == 2 ? 2 : 1;
    std::vector<uint8_t> image(256 + size_t(tracks) * sides * trackBlockBytes, 0);
    std::memcpy(image.data(), "EXTENDED CPC DSK File\r\nDisk-Info\r\n", 34);
    std::memcpy(image.data() + 0x22, "Belvora       ", 14);
    image[0x30] = uint8_t(tracks);
    image[0x31] = uint8_t(sides);
    // One size byte per block, in units of 256: 6400 / 256 = 25. The largest disc needs 82 x 2 =
    // 164 entries, which end at byte 216, inside the header.
    std::memset(image.data() + 0x34, trackBlockBytes / 256, size_t(tracks) * sides);
    uint8_t* block = image.data() + 256;
    for (int track = 0; track < tracks; ++track) {
        // Sides alternate within a track, the order in which DiscDrive::indexTracks walks the
        // blocks.
        for (int side = 0; side < sides; ++side, block += trackBlockBytes) {
            std::memcpy(block, "Track-Info\r\n", 12);
            block[0x10] = uint8_t(track);
            block[0x11] = uint8_t(side);
            block[0x14] = 2; // 512 bytes
            block[0x15] = sectorsPerTrack;
            block[0x16] = 0x4E; // GAP#3
            block[0x17] = 0xE5; // filler
            for (int i = 0; i < sectorsPerTrack; ++i) {
                uint8_t* entry = block + 0x18 + 8 * i;
                entry[0] = uint8_t(track);
                entry[1] = uint8_t(side);
                entry[2] = uint8_t(firstSectorId(format) + i);
                entry[3] = 2;
                // Stored length, low byte first, as parseTrack reads it; the status bytes 4 and 5
                // stay zero.
                entry[6] = sectorBytes & 0xFF;
                entry[7] = sectorBytes >> 8;
            }
            std::memset(block + 0x100, 0xE5, sectorsPerTrack * sectorBytes);
        }
    }
    return image;
}
