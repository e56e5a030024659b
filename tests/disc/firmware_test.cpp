// The real 6128 firmware with AMSDOS on a blank DATA disc made by libdsk's dskform: CAT,
// SAVE, then cpmtools lists the file in the image written back, and LOAD brings it back.
#include <gtest/gtest.h>

#include <mutex>

#include "core/disc/fdc.h"
#include "core/io/keyboard.h"
#include "tests/disc/disc_fixture.h"
#include "tests/support/screen_reader.h"

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char chunk[512];
    size_t n;
    while (pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    if (pipe) ::pclose(pipe);
    return out;
}

std::string screenText() {
    std::string s;
    for (const std::string& row : readScreenText()) s += row + "\n";
    return s;
}

// Runs frames (typing one auto-type step per frame, as the run loop does) until the screen
// shows text, at most maxFrames.
bool runUntilScreenShows(const std::string& text, int maxFrames) {
    for (int f = 0; f < maxFrames; f += 10) {
        for (int i = 0; i < 10; ++i) {
            runFrames(1);
            std::lock_guard<std::mutex> lock(autoTypeMutex);
            autoTypeStep();
        }
        if (screenText().find(text) != std::string::npos) return true;
    }
    return false;
}

void type(const char* text) { autoTypeText(QString::fromLatin1(text)); }

TEST(DiscFirmware, SavesAndLoadsABasicProgramOnADskformDisc) {
    if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
    if (std::system("command -v dskform >/dev/null && command -v cpmls >/dev/null") != 0)
        GTEST_SKIP() << "libdsk-utils and cpmtools are not installed";
    const std::string path = tempFolder() + "/data.dsk";
    run("dskform -type dsk -format cpcdata " + path);
    DiscDrive& driveA = fdc.drives[0];
    std::string error;
    ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
    ASSERT_TRUE(driveA.loadImage(path, &error)) << error;
    ASSERT_TRUE(runUntilScreenShows("Ready", 300)) << screenText();

    type("CAT\n");
    ASSERT_TRUE(runUntilScreenShows("178K free", 1500)) << screenText();

    type("CLS\n10 PRINT \"DISC OK\"\nSAVE\"TEST\"\n");
    ASSERT_TRUE(runUntilScreenShows("SAVE\"TEST\"\nReady", 1500)) << screenText();
    ASSERT_TRUE(driveA.dirty);
    ASSERT_TRUE(driveA.ejectImage(&error)) << error;
    const std::string listing = run("cpmls -T dsk -f cpcdata " + path);
    EXPECT_NE(listing.find("test.bas"), std::string::npos) << listing;

    ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
    ASSERT_TRUE(driveA.loadImage(path, &error)) << error;
    ASSERT_TRUE(runUntilScreenShows("Ready", 300)) << screenText();
    type("LOAD\"TEST\"\nCLS\nLIST\n");
    EXPECT_TRUE(runUntilScreenShows("10 PRINT \"DISC OK\"\nReady", 1500)) << screenText();
    EXPECT_FALSE(driveA.dirty);
    driveA.ejectImage();
}

} // namespace
