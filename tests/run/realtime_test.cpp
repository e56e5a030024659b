// The machine at 1x against the wall clock, with the JACK dummy server's stream (which the test
// script starts) and with no audio device at all. Each run takes over ten wall seconds.
#include "core/cpu/z80.h"
#include "core/io/sample_ring.h"
#include "core/run/emulator_thread.h"
#include "core/run/pacing.h"
#include "core/run/run_control.h"
#include "core/run/sound.h"
#include "tests/run/thread_support.h"
#include "tests/support/screen_reader.h"
#include "tests/support/thread_times.h"

#include <gtest/gtest.h>

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr int measureFrames = 520; // a little over ten seconds
constexpr int envelopeFrames = 50; // a second at each end of the window
constexpr double rateTolerance = 0.005;

// Taken on the emulator thread as it emits each frame end.
struct FrameSample {
    int64_t wallNs;
    uint32_t tStates;   // emulated time, 4 per microsecond
    int64_t forgivenUs; // pacingForgivenUs
    int64_t waitedNs;   // the thread's time ready to run but off every CPU
};

struct Measurement {
    double speed;             // emulated time per wall second
    int64_t forgivenUs;       // stalls the pacer forgave in the window
    int64_t waitedUs;         // what the host held the thread back meanwhile
    int32_t minFill, maxFill; // ring fill in frames, sampled while measuring
    int64_t longestHoldUs;    // the most the host held the thread back within two frames
    int underruns;            // buffers the audio server reported late while measuring
};

int32_t ringFill() { return ringFillFrames(sampleRingWrite.load(), sampleRingRead.load()); }

int64_t monotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The pacer never lets the emulation run ahead of the clock: a frame end the host delayed only
// comes later. So against its emulated time each frame end is on time or late, and the
// earliest one of the window's first second and of its last second give the rate, whatever the
// host held back in between. A stall longer than the pacer's debt limit is forgiven, not caught
// up: it moves every later frame end by the forgiven time, which is taken off.
double speedOverWindow(const std::vector<FrameSample>& f) {
    auto earliest = [&](size_t from) {
        double best = INFINITY;
        for (size_t i = from; i < from + envelopeFrames; ++i) {
            const double wallUs = double(f[i].wallNs - f[0].wallNs) / 1000 - double(f[i].forgivenUs - f[0].forgivenUs);
            best = std::min(best, wallUs - double(uint32_t(f[i].tStates - f[0].tStates)) / 4);
        }
        return best;
    };
    const size_t last = f.size() - envelopeFrames;
    const double spanUs = double(uint32_t(f[last].tStates - f[0].tStates)) / 4;
    return spanUs / (spanUs + earliest(last) - earliest(0));
}

// Starts the thread, waits until settled() holds, then samples frame ends over ten seconds.
Measurement measure(EmulatorThread& thread, const std::function<bool()>& settled) {
    runMode = int32_t(RunMode::Run);
    speedUnlocked = false;
    speedMultiplier = 1;
    std::vector<FrameSample> samples(8192);
    std::atomic<size_t> taken{0};
    const auto sampling = QObject::connect(
        &thread, &EmulatorThread::OnFinishedFrame, &thread,
        [&] {
            const size_t n = taken.load(std::memory_order_relaxed);
            if (n == samples.size()) return;
            samples[n] = {monotonicNs(), z80.tStates, pacingForgivenUs.load(), threadTimes(currentThreadId()).waitedNs};
            taken.store(n + 1, std::memory_order_release);
        },
        Qt::DirectConnection);
    thread.start();
    EXPECT_TRUE(waitUntil(settled, 20000));
    Measurement m{0, 0, 0, INT32_MAX, INT32_MIN, 0, 0};
    const int underrunsBefore = audioUnderrunCount.load();
    // One frame before the window, for the host's delays behind the first forgiven stall.
    const size_t before = std::max<size_t>(taken.load(std::memory_order_acquire), 1) - 1;
    const size_t first = before + 1, end = first + measureFrames;
    EXPECT_TRUE(waitUntil(
        [&] {
            const int32_t fill = ringFill();
            m.minFill = std::min(m.minFill, fill);
            m.maxFill = std::max(m.maxFill, fill);
            return taken.load(std::memory_order_acquire) >= end;
        },
        60000));
    m.underruns = audioUnderrunCount.load() - underrunsBefore;
    EXPECT_TRUE(stopThread(thread));
    QObject::disconnect(sampling);
    if (taken.load() < end) return m;
    const std::vector<FrameSample> window(samples.begin() + first, samples.begin() + end);
    m.speed = speedOverWindow(window);
    m.forgivenUs = window.back().forgivenUs - window.front().forgivenUs;
    m.waitedUs = (window.back().waitedNs - samples[before].waitedNs) / 1000;
    for (size_t i = before; i + 2 < end; ++i)
        m.longestHoldUs = std::max(m.longestHoldUs, (samples[i + 2].waitedNs - samples[i].waitedNs) / 1000);
    if (m.forgivenUs > 0)
        std::printf("the pacer forgave %lld us of stalls; the host held its thread back %lld us\n",
                    (long long)m.forgivenUs, (long long)m.waitedUs);
    return m;
}

// Forgiven time is what the host took: never more than it held the thread back.
void expectPacedAtOneTimes(const Measurement& m) {
    EXPECT_NEAR(m.speed, 1.0, rateTolerance);
    EXPECT_LE(m.forgivenUs, m.waitedUs + 1000);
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
    QElapsedTimer clock;
    clock.start();
    const Measurement m = measure(thread, [&] { return clock.elapsed() > 1000; });
    std::printf("without audio: %.4f times real time\n", m.speed);
    expectPacedAtOneTimes(m);
}

TEST_F(RealTime, FiftyFramesPerSecondWithTheStreamAndTheRingBetweenItsThresholds) {
    // As at the program's start, the ring is empty; at 19900 us per frame it fills by 0.5 %
    // of the rate until it reaches the band.
    sampleRingWrite = sampleRingRead = 0;
    SoundThread sound;
    ASSERT_TRUE(waitUntil([&] { return sound.outputSettled(); }, 30000));
    ASSERT_TRUE(sound.hasStream()) << "no output stream: is a JACK server running "
                                      "(jackd -d dummy -r 62500 -p 256)?";
    sound.start();
    ASSERT_TRUE(waitUntil([] { return audioStreamRunning.load(); }, 2000));
    EmulatorThread thread;
    const Measurement m = measure(thread, [] { return ringFill() >= 1500; });
    sound.requestStop();
    EXPECT_TRUE(sound.wait(2000));
    std::printf("with the stream: %.4f times real time, ring %d to %d frames, %d late buffers\n", m.speed, m.minFill,
                m.maxFill, m.underruns);
    // A server that missed buffers (an overloaded host) took fewer samples than the rate;
    // the pacing follows the stream, so the frame rate and the ring then show the host.
    if (m.underruns > 0) {
        std::printf("the audio server ran late; rate and ring band not judged\n");
        return;
    }
    expectPacedAtOneTimes(m);
    // 1200 and 2000 frames at a latency of 256, give or take one callback's buffer and one
    // pacing chunk of samples. While the host holds the emulator thread back, the stream goes
    // on draining the ring at 62500 frames a second.
    const int32_t heldFrames = int32_t(m.longestHoldUs * 62500 / 1000000);
    if (heldFrames > 0)
        std::printf("the host held the emulator thread back up to %lld us within two frames: the ring may sink "
                    "%d frames lower\n",
                    (long long)m.longestHoldUs, heldFrames);
    EXPECT_GE(m.minFill, 1200 - 256 - 313 - heldFrames);
    EXPECT_LE(m.maxFill, 2000 + 256 + 313);
}

} // namespace

int main(int argc, char** argv) {
    audioHostPreference = paJACK; // the script's JACK server, whatever ALSA's default device is
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
