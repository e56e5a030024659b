#pragma once
// What the status bar shows of the drives and the tape, copied by the emulator thread at every
// frame end (under emulationMutex, so never half way through a media change) into one atomic
// word, which the GUI thread reads without a lock.
#include <cstdint>

struct MediaIndicators {
    bool ledA = false; // drive A's lamp
    bool ledB = false;
    bool tapeMotor = false;
    int tapePercent = 0; // 0 to 100, how far the tape has played; 0 with no tape playing

    bool operator==(const MediaIndicators&) const = default;
};

// The values of the machine as it stands (emulator thread, or with the machine stopped).
MediaIndicators currentMediaIndicators();
// Emulator thread, at the frame end.
void publishMediaIndicators();
// Any thread: the values of the last frame end.
MediaIndicators mediaIndicators();
