// Media through the main window into the running machine with its real firmware: blank discs
// that AMSDOS and cpmtools both read, discs from archives, tapes loaded by the firmware, write
// protection, the blank cartridge. Menu commands are triggered and their dialogs filled in as
// a user would; the screen is read from the emulated machine and kept as screenshots in the
// build folder (media-screens/).
#include "frontend/mainwindow.h"

#include "core/disc/fdc.h"
#include "core/io/keyboard.h"
#include "core/io/tape.h"
#include "core/memory/cartridge.h"
#include "core/memory/memory.h"
#include "core/run/emulator_thread.h"
#include "core/run/machine_lock.h"
#include "core/run/run_control.h"
#include "frontend/settings.h"
#include "tests/frontend/gui_test_util.h"
#include "tests/frontend/media_test_support.h"
#include "tests/support/screen_reader.h"
#include "tests/tape/cassette_records.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace {

std::string run(const QString& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen((command.toStdString() + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    const int rc = ::pclose(pipe);
    if (status) *status = rc;
    return out;
}

// The firmware's own work (a CAT, a tape load) at unlocked speed on a loaded host.
constexpr int machineWaitMs = 60000;

class MediaMachineTest : public GuiTest {
protected:
    void SetUp() override {
        if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
        GuiTest::SetUp();
        open();
        speedUnlocked = true;
        ASSERT_TRUE(screenShows("Ready"));
    }
    void TearDown() override {
        speedUnlocked = false;
        GuiTest::TearDown();
        for (DiscDrive& drive : fdc.drives) {
            drive.dirty = 0;
            drive.writeProtected = 0;
            drive.ejectImage();
        }
        tapeEject();
        replaceCartridgeImage(nullptr);
        cartridgeMode = false;
    }
    std::string screen() {
        std::vector<std::string> rows;
        {
            MachineLock lock;
            rows = readScreenText();
        }
        std::string text;
        for (const auto& r : rows) text += r + "\n";
        return text;
    }
    // Waits until the screen shows text, then (when given) keeps a screenshot of the window.
    bool screenShows(const std::string& text, const char* shot = nullptr) {
        std::string last;
        const bool shown = waitUntil(
            [&] {
                last = screen();
                return last.find(text) != std::string::npos;
            },
            machineWaitMs);
        if (shot) {
            QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
            window->grab().save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(QString::fromLatin1(shot)));
        }
        if (!shown) ADD_FAILURE() << "\"" << text << "\" not shown on:\n" << last;
        return shown;
    }
    // Types a line and waits for the prompt that follows it.
    bool type(const QString& line, const std::string& until = "Ready") {
        {
            MachineLock lock;
            std::memset(ramBanks[3], 0, pageBytes); // a clear screen, so the next prompt is a new one
        }
        autoTypeText(line);
        return screenShows(until);
    }
    QString file(const char* name) const { return files.filePath(QString::fromUtf8(name)); }
    MediaController& media() { return *window->media(); }

    QTemporaryDir files;
};

TEST_F(MediaMachineTest, BlankDiscsReadByTheFirmwareAndByCpmtools) {
    const struct {
        const char* name;
        const char* tracks;
        const char* sides;
        const char* format;
        const char* free;
        const char* cpm;
    } rows[] = {
        {"data", "40", "Single", "DATA", "178K free", "cpcdata"},
        {"system", "80", "Double", "SYSTEM", "169K free", "cpcsys"},
        {"vendor", "40", "Single", "VENDOR", "169K free", "cpcsys"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = file(row.name); // the suffix is added
        onDialogs({pick(path), [&row](QWidget* options) {
                       EXPECT_EQ(options->windowTitle(), "New blank disc");
                       for (const char* choice : {row.tracks, row.sides, row.format})
                           clickButton(options, QString::fromLatin1(choice));
                       options->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                   }});
        ui().actionNew_blank_disk->trigger();
        ASSERT_EQ(media().diskAPath, path + ".dsk");
        type(QStringLiteral("CAT\n"));
        EXPECT_TRUE(screenShows(row.free, row.name));
    }

    // The DATA disc: a program saved by BASIC is on it for cpmtools once the disc is out,
    // and a file cpmtools put on it is in the catalogue.
    ASSERT_TRUE(media().insertDiskA(file("data.dsk"), {}));
    type(QStringLiteral("10 PRINT 42\nSAVE\"TEST\"\n"));
    ui().actionRemove_disk->trigger();
    EXPECT_FALSE(fdc.drives[0].inserted);
    int status = -1;
    const std::string listing = run(QStringLiteral("cpmls -f cpcdata '%1'").arg(file("data.dsk")), &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(listing.find("test.bas"), std::string::npos) << listing;
    writeFile(file("hello.txt"), "hello\r\n");
    ASSERT_EQ(std::system(QStringLiteral("cpmcp -f cpcdata '%1' '%2' 0:hello.txt")
                              .arg(file("data.dsk"), file("hello.txt"))
                              .toLocal8Bit()
                              .constData()),
              0);
    ASSERT_TRUE(media().insertDiskA(file("data.dsk"), {}));
    type(QStringLiteral("CAT\n"));
    EXPECT_TRUE(screenShows("HELLO   .TXT", "data-with-cpmcp-file"));
}

TEST_F(MediaMachineTest, DiscsFromArchives) {
    // A disc made by dskform with a file put on by cpmtools, zipped in a folder.
    const QString disc = file("src/sub/game.dsk");
    QDir().mkpath(file("src/sub"));
    writeFile(file("GAMEFILE.BIN"), QByteArray(300, 'g'));
    ASSERT_EQ(std::system(QStringLiteral("dskform -type dsk -format cpcdata '%1' >/dev/null 2>&1 && "
                                         "cpmcp -f cpcdata '%1' '%2' 0:gamefile.bin && "
                                         "cd '%3' && zip -q '%4' sub/game.dsk && zip -q -j '%5' sub/game.dsk")
                              .arg(disc, file("GAMEFILE.BIN"), file("src"), file("one.zip"), file("two.zip"))
                              .toLocal8Bit()
                              .constData()),
              0)
        << "dskform, cpmtools and zip are needed";
    const QByteArray oneMd5 = md5(file("one.zip")), twoMd5 = md5(file("two.zip"));
    onDialogs({pick(file("one.zip"))});
    ui().actionInsert_disk->trigger();
    EXPECT_EQ(media().diskAEntry, "sub/game.dsk");
    type(QStringLiteral("CAT\n"));
    EXPECT_TRUE(screenShows("GAMEFILE.BIN", "archive-cat"));

    // "game.dsk" of two archives in A and B: a SAVE on each changes its own copy.
    onDialogs({pick(file("two.zip"))});
    ui().actionInsert_disk_2->trigger();
    EXPECT_EQ(media().diskBEntry, "game.dsk");
    type(QStringLiteral("10 PRINT 1\nSAVE\"ONE\"\n"));
    type(QStringLiteral("|B\n"));
    type(QStringLiteral("10 PRINT 2\nSAVE\"TWO\"\n"));
    EXPECT_TRUE(media().flushDiscs().isEmpty());
    const QString copyA = QString::fromStdString(fdc.drives[0].path);
    const QString copyB = QString::fromStdString(fdc.drives[1].path);
    EXPECT_NE(copyA, copyB);
    EXPECT_NE(readFile(copyA), readFile(copyB));
    EXPECT_NE(readFile(copyA), readFile(disc));

    // Quit offers both changed discs as files of their own; the archives stay as they were.
    QString first, second;
    onDialogs(
        {answer(QStringLiteral("Save"), &first), pick(file("saved-a")), answer(QStringLiteral("Discard"), &second)});
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(first.startsWith(QStringLiteral("Quit|The disc in drive A (sub/game.dsk"))) << first.toStdString();
    EXPECT_TRUE(second.startsWith(QStringLiteral("Quit|The disc in drive B (game.dsk"))) << second.toStdString();
    const QByteArray savedA = readFile(file("saved-a.dsk"));
    window.reset();
    EXPECT_EQ(md5(file("one.zip")), oneMd5);
    EXPECT_EQ(md5(file("two.zip")), twoMd5);
    EXPECT_FALSE(QFileInfo::exists(copyA));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(copyA).path()));
    ASSERT_FALSE(savedA.isEmpty());
    int status = -1;
    const std::string listing = run(QStringLiteral("cpmls -f cpcdata '%1'").arg(file("saved-a.dsk")), &status);
    EXPECT_NE(listing.find("one.bas"), std::string::npos) << listing;
}

TEST_F(MediaMachineTest, TapesLoadedByTheFirmware) {
    cassette::File program;
    program.name = "PROGRAM";
    program.load = program.entry = 0x4000;
    program.data = {0x21, 0x0F, 0x40, 0x7E, 0xB7, 0x28, 0x06, 0xCD, 0x5A, 0xBB, 0x23, 0x18, 0xF6, 0x18, 0xFE};
    for (char c : std::string("TAPE LOADED OK")) program.data.push_back(uint8_t(c));
    program.data.push_back(0);
    writeFile(file("program.cdt"), bytesOf(cassette::cdtOf(program).bytes()));
    writeFile(file("program.wav"), bytesOf(cassette::wavOf(program)));
    writeFile(file("program.tzx"), bytesOf(cassette::cdtOf(program).bytes()));
    auto* lampCover = window->findChild<QLabel*>("tapeLampCover");
    auto* progress = window->findChild<QWidget*>("tapeProgressBar");

    for (const char* name : {"program.cdt", "program.wav"}) {
        SCOPED_TRACE(name);
        onDialogs({pick(file(name))});
        ui().actionInsert_tape->trigger();
        ASSERT_EQ(media().tapePath, file(name));
        type(QStringLiteral("|TAPE\nRUN\"\"\n"), "Press PLAY then any key");
        autoTypeText(QStringLiteral(" "));
        EXPECT_TRUE(waitUntil([&] { return !lampCover->isVisible(); }, machineWaitMs)); // the motor runs
        EXPECT_TRUE(waitUntil([&] { return progress->width() > 0; }, machineWaitMs));
        EXPECT_TRUE(screenShows("TAPE LOADED OK", name));
        EXPECT_TRUE(waitUntil([&] { return lampCover->isVisible(); }, machineWaitMs));
        const int played = progress->width();

        ui().actionTape_rewind->trigger();
        EXPECT_TRUE(waitUntil([&] { return progress->width() < played; }, machineWaitMs)) << played;
        const uint8_t* image;
        {
            MachineLock lock;
            EXPECT_NE(tape.mode, 0);
            image = tape.image;
        }

        // A TZX is refused with a warning, and the tape stays in.
        QString warning;
        onDialogs({pick(file("program.tzx")), answer(QStringLiteral("OK"), &warning)});
        ui().actionInsert_tape->trigger();
        EXPECT_EQ(warning, QStringLiteral("Load tape|Could not load %1.").arg(file("program.tzx")));
        EXPECT_EQ(tape.image, image);
        EXPECT_EQ(media().tapePath, file(name));
        // Back at the prompt for the next round: a power-on reset.
        window->StopThreads();
        window->StartThreads();
        ASSERT_TRUE(screenShows("Ready"));
    }
}

TEST_F(MediaMachineTest, WriteProtectedDiscIsNotChanged) {
    writeFile(file("protected.dsk"), bytesOf(blankDiscImage(true, 1, BlankDiscFormat::Data)));
    const QByteArray before = md5(file("protected.dsk"));
    ASSERT_TRUE(media().insertDiskA(file("protected.dsk"), {}));
    ui().actionWrite_protect_A->setChecked(true);
    EXPECT_EQ(fdc.drives[0].writeProtected, 1);
    type(QStringLiteral("SAVE\"X\"\n"), "rite protected");
    screenShows("rite protected", "write-protected");
    autoTypeText(QStringLiteral("C"));
    EXPECT_TRUE(screenShows("Ready"));
    window->close();
    window.reset();
    EXPECT_EQ(md5(file("protected.dsk")), before);
}

TEST_F(MediaMachineTest, BlankCartridgeRestartsTheMachineFromIt) {
    const int runsBefore = window->emulator()->finishedRuns.load();
    // As a reset does, the restart drops a text still being typed.
    autoTypeText(QStringLiteral("PRINT \"a long line that is still being typed\"\n"));
    onDialogs({pick(file("new"))});
    ui().actionInsert_blank_cartridge->trigger();
    {
        std::lock_guard lock(autoTypeMutex);
        EXPECT_TRUE(autoTypeQueue.empty());
        EXPECT_EQ(autoTypePos, 0);
    }
    const std::unique_ptr<uint8_t[]> zeros(new uint8_t[cartridgeBytes]());
    EXPECT_EQ(readFile(file("new.cpr")), bytesOf(cartridgeFile(zeros.get(), CartridgeFormat::Cpr)));
    EXPECT_TRUE(cartridgeMode);
    EXPECT_GT(window->emulator()->finishedRuns.load(), runsBefore); // stopped and started again
    EXPECT_EQ(media().cartridgePath, file("new.cpr"));
    EXPECT_EQ(window->findChild<QLabel*>("cartNameLabel")->text(), "new");
}

// Every cartridge change restarts the machine as a reset does, and drops a text still being typed.
TEST_F(MediaMachineTest, CartridgeInsertAndEjectDropARunningAutoType) {
    const std::unique_ptr<uint8_t[]> zeros(new uint8_t[cartridgeBytes]());
    writeFile(file("zero.cpr"), bytesOf(cartridgeFile(zeros.get(), CartridgeFormat::Cpr)));
    const struct {
        const char* name;
        std::function<bool()> change;
    } cases[] = {
        {"insert", [&] { return media().insertCartridge(file("zero.cpr"), {}); }},
        {"eject", [&] { return media().ejectCartridge(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int runsBefore = window->emulator()->finishedRuns.load();
        autoTypeText(QStringLiteral("PRINT \"a long line that is still being typed\"\n"));
        ASSERT_TRUE(c.change());
        std::lock_guard lock(autoTypeMutex);
        EXPECT_TRUE(autoTypeQueue.empty());
        EXPECT_EQ(autoTypePos, 0);
        EXPECT_GT(window->emulator()->finishedRuns.load(), runsBefore);
    }
}

} // namespace

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
