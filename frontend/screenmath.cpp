/*
 * Works out screen and tape figures from the arguments alone. Nothing is kept between calls: the
 * history blendPersistence needs lives in the caller's previous buffer, which must be handed in
 * again with the next frame.
 */
#include "frontend/screenmath.h"

#include <algorithm>

int persistencePercentForLevel(int level) {
    static constexpr int phosphorLevels[6] = {0, 30, 55, 70, 80, 88};
    return phosphorLevels[std::clamp(level, 0, 5)];
}

void blendPersistence(const uint8_t* frame, uint8_t* previous, uint8_t* blended, size_t n, int percent) {
    const unsigned p = unsigned(std::clamp(percent, 0, 100));
    for (size_t i = 0; i < n; ++i) {
        // Rounding down lets a trail die out: at 55 percent 200 keeps 110, and at 88 percent 1
        // keeps 0.
        const unsigned kept = previous[i] * p / 100;
        const uint8_t b = uint8_t(std::max<unsigned>(frame[i], kept));
        blended[i] = b;
        previous[i] = b;
    }
}

VisibleArea visibleArea(int monitorType) {
    // Texel columns 224..992 or 208..976 and rows 28..300 of the 1024 x 512 texture.
    constexpr float top = 28.0f / textureHeight, bottom = 300.0f / textureHeight;
    if (monitorType == 2 || monitorType == 3) return {208.0f / textureWidth, 976.0f / textureWidth, top, bottom};
    return {224.0f / textureWidth, 992.0f / textureWidth, top, bottom};
}

QRect fullScreenViewport(QSize screen) {
    constexpr int aspectW = 768, aspectH = 544;
    // Height decides first: 1920 x 1080 gives 1524 x 1080 at x 198. A screen too narrow for that
    // is fitted by width instead.
    int w = int(int64_t(screen.height()) * aspectW / aspectH);
    int h = screen.height();
    if (w > screen.width()) {
        w = screen.width();
        h = int(int64_t(screen.width()) * aspectH / aspectW);
    }
    return QRect((screen.width() - w) / 2, (screen.height() - h) / 2, w, h);
}

int tapeProgressPercent(int mode, uint64_t wavPosition, uint64_t wavDataStart, uint64_t cdtPosition,
                        uint64_t imageEnd) {
    uint64_t percent = 0;
    // The comparisons come before the subtractions, which are unsigned and would wrap round below
    // zero.
    if (mode == 1 && wavDataStart < imageEnd && wavPosition >= wavDataStart)
        percent = (wavPosition - wavDataStart) * 100 / (imageEnd - wavDataStart);
    else if (mode == 3 && imageEnd != 0)
        percent = cdtPosition * 100 / imageEnd;
    return int(std::min<uint64_t>(percent, 100));
}
