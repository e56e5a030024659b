// The machine at 1x against the wall clock, with the JACK dummy server's stream (which the test
// script starts) and with no audio device at all. Each run takes over ten wall seconds.
#include "core/io/sample_ring.h"
#include "core/run/emulator_thread.h"
#include "core/run/pacing.h"
#include "core/run/run_control.h"
#include "core/run/sound.h"
#include "tests/run/thread_support.h"
#include "tests/support/screen_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int measureFrames = 520; // a little over ten seconds
// The rate is judged over the wall time the pacer promised: a host stall longer than its debt
// limit is forgiven, not caught up, and left out of the window.
constexpr double rateTolerance = 0.005;

struct Measurement {
    double framesPerSecond;
    int32_t minFill, maxFill; // ring fill in frames, sampled while measuring
    int underruns;            // buffers the audio server reported late while measuring
};

int32_t ringFill() {
    return ringFillFrames(sampleRingWrite.load(), sampleRingRead.load());
}

// Starts the thread, waits until settled() holds, then counts frames over ten seconds.
Measurement measure(EmulatorThread& thread, SignalLog& log, const std::function<bool()>& settled) {
    runMode = int32_t(RunMode::Run);
    speedUnlocked = false;
    speedMultiplier = 1;
    thread.start();
    EXPECT_TRUE(waitUntil(settled, 20000));
    Measurement m{0, INT32_MAX, INT32_MIN, 0};
    const int underrunsBefore = audioUnderrunCount.load();
    const int first = log.frames;
    QElapsedTimer clock;
    clock.start();
    int64_t lastFrameNs = 0;
    int lastFrame = first;
    const int64_t forgivenBefore = pacingForgivenUs.load();
    int64_t forgivenUs = 0;
    waitUntil(
        [&] {
            if (log.frames != lastFrame) {
                lastFrame = log.frames;
                lastFrameNs = clock.nsecsElapsed();
                forgivenUs = pacingForgivenUs.load() - forgivenBefore;
            }
            const int32_t fill = ringFill();
            m.minFill = std::min(m.minFill, fill);
            m.maxFill = std::max(m.maxFill, fill);
            return lastFrame - first >= measureFrames;
        },
        60000);
    // The first frame signal handled opens the window, the last one closes it.
    m.framesPerSecond = double(lastFrame - first) / (double(lastFrameNs) / 1e9 - double(forgivenUs) / 1e6);
    if (forgivenUs > 0) std::printf("the host stalled the pacer for %lld us\n", (long long)forgivenUs);
    m.underruns = audioUnderrunCount.load() - underrunsBefore;
    EXPECT_TRUE(stopThread(thread));
    return m;
}

class RealTime : public ::testing::Test {
protected:
    void SetUp() override {
        if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
        std::string error;
        ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
    }
};

TEST_F(RealTime, FiftyFramesPerSecondWithoutAnAudioDevice) {
    ASSERT_FALSE(audioStreamRunning.load());
    EmulatorThread thread;
    SignalLog log(thread);
    QElapsedTimer clock;
    clock.start();
    const Measurement m = measure(thread, log, [&] { return clock.elapsed() > 1000; });
    std::printf("without audio: %.3f frames/s\n", m.framesPerSecond);
    EXPECT_NEAR(m.framesPerSecond, 50.0, 50.0 * rateTolerance);
}

TEST_F(RealTime, FiftyFramesPerSecondWithTheStreamAndTheRingBetweenItsThresholds) {
    // As at the program's start, the ring is empty; at 19900 us per frame it fills by 0.5 %
    // of the rate until it reaches the band.
    sampleRingWrite = sampleRingRead = 0;
    SoundThread sound;
    ASSERT_TRUE(sound.hasStream()) << "no output stream: is a JACK server running "
                                      "(jackd -d dummy -r 62500 -p 256)?";
    sound.start();
    ASSERT_TRUE(waitUntil([] { return audioStreamRunning.load(); }, 2000));
    EmulatorThread thread;
    SignalLog log(thread);
    const Measurement m = measure(thread, log, [] { return ringFill() >= 1500; });
    sound.requestStop();
    EXPECT_TRUE(sound.wait(2000));
    std::printf("with the stream: %.3f frames/s, ring %d to %d frames, %d late buffers\n", m.framesPerSecond,
                m.minFill, m.maxFill, m.underruns);
    // A server that missed buffers (an overloaded host) took fewer samples than the rate;
    // the pacing follows the stream, so the frame rate and the ring then show the host.
    if (m.underruns > 0) {
        std::printf("the audio server ran late; frame rate and ring band not judged\n");
        return;
    }
    EXPECT_NEAR(m.framesPerSecond, 50.0, 50.0 * rateTolerance);
    // 1200 and 2000 frames at a latency of 256, give or take one callback's buffer and one
    // pacing chunk of samples.
    EXPECT_GE(m.minFill, 1200 - 256 - 313);
    EXPECT_LE(m.maxFill, 2000 + 256 + 313);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
