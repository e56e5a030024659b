#include "frontend/mainwindow.h"

#include "core/disc/fdc.h"
#include "core/io/keyboard.h"
#include "core/io/psg.h"
#include "core/memory/memory.h"
#include "core/run/breakpoints.h"
#include "core/run/emulator_thread.h"
#include "core/run/machine_lock.h"
#include "core/run/pacing.h"
#include "core/run/run_control.h"
#include "core/run/sound.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"
#include "debugger/disasm.h"
#include "frontend/datafolder.h"
#include "frontend/helpdialogs.h"
#include "frontend/oglwidget.h"
#include "frontend/snapshot/snapshot.h"
#include "frontend/ui_mainwindow.h"
#include "tests/frontend/gui_test_util.h"
#include "tests/support/thread_times.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

// Each test gets a data folder of its own, filled as at a real start.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        prepareDataFolder(dataFolderPath(), home.filePath("no-legacy"));
    }
    void writeSettings(const char* text) {
        QFile f(settingsFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    void open() {
        window = std::make_unique<MainWindow>();
        settleSoundOutput(*window);
    }
    void close() { window.reset(); }
    void wait(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    Ui_MainWindow& ui() { return *window->form(); }

    QTemporaryDir home;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, FirstRunWritesSettingsAndStartsTheDefaultMachine) {
    ASSERT_FALSE(QFile::exists(settingsFilePath()));
    firmwareSymbols.clear();
    addFirmwareSymbol(0xBB5A, "Old");
    open();
    // The firmware entry points, replacing a name already there.
    EXPECT_EQ(firmwareSymbols.size(), 13u);
    EXPECT_EQ(firmwareSymbols[0xBB5A], "TXTOutput");
    EXPECT_TRUE(QFile::exists(settingsFilePath()));
    EXPECT_TRUE(QSettings(settingsFilePath(), QSettings::IniFormat).value("ui/quick_start_shown").toBool());
    EXPECT_EQ(window->windowTitle(), "Belvora 2.1");
    EXPECT_EQ(machineModel, 2);
    EXPECT_TRUE(window->machineReady());
    EXPECT_TRUE(window->emulator()->isRunning());
    for (QAction* a : {ui().actionAmstrad_CPC6128, ui().actionCRTC_0, ui().actionSmooth, ui().actionPersistence_0,
                       ui().actionMonitor_1, ui().actionOutput_1, ui().actionLatency_1, ui().actionSpeed_1x,
                       ui().actionJoyPreset_0, ui().actionEnable_breakpoints})
        EXPECT_TRUE(a->isChecked()) << a->objectName().toStdString();
    // Fixed size, no maximise button.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(ui().centralwidget->size(), QSize(768, 544));
}

TEST_F(MainWindowTest, OutOfRangeStoredValuesFallBack) {
    writeSettings("[ui]\nquick_start_shown=true\n"
                  "[screen]\nmonitor_type=7\nphosphor_persistence=9\nv_hold=200\nh_hold=0\n"
                  "[audio]\noutput_mode=5\nlatency_frames=300\n"
                  "[machine]\nsystem=cpc464\ncrtc_type=9\n[input]\njoystick_preset=5\n");
    open();
    EXPECT_EQ(machineModel, 2);
    EXPECT_EQ(gateArray.monitorType, 7);
    EXPECT_EQ(gateArray.palette.load(), &colourMonitorPalette[0][0]);
    EXPECT_FLOAT_EQ(ui().openGLWidget->textureCoordinates()[0][0], 0.21875f);
    EXPECT_TRUE(ui().actionMonitor_1->isChecked());
    EXPECT_TRUE(ui().actionOutput_1->isChecked());
    EXPECT_EQ(audioOutputMode, 1);
    EXPECT_TRUE(ui().actionPersistence_0->isChecked());
    EXPECT_TRUE(ui().actionLatency_1->isChecked());
    EXPECT_EQ(audioLatencyFrames, 256);
    EXPECT_TRUE(ui().actionCRTC_0->isChecked());
    EXPECT_TRUE(ui().actionJoyPreset_0->isChecked());
    EXPECT_EQ(monitor.screenHold.vHold, 85);
    EXPECT_EQ(monitor.screenHold.hHold, 1);
    wait(50);
    EXPECT_EQ(ui().openGLWidget->persistence(), 0);
}

TEST_F(MainWindowTest, BreakpointsRestoredAndWrittenBack) {
    writeSettings("[ui]\nquick_start_shown=true\n"
                  "[debugger]\nbreakpoints=\"100,BB09\"\nbreakpoint_conditions\\C000=\"A=1\"\n");
    open();
    EXPECT_EQ(breakpointFlags[0x100].load(), 1);
    EXPECT_EQ(breakpointFlags[0xBB09].load(), 1);
    EXPECT_EQ(breakpointFlags[0xC000].load(), 1); // a condition alone arms its address
    EXPECT_EQ(breakpointConditions[0xC000], "A=1");
    EXPECT_EQ(breakpointFlags[0xC001].load(), 0);
    breakpointFlags[0xBB09] = 0;
    breakpointFlags[0x1234] = 1;
    ui().actionSmooth->setChecked(false);
    close();
    QSettings ini(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("debugger/breakpoints").toString(), "100,1234,C000");
    EXPECT_EQ(ini.value("debugger/breakpoint_conditions/C000").toString(), "A=1");
    EXPECT_FALSE(ini.value("screen/smooth").toBool());
}

TEST_F(MainWindowTest, LosingActivationReleasesHeldKeys) {
    open();
    mapHostKey(0x1E, 0); // A held
    {
        std::lock_guard lock(keyboard.mutex);
        EXPECT_EQ(keyboard.rows[8] & 0x20, 0);
    }
    QEvent deactivate(QEvent::ActivationChange);
    QCoreApplication::sendEvent(window.get(), &deactivate);
    std::lock_guard lock(keyboard.mutex);
    for (uint8_t row : keyboard.rows) EXPECT_EQ(row, 0xFF);
}

TEST_F(MainWindowTest, MissingFirmwareIsNamedAndTheWindowStaysUsable) {
    writeSettings("[ui]\nquick_start_shown=true\n[machine]\nsystem=CPC464\n");
    QFile::remove(dataFolderPath() + "/ROM/BASIC_464.bin");
    open();
    wait(50);
    EXPECT_FALSE(window->machineReady());
    EXPECT_FALSE(window->emulator()->isRunning());
    auto* box = window->findChild<QMessageBox*>("missingFirmwareMessage");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_TRUE(box->text().contains("BASIC_464.bin"));
    EXPECT_FALSE(box->text().contains("BIOS_464.bin"));
    EXPECT_TRUE(box->text().contains(QDir::toNativeSeparators(dataFolderPath() + "/ROM")));
    ui().actionSmooth->trigger(); // the menus still work
    close();
    EXPECT_TRUE(QFile::exists(settingsFilePath()));
}

// A settings file that is not a regular file is neither waited on nor replaced: the window
// comes up with the defaults and says why, and the node is still there after Quit.
TEST_F(MainWindowTest, SettingsFifoIsToldAndLeftInPlace) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(settingsFilePath()).constData(), 0600), 0);
    open();
    window->show();
    const QString message = window->statusBar()->currentMessage();
    EXPECT_TRUE(message.startsWith("Settings not read: ")) << message.toStdString();
    EXPECT_TRUE(message.contains("is not a regular file")) << message.toStdString();
    EXPECT_EQ(window->findChild<QLabel*>("statusNote")->text(), message);
    EXPECT_TRUE(window->emulator()->isRunning());
    close();
    struct stat info;
    ASSERT_EQ(::lstat(QFile::encodeName(settingsFilePath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// No sound output: the status bar says so once, on its note line, and an indicator beside the
// media chips stays as long as it lasts, with the reason as its tooltip; the Audio menu and the
// stored settings stay as they were, for the next start with one.
TEST_F(MainWindowTest, NoSoundOutputIsToldOnceAndTheSettingsStay) {
    const NoSoundServer noServer; // the test hosts have no sound card
    writeSettings("[ui]\nquick_start_shown=true\n[audio]\nenabled=true\nsfx=true\ntape=true\n"
                  "[memory]\nram_512k_expansion=true\n");
    open();
    window->show();
    if (window->soundOutput()->hasStream()) GTEST_SKIP() << "a sound device is there";
    QStatusBar* bar = window->statusBar();
    auto* note = window->findChild<QLabel*>("statusNote");
    auto* indicator = window->findChild<QLabel*>("soundIndicator");
    ASSERT_NE(note, nullptr);
    ASSERT_NE(indicator, nullptr);
    const QString told = "No default output device — sound disabled";
    EXPECT_EQ(bar->currentMessage().toStdString(), told.toStdString());
    EXPECT_EQ(note->text().toStdString(), told.toStdString());
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(indicator->text(), "NO SOUND");
    EXPECT_EQ(indicator->toolTip().toStdString(), told.toStdString());
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_TRUE(window->emulator()->isRunning());
    for (QAction* a : {ui().actionAudio_enabled, ui().actionSFX_enabled, ui().actionTape_enabled}) {
        EXPECT_TRUE(a->isChecked()) << a->objectName().toStdString();
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    }

    // The note goes after its few seconds; the indicator stays.
    EXPECT_TRUE(waitUntil([&] { return bar->currentMessage().isEmpty(); }, 60000)); // a loaded host's slack
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(indicator->isVisible());
    // A note meanwhile (what a snapshot left out) is seen for its time, and the sound's is not
    // told again after it, nor when the threads start again (a reset) or the latency changes.
    ASSERT_TRUE(window->saveSnapshotFile(home.filePath("expansion.sna")));
    EXPECT_EQ(bar->currentMessage().toStdString(), snapshotOmissionNote());
    EXPECT_EQ(note->text(), bar->currentMessage());
    EXPECT_TRUE(waitUntil([&] { return bar->currentMessage().isEmpty(); }, 60000));
    ui().actionReset->trigger();
    ui().actionLatency_2->trigger();
    wait(200);
    EXPECT_EQ(bar->currentMessage().toStdString(), "");
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_EQ(indicator->toolTip().toStdString(), told.toStdString());
    close();
    QSettings ini(settingsFilePath(), QSettings::IniFormat);
    for (const char* key : {"audio/enabled", "audio/sfx", "audio/tape"}) EXPECT_TRUE(ini.value(key).toBool()) << key;
}

// At the first start the Quick start covers the window: the no-sound note waits until it closes.
TEST_F(MainWindowTest, TheNoSoundNoteWaitsForTheFirstStartsQuickStart) {
    const NoSoundServer noServer;
    QString toldMeanwhile = "not seen";
    bool indicatorMeanwhile = false;
    bool withSound = false;
    whenModal<QuickStartDialog>([&](QuickStartDialog* d) {
        settleSoundOutput(*window);
        withSound = window->soundOutput()->hasStream();
        toldMeanwhile = window->statusBar()->currentMessage();
        const auto* indicator = window->findChild<QLabel*>("soundIndicator");
        indicatorMeanwhile = indicator && indicator->isVisible();
        d->reject();
    });
    window = std::make_unique<MainWindow>(); // no settings file: the first start
    window->show();
    ASSERT_TRUE(waitUntil([&] { return toldMeanwhile != "not seen"; }, 60000));
    if (withSound) GTEST_SKIP() << "a sound device is there";
    EXPECT_EQ(toldMeanwhile.toStdString(), "");
    EXPECT_TRUE(indicatorMeanwhile);
    wait(100);
    EXPECT_EQ(window->statusBar()->currentMessage().toStdString(), "No default output device — sound disabled");
    close();
}

TEST_F(MainWindowTest, FiftyFramesTakenAtOneTimesOnlyChangedOnesDrawnAndNoBuildUpUnlocked) {
    writeSettings("[ui]\nquick_start_shown=true\n");
    open();
    window->show();
    OGLWidget* screen = ui().openGLWidget;
    // The emulator thread runs on until the window's destructor stops it, after this body has
    // returned: what it counts into lives as long as the connection.
    struct Counts {
        std::atomic<int> finished{0};
        std::atomic<pid_t> emulatorTid{0};
        std::atomic<int> drawn{0};
    };
    const auto counts = std::make_shared<Counts>();
    std::atomic<int>& finished = counts->finished;
    std::atomic<pid_t>& emulatorTid = counts->emulatorTid;
    std::atomic<int>& drawn = counts->drawn;
    QObject::connect(
        window->emulator(), &EmulatorThread::OnFinishedFrame, window->emulator(),
        [counts] {
            ++counts->finished;
            counts->emulatorTid = currentThreadId();
        },
        Qt::DirectConnection);
    QObject::connect(screen, &QOpenGLWidget::frameSwapped, screen, [counts] { ++counts->drawn; });
    wait(1000);
    const pid_t gui = currentThreadId(), emu = emulatorTid;
    // The typed line scrolls nothing but changes the picture for a few frames.
    autoTypeText(QStringLiteral("PRINT 1\r"));
    finished = 0;
    drawn = 0;
    const int takenBefore = screen->framesPresented(), changedBefore = screen->framesChanged();
    const int64_t forgivenBefore = pacingForgivenUs.load(), guiWaitedBefore = threadTimes(gui).waitedNs;
    QElapsedTimer clock;
    clock.start();
    wait(2000);
    const double wallMs = double(clock.nsecsElapsed()) / 1e6;
    const int taken = screen->framesPresented() - takenBefore, changed = screen->framesChanged() - changedBefore;
    const int64_t guiWaitedMs = (threadTimes(gui).waitedNs - guiWaitedBefore) / 1000000;
    std::cout << finished << " frames finished, " << taken << " taken, " << changed << " changed, " << drawn
              << " drawn in " << wallMs << " ms; the GUI thread waited " << guiWaitedMs << " ms for a CPU\n";
    // 1x over the wall time the pacer did not forgive to a stalled host.
    EXPECT_NEAR(finished.load(), (wallMs - double(pacingForgivenUs.load() - forgivenBefore) / 1000) / 20, 5);
    // Frames are taken once at most; what did not change the picture is not drawn, and nothing
    // is drawn twice. Every frame is taken, give or take the software renderer, except those
    // that came while the host kept the GUI thread from a CPU (one per 20 ms it waited).
    EXPECT_LE(taken, finished + 2);
    EXPECT_LE(drawn, changed + 2);
    EXPECT_GT(changed, 0);
    const int missedByTheHost = int(guiWaitedMs / 20);
    EXPECT_GE(taken, finished * 7 / 10 - missedByTheHost);
    EXPECT_GE(drawn, changed * 7 / 10 - missedByTheHost);

    // Unlocked, the emulation outruns the screen; the GUI must stay as responsive as before.
    finished = 0;
    const int64_t emuRanBefore = threadTimes(emu).ranNs;
    speedUnlocked = true;
    wait(500);
    const int64_t guiWaitedUnlocked = threadTimes(gui).waitedNs;
    QElapsedTimer latency;
    bool fired = false;
    latency.start();
    QTimer::singleShot(0, [&] { fired = true; });
    while (!fired && latency.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const int64_t latencyNs = latency.nsecsElapsed() - (threadTimes(gui).waitedNs - guiWaitedUnlocked);
    const int unlockedFrames = finished;
    const int64_t emuRanMs = (threadTimes(emu).ranNs - emuRanBefore) / 1000000;
    speedUnlocked = false;
    EXPECT_TRUE(fired);
    EXPECT_LT(latencyNs, 100'000'000) << "less the time the host kept the GUI thread from a CPU";
    // 1x would give 25: frames came faster than they are shown. Unlocked, the machine makes
    // more than 30 frames in 100 ms of CPU time even on a slow host.
    if (emuRanMs < 100)
        std::cout << "the host gave the emulator thread " << emuRanMs << " ms of CPU; unlocked frames not judged\n";
    else
        EXPECT_GT(unlockedFrames, 30);
}

// The file holds 128 KB: with the 512 KB expansion on, a save tells on the status bar that
// the expansion's banks are not in it; without, it tells nothing.
TEST_F(MainWindowTest, SnapshotSaveTellsWhatTheFileLeavesOut) {
    const struct {
        const char* name;
        const char* settings;
        bool told;
    } rows[] = {
        {"expansion", "[ui]\nquick_start_shown=true\n[memory]\nram_512k_expansion=true\n", true},
        {"plain", "[ui]\nquick_start_shown=true\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeSettings(row.settings);
        open();
        window->show();
        ASSERT_EQ(ram512kExpansion, row.told);
        QStatusBar* bar = window->statusBar();
        bar->clearMessage(); // a note of a missing sound output
        ASSERT_TRUE(window->saveSnapshotFile(home.filePath(QString::fromUtf8(row.name) + ".sna")));
        EXPECT_EQ(bar->currentMessage().toStdString(), row.told ? snapshotOmissionNote() : "");
        EXPECT_EQ(window->findChild<QLabel*>("statusNote")->isVisible(), row.told);
        close();
    }
}

TEST_F(MainWindowTest, ClosingWritesModifiedDiscsBack) {
    const QString image = home.filePath("data.dsk");
    QProcess dskform; // an independent writer of the format, from libdsk-utils
    dskform.start("dskform", {"-format", "cpcdata", "-type", "dsk", image});
    if (!dskform.waitForFinished() || dskform.exitCode() != 0) GTEST_SKIP() << "dskform (libdsk-utils) not available";
    writeSettings("[ui]\nquick_start_shown=true\n");
    open();
    {
        MachineLock lock;
        ASSERT_TRUE(fdc.drives[0].loadImage(image.toStdString()));
        uint32_t size = 0;
        uint8_t* sector = fdc.drives[0].findSectorData(0, 0xC1, &size);
        ASSERT_NE(sector, nullptr);
        std::memcpy(sector, "BELVORA", 7);
        fdc.drives[0].dirty = 1;
    }
    close();
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("BELVORA"));
    EXPECT_EQ(fdc.drives[0].dirty, 0);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    qputenv("LP_NUM_THREADS", "1"); // as the application sets it for Mesa's software renderer
    QApplication app(argc, argv);
    QApplication::setApplicationName("Belvora");
    QApplication::setApplicationVersion("2.1");
    return RUN_ALL_TESTS();
}
