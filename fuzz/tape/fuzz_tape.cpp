// Fuzz target for the tape deck: arbitrary bytes played as a CDT image, handed to the file
// loader, or played as WAV sample data. The first byte chooses the path and the motor pattern.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/bus.h"
#include "core/io/tape.h"

namespace {

const TapePlayer pristineTape = tape;

constexpr uint32_t stepBudget = 200000;
constexpr uint32_t shortPulseUs = 3;

void check(bool ok) {
    if (!ok) std::abort();
}

// Steps the deck with long pulses cut short, so a run covers many blocks; cutting a pulse
// changes its length only, never what the player does next.
void run(uint8_t motorPattern, bool rewindHalfway) {
    for (uint32_t us = 0; us < stepBudget && tape.mode != 0; ++us) {
        tapeSetMotor((motorPattern >> (us / 4096 % 8)) & 1);
        if (tape.pulseRemaining > shortPulseUs) tape.pulseRemaining = shortPulseUs;
        tapeStep();
        check(tapeInputLevel() <= 1);
        if (tape.mode == 3) {
            check(tape.cdtImage == tape.image && tape.cdtSize == tape.imageEnd);
            check(tape.lastByteBits >= 1 && tape.lastByteBits <= 8);
        }
        if (tape.mode == 1) check(tape.wavPosition <= tape.imageEnd);
        if (rewindHalfway && us == stepBudget / 2) tapeRewind();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tapeEject();
    tape = pristineTape;
    if (size < 1) return 0;
    uint8_t how = data[0];
    uint8_t motorPattern = uint8_t(how | 0x01); // the motor starts on
    ++data;
    --size;
    switch (how & 3) {
    case 0:
    case 3: { // the bytes as the blocks of a CDT
        static const uint8_t header[10] = {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20};
        std::unique_ptr<uint8_t[]> image(new uint8_t[sizeof header + size]);
        std::memcpy(image.get(), header, sizeof header);
        if (size) std::memcpy(image.get() + sizeof header, data, size);
        tapeInsertCdt(std::move(image), uint32_t(sizeof header + size));
        break;
    }
    case 1: { // the bytes as a whole file
        std::string error;
        if (!tapeInsertFile(data, size, error)) {
            check(!error.empty() && tape.mode == 0 && tape.image == nullptr);
            return 0;
        }
        break;
    }
    case 2: { // WAV sample data with a layout taken from the first bytes
        if (size < 3) return 0;
        TapeWavFormat format{};
        format.frameBytes = data[0] % 9;
        format.sixteenBit = data[1] & 1;
        format.rate = 1000u * (data[2] + 1) * (data[1] >> 1 | 1);
        format.dataStart = 3;
        format.dataEnd = uint32_t(size);
        std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
        std::memcpy(image.get(), data, size);
        tapeInsertWav(std::move(image), format);
        break;
    }
    }
    run(motorPattern, how & 4);
    tapeEject();
    return 0;
}
