// The main window when its sound server goes away while it runs (a desktop's sound server
// restarted, an audio session closed): the status bar says so, and every way of stopping the
// threads still ends in time, the settings written. A JACK server of the test's own on its
// dummy driver is stopped under the window.
#include "core/memory/memory.h"
#include "core/run/emulator_thread.h"
#include "core/run/pacing.h"
#include "core/run/quit_signals.h"
#include "core/run/run_control.h"
#include "core/run/sound.h"
#include "tests/frontend/gui_test_util.h"
#include "tests/support/private_jack.h"

#include <QLabel>
#include <QSettings>
#include <QStatusBar>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

const std::string lostNote = "Sound output lost — sound disabled";

class SoundLossTest : public GuiTest {};

// The server stopped under the running window, then the row's action; the next start of the
// threads tries a stream again, which PortAudio's JACK host cannot give: the window runs on
// silent and says so. Then Quit (the signal's row quits by itself).
TEST_F(SoundLossTest, EveryStopEndsInTimeWithTheSettingsWritten) {
    const char* const rows[] = {"reset", "model change", "snapshot load", "quit", "quit signal"};
    const char* row = std::getenv("BELVORA_SOUND_LOSS_ROW");
    if (!row) {
        if (!PrivateJackServer::available()) GTEST_SKIP() << "jackd is not installed";
        for (const char* r : rows) {
            SCOPED_TRACE(r);
            runRowInChild("SoundLossTest.EveryStopEndsInTimeWithTheSettingsWritten", "BELVORA_SOUND_LOSS_ROW", r,
                          90000);
        }
        return;
    }
    const std::string name = row;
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
    const QString snapshot = home.filePath("machine.sna");
    ASSERT_TRUE(window->saveSnapshotFile(snapshot));
    ui().actionSmooth->setChecked(false);

    jack.stop();
    QStatusBar* bar = window->statusBar();
    EXPECT_TRUE(waitUntil([&] { return bar->currentMessage().toStdString() == lostNote; }, 10000))
        << bar->currentMessage().toStdString();
    EXPECT_EQ(window->findChild<QLabel*>("statusNote")->text().toStdString(), lostNote);
    EXPECT_FALSE(audioStreamRunning.load());

    if (name == "reset") {
        ui().actionReset->trigger();
    } else if (name == "model change") {
        ui().actionAmstrad_CPC464->trigger();
        EXPECT_EQ(machineModel, 0);
        EXPECT_TRUE(window->machineReady());
    } else if (name == "snapshot load") {
        EXPECT_TRUE(window->loadSnapshotFile(snapshot));
    } else if (name == "quit signal") {
        watchQuitSignals(window.get(), [this] { window->quitOnSignal(); });
        ::raise(SIGTERM);
        EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }, 10000));
    }
    if (name != "quit" && name != "quit signal") {
        waitMs(100);
        EXPECT_TRUE(window->emulator()->isRunning());
        EXPECT_FALSE(window->soundOutput()->hasStream());
        EXPECT_EQ(bar->currentMessage().toStdString(), lostNote);
    }
    if (name != "quit signal") ui().actionQuit->trigger();
    window.reset();
    EXPECT_FALSE(QSettings(settingsFilePath(), QSettings::IniFormat).value("screen/smooth").toBool());
}

} // namespace

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
