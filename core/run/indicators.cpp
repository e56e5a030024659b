/*
 * Derives the lamps and the tape progress from the controller and tape state and packs them into
 * one word, whose bit layout the publishing and the reading function must share.
 */
#include "core/run/indicators.h"

#include <atomic>

#include "core/disc/fdc.h"
#include "core/io/tape.h"

namespace {

std::atomic<uint32_t> published{0};

// Lamp A, the tape motor and 50 percent pack to 1 + 4 + (50 << 8) = 12805.
constexpr uint32_t ledABit = 1, ledBBit = 2, motorBit = 4;
constexpr int percentShift = 8;

// A drive's lamp: lit while it seeks, or while the motor runs and a command on it is busy.
bool driveLamp(int unit) {
    // The low two unit bits pick the drive, so a command on unit 2 or 3 lights neither lamp.
    const bool commandOnIt =
        fdc.motor && (fdc.phase == FdcPhase::Busy || fdc.phase == FdcPhase::Execution) && (fdc.unitBits & 3) == unit;
    return fdc.seeking[unit] || commandOnIt;
}

int tapePercent() {
    // 64-bit: a WAV may be far longer than 2^32 / 100 bytes.
    if (tape.mode == 1 && tape.wavDataStart < tape.imageEnd) {
        // A position before the data start counts as 0. With data from 44 to 1044, position 294
        // gives 250 * 100 / 1000 = 25.
        const uint64_t played = tape.wavPosition > tape.wavDataStart ? tape.wavPosition - tape.wavDataStart : 0;
        return int(played * 100 / (tape.imageEnd - tape.wavDataStart));
    }
    if (tape.mode == 3 && tape.imageEnd != 0) return int(uint64_t(tape.cdtPosition) * 100 / tape.imageEnd);
    return 0;
}

} // namespace

MediaIndicators currentMediaIndicators() {
    MediaIndicators m;
    m.ledA = driveLamp(0);
    m.ledB = driveLamp(1);
    m.tapeMotor = std::atomic_ref<uint8_t>(tape.motor).load(std::memory_order_relaxed) != 0;
    const int percent = tapePercent();
    m.tapePercent = percent > 100 ? 100 : percent;
    return m;
}

void publishMediaIndicators() {
    const MediaIndicators m = currentMediaIndicators();
    // One store carries all four values together, so relaxed order is enough.
    published.store((m.ledA ? ledABit : 0) | (m.ledB ? ledBBit : 0) | (m.tapeMotor ? motorBit : 0) |
                        uint32_t(m.tapePercent) << percentShift,
                    std::memory_order_relaxed);
}

MediaIndicators mediaIndicators() {
    const uint32_t word = published.load(std::memory_order_relaxed);
    MediaIndicators m;
    m.ledA = word & ledABit;
    m.ledB = word & ledBBit;
    m.tapeMotor = word & motorBit;
    m.tapePercent = int(word >> percentShift);
    return m;
}
