/*
 * Checks the picture arithmetic and the frame handover without opening a window: phosphor decay,
 * the visible part of the texture, the full-screen rectangle, tape progress, and frames passing
 * from producer to GUI. Apart from two fixed scenarios, the tests walk tables of inputs and
 * expected results, and the text after << tells which row failed. The handover test is one
 * sequence: what each publish or take returns depends on the calls before it.
 */
#include "frontend/framehandover.h"
#include "frontend/screenmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(Persistence, LevelPercentages) {
    const std::pair<int, int> cases[] = {{-3, 0}, {0, 0}, {1, 30}, {2, 55}, {3, 70}, {4, 80}, {5, 88}, {9, 88}};
    for (const auto& [level, percent] : cases) EXPECT_EQ(persistencePercentForLevel(level), percent) << level;
}

// Each black frame keeps the given percentage of the byte before it, rounded down every time: at
// level 5 (88 %) 255 becomes 224, then 197, then 173. At level 1 (30 %) the rounding brings the
// byte down to 0, so no faint glow stays behind.
TEST(Persistence, DecayOfOneByteAtEachLevel) {
    struct Case {
        int level;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {5, {255, 224, 197, 173, 152, 133}},
        {1, {255, 76, 22, 6, 1, 0}},
        {3, {255, 178, 124, 86, 60, 42}},
    };
    for (const Case& c : cases) {
        uint8_t previous[1] = {0}, blended[1];
        const int percent = persistencePercentForLevel(c.level);
        std::vector<int> shown;
        for (size_t frame = 0; frame < c.shown.size(); ++frame) {
            const uint8_t in[1] = {uint8_t(frame == 0 ? 255 : 0)};
            blendPersistence(in, previous, blended, 1, percent);
            // The previous buffer is input and output at once: it must end up holding the blended
            // byte, from which the next frame decays.
            EXPECT_EQ(previous[0], blended[0]);
            shown.push_back(blended[0]);
        }
        EXPECT_EQ(shown, c.shown) << "level " << c.level;
    }
}

TEST(Persistence, BrighterNewByteWinsAndEveryByteBlends) {
    // 200 at 55 % is 110, which beats the new 10 but loses to 250. The bright byte is the last
    // one, so a loop that stops short is noticed.
    std::vector<uint8_t> previous(frameBytes, 200), blended(frameBytes), frame(frameBytes, 10);
    frame[frameBytes - 1] = 250;
    blendPersistence(frame.data(), previous.data(), blended.data(), frameBytes, 55);
    EXPECT_EQ(blended[0], 110);
    EXPECT_EQ(blended[frameBytes - 2], 110);
    EXPECT_EQ(blended[frameBytes - 1], 250);
    EXPECT_EQ(previous, blended);
}

TEST(VisibleArea, ColumnsAndRowsPerMonitorModel) {
    struct Case {
        int type;
        int left, right;
    };
    const Case cases[] = {{0, 224, 992}, {1, 224, 992}, {2, 208, 976}, {3, 208, 976}, {7, 224, 992}, {-1, 224, 992}};
    for (const Case& c : cases) {
        const VisibleArea a = visibleArea(c.type);
        // Multiplying by the texture size turns the fractions back into texels. The window stays
        // 768 x 272; types 2 and 3 only shift it 16 texels left.
        EXPECT_EQ(a.uLeft * textureWidth, c.left) << c.type;
        EXPECT_EQ(a.uRight * textureWidth, c.right) << c.type;
        EXPECT_EQ(a.vTop * textureHeight, 28) << c.type;
        EXPECT_EQ(a.vBottom * textureHeight, 300) << c.type;
    }
    EXPECT_FLOAT_EQ(visibleArea(1).uLeft, 0.21875f);
    EXPECT_FLOAT_EQ(visibleArea(1).vBottom, 0.5859375f);
}

TEST(FullScreen, FitsAndCentresOnAnyScreenShape) {
    struct Case {
        const char* name;
        QSize screen;
        QRect viewport;
    };
    // The picture keeps the shape 768:544, rounded down: on 1920 x 1080 the height limits it, 1080
    // * 768 / 544 gives 1524, and (1920 - 1524) / 2 leaves 198 on the left.
    const Case cases[] = {
        {"16:9", {1920, 1080}, {198, 0, 1524, 1080}},    {"16:10", {1680, 1050}, {99, 0, 1482, 1050}},
        {"5:4", {1280, 1024}, {0, 59, 1280, 906}},       {"4:3", {1024, 768}, {0, 21, 1024, 725}},
        {"portrait", {1080, 1920}, {0, 577, 1080, 765}}, {"exact", {768, 544}, {0, 0, 768, 544}},
    };
    for (const Case& c : cases) {
        const QRect r = fullScreenViewport(c.screen);
        EXPECT_EQ(r, c.viewport) << c.name;
        EXPECT_TRUE(QRect(QPoint(0, 0), c.screen).contains(r)) << c.name;
    }
}

TEST(TapeProgress, PercentByModeWithoutOverflow) {
    struct Case {
        const char* name;
        int mode;
        uint64_t wavPos, wavStart, cdtPos, end;
        int percent;
    };
    // Mode 1 counts from the start of the data: (544 - 44) of (1044 - 44) is 50 %. 60,000,000 *
    // 100 needs more than 32 bits, and a length of zero must give 0 instead of a division by zero.
    const Case cases[] = {
        {"WavAtDataStart", 1, 44, 44, 0, 1044, 0},
        {"WavHalfway", 1, 544, 44, 0, 1044, 50},
        {"WavAtEnd", 1, 1044, 44, 0, 1044, 100},
        {"WavBeyond42MB", 1, 60'000'044, 44, 0, 100'000'044, 60},
        {"WavEmptyData", 1, 44, 44, 0, 44, 0},
        {"CdtQuarter", 3, 0, 0, 250, 1000, 25},
        {"CdtEmpty", 3, 0, 0, 0, 0, 0},
        {"NoTape", 0, 500, 44, 500, 1000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tapeProgressPercent(c.mode, c.wavPos, c.wavStart, c.cdtPos, c.end), c.percent) << c.name;
}

std::vector<uint8_t> frameOf(uint8_t value, size_t n) { return std::vector<uint8_t>(n, value); }

TEST(FrameHandover, NotifiesOnceAndHandsOverTheNewestFrame) {
    FrameHandover handover(16);
    EXPECT_EQ(handover.take(), nullptr);
    // True means the GUI has to be notified, as no frame was pending. The source vector is gone
    // after this statement, so the handover needs its own copy.
    EXPECT_TRUE(handover.publish(frameOf(1, 16).data()));
    // The GUI is slow: further frames replace the pending one without another notification.
    EXPECT_FALSE(handover.publish(frameOf(2, 16).data()));
    EXPECT_FALSE(handover.publish(frameOf(3, 16).data()));
    const uint8_t* shown = handover.take();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown[0], 3);
    EXPECT_EQ(handover.take(), nullptr);
    // The shown frame stays intact while the producer goes on.
    EXPECT_TRUE(handover.publish(frameOf(4, 16).data()));
    EXPECT_FALSE(handover.publish(frameOf(5, 16).data()));
    EXPECT_EQ(shown[0], 3);
    EXPECT_EQ(shown[15], 3);
    EXPECT_EQ(handover.take()[0], 5);
}

} // namespace
