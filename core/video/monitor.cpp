#include "core/video/monitor.h"

#include <algorithm>
#include <atomic>

uint8_t frameBuffer[frameBufferBytes];
Monitor monitor;

void setScreenHold(int32_t vHold, int32_t hHold) {
    std::atomic_ref<int32_t>(monitor.screenHold.vHold).store(vHold, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(monitor.screenHold.hHold).store(hHold, std::memory_order_relaxed);
}

// A 0 would divide by zero; the range is what the screen-adjust dialog offers.
int32_t Monitor::vHold() {
    return std::clamp(std::atomic_ref<int32_t>(screenHold.vHold).load(std::memory_order_relaxed), -45, 85);
}

int32_t Monitor::hHold() {
    return std::clamp(std::atomic_ref<int32_t>(screenHold.hHold).load(std::memory_order_relaxed), 1, 64);
}

void Monitor::reset() {
    frameDone = 0;
    lineCount = leftMargin = beamPhase = ticksSinceHsync = lineOffset = 0;
    frameLines = 312;
    writePtr = frameBuffer;
    lineEnd = frameBuffer + frameBufferLineBytes;
    restartVerticalDeflection();
    openStretch();
}

// frameLines is kept within 280..344 by the beam itself; a value restored from outside is
// taken within that range here so the product cannot overflow.
void Monitor::restartVerticalDeflection() { freeRunTicks = (std::clamp(frameLines, 280, 344) + vHold()) * lineTicks; }

// Write position on the current line for the beam's column; below the buffer nothing is
// written until the next frame.
void Monitor::placeWritePtr() {
    if (lineOffset + frameBufferLineBytes <= frameBufferBytes) {
        lineEnd = frameBuffer + lineOffset + frameBufferLineBytes;
        writePtr = std::min(lineEnd, frameBuffer + lineOffset + leftMargin + 3 * (beamPhase >> 8));
    } else {
        writePtr = lineEnd = frameBuffer;
    }
}

BeamState Monitor::beamState() const {
    const int32_t ticks = stretchTicks();
    const int32_t phase = beamPhase + 256 * ticks, sinceHsync = ticksSinceHsync + ticks;
    return {lineCount, phase >> 8, frameDone, leftMargin, phase, sinceHsync, frameLines, freeRunTicks - ticks};
}

bool Monitor::restoreBeam(const BeamState& s) {
    // The beam starts a new frame at frameLines + vHold lines at the latest, and flyBack
    // caps the ticks since HSYNC at 2^30 once per line.
    constexpr int32_t maxLineCount = 344 + 85;
    constexpr int32_t maxTicksSinceHsync = (int32_t(1) << 30) + lineTicks;
    const bool margin = s.leftMargin == 0 || s.leftMargin == 24 || s.leftMargin == 48 || s.leftMargin == 72;
    if (s.beamPhase < 0 || s.beamPhase >= sweepPhase || s.beamColumn != s.beamPhase >> 8 || !margin ||
        s.frameLines < 280 || s.frameLines > 344 || s.lineCount < 0 || s.lineCount > maxLineCount ||
        s.ticksSinceHsync < 0 || s.ticksSinceHsync > maxTicksSinceHsync)
        return false;
    // The count restarts at frameLines + vHold lines only as frameLines is set, and a step
    // that takes it to 0 starts the next frame.
    if (s.freeRunTicks && (*s.freeRunTicks < 1 || *s.freeRunTicks > (s.frameLines + 85) * lineTicks)) return false;
    lineCount = s.lineCount;
    frameDone = s.frameDone != 0;
    leftMargin = s.leftMargin;
    beamPhase = s.beamPhase;
    ticksSinceHsync = s.ticksSinceHsync;
    frameLines = s.frameLines;
    // Below the buffer the line is parked at its end, as the beam leaves it there.
    lineOffset = lineCount < frameBufferLines ? lineCount * frameBufferLineBytes : frameBufferBytes;
    placeWritePtr();
    // The step that left the beam at its column has written that column's pixel.
    if (writePtr < lineEnd) writePtr += 3;
    if (s.freeRunTicks) {
        freeRunTicks = *s.freeRunTicks;
    } else {
        // The frame started about lineCount lines of 1024 ticks and the current line's ticks
        // ago, on an accepted HSYNC. A count of 1 ends the frame on the next step, as 0 would.
        const int64_t elapsed = int64_t(lineCount) * lineTicks + std::min<int64_t>(ticksSinceHsync, lineTicks);
        const int64_t full = int64_t(frameLines + vHold()) * lineTicks;
        freeRunTicks = int32_t(std::clamp<int64_t>(full - elapsed, 1, full));
    }
    openStretch();
    return true;
}

// The beam returns to the start of the same line: only a sync advances the line.
void Monitor::flyBack() {
    // Without HSYNC the count would overflow after two minutes and then refuse every pulse.
    ticksSinceHsync = std::clamp(ticksSinceHsync, 0, int32_t(1) << 30);
    beamPhase -= sweepPhase;
    placeWritePtr();
}

void Monitor::startFrame() {
    lineCount = 0;
    lineOffset = 0;
    frameDone = 1;
    restartVerticalDeflection();
    placeWritePtr();
}

void Monitor::acceptHsync(uint8_t& vsyncEvent) {
    ticksSinceHsync = 0;
    // Pull the beam toward the sync by the phase error over the hold.
    const int32_t error = beamPhase <= sweepPhase / 2 - 1 ? beamPhase : beamPhase - sweepPhase;
    beamPhase -= error / hHold();
    if (beamPhase < 0)
        beamPhase += sweepPhase;
    else if (beamPhase >= sweepPhase)
        beamPhase -= sweepPhase;
    ++lineCount;
    lineOffset += frameBufferLineBytes;
    switch (crtcHsyncWidth()) {
    case 3: leftMargin = 72; break;
    case 4: leftMargin = 48; break;
    case 5: leftMargin = 24; break;
    default: leftMargin = 0; break;
    }
    const int32_t hold = vHold();
    bool newFrame = false;
    if (vsyncEvent) {
        vsyncEvent = 0;
        if (lineCount >= frameLines - hold) { // earlier in the frame it is ignored
            if (lineCount <= frameLines + hold) frameLines = std::clamp(lineCount, 280, 344);
            newFrame = true;
        }
    }
    if (newFrame || lineCount >= frameLines + hold) // the vertical oscillator runs free
        startFrame();
    else
        placeWritePtr();
}
