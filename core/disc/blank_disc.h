#pragma once
// New, formatted and empty extended DSK images: 42 or 82 tracks of nine 512-byte sectors
// filled with 0xE5, on one or two sides, in the sector numbering of a disc format.
#include <cstdint>
#include <vector>

enum class BlankDiscFormat : uint8_t {
    Data,   // ids 0xC1-0xC9
    System, // ids 0x41-0x49
    Vendor, // the system layout (ids 0x41-0x49) without the firmware's use of the system tracks
};

// tracks40: 42 tracks when true, 82 when false; sides 1 or 2. 256 + tracks x sides x 6400 bytes.
std::vector<uint8_t> blankDiscImage(bool tracks40, int sides, BlankDiscFormat format);
