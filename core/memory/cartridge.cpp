/*
 * Converts between the bytes of a cartridge file and a flat image in which page n starts at n *
 * pageBytes. Reading zeroes the image, then either copies raw bytes or places each page chunk by
 * the number in its id; writing emits the pages in ascending order. The caller owns the image
 * buffer, which must hold cartridgeBytes.
 */
#include "core/memory/cartridge.h"

#include <algorithm>
#include <cstring>

#include "core/memory/memory.h"

namespace {

// The top byte is made unsigned before its shift, as 0x80 << 24 does not fit a signed int.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// "cb00" to "cb31": the page number; -1 for any other id.
int pageOfChunk(const uint8_t* id) {
    if (id[0] != 'c' || id[1] != 'b' || id[2] < '0' || id[2] > '9' || id[3] < '0' || id[3] > '9') return -1;
    const int page = (id[2] - '0') * 10 + (id[3] - '0');
    return page < cartridgePageCount ? page : -1;
}

} // namespace

CartridgeFormat readCartridgeFile(const uint8_t* data, size_t size, uint8_t* image) {
    std::memset(image, 0, cartridgeBytes);
    // The size test comes first, so neither comparison reads past a short file.
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "AMS!", 4) != 0) {
        if (size) std::memcpy(image, data, std::min<size_t>(size, cartridgeBytes));
        return CartridgeFormat::Raw;
    }
    // Positions are 64-bit, and a chunk is taken only as far as the file goes, so a length
    // near 2^32 can neither wrap the position round nor walk the same chunk again.
    uint64_t at = 12;
    while (at + 8 <= size) {
        const uint8_t* id = data + at;
        const uint64_t length = le32(data + at + 4);
        const uint64_t start = at + 8;
        const int page = pageOfChunk(id);
        if (page >= 0) {
            // When a page number comes twice, the later chunk overwrites only as many bytes as it
            // brings.
            const uint64_t wanted = std::min<uint64_t>(length, pageBytes);
            const uint64_t there = std::min<uint64_t>(wanted, size - start);
            std::memcpy(image + size_t(page) * pageBytes, data + start, size_t(there));
        }
        if (length > size - start) break;
        // A length of 5 advances by 6; a tail too short for a chunk header ends the loop.
        at = start + length + (length & 1);
    }
    return CartridgeFormat::Cpr;
}

std::vector<uint8_t> cartridgeFile(const uint8_t* image, CartridgeFormat format, size_t rawBytes) {
    if (format == CartridgeFormat::Raw) {
        const size_t n = std::min<size_t>(rawBytes, cartridgeBytes);
        return std::vector<uint8_t>(image, image + n);
    }
    std::vector<uint8_t> file(cartridgeFileBytes);
    uint8_t* p = file.data();
    std::memcpy(p, "RIFF", 4);
    // The RIFF length leaves out its own id and length fields: 524556 - 8 = 524548.
    putLe32(p + 4, cartridgeFileBytes - 8);
    std::memcpy(p + 8, "AMS!", 4);
    p += 12;
    for (int n = 0; n < cartridgePageCount; ++n) {
        const uint8_t id[4] = {'c', 'b', uint8_t('0' + n / 10), uint8_t('0' + n % 10)};
        std::memcpy(p, id, 4);
        putLe32(p + 4, pageBytes);
        std::memcpy(p + 8, image + size_t(n) * pageBytes, pageBytes);
        p += 8 + pageBytes;
    }
    return file;
}
