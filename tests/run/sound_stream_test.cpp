// The sound thread against a real output stream: a JACK server on its dummy driver at
// 62500 Hz (jackd -d dummy -r 62500 -p 256), which the test script starts. The stream is taken
// from PortAudio's JACK host, whatever ALSA's default device would be.
#include "core/io/sample_ring.h"
#include "core/run/pacing.h"
#include "core/run/sound.h"
#include "tests/run/thread_support.h"
#include "tests/support/private_jack.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

// A stream asked for, or why there is none.
bool outputKnown(const SoundThread& sound) { return sound.hasStream() || !sound.failure().isEmpty(); }

TEST(SoundStream, DrainsTheRingAtTheStreamRate) {
    SoundThread sound;
    ASSERT_TRUE(waitUntil([&] { return outputKnown(sound); }, 30000));
    ASSERT_TRUE(sound.hasStream()) << "no output stream: is a JACK server running "
                                      "(jackd -d dummy -r 62500 -p 256)?";
    EXPECT_EQ(sound.failure(), "");
    {
        std::lock_guard lock(audioInfoMutex);
        EXPECT_TRUE(audioInfoText.startsWith("Audio: JACK Audio Connection Kit — ")) << audioInfoText.toStdString();
        EXPECT_TRUE(audioInfoText.endsWith(" ms"));
    }

    // Keep the ring topped up and count what the callback takes between two points in time,
    // after the stream has settled.
    sampleRingWrite = sampleRingRead = 0;
    sound.start();
    ASSERT_TRUE(waitUntil([] { return audioStreamRunning.load(); }, 5000));
    QElapsedTimer clock;
    clock.start();
    uint32_t lastRead = 0;
    uint64_t taken = 0, takenAtStart = 0;
    int underrunsAtStart = 0, starvedAtStart = 0;
    int64_t startNs = 0, nowNs = 0;
    while ((nowNs = clock.nsecsElapsed()) < 1100000000) {
        const uint32_t read = sampleRingRead.load();
        taken += ((read - lastRead) & sampleRingMask) / 2;
        lastRead = read;
        if (startNs == 0 && nowNs >= 100000000) {
            startNs = nowNs;
            takenAtStart = taken;
            underrunsAtStart = audioUnderrunCount.load();
            starvedAtStart = audioStarvedCount.load();
        }
        while (ringFillFrames(sampleRingWrite, sampleRingRead) < 4000 && pushSamplePair(1, -1)) {
        }
        QThread::msleep(2);
    }
    // The index was read just after the clock: both ends of the window are taken alike.
    const double seconds = double(nowNs - startNs) / 1e9;
    const uint32_t read = sampleRingRead.load();
    taken += ((read - lastRead) & sampleRingMask) / 2;
    const double framesPerSecond = double(taken - takenAtStart) / seconds;
    const int underruns = audioUnderrunCount.load() - underrunsAtStart;
    const int starved = audioStarvedCount.load() - starvedAtStart;
    std::printf("stream: %.0f frames/s, %d late buffers, %d callbacks found the ring short\n", framesPerSecond,
                underruns, starved);
    // The dummy driver drops time when it wakes late on a loaded host, and says so as late
    // buffers: the rate then shows the host, not the stream. So does a ring this thread, held
    // back by the host, did not keep filled. Otherwise 5 % still tells 62500 Hz from any other
    // rate the stream could have been given.
    if (underruns > 0)
        std::printf("the audio server ran late; stream rate not judged\n");
    else if (starved > 0)
        std::printf("the ring ran short; stream rate not judged\n");
    else
        EXPECT_NEAR(framesPerSecond, 62500.0, 62500.0 * 0.05);

    sound.requestStop();
    QElapsedTimer stopping;
    stopping.start();
    ASSERT_TRUE(sound.wait(2000));
    EXPECT_LT(stopping.elapsed(), 500);
}

// Each start of the thread plays the stream again, as each reset of the machine starts it:
// the callback takes from the ring again, and each stop ends it.
TEST(SoundStream, EachStartPlaysTheStreamAgain) {
    SoundThread sound;
    ASSERT_TRUE(waitUntil([&] { return outputKnown(sound); }, 30000));
    ASSERT_TRUE(sound.hasStream()) << "no output stream: is a JACK server running "
                                      "(jackd -d dummy -r 62500 -p 256)?";
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        sound.stopRequested = 0;
        sound.start();
        ASSERT_TRUE(waitUntil([] { return audioStreamRunning.load(); }, 10000));
        while (pushSamplePair(1, -1)) {
        }
        const uint32_t full = sampleRingWrite.load();
        EXPECT_TRUE(waitUntil([&] { return ringFillFrames(full, sampleRingRead.load()) < 4000; }, 10000));
        sound.requestStop();
        ASSERT_TRUE(sound.wait(10000));
        EXPECT_TRUE(waitUntil([&] { return !audioStreamRunning.load() && outputKnown(sound); }, 10000));
        EXPECT_TRUE(sound.hasStream());
    }
    EXPECT_EQ(sound.failure(), "");
}

// Run in a child process that cannot reach the JACK server: the sound thread reports on
// standard error and the program runs on, silent. Standard error stays the process's all along:
// what another thread writes while the audio libraries probe reaches it, and they say nothing.
TEST(SoundStream, WithoutADeviceOnlyTheSoundLineIsPrinted) {
    if (std::getenv("BELVORA_SOUND_CHILD")) {
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (int i = 0; !done.load() || i < 20; ++i) {
                std::fprintf(stderr, "line %d\n", i);
                QThread::usleep(500);
            }
            std::fprintf(stderr, "end\n");
        });
        {
            SoundThread sound;
            EXPECT_TRUE(waitUntil([&] { return outputKnown(sound); }, 30000));
            EXPECT_FALSE(sound.hasStream());
            EXPECT_EQ(sound.failure(), "No default output device — sound disabled");
            sound.start();
            sound.requestStop();
            EXPECT_TRUE(sound.wait(30000));
            done = true;
            writer.join();
        }
        return;
    }
    ChildProcess child;
    ASSERT_TRUE(child.start(QCoreApplication::applicationFilePath(),
                            {"--gtest_filter=SoundStream.WithoutADeviceOnlyTheSoundLineIsPrinted"},
                            {"BELVORA_SOUND_CHILD=1", "JACK_DEFAULT_SERVER=belvora-no-such-server",
                             "JACK_NO_START_SERVER=1"},
                            true));
    ASSERT_TRUE(child.waitFor(120000));
    const std::string out = child.output();
    const QStringList lines = QString::fromStdString(child.errors()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(child.exitCode(), 0) << out << lines.join('\n').toStdString();
    QStringList others;
    int next = 0;
    for (const QString& line : lines) {
        if (line == QStringLiteral("line %1").arg(next))
            ++next;
        else if (line != "end")
            others << line;
    }
    EXPECT_EQ(others.join('\n').toStdString(), "[SND] No default output device — sound disabled");
    EXPECT_GE(next, 20);
    EXPECT_EQ(lines.filter(QRegularExpression("^line ")).size(), next) << "lines lost or out of order";
    EXPECT_EQ(lines.last().toStdString(), "end");
}

// A server that goes away or hangs under a running stream, or between two runs, as a desktop's
// sound server restarts or stops answering: the stream is given up within a few seconds, its
// pacing with it, and the thread runs silent and ends at once, its destructor too, without
// waiting for PortAudio. Each row in a child process of its own with a server of its own, which
// a hang does not outlive.
TEST(SoundStream, AServerThatGoesAwayIsGivenUpAndNeverWaitedOn) {
    const std::string told = "Sound output lost — sound disabled";
    const struct {
        const char* name;
        bool hangs;       // stopped rather than ended
        bool betweenRuns; // while the thread is not running
        bool stopAtOnce;  // the thread asked to stop right after
    } rows[] = {
        {"ended while the stream runs", false, false, false},
        {"ended, stop asked right after", false, false, true},
        {"ended between two runs", false, true, false},
        {"stopped while the stream runs", true, false, false},
        {"stopped, stop asked right after", true, false, true},
        {"stopped between two runs", true, true, false},
    };
    if (const char* name = std::getenv("BELVORA_SOUND_LOSS")) {
        const auto& row =
            *std::find_if(std::begin(rows), std::end(rows), [&](const auto& r) { return std::string(r.name) == name; });
        PrivateJackServer jack;
        ASSERT_TRUE(jack.start()) << "the JACK server did not come up";
        auto sound = std::make_unique<SoundThread>();
        ASSERT_TRUE(waitUntil([&] { return outputKnown(*sound); }, 30000));
        ASSERT_TRUE(sound->hasStream()) << sound->failure().toStdString();
        int changes = 0;
        QObject::connect(sound.get(), &SoundThread::outputChanged, [&] { ++changes; });
        sound->start();
        ASSERT_TRUE(waitUntil([] { return audioStreamRunning.load(); }, 5000));
        auto serverGoes = [&] { row.hangs ? jack.pause() : jack.stop(); };
        if (row.betweenRuns) {
            sound->requestStop();
            ASSERT_TRUE(sound->wait(5000));
            serverGoes();
            sound->stopRequested = 0;
            sound->start();
        } else {
            serverGoes();
        }
        if (!row.stopAtOnce) {
            EXPECT_TRUE(waitUntil([&] { return sound->streamLost(); }, 20000));
            EXPECT_FALSE(audioStreamRunning.load());
        }
        sound->requestStop();
        EXPECT_TRUE(sound->wait(20000));
        EXPECT_TRUE(waitUntil([&] { return !sound->failure().isEmpty(); }, 20000));
        EXPECT_FALSE(sound->hasStream());
        EXPECT_EQ(sound->streamFrames(), 0);
        EXPECT_EQ(sound->failure().toStdString(), told);
        EXPECT_TRUE(waitUntil([&] { return changes == 1; }, 5000)) << changes;
        EXPECT_FALSE(audioStreamRunning.load());
        {
            std::lock_guard lock(audioInfoMutex);
            EXPECT_EQ(audioInfoText.toStdString(), "") << "the lost stream is not shown";
        }

        // A start with the server still away asks for a stream again, which PortAudio's JACK
        // host cannot give; it is told no more.
        sound->stopRequested = 0;
        sound->start();
        waitUntil([] { return false; }, 500);
        sound->requestStop();
        EXPECT_TRUE(sound->wait(20000));
        EXPECT_FALSE(sound->hasStream());
        EXPECT_EQ(sound->failure().toStdString(), told);
        sound.reset();
        EXPECT_EQ(changes, 1);
        if (row.hangs) jack.leaveStopped();
        return;
    }
    if (!PrivateJackServer::available()) GTEST_SKIP() << "jackd is not installed";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string err = runRowInChild("SoundStream.AServerThatGoesAwayIsGivenUpAndNeverWaitedOn",
                                              "BELVORA_SOUND_LOSS", row.name, 120000);
        const QStringList lines = QString::fromStdString(err).split('\n').filter("[SND] ");
        EXPECT_EQ(lines.join('\n').toStdString(), "[SND] " + told) << err;
    }
}

// A server that stalls under a playing stream and then goes on, as a busy desktop's sound server
// pauses after an underflow: a stall well within the limit keeps the stream and is told nothing;
// one past the limit gives the stream up, told once, and the server's coming back after it
// changes nothing. Each row in a child process of its own with a server of its own. The stalls
// are timed by the wall clock.
TEST(SoundStream, AStallKeepsThePlayingStreamUntilTheLimit) {
    const std::string told = "Sound output lost — sound disabled";
    const struct {
        const char* name;
        int stallMs; // the server stopped this long; 0: until the stream is given up
    } rows[] = {
        {"stalled 2.5 s and continued", 2500},
        {"stalled past the limit and continued", 0},
    };
    if (const char* name = std::getenv("BELVORA_SOUND_STALL")) {
        const auto& row =
            *std::find_if(std::begin(rows), std::end(rows), [&](const auto& r) { return std::string(r.name) == name; });
        const bool givenUp = row.stallMs == 0;
        PrivateJackServer jack;
        ASSERT_TRUE(jack.start()) << "the JACK server did not come up";
        SoundThread sound;
        ASSERT_TRUE(waitUntil([&] { return outputKnown(sound); }, 30000));
        ASSERT_TRUE(sound.hasStream()) << sound.failure().toStdString();
        int changes = 0;
        QObject::connect(&sound, &SoundThread::outputChanged, [&] { ++changes; });
        sound.start();
        ASSERT_TRUE(waitUntil([] { return audioStreamRunning.load(); }, 5000));
        // The ring drains: the stream plays.
        auto drains = [] {
            while (pushSamplePair(1, -1)) {
            }
            const uint32_t full = sampleRingWrite.load();
            return waitUntil([&] { return ringFillFrames(full, sampleRingRead.load()) < 4000; }, 10000);
        };
        ASSERT_TRUE(drains());

        QElapsedTimer stalled;
        stalled.start();
        jack.pause();
        if (givenUp) {
            EXPECT_TRUE(waitUntil([&] { return sound.streamLost(); }, 20000));
            // Well above the longest pause of a healthy server, about 2 s.
            EXPECT_GE(stalled.elapsed(), 4500);
        } else {
            waitUntil([] { return false; }, row.stallMs);
        }
        jack.resume();
        if (givenUp) {
            // The server goes on under the stream given up: nothing more is told.
            waitUntil([] { return false; }, 1000);
            EXPECT_TRUE(sound.streamLost());
            EXPECT_FALSE(sound.hasStream());
            EXPECT_EQ(sound.failure().toStdString(), told);
            EXPECT_FALSE(audioStreamRunning.load());
        } else {
            EXPECT_TRUE(drains()) << "the stream did not play on";
            EXPECT_FALSE(sound.streamLost());
            EXPECT_TRUE(sound.hasStream());
            EXPECT_EQ(sound.failure().toStdString(), "");
            EXPECT_TRUE(audioStreamRunning.load());
        }
        sound.requestStop();
        EXPECT_TRUE(sound.wait(20000));
        QCoreApplication::processEvents();
        EXPECT_EQ(changes, givenUp ? 1 : 0);
        return;
    }
    if (!PrivateJackServer::available()) GTEST_SKIP() << "jackd is not installed";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string err = runRowInChild("SoundStream.AStallKeepsThePlayingStreamUntilTheLimit",
                                              "BELVORA_SOUND_STALL", row.name, 120000);
        const QStringList lines = QString::fromStdString(err).split('\n').filter("[SND] ");
        EXPECT_EQ(lines.join('\n').toStdString(), row.stallMs == 0 ? "[SND] " + told : "") << err;
    }
}

} // namespace

int main(int argc, char** argv) {
    audioHostPreference = paJACK;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
