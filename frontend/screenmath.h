#pragma once
// Pure arithmetic of the screen: phosphor persistence, the visible part of the frame per
// monitor model, the full-screen placement and the tape progress shown under it.
#include <QRect>
#include <QSize>

#include <cstddef>
#include <cstdint>

constexpr int frameWidthPixels = 1024;
constexpr int frameHeightLines = 312;
constexpr size_t frameBytes = size_t(frameWidthPixels) * frameHeightLines * 3; // 958464
constexpr int textureWidth = 1024;
constexpr int textureHeight = 512;

// Percent of the previous shown frame kept per level 0 ("Off") to 5; other levels clamp.
int persistencePercentForLevel(int level);

// One frame of persistence: blended[i] = max(frame[i], previous[i] * percent / 100),
// and previous takes the blended bytes. One pass, integer arithmetic.
void blendPersistence(const uint8_t* frame, uint8_t* previous, uint8_t* blended, size_t n, int percent);

// Texture coordinates of the part of the frame a monitor model shows (768 of 1024
// columns, lines 28 to 300); models other than 0 to 3 show what the colour CTM644 shows.
struct VisibleArea {
    float uLeft, uRight, vTop, vBottom;
};
VisibleArea visibleArea(int monitorType);

// The screen widget in full screen: the largest 768:544 rectangle inside the screen,
// centred both ways.
QRect fullScreenViewport(QSize screen);

// Tape progress in percent (0 to 100) for the tape chip; 64-bit, so large WAV files do
// not overflow. mode 1 WAV, 3 CDT; anything else, or an empty image, shows 0.
int tapeProgressPercent(int mode, uint64_t wavPosition, uint64_t wavDataStart, uint64_t cdtPosition, uint64_t imageEnd);
