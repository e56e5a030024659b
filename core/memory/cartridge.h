#pragma once
// Cartridge files as bytes: the RIFF "AMS!" layout (CPR) with one "cbNN" chunk per 16 KB
// page, and raw images, read into and written from a cartridge image of cartridgeBytes.
// No file access and no globals, so the walk can be fuzzed and a file written before the
// image it holds is installed.
#include <cstddef>
#include <cstdint>
#include <vector>

enum class CartridgeFormat : uint8_t { Cpr, Raw };

// Fills image (cartridgeBytes, zeroed here) from a file's bytes. "RIFF....AMS!" is walked by
// its chunks: "cb00" to "cb31" load up to 16384 bytes into their page, other chunks are
// skipped, an odd length is followed by one pad byte, and a chunk that runs past the end of
// the file ends the walk (what of a page is there is kept). Anything else is a raw image:
// its first cartridgeBytes bytes, the rest zero.
CartridgeFormat readCartridgeFile(const uint8_t* data, size_t size, uint8_t* image);

// The bytes of a file holding image: CPR, 524556 bytes with all 32 pages; raw, the first
// rawBytes bytes (at most cartridgeBytes).
std::vector<uint8_t> cartridgeFile(const uint8_t* image, CartridgeFormat format, size_t rawBytes = 0);
