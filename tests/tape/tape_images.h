/*
 * Assembles tape images in memory, so that a test can state its input byte by byte. CdtImage
 * appends to one vector that starts with the file header; the appending methods return the image
 * itself, so a chain of calls reads in tape order, and the block methods are built on the
 * little-endian number writers. Block contents are not checked, which lets a test build broken
 * blocks too. wavFile puts a header in front of sample bytes, such as those from samples16.
 */
#pragma once
// Builders for the tape images the tests play: CDT blocks byte by byte, WAV files around
// raw sample data.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class CdtImage {
public:
    // These 10 bytes put the first block at offset 10.
    CdtImage() : bytes_{'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20} {}

    CdtImage& u8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    // Low byte first: 0x1234 is stored as 34 12.
    CdtImage& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    CdtImage& u24(uint32_t v) { return u16(v & 0xFFFF).u8((v >> 16) & 0xFF); }
    CdtImage& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    CdtImage& data(const std::vector<uint8_t>& d) {
        bytes_.insert(bytes_.end(), d.begin(), d.end());
        return *this;
    }
    CdtImage& raw(std::initializer_list<uint8_t> d) {
        bytes_.insert(bytes_.end(), d);
        return *this;
    }

    CdtImage& standard(uint16_t pauseMs, const std::vector<uint8_t>& d) {
        return u8(0x10).u16(pauseMs).u16(uint16_t(d.size())).data(d);
    }
    // Lengths in T-states of 3.5 MHz, as the format stores them.
    CdtImage& turbo(uint16_t pilot, uint16_t sync1, uint16_t sync2, uint16_t zero, uint16_t one, uint16_t pilotCount,
                    uint8_t lastBits, uint16_t pauseMs, const std::vector<uint8_t>& d,
                    uint32_t declaredLength = UINT32_MAX) {
        // UINT32_MAX stands for the real size of d. Another value is written as given, cut to 24
        // bits, so the length can disagree with the bytes that follow.
        return u8(0x11)
            .u16(pilot)
            .u16(sync1)
            .u16(sync2)
            .u16(zero)
            .u16(one)
            .u16(pilotCount)
            .u8(lastBits)
            .u16(pauseMs)
            .u24(declaredLength == UINT32_MAX ? uint32_t(d.size()) : declaredLength)
            .data(d);
    }
    CdtImage& tone(uint16_t pulse, uint16_t count) { return u8(0x12).u16(pulse).u16(count); }
    CdtImage& pulses(std::initializer_list<uint16_t> lengths) {
        // The count is one byte, so the list must not exceed 255 lengths.
        u8(0x13).u8(uint8_t(lengths.size()));
        for (uint16_t l : lengths) u16(l);
        return *this;
    }
    CdtImage& pureData(uint16_t zero, uint16_t one, uint8_t lastBits, uint16_t pauseMs, const std::vector<uint8_t>& d) {
        return u8(0x14).u16(zero).u16(one).u8(lastBits).u16(pauseMs).u24(uint32_t(d.size())).data(d);
    }
    CdtImage& pause(uint16_t ms) { return u8(0x20).u16(ms); }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A canonical 44-byte header ("RIFF", "fmt " of 16 bytes, "data") in front of the samples.
inline std::vector<uint8_t> wavFile(uint16_t channels, uint32_t rate, uint16_t bits,
                                    const std::vector<uint8_t>& samples, uint16_t formatTag = 1) {
    std::vector<uint8_t> f;
    auto put = [&f](const char* s) {
        for (int i = 0; i < 4; ++i) f.push_back(uint8_t(s[i]));
    };
    auto le = [&f](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) f.push_back(uint8_t(v >> (8 * i)));
    };
    // Bytes of one sample across the channels: 2 channels of 16 bits give 4.
    uint32_t frameBytes = channels * (bits / 8);
    put("RIFF");
    // The RIFF length leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    le(36 + uint32_t(samples.size()), 4);
    put("WAVE");
    put("fmt ");
    le(16, 4);
    le(formatTag, 2);
    le(channels, 2);
    le(rate, 4);
    le(rate * frameBytes, 4);
    le(frameBytes, 2);
    le(bits, 2);
    put("data");
    le(uint32_t(samples.size()), 4);
    f.insert(f.end(), samples.begin(), samples.end());
    return f;
}

inline std::vector<uint8_t> samples16(std::initializer_list<int16_t> values) {
    std::vector<uint8_t> out;
    for (int16_t v : values) {
        // -8192 is 0xE000 and goes out as 00 E0.
        out.push_back(uint8_t(uint16_t(v) & 0xFF));
        out.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return out;
}
