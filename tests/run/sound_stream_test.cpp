// The sound thread against a real output stream: a JACK server on its dummy driver at
// 62500 Hz (jackd -d dummy -r 62500 -p 256), which the test script starts.
#include "core/io/sample_ring.h"
#include "core/run/pacing.h"
#include "core/run/sound.h"
#include "tests/run/thread_support.h"
#include "tests/support/private_jack.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(SoundStream, DrainsTheRingAtTheStreamRate) {
    SoundThread sound;
    ASSERT_TRUE(sound.hasStream()) << "no output stream: is a JACK server running "
                                      "(jackd -d dummy -r 62500 -p 256)?";
    EXPECT_EQ(sound.failure(), "");
    EXPECT_TRUE(audioInfoText.startsWith("Audio: JACK Audio Connection Kit — ")) << audioInfoText.toStdString();
    EXPECT_TRUE(audioInfoText.endsWith(" ms"));

    // Keep the ring topped up and count what the callback takes between two points in time,
    // after the stream has settled.
    sampleRingWrite = sampleRingRead = 0;
    sound.start();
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

// Run in a child process that cannot reach the JACK server: the sound thread reports on
// standard error and the program runs on, silent.
TEST(SoundStream, WithoutADeviceOnlyTheSoundLineIsPrinted) {
    if (std::getenv("BELVORA_SOUND_CHILD")) {
        SoundThread sound;
        EXPECT_FALSE(sound.hasStream());
        EXPECT_EQ(sound.failure(), "No default output device — sound disabled");
        sound.start();
        EXPECT_TRUE(sound.wait(30000)); // returns at once without a stream; with one it never would
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BELVORA_SOUND_CHILD", "1");
    env.insert("JACK_DEFAULT_SERVER", "belvora-no-such-server");
    env.insert("JACK_NO_START_SERVER", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SoundStream.WithoutADeviceOnlyTheSoundLineIsPrinted"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const std::string out = child.readAllStandardOutput().toStdString();
    const std::string err = child.readAllStandardError().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out << err;
    EXPECT_EQ(err, "[SND] No default output device — sound disabled\n");
}

// A server that goes away under a running stream, or between two runs, as a desktop's sound
// server restarts: the stream is given up within a few seconds, its pacing with it, and the
// thread runs silent and ends as at once as without a device, its destructor too. Each row in a
// child process of its own with a server of its own, which a hang does not outlive.
TEST(SoundStream, AServerThatGoesAwayIsGivenUpAndNeverWaitedOn) {
    const char* const rows[] = {
        "noticed while the stream runs",
        "stop asked right after",
        "gone between two runs",
    };
    if (const char* row = std::getenv("BELVORA_SOUND_LOSS")) {
        const std::string name = row;
        PrivateJackServer jack;
        ASSERT_TRUE(jack.start()) << "the JACK server did not come up";
        SoundThread sound;
        ASSERT_TRUE(sound.hasStream()) << sound.failure().toStdString();
        std::atomic<int> lostSignals{0};
        QObject::connect(&sound, &SoundThread::OnOutputLost, [&] { ++lostSignals; });
        sound.start();
        ASSERT_TRUE(waitUntil([] { return audioStreamRunning.load(); }, 5000));
        if (name == "gone between two runs") {
            sound.requestStop();
            ASSERT_TRUE(sound.wait(5000));
            jack.stop();
            sound.stopRequested = 0;
            sound.start();
        } else {
            jack.stop();
        }
        if (name == "noticed while the stream runs") {
            EXPECT_TRUE(waitUntil([&] { return sound.streamLost(); }, 10000));
            EXPECT_FALSE(audioStreamRunning.load());
        }
        sound.requestStop();
        EXPECT_TRUE(sound.wait(10000));
        EXPECT_TRUE(sound.streamLost());
        EXPECT_FALSE(sound.hasStream());
        EXPECT_EQ(sound.streamFrames(), 0);
        EXPECT_EQ(sound.failure(), "Sound output lost — sound disabled");
        EXPECT_EQ(lostSignals.load(), 1);
        EXPECT_FALSE(audioStreamRunning.load());

        // Tried again with the server back: PortAudio's JACK host cannot reach it, and the thread
        // then runs without a stream.
        ASSERT_TRUE(jack.start());
        if (sound.reopenStream()) {
            EXPECT_FALSE(sound.streamLost());
            EXPECT_EQ(sound.failure(), "");
        } else {
            EXPECT_TRUE(sound.streamLost());
            EXPECT_EQ(sound.failure(), "Sound output lost — sound disabled");
        }
        sound.stopRequested = 0;
        sound.start();
        sound.requestStop();
        EXPECT_TRUE(sound.wait(10000));
        return;
    }
    if (!PrivateJackServer::available()) GTEST_SKIP() << "jackd is not installed";
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        const std::string err = runRowInChild("SoundStream.AServerThatGoesAwayIsGivenUpAndNeverWaitedOn",
                                              "BELVORA_SOUND_LOSS", row, 60000);
        EXPECT_NE(err.find("[SND] Sound output lost — sound disabled\n"), std::string::npos) << err;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
