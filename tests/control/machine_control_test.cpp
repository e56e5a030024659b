// The main window's machine control and snapshot entries over the running machine: pause
// and resume, reset, the model, expansion and CRTC switches, the option switches, and
// snapshots saved while the machine runs and loaded back.
#include "frontend/mainwindow.h"

#include "core/cpu/z80.h"
#include "core/io/keyboard.h"
#include "core/io/psg.h"
#include "core/io/tape.h"
#include "core/memory/memory.h"
#include "core/run/breakpoints.h"
#include "core/run/emulator_thread.h"
#include "core/run/machine_lock.h"
#include "core/run/pacing.h"
#include "core/run/run_control.h"
#include "core/run/sound.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"
#include "frontend/datafolder.h"
#include "frontend/snapshot/snapshot.h"
#include "frontend/ui_mainwindow.h"
#include "frontend/zipchooser.h"
#include "tests/frontend/gui_test_util.h"
#include "tests/support/screen_reader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

namespace {

#ifdef __SANITIZE_THREAD__
constexpr int machineWaitMs = 120000; // the machine runs some twenty times slower
#else
constexpr int machineWaitMs = 60000; // only a safety net: a loaded host runs the machine slowly
#endif

// Answers every modal message box, keeping its title and text.
struct MessageCatcher {
    // Entries with the same index belong to the same box.
    QStringList titles, texts;
    QTimer timer;
    MessageCatcher() {
        timer.setInterval(10);
        // A modal box blocks the code that opened it but runs an event loop of its own, where this
        // timer still fires. The catcher must therefore exist before the call that opens the box,
        // or that call would not return.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                titles << box->windowTitle();
                texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
};

// The window lives on the test's thread while the machine runs on the emulator thread, and the two
// share process-wide globals. Tests therefore wait for a condition instead of assuming that a menu
// entry has taken effect on return, and read machine state under MachineLock or while the machine
// is stopped.
class MachineControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the data folder and settings paths are asked for, so that they lie in
        // the temporary folder.
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        prepareDataFolder(dataFolderPath(), home.filePath("no-legacy"));
        QFile f(settingsFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // With this single key in the file, the other settings take their defaults. The tests
        // count on those: a CPC6128 with CRTC 0 and no 512 KB expansion.
        f.write("[ui]\nquick_start_shown=true\n");
        f.close();
        speedUnlocked = true;
        window = std::make_unique<MainWindow>();
        window->show();
        // A failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(window->machineReady());
        speedUnlocked = false;
    }
    void TearDown() override {
        // The window goes first, because the globals below are shared with its emulator thread.
        // They outlive it, and a test that ends paused or at 2x would otherwise hand that on to
        // the next one.
        window.reset();
        speedUnlocked = false;
        speedMultiplier = 1;
        runMode = int32_t(RunMode::Run);
        emulatorRunning = 1;
    }

    static bool waitUntil(const std::function<bool()>& done, int ms = machineWaitMs) { return ::waitUntil(done, ms); }
    static void pump(int ms) {
        // A condition that is never true makes the wait last its full time.
        waitUntil([] { return false; }, ms);
    }
    static uint32_t machineUs() {
        // The emulator thread advances this state, so it is copied under the lock. The
        // microseconds are emulated time: they grow faster than real time when the speed is
        // unlocked, stand still in a pause and start again at a reset.
        MachineLock lock;
        Z80State s;
        getZ80State(s);
        return s.microseconds;
    }
    // True when the machine went on from where it was, false when it was reset.
    bool goesOn(const std::function<void()>& change) {
        // Two emulated seconds in, so that a reset shows as time going back; then 1x.
        const bool unlocked = speedUnlocked;
        speedUnlocked = true;
        EXPECT_TRUE(waitUntil([] { return machineUs() > 2000000; }));
        speedUnlocked = unlocked;
        const uint32_t before = machineUs();
        // The direct connection counts on the emulator thread, at the moment a frame ends. A
        // queued one would count only when the test's thread handled its events.
        const auto counting = QObject::connect(
            window->emulator(), &EmulatorThread::OnFinishedFrame, window->emulator(), [this] { ++framesAfterChange; },
            Qt::DirectConnection);
        change();
        // Cleared after the change, so that a frame finished before or during it does not end the
        // wait below.
        framesAfterChange = 0;
        // A restarted thread makes its reset before its first frame.
        EXPECT_TRUE(waitUntil([this] { return framesAfterChange.load() > 0; }));
        QObject::disconnect(counting);
        // The machine had run for more than 2,000,000 µs before the change. A reset one has run
        // for little more than its first frame, some 20,000 µs, and so reads lower.
        return machineUs() >= before;
    }
    // F8, until the window has seen the pause.
    void pause() {
        // The entry is a toggle, so the machine must be running when this is called; on a paused
        // one it would resume.
        ui().actionPause_game->trigger();
        // The machine stops on its own thread and the window learns of it later. Waiting for the
        // flag alone would let the test go on before the menu entry and silentPause are up to
        // date.
        ASSERT_TRUE(waitUntil(
            [&] { return !emulatorRunning.load() && ui().actionPause_game->isChecked() && !window->silentPause; }));
    }
    // F8 again, until the machine runs on.
    void resume() {
        // Read while the machine still stands, so that any later time proves that it has moved on,
        // not merely that the menu entry has changed.
        const uint32_t stoppedAt = machineUs();
        ui().actionPause_game->trigger();
        ASSERT_TRUE(waitUntil(
            [&] { return !ui().actionPause_game->isChecked() && ui().hLine->isHidden() && machineUs() > stoppedAt; }));
    }
    QString file(const char* name) const { return home.filePath(name); }
    static std::vector<uint8_t> bytesOf(const QString& path) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(readSnapshotFile(path.toStdString(), bytes), SnapshotRead::Ok);
        return bytes;
    }
    Ui_MainWindow& ui() { return *window->form(); }

    std::atomic<int> framesAfterChange{0}; // counted on the emulator thread; outlives it
    // Declared before the window and so destroyed after it: the window writes its settings into
    // this folder when it goes.
    QTemporaryDir home;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MachineControlTest, PauseToggleStopsSilentlyAndResumes) {
    pause();
    EXPECT_FALSE(ui().hLine->isVisible());
    const uint32_t stoppedAt = machineUs();
    ui().actionPause->trigger(); // F5 after F8: the machine is not running, nothing happens
    pump(100);
    EXPECT_FALSE(ui().hLine->isVisible());
    EXPECT_EQ(machineUs(), stoppedAt);
    resume();
    EXPECT_GT(machineUs(), stoppedAt);

    // A pause that is not silent (a breakpoint, "Debugger...") shows where the beam is.
    ui().actionPause->trigger();
    ASSERT_TRUE(waitUntil([&] { return ui().actionPause_game->isChecked() && ui().hLine->isVisible(); }));
    // Each monitor line is two pixels high: with a lineCount of 100 the line lies at y = 144. The
    // monitor can be read without the lock here because the machine is stopped.
    EXPECT_EQ(ui().hLine->pos(), QPoint(0, 2 * monitor.lineCount - 56));
    EXPECT_EQ(ui().vLine->pos(), QPoint(monitor.beamColumn() - 240, 0));
    resume();
    EXPECT_FALSE(ui().hLine->isVisible());
    EXPECT_FALSE(ui().vLine->isVisible());
}

TEST_F(MachineControlTest, ResetRebootsAndDropsAutoType) {
    // The text has to outlast the two emulated seconds that goesOn lets pass. Had it been typed to
    // the end by then, an empty queue would prove nothing about the reset.
    autoTypeText("PRINT \"a long line that is still being typed\"\n");
    EXPECT_FALSE(goesOn([&] { ui().actionReset->trigger(); }));
    // The queue is shared with the running machine, so it is looked at under its mutex.
    std::lock_guard lock(autoTypeMutex);
    EXPECT_TRUE(autoTypeQueue.empty());
    EXPECT_EQ(autoTypePos, 0);
}

TEST_F(MachineControlTest, SwitchesRebuildOnlyWhenTheyChangeSomething) {
    // CRTC 0 and no expansion are what the machine already has, so these two leave it alone.
    // Choosing the 6128 resets it even though it is the current model.
    EXPECT_TRUE(goesOn([&] { ui().actionCRTC_0->trigger(); }));
    EXPECT_TRUE(goesOn([&] { ui().action512kExpansion->setChecked(false); }));
    EXPECT_FALSE(goesOn([&] { ui().actionAmstrad_CPC6128->trigger(); }));
    EXPECT_FALSE(goesOn([&] { ui().actionCRTC_2->trigger(); }));
    EXPECT_EQ(crtcType, 2);
    EXPECT_EQ(window->settings.crtcType, 2);
    EXPECT_FALSE(goesOn([&] { ui().action512kExpansion->setChecked(true); }));
    EXPECT_TRUE(ram512kExpansion);
    // 64 KB and 512 KB make 36 banks of 16 KB, so index 35 is the last of them.
    EXPECT_NE(ramBanks[35], nullptr);
    EXPECT_TRUE(window->settings.ram512kExpansion);
    EXPECT_TRUE(window->emulator()->isRunning());

    // Written when the window goes, read back by another INI reader.
    window.reset();
    QProcess python;
    python.start("python3", {"-c",
                             "import configparser, sys\n"
                             "c = configparser.ConfigParser()\n"
                             "c.read(sys.argv[1])\n"
                             "print(c['machine']['crtc_type'], c['memory']['ram_512k_expansion'])",
                             settingsFilePath()});
    // Without python3 the test fails here; it does not skip.
    ASSERT_TRUE(python.waitForFinished());
    EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(), "2 true");
}

// "2x" takes "Unlocked" off and paces at twice the speed: 100 frames a second.
TEST_F(MachineControlTest, TwiceTheSpeedGivesAHundredFramesASecond) {
    ui().actionUnlock_speed->setChecked(true);
    ui().actionSpeed_2x->trigger();
    EXPECT_FALSE(ui().actionUnlock_speed->isChecked());
    // Atomic because the emulator thread counts while this thread clears and reads.
    std::atomic<int> finished{0};
    const auto counting = QObject::connect(
        window->emulator(), &EmulatorThread::OnFinishedFrame, window->emulator(), [&] { ++finished; },
        Qt::DirectConnection);
    // The first second lets the new pace settle and is not counted. The next two should bring 2 *
    // 100 = 200 frames, with 5 percent allowed either way.
    pump(1000);
    finished = 0;
    pump(2000);
    // The slot holds a reference to the local counter, so it must be gone before the test returns.
    QObject::disconnect(counting);
    EXPECT_NEAR(finished.load(), 200, 10);
    ui().actionSpeed_1x->trigger();
}

TEST_F(MachineControlTest, ModelWithoutFirmwareLeavesTheMachineRunning) {
    // The 464 cannot start without this file. The request must then leave everything as it was:
    // the running machine, the model, the checked menu entry and the setting.
    QFile::remove(dataFolderPath() + "/ROM/BASIC_464.bin");
    EXPECT_TRUE(goesOn([&] { ui().actionAmstrad_CPC464->trigger(); }));
    EXPECT_EQ(machineModel, 2);
    EXPECT_TRUE(ui().actionAmstrad_CPC6128->isChecked());
    EXPECT_EQ(window->settings.system, "CPC6128");
    // This message is a child of the window and is found by its object name, so no MessageCatcher
    // is needed to answer it.
    ASSERT_TRUE(waitUntil([&] { return window->findChild<QMessageBox*>("missingFirmwareMessage"); }));
    EXPECT_TRUE(window->findChild<QMessageBox*>("missingFirmwareMessage")->text().contains("BASIC_464.bin"));
    EXPECT_TRUE(window->emulator()->isRunning());
}

TEST_F(MachineControlTest, OptionSwitchesReachTheirGlobals) {
    speedUnlocked = false;
    ui().actionUnlock_speed->setChecked(true);
    EXPECT_TRUE(speedUnlocked);
    ui().actionSpeed_2x->trigger();
    EXPECT_EQ(speedMultiplier.load(), 2);
    EXPECT_FALSE(ui().actionUnlock_speed->isChecked());
    EXPECT_FALSE(speedUnlocked);

    ui().actionAudio_enabled->setChecked(false);
    EXPECT_FALSE(audioEnabled);
    // Switching the sound off greys out the entries that depend on it but keeps their check marks,
    // so switching it on again brings back the same choices. The latency stays available
    // throughout.
    for (QAction* a : {ui().actionSFX_enabled, ui().actionTape_enabled, ui().actionOutput_0, ui().actionOutput_1,
                       ui().actionOutput_2})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(ui().actionSFX_enabled->isChecked());
    EXPECT_TRUE(ui().actionLatency_0->isEnabled());
    ui().actionAudio_enabled->setChecked(true);
    EXPECT_TRUE(ui().actionOutput_2->isEnabled());

    ui().actionSFX_enabled->setChecked(false);
    EXPECT_FALSE(driveSoundsEnabled);
    ui().actionTape_enabled->setChecked(false);
    EXPECT_EQ(tape.soundEnabled, 0);
    ui().actionOutput_2->trigger();
    EXPECT_EQ(audioOutputMode.load(), 2);
    EXPECT_EQ(window->settings.audioOutputMode, 2);
    ui().actionEnable_breakpoints->setChecked(false);
    EXPECT_FALSE(breakpointsEnabled);
    ui().actionEnable_breakpoints->setChecked(true);

    // Keys, as the key filter hands them on.
    constexpr int rightShift = 0x36, w = 0x11;
    // A pressed key reads as a 0 bit, and mapHostKey takes the same values: 0 presses, 1 releases.
    // In the key numbers below the tens are the bit and the units the row, so 62 is bit 6 of row
    // 2.
    auto down = [](int row, int bit) {
        std::lock_guard lock(keyboard.mutex);
        return !(keyboard.rows[row] >> bit & 1);
    };
    ui().actionRight_shift_as_backslash->setChecked(true);
    mapHostKey(rightShift, 0);
    EXPECT_TRUE(down(2, 6)); // key 62, the backslash
    // Released before the switch changes, so that the release goes through the same mapping as the
    // press.
    mapHostKey(rightShift, 1);
    ui().actionRight_shift_as_backslash->setChecked(false);
    mapHostKey(rightShift, 0);
    EXPECT_TRUE(down(2, 5)); // key 52, SHIFT
    EXPECT_FALSE(down(2, 6));
    mapHostKey(rightShift, 1);

    ui().actionJoystick_emulation->setChecked(true);
    ui().actionJoyPreset_2->trigger(); // WASD: W is up
    EXPECT_EQ(joystickPreset.load(), 2);
    EXPECT_EQ(window->settings.joystickPreset, 2);
    mapHostKey(w, 0);
    EXPECT_TRUE(down(9, 0));
    mapHostKey(w, 1);
    ui().actionJoystick_emulation->setChecked(false);
    mapHostKey(w, 0);
    // With the emulation off, W no longer reaches the joystick's row.
    EXPECT_FALSE(down(9, 0));
    mapHostKey(w, 1);
}

TEST_F(MachineControlTest, LatencyReopensTheStreamAtItsSize) {
    SoundThread* sound = window->soundOutput();
    // Whether there is a stream is known only once the sound thread has finished trying to open
    // one.
    ASSERT_TRUE(waitUntil([&] { return sound->outputSettled(); }));
    if (!sound->hasStream()) GTEST_SKIP() << "no audio device";
    EXPECT_EQ(sound->streamFrames(), 256);
    // The sound stream is reopened without resetting the machine. That happens on the sound
    // thread, hence the wait for 512 frames below.
    EXPECT_TRUE(goesOn([&] { ui().actionLatency_2->trigger(); }));
    EXPECT_EQ(audioLatencyFrames.load(), 512);
    EXPECT_EQ(window->settings.audioLatencyFrames, 512);
    EXPECT_TRUE(waitUntil([&] { return sound->streamFrames() == 512 && audioStreamRunning.load(); }));
    EXPECT_TRUE(sound->isRunning());
}

// A loop of JP, CALL and RET counting in RAM, with the ROMs off and interrupts disabled.
// Every operand byte is a RST opcode and every other byte of RAM is RST 38: a reload that
// resumes anywhere but at an instruction writes the signature at 0xE7E7.
void loadCountingLoop() {
    // &FF is the opcode of RST &38. The fill comes first because the signatures, the loop and the
    // counter are then written over it.
    for (int bank = 0; bank < 4; ++bank) std::memset(ramBanks[bank], 0xFF, pageBytes);
    const uint8_t signature[] = {0x3E, 0x5A, 0x32, 0xE7, 0xE7, 0x76}; // LD A,&5A / LD (&E7E7),A / HALT
    // Places the signature at all eight RST targets, &00 to &38. Its six bytes fit into the eight
    // between two targets, and its HALT stops the counter as well.
    for (int vector = 0; vector < 0x40; vector += 8) std::memcpy(ramBanks[0] + vector, signature, sizeof signature);
    // Counts in 16 bits, low byte at &F7F7 and high byte at &F7F8. The subroutine increments the
    // low byte, and JP NZ starts over until it wraps to 0; then INC L moves on to the high byte.
    // From &00FF the low byte becomes 0, Z is set, and the high byte goes to 1, giving &0100. RET
    // leaves the flags alone, so JP NZ still sees the result of INC.
    const uint8_t loop[] = {
        0x21, 0xF7, 0xF7, // C7C7 LD HL,&F7F7
        0xCD, 0xDF, 0xDF, // C7CA CALL &DFDF
        0xC2, 0xC7, 0xC7, // C7CD JP NZ,&C7C7
        0x2C,             // C7D0 INC L
        0x34,             // C7D1 INC (HL)
        0xC3, 0xC7, 0xC7, // C7D2 JP &C7C7
    };
    // Bank 3 is seen at &C000, so offset &07C7 is address &C7C7. The other offsets into it follow
    // the same rule.
    std::memcpy(ramBanks[3] + 0x07C7, loop, sizeof loop);
    ramBanks[3][0x1FDF] = 0x34; // DFDF INC (HL)
    ramBanks[3][0x1FE0] = 0xC9; // DFE0 RET
    ramBanks[3][0x37F7] = ramBanks[3][0x37F8] = 0;
    gateArrayWrite(0x8C); // mode 0, both ROMs off
    // RAM configuration 0 maps banks 0 to 3 in order, as the offsets above assume.
    gateArrayWrite(0xC0);
    Z80State s;
    getZ80State(s);
    // The rest of the state is kept as read. The stack lies in the filler, away from the loop and
    // the counter, so CALL overwrites neither.
    s.PC = 0xC7C7;
    s.SP = 0xEFEF;
    s.IFF1 = s.IFF2 = 0;
    setZ80State(s);
}

TEST_F(MachineControlTest, SnapshotsOfTheRunningMachineResumeAtAnInstruction) {
    pause();
    {
        // loadCountingLoop takes no lock of its own. The lock ends with this block because
        // resume() reads the clock, which takes it again.
        MachineLock lock;
        loadCountingLoop();
    }
    resume();
    QStringList saved;
    for (bool unlocked : {false, true}) {
        speedUnlocked = unlocked;
        for (int i = 0; i < 20; ++i) {
            // Waits of 7 to 11 ms vary the moment of the save, so that the 20 snapshots at each
            // speed catch different places in the loop.
            pump(7 + i % 5);
            saved << file(unlocked ? "unlocked" : "1x") + QString::number(i) + ".sna";
            ASSERT_TRUE(window->saveSnapshotFile(saved.back()));
        }
    }
    // From here on the test runs the same global machine itself with runFrames, so the window's
    // emulator thread must be gone.
    window.reset();

    // The first byte of each of the eight instructions, six in the loop and two in the subroutine.
    // A PC between them would mean that the save caught the machine inside an instruction.
    const uint16_t starts[] = {0xC7C7, 0xC7CA, 0xC7CD, 0xC7D0, 0xC7D1, 0xC7D2, 0xDFDF, 0xDFE0};
    for (const QString& path : saved) {
        SCOPED_TRACE(path.toStdString());
        const std::vector<uint8_t> bytes = bytesOf(path);
        // The snapshot header holds PC at &23, low byte first.
        const uint16_t pc = uint16_t(bytes[0x23] | bytes[0x24] << 8);
        EXPECT_NE(std::find(std::begin(starts), std::end(starts), pc), std::end(starts)) << std::hex << pc;
        std::string error;
        ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
        ASSERT_TRUE(restoreSnapshot(bytes));
        auto count = [] { return ramBanks[3][0x37F7] | ramBanks[3][0x37F8] << 8; };
        const int atSave = count();
        // 50 frames are about one emulated second. A round of the loop takes some 17 µs, which
        // makes fewer than 65,536 counts, so the counter cannot come round to its old value.
        runFrames(50);
        EXPECT_NE(count(), atSave);
        // Offset &27E7 in bank 3 is address &E7E7, where the signature code stores &5A.
        EXPECT_NE(ramBanks[3][0x27E7], 0x5A) << "the signature was written";
    }
}

TEST_F(MachineControlTest, LoadWhilePausedStaysOnTheRestoredInstruction) {
    pause();
    ASSERT_TRUE(window->saveSnapshotFile(file("paused"))); // ".sna" is the menu's addition
    ASSERT_TRUE(window->loadSnapshotFile(file("paused")));
    // isRunning() tells that the emulator thread lives, emulatorRunning that the machine advances.
    // After this load the first must be true and the second false.
    ASSERT_TRUE(waitUntil([&] { return window->emulator()->isRunning() && ui().actionPause_game->isChecked(); }));
    pump(100);
    EXPECT_FALSE(emulatorRunning.load());
    EXPECT_FALSE(ui().hLine->isVisible());
    ASSERT_TRUE(window->saveSnapshotFile(file("again")));
    // Equal files mean that nothing ran between the load and the second save; a single instruction
    // would already show in PC.
    EXPECT_EQ(bytesOf(file("paused")), bytesOf(file("again")));
    resume();
}

TEST_F(MachineControlTest, SnapshotThatCannotBeLoadedLeavesTheMachineRunning) {
    auto write = [&](const char* name, std::vector<uint8_t> bytes) {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return file(name);
    };
    // The smallest header that is accepted as a snapshot: 256 bytes, the identifier in the first
    // eight and version 2 at &10. The rows below each break one thing about it.
    std::vector<uint8_t> header(256, 0);
    std::memcpy(header.data(), "MV - SNA", 8);
    header[0x10] = 2;
    std::vector<uint8_t> wrongId = header;
    wrongId[3] = 'X';
    std::vector<uint8_t> for464 = header;
    // &6B is the size of the memory dump in KB. The model byte at &6D stays 0, which means a 464.
    for464[0x6B] = 64;
    for464.resize(256 + 65536);
    std::vector<uint8_t> huge = header;
    // One byte over the largest size accepted.
    huge.resize(snapshotMaxBytes + 1);
    struct Row {
        QString path;
        QString message;
    };
    // Files that are no snapshot at all, one that cannot be opened and one with a good header but
    // no memory each get their own wording.
    const Row rows[] = {
        {write("short.sna", std::vector<uint8_t>(header.begin(), header.begin() + 255)),
         "short.sna is not a valid .SNA snapshot."},
        {write("wrongid.sna", wrongId), "wrongid.sna is not a valid .SNA snapshot."},
        {write("huge.sna", huge), "huge.sna is not a valid .SNA snapshot."},
        {file("missing.sna"), "Could not open missing.sna."},
        {write("nodump.sna", header), "Failed to load nodump.sna."},
    };
    for (const Row& row : rows) {
        // A new catcher for each row, so that the lists hold that row's message and nothing else.
        MessageCatcher messages;
        // Without the catcher the load would wait in its message box and goesOn would never get to
        // its frame count.
        EXPECT_TRUE(goesOn([&] { EXPECT_FALSE(window->loadSnapshotFile(row.path)); }));
        EXPECT_EQ(messages.texts, QStringList{row.message});
        EXPECT_EQ(messages.titles, QStringList{"Load snapshot"});
    }

    // A 464 file, whose firmware is missing here: the application's missing-firmware message.
    QFile::remove(dataFolderPath() + "/ROM/BASIC_464.bin");
    EXPECT_TRUE(goesOn([&] { EXPECT_FALSE(window->loadSnapshotFile(write("for464.sna", for464))); }));
    EXPECT_EQ(machineModel, 2);
    ASSERT_TRUE(waitUntil([&] { return window->findChild<QMessageBox*>("missingFirmwareMessage"); }));
}

TEST_F(MachineControlTest, SnapshotFromAnArchiveMember) {
    // Stays paused until the end, so that the snapshot loaded from the archive and saved again can
    // be compared byte for byte.
    pause();
    ASSERT_TRUE(window->saveSnapshotFile(file("snap.sna")));
    // The folder gives the member a path inside the archive, which has to be passed on whole.
    ASSERT_TRUE(QDir(home.path()).mkpath("x"));
    ASSERT_TRUE(QFile::copy(file("snap.sna"), file("x/snap.sna")));
    QProcess zip; // an archive as the zip tool makes it
    zip.setWorkingDirectory(home.path());
    zip.start("zip", {"-q", "snaps.zip", "x/snap.sna"});
    if (!zip.waitForFinished() || zip.exitCode() != 0) GTEST_SKIP() << "zip not available";
    // The archive has one .sna member and nothing here answers a dialog, so the choice must be
    // made without asking.
    EXPECT_EQ(chooseZipEntry(window.get(), file("snaps.zip"), {"sna"}), "x/snap.sna");
    ASSERT_TRUE(window->loadSnapshotFile(file("snaps.zip"), "x/snap.sna"));
    ASSERT_TRUE(window->saveSnapshotFile(file("again.sna")));
    EXPECT_EQ(bytesOf(file("again.sna")), bytesOf(file("snap.sna")));
    MessageCatcher messages;
    // The catcher is made just before this load, the one expected to open a box.
    EXPECT_FALSE(window->loadSnapshotFile(file("snaps.zip"), "x/other.sna"));
    EXPECT_EQ(messages.texts, QStringList{"Could not extract x/other.sna from the archive."});
    resume();
}

// A start folder that does not exist would be offered as the file name.
TEST_F(MachineControlTest, SnapshotDialogsStartInAFolderThatExists) {
    const QString data = dataFolderPath();
    ASSERT_TRUE(QDir().mkpath(file("mine")));
    const struct {
        const char* name;
        bool snaFolder;
        QString stored, folder;
    } rows[] = {
        {"FirstRun", false, {}, data},
        {"SnaFolderMade", true, {}, data + "/SNA"},
        {"StoredFolder", false, file("mine"), file("mine")},
        {"StoredFolderGone", false, file("gone"), data},
    };
    for (const auto& row : rows) {
        for (QAction* action : {ui().actionSave_snapshot, ui().actionLoad_snapshot}) {
            SCOPED_TRACE(std::string(row.name) + " " + action->objectName().toStdString());
            // The rows share one data folder, so SNA is made or removed on each turn and no row
            // depends on the one before.
            if (row.snaFolder)
                ASSERT_TRUE(QDir().mkpath(data + "/SNA"));
            else
                QDir(data + "/SNA").removeRecursively();
            window->settings.snapshotDir = row.stored;
            // The name starts as something the dialog would not show, so that the empty name
            // expected below must have been read from it.
            QString folder, name = "<none>";
            // Set up before the trigger, which returns only when the dialog closes. Rejecting it
            // ends the action without saving or loading anything.
            const auto seen = whenModal<QFileDialog>([&](QFileDialog* dialog) {
                folder = dialog->directory().absolutePath();
                name = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
                dialog->reject();
            });
            action->trigger();
            // If no dialog came, folder and name were never filled in.
            ASSERT_TRUE(*seen);
            EXPECT_EQ(folder, row.folder);
            EXPECT_EQ(name, "");
        }
    }
}

TEST_F(MachineControlTest, SnapshotSwitchesTheModelAndChecksItsEntry) {
    ui().actionCRTC_1->trigger();
    ASSERT_TRUE(window->saveSnapshotFile(file("type1.sna")));
    // Still the 6128's file at this point: a 256-byte header, 131,072 bytes of memory and then the
    // chunk.
    std::vector<uint8_t> as664 = bytesOf(file("type1.sna"));
    // A 664 of 64 KB: the 6128's first 64 KB with the chunk.
    std::vector<uint8_t> file664(as664.begin(), as664.begin() + 256 + 65536);
    // Skips the second 64 KB and appends what follows the memory dump, so the chunk comes directly
    // after the shortened dump.
    file664.insert(file664.end(), as664.begin() + 256 + 131072, as664.end());
    // The header has to agree with the new layout: 64 KB of memory, and model 1, the 664.
    file664[0x6B] = 64;
    file664[0x6D] = 1;
    // The switch to the 664 needs firmware under that model's names; lacking it, the load would
    // fail as the 464's does above.
    QFile::copy(dataFolderPath() + "/ROM/BIOS_6128.bin", dataFolderPath() + "/ROM/BIOS_664.bin");
    QFile::copy(dataFolderPath() + "/ROM/BASIC_6128.bin", dataFolderPath() + "/ROM/BASIC_664.bin");
    {
        QFile f(file("as664.sna"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(file664.data()), qint64(file664.size()));
    }
    ASSERT_TRUE(window->loadSnapshotFile(file("as664.sna")));
    EXPECT_EQ(machineModel, 1);
    EXPECT_TRUE(ui().actionAmstrad_CPC664->isChecked());
    EXPECT_EQ(window->settings.system, "CPC664");
    // 64 KB fill banks 0 to 3, so the 6128's further banks must be gone after the switch.
    EXPECT_EQ(ramBanks[4], nullptr);
    ASSERT_TRUE(window->saveSnapshotFile(file("back664.sna")));
    // The same size shows that the save wrote 64 KB of memory for the new model, not 128.
    EXPECT_EQ(bytesOf(file("back664.sna")).size(), file664.size());
}

} // namespace

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
