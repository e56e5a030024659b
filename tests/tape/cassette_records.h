#pragma once
// The machine's own cassette format, written the way its firmware writes it, for the load
// tests: a file is cut into blocks of up to 2048 bytes, each block is a header record and a
// data record. A record is a leader of 2048 one-bits, one zero-bit, a sync byte (0x2C header,
// 0x16 data), the data in 256-byte segments each followed by its CRC (CCITT 0x1021, initial
// 0xFFFF, stored inverted, high byte first), and a trailer of 32 one-bits. Bytes go most
// significant bit first; a bit is one full cycle of two equal pulses, a one twice a zero.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/tape/tape_images.h"

namespace cassette {

constexpr uint32_t zeroPulseUs = 333; // the firmware's default speed, about 1000 baud
constexpr uint32_t onePulseUs = 666;
constexpr uint32_t leaderBits = 2048;
constexpr uint32_t trailerBytes = 4; // 32 one-bits
constexpr uint32_t gapUs = 1000000;  // silence after each record
constexpr uint8_t headerSync = 0x2C, dataSync = 0x16;
constexpr uint32_t blockBytes = 2048, segmentBytes = 256;

struct File {
    std::string name;
    uint8_t type = 2; // binary
    uint16_t load = 0;
    uint16_t entry = 0;
    std::vector<uint8_t> data;
};

inline uint16_t crc(const uint8_t* p, size_t n) {
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= uint16_t(p[i] << 8);
        for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? uint16_t(c << 1 ^ 0x1021) : uint16_t(c << 1);
    }
    return c;
}

// Sync byte, segments with their CRCs, trailer.
inline std::vector<uint8_t> record(uint8_t sync, std::vector<uint8_t> payload) {
    payload.resize((payload.size() + segmentBytes - 1) / segmentBytes * segmentBytes);
    std::vector<uint8_t> r{sync};
    for (size_t at = 0; at < payload.size(); at += segmentBytes) {
        r.insert(r.end(), payload.begin() + at, payload.begin() + at + segmentBytes);
        uint16_t c = uint16_t(~crc(payload.data() + at, segmentBytes));
        r.push_back(uint8_t(c >> 8));
        r.push_back(uint8_t(c & 0xFF));
    }
    r.insert(r.end(), trailerBytes, 0xFF);
    return r;
}

// Header record then data record for each block of the file.
inline std::vector<std::vector<uint8_t>> records(const File& f) {
    std::vector<std::vector<uint8_t>> out;
    size_t blocks = std::max<size_t>(1, (f.data.size() + blockBytes - 1) / blockBytes);
    for (size_t b = 0; b < blocks; ++b) {
        size_t at = b * blockBytes;
        size_t len = std::min<size_t>(blockBytes, f.data.size() - at);
        uint16_t location = uint16_t(f.load + at);
        std::vector<uint8_t> h(64, 0);
        std::copy_n(f.name.begin(), std::min<size_t>(16, f.name.size()), h.begin());
        h[16] = uint8_t(b + 1);             // block number
        h[17] = b + 1 == blocks ? 0xFF : 0; // last block
        h[18] = f.type;
        h[19] = uint8_t(len);
        h[20] = uint8_t(len >> 8);
        h[21] = uint8_t(location);
        h[22] = uint8_t(location >> 8);
        h[23] = b == 0 ? 0xFF : 0; // first block
        h[24] = uint8_t(f.data.size());
        h[25] = uint8_t(f.data.size() >> 8);
        h[26] = uint8_t(f.entry);
        h[27] = uint8_t(f.entry >> 8);
        out.push_back(record(headerSync, h));
        out.push_back(record(dataSync, std::vector<uint8_t>(f.data.begin() + at, f.data.begin() + at + len)));
    }
    return out;
}

// One turbo-speed data block per record; lengths in T-states of 3.5 MHz.
inline CdtImage cdtOf(const File& f) {
    auto tStates = [](uint32_t us) { return uint16_t(us * 7 / 2 + 1); }; // + 1: truncation gives us back
    CdtImage cdt;
    for (const auto& r : records(f))
        cdt.turbo(tStates(onePulseUs), tStates(zeroPulseUs), tStates(zeroPulseUs), tStates(zeroPulseUs),
                  tStates(onePulseUs), uint16_t(2 * leaderBits), 8, uint16_t(gapUs / 1000), r);
    return cdt;
}

// The same signal as pulse lengths in microseconds, then as an 8-bit mono recording.
inline std::vector<uint32_t> pulsesOf(const File& f) {
    std::vector<uint32_t> p;
    for (const auto& r : records(f)) {
        p.insert(p.end(), 2 * leaderBits, onePulseUs);
        p.insert(p.end(), 2, zeroPulseUs);
        for (uint8_t byte : r)
            for (int bit = 7; bit >= 0; --bit) p.insert(p.end(), 2, (byte >> bit) & 1 ? onePulseUs : zeroPulseUs);
        p.push_back(gapUs);
    }
    return p;
}

inline std::vector<uint8_t> wavOf(const File& f, uint32_t rate = 44100) {
    std::vector<uint8_t> samples;
    uint64_t elapsedUs = 0;
    uint8_t level = 0;
    auto fillTo = [&](uint64_t us) {
        while (uint64_t(samples.size()) * 1000000 < us * rate) samples.push_back(level ? 0xC8 : 0x38);
    };
    fillTo(elapsedUs += gapUs);
    for (uint32_t len : pulsesOf(f)) {
        level ^= 1;
        fillTo(elapsedUs += len);
    }
    return wavFile(1, rate, 8, samples);
}

} // namespace cassette
