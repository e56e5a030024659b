#pragma once
// The emulated monitor: a beam that sweeps a 64 us line and locks to the machine's sync
// pulses only within its horizontal and vertical hold, writing one pixel per master tick
// into frameBuffer. Without sync it runs free, as a real set does.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/bus.h"

inline constexpr int32_t frameBufferLines = 312;
inline constexpr int32_t frameBufferLineBytes = 1024 * 3;                            // 1024 RGB pixels
inline constexpr int32_t frameBufferBytes = frameBufferLines * frameBufferLineBytes; // 958464

extern uint8_t frameBuffer[frameBufferBytes];

struct ScreenHold {
    int32_t vHold = 40; // vertical hold in lines; used within -45..85
    int32_t hHold = 16; // horizontal hold divisor; used within 1..64
};

// The beam's position as a snapshot keeps it.
struct BeamState {
    int32_t lineCount = 0;
    int32_t beamColumn = 0;
    uint8_t frameDone = 0;
    int32_t leftMargin = 0;
    int32_t beamPhase = 0;
    int32_t ticksSinceHsync = 0;
    int32_t frameLines = 312;
    // Ticks before the free-running vertical deflection ends the frame; absent from older
    // snapshots, and then worked out from the fields above.
    std::optional<int32_t> freeRunTicks;

    bool operator==(const BeamState&) const = default;
};

static_assert(std::endian::native == std::endian::little, "the beam stores pixels as little-endian words");

struct Monitor {
    static constexpr int32_t sweepPhase = 0x40000; // one line: 1024 ticks of 256
    static constexpr int32_t minHsyncTicks = 896;  // 56 us since the last accepted HSYNC
    static constexpr int32_t lineTicks = 1024;

    uint8_t frameDone = 0;       // a new frame has started; the run loop clears it
    int32_t lineCount = 0;       // lines since the frame start
    ScreenHold screenHold;       // written by the GUI thread at any time (setScreenHold)
    int32_t leftMargin = 0;      // bytes skipped at each line start, from the HSYNC width
    int32_t beamPhase = 0;       // 1/256 pixel, 0 to 0x3FFFF
    int32_t ticksSinceHsync = 0; // since the last accepted HSYNC, capped near 2^30
    int32_t frameLines = 312;    // 280 to 344
    int32_t lineOffset = 0;      // byte offset of the current line in frameBuffer
    uint8_t* writePtr = nullptr;
    uint8_t* lineEnd = nullptr; // no pixel is written at or past it
    // Ticks left before the free-running vertical deflection ends the frame by itself,
    // HSYNC or not: (frameLines + vHold) lines of 1024 ticks from the frame start.
    int32_t freeRunTicks = (312 + 40) * lineTicks;
    // The stretch stepFour runs in: from fastStart, writePtr may reach fastEnd.
    uint8_t* fastStart = nullptr;
    uint8_t* fastEnd = nullptr;

    void reset();

    // One beam step after a master tick: follows the Gate Array's sync events (clearing
    // each one it sees) and writes the tick's pixel, three bytes at `colour`.
    void step(uint8_t& hsyncEvent, uint8_t& vsyncEvent, const uint8_t* colour) {
        settle();
        ++ticksSinceHsync; // kept from overflowing by flyBack
        --freeRunTicks;
        beamPhase += 256;
        if (beamPhase >= sweepPhase) [[unlikely]]
            flyBack();
        if (hsyncEvent) [[unlikely]] {
            hsyncEvent = 0;
            if (ticksSinceHsync >= minHsyncTicks) acceptHsync(vsyncEvent);
        }
        if (freeRunTicks <= 0) [[unlikely]]
            startFrame();
        // Locals, so the byte stores need not reload the pointer.
        uint8_t* p = writePtr;
        if (p < lineEnd) {
            const uint8_t r = colour[0], g = colour[1], b = colour[2];
            p[0] = r;
            p[1] = g;
            p[2] = b;
            writePtr = p + 3;
        }
        openStretch();
    }

    BeamState beamState() const;
    // Puts the beam where a saved one was: the write pointer follows from the fields, and so
    // does the free-running count where the state has none. False, changing nothing, when a
    // field is outside what the beam itself produces (beamPhase 0-0x3FFFF with beamColumn its
    // pixel, leftMargin 0/24/48/72, frameLines 280-344, lineCount 0-429, ticksSinceHsync 0 to
    // 2^30 and a line, freeRunTicks 1 to frameLines + 85 lines).
    bool restoreBeam(const BeamState& state);

    // The four beam steps of a T-state tick and its three pixel-only ticks in one, inside the
    // stretch and without a sync to take, from the four colours as words (red lowest, top byte
    // zero): false (nothing done) otherwise. Only writePtr moves;
    // the other beam fields catch up in settle().
    bool stepFour(uint8_t hsyncEvent, const uint32_t colours[4]) {
        uint8_t* p = writePtr;
        if (hsyncEvent) [[unlikely]]
            return false;
        if (fastEnd - p < 12) [[unlikely]]
            return false;
        writePtr = p + 12;
        // Four little-endian words, each over the spare top byte of the one before; the last
        // holds the third pixel's blue and the fourth pixel, so nothing lands past p + 12.
        const uint32_t last = colours[2] >> 16 | colours[3] << 8;
        std::memcpy(p, &colours[0], 4);
        std::memcpy(p + 3, &colours[1], 4);
        std::memcpy(p + 6, &colours[2], 4);
        std::memcpy(p + 8, &last, 4);
        return true;
    }

    // Column of the beam on its line, 0 to 1023.
    int32_t beamColumn() const { return (beamPhase + 256 * stretchTicks()) >> 8; }

    // The hold values as the beam uses them, clamped to the screen-adjust ranges.
    int32_t vHold();
    int32_t hHold();

private:
    // Ticks run by stepFour since the stretch opened, not yet in beamPhase, ticksSinceHsync and
    // freeRunTicks.
    int32_t stretchTicks() const { return int32_t(writePtr - fastStart) / 3; }

    void settle() {
        const int32_t ticks = stretchTicks();
        beamPhase += 256 * ticks;
        ticksSinceHsync += ticks;
        freeRunTicks -= ticks;
        fastStart = writePtr;
    }

    // The groups of four ticks from here in which no step can fly back, end the frame by the
    // free-running count or reach the line end (a sync ends the stretch early).
    void openStretch() {
        fastStart = writePtr;
        const int32_t groups =
            std::min({(sweepPhase - 1 - beamPhase) >> 10, (freeRunTicks - 1) >> 2, int32_t(lineEnd - writePtr) / 12});
        fastEnd = writePtr + 12 * std::max(groups, 0);
    }

    void flyBack();
    void acceptHsync(uint8_t& vsyncEvent);
    void startFrame();
    void restartVerticalDeflection();
    void placeWritePtr();
};

extern Monitor monitor;

// Stores both hold values of `monitor` for the running beam (GUI thread).
void setScreenHold(int32_t vHold, int32_t hHold);
