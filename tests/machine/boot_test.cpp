/*
 * Boots machine model 2 from the configured firmware folder and judges the result twice, by the
 * text read off the screen and by the colours in the frame buffer. The calls work on one machine
 * shared by the whole process, so the order counts: boot, run the frames, then read.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "core/memory/memory.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"
#include "tests/support/screen_reader.h"

namespace {
std::string joined(const std::vector<std::string>& rows) {
    std::string s;
    for (const auto& r : rows) s += "|" + r + "\n";
    return s;
}

bool anyRowEndsWith(const std::vector<std::string>& rows, const std::string& tail) {
    // The length is compared first because the subtraction is unsigned and would wrap for a row
    // shorter than the tail.
    for (const auto& r : rows)
        if (r.size() >= tail.size() && r.compare(r.size() - tail.size(), tail.size(), tail) == 0) return true;
    return false;
}

TEST(Boot, Cpc6128ReachesTheBasicPrompt) {
    if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
    std::string error;
    ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
    // The firmware needs machine time to print its prompt; 150 frames are about three seconds at
    // 50 Hz.
    runFrames(150);
    std::vector<std::string> screen = readScreenText();
    EXPECT_TRUE(anyRowEndsWith(screen, "BASIC 1.1")) << joined(screen);
    EXPECT_TRUE(anyRowEndsWith(screen, "Ready")) << joined(screen);

    // Border and paper are hardware colour 4, the text colour 10: the picture holds those two,
    // black sync and the grey blank, and nothing else.
    std::map<std::tuple<int, int, int>, int> counts;
    for (int y = 0; y < frameBufferLines; ++y)
        for (int x = 0; x < 1024; ++x) {
            Rgb p = frameBufferPixel(x, y);
            ++counts[{p.r, p.g, p.b}];
        }
    Rgb blue = hardwareColour(4), yellow = hardwareColour(10);
    // At least 150 full lines' worth of pixels, 153600; a colour never seen counts as 0 and fails.
    EXPECT_GT((counts[{blue.r, blue.g, blue.b}]), 1024 * 150);
    EXPECT_GT((counts[{yellow.r, yellow.g, yellow.b}]), 500);
    for (const auto& [rgb, n] : counts) {
        auto [r, g, b] = rgb;
        Rgb c{uint8_t(r), uint8_t(g), uint8_t(b)};
        bool expected = c == blue || c == yellow || c == Rgb{0, 0, 0} || c == Rgb{5, 5, 5};
        EXPECT_TRUE(expected) << r << "," << g << "," << b << " x " << n;
    }
    EXPECT_EQ(frameBufferPixel(512, 50), blue); // top border
}
} // namespace
