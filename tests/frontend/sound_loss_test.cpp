// The main window when its sound server goes away or hangs while it runs (a desktop's sound
// server restarted or deadlocked, an audio session closed), and when it hangs from the start:
// the window comes up and answers, the status bar says so once and keeps a small indicator, and
// every way of stopping the threads still ends in time, the settings written. A JACK server of
// the test's own on its dummy driver is ended (SIGTERM) or stopped (SIGSTOP) under the window.
#include "core/memory/memory.h"
#include "core/run/emulator_thread.h"
#include "core/run/pacing.h"
#include "core/run/quit_signals.h"
#include "core/run/run_control.h"
#include "core/run/sound.h"
#include "frontend/aboutdialog.h"
#include "tests/frontend/gui_test_util.h"
#include "tests/support/private_jack.h"

#include <QLabel>
#include <QSettings>
#include <QStatusBar>

#include <portaudio.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

namespace {

const QString lostNote = "Sound output lost — sound disabled";
const QString notAnsweringNote = "Sound output not answering — sound disabled";

class SoundLossTest : public GuiTest {
protected:
    QLabel* label(const char* name) { return window->findChild<QLabel*>(QString::fromLatin1(name)); }
    // The indicator beside the chips is shown and says why; the note has said it (for a few
    // seconds). Without a why: whether it is shown at all.
    bool toldWithoutSound(const QString& why) {
        QLabel* indicator = label("soundIndicator");
        return indicator && indicator->isVisible() && (why.isEmpty() || indicator->toolTip() == why);
    }
    // The window goes on: its event loop runs a timer, and the machine runs.
    void expectAnswering() {
        bool fired = false;
        QTimer::singleShot(0, window.get(), [&] { fired = true; });
        EXPECT_TRUE(waitUntil([&] { return fired; }, 20000));
        EXPECT_TRUE(window->emulator()->isRunning());
    }
};

// Each row in a child process (the whole test bounded in time): the server ended or stopped
// under the running window, then the row's action; the next start of the threads tries a stream
// again, which PortAudio's JACK host cannot give. The window runs on silent, says so once, and
// quits with the settings written.
TEST_F(SoundLossTest, EveryStopEndsInTimeWithTheSettingsWritten) {
    const struct {
        const char* name;
        bool hangs;       // stopped rather than ended
        const char* then; // the action
        bool lossSeen;    // the status bar said the output was lost before the action
    } rows[] = {
        {"ended, reset", false, "reset", true},
        {"ended, model change", false, "model change", true},
        {"ended, snapshot load", false, "snapshot load", true},
        {"ended, quit", false, "quit", true},
        {"ended, quit signal", false, "quit signal", true},
        {"stopped, reset and quit signal", true, "reset and quit signal", true},
        {"stopped, latency at once", true, "latency", false},
        {"stopped, quit", true, "quit", false},
        {"stopped, quit signal", true, "quit signal", true},
    };
    const char* const variable = "BELVORA_SOUND_LOSS_ROW";
    const char* const selected = std::getenv(variable);
    if (!selected) {
        if (!PrivateJackServer::available()) GTEST_SKIP() << "jackd is not installed";
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const std::string err =
                runRowInChild("SoundLossTest.EveryStopEndsInTimeWithTheSettingsWritten", variable, row.name, 120000);
            // Told once, and no open that failed after it is told as a fault of its own.
            const QStringList told = QString::fromStdString(err).split('\n').filter("[SND] ");
            EXPECT_EQ(told.join('\n').toStdString(), ("[SND] " + lostNote).toStdString()) << err;
        }
        return;
    }
    const auto& row =
        *std::find_if(std::begin(rows), std::end(rows), [&](const auto& r) { return std::string(r.name) == selected; });
    const std::string then = row.then;
    // The test firmware has no BASIC of the 464: the 6128's stands in, as the switch only needs
    // the files there.
    const QString rom = dataFolderPath() + "/ROM/";
    if (!QFile::exists(rom + "BASIC_464.bin")) {
        ASSERT_TRUE(QFile::copy(rom + "BASIC_6128.bin", rom + "BASIC_464.bin"));
    }
    PrivateJackServer jack;
    ASSERT_TRUE(jack.start()) << "the JACK server did not come up";
    open();
    ASSERT_TRUE(window->soundOutput()->hasStream()) << window->soundOutput()->failure().toStdString();
    ASSERT_TRUE(window->emulator()->isRunning());
    ASSERT_TRUE(waitUntil([] { return audioStreamRunning.load(); }, 5000));
    EXPECT_FALSE(toldWithoutSound(""));
    EXPECT_NE(AboutDialog::audioLine(), "");
    const QString snapshot = home.filePath("machine.sna");
    ASSERT_TRUE(window->saveSnapshotFile(snapshot));
    ui().actionSmooth->setChecked(false);

    row.hangs ? jack.pause() : jack.stop();
    QStatusBar* bar = window->statusBar();
    if (row.lossSeen) {
        EXPECT_TRUE(waitUntil([&] { return toldWithoutSound(lostNote); }, 20000));
        EXPECT_EQ(bar->currentMessage().toStdString(), lostNote.toStdString());
        EXPECT_EQ(label("statusNote")->text().toStdString(), lostNote.toStdString());
        EXPECT_FALSE(audioStreamRunning.load());
        EXPECT_EQ(AboutDialog::audioLine().toStdString(), "") << "the lost stream is not shown";
    }

    if (then == "reset" || then == "reset and quit signal") {
        ui().actionReset->trigger();
    } else if (then == "model change") {
        ui().actionAmstrad_CPC464->trigger();
        EXPECT_EQ(machineModel, 0);
        EXPECT_TRUE(window->machineReady());
    } else if (then == "snapshot load") {
        EXPECT_TRUE(window->loadSnapshotFile(snapshot));
    } else if (then == "latency") {
        ui().actionLatency_2->trigger();
    }
    if (then.find("quit") == std::string::npos) {
        expectAnswering();
        EXPECT_TRUE(waitUntil([&] { return toldWithoutSound(lostNote); }, 20000));
        EXPECT_FALSE(window->soundOutput()->hasStream());
    } else if (then.find("quit signal") != std::string::npos) {
        expectAnswering();
        watchQuitSignals(window.get(), [this] { window->quitOnSignal(); });
        ::raise(SIGTERM);
        EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }, 20000));
    }
    if (then.find("quit signal") == std::string::npos) ui().actionQuit->trigger();
    window.reset();
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    EXPECT_FALSE(settings.value("screen/smooth").toBool());
    if (then == "latency") {
        EXPECT_EQ(settings.value("audio/latency_frames").toInt(), 512);
    }
    if (row.hangs) jack.leaveStopped();
}

// A server that hangs before the window starts: the window comes up all the same, says the
// output does not answer, and quits.
TEST_F(SoundLossTest, TheWindowComesUpWhileTheServerHangsAndQuits) {
    const char* const variable = "BELVORA_SOUND_HANGS_FIRST";
    if (!std::getenv(variable)) {
        if (!PrivateJackServer::available()) GTEST_SKIP() << "jackd is not installed";
        const std::string err =
            runRowInChild("SoundLossTest.TheWindowComesUpWhileTheServerHangsAndQuits", variable, "1", 120000);
        const QStringList told = QString::fromStdString(err).split('\n').filter("[SND] ");
        EXPECT_EQ(told.join('\n').toStdString(), ("[SND] " + notAnsweringNote).toStdString()) << err;
        return;
    }
    PrivateJackServer jack;
    ASSERT_TRUE(jack.start()) << "the JACK server did not come up";
    jack.pause();
    open();
    EXPECT_TRUE(window->isVisible());
    expectAnswering();
    EXPECT_TRUE(waitUntil([&] { return toldWithoutSound(notAnsweringNote); }, 20000));
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), notAnsweringNote.toStdString());
    EXPECT_FALSE(window->soundOutput()->hasStream());
    ui().actionSmooth->setChecked(false);
    ui().actionReset->trigger();
    expectAnswering();
    ui().actionQuit->trigger();
    window.reset();
    EXPECT_FALSE(QSettings(settingsFilePath(), QSettings::IniFormat).value("screen/smooth").toBool());
    jack.leaveStopped();
}

} // namespace

int main(int argc, char** argv) {
    audioHostPreference = paJACK;
    return runGuiTests(argc, argv);
}
