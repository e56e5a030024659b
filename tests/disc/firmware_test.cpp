// The real 6128 firmware with AMSDOS on a blank DATA disc made by libdsk's dskform: CAT,
// SAVE, then cpmtools lists the file in the image written back, and LOAD brings it back; and
// a SAVE on discs whose sector runs past its track.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "core/disc/fdc.h"
#include "core/io/keyboard.h"
#include "core/memory/memory.h"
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

// A dskform DATA disc whose last sector of track 0 claims more than the track holds, as
// copy-protected discs have: a 3 KB SAVE (which writes that sector) leaves every other track
// as it was. Where the sector's first copy lies whole inside its block the file loads back from
// the image written back; where the block cuts it short the firmware is told the write failed
// ("Drive A: write fail") and the sector's bytes in the image stay as they were.
TEST(DiscFirmware, ASaveOnASectorLongerThanItsTrackKeepsTheOtherTracks) {
    if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
    if (std::system("command -v dskform >/dev/null") != 0) GTEST_SKIP() << "libdsk-utils is not installed";
    struct Case {
        const char* name;
        const char* type;
        // Makes the sector overlong in the file dskform wrote; the track blocks' size.
        uint32_t (*change)(std::vector<uint8_t>& image);
        bool cutShort; // C9's first copy runs past the block
    };
    const Case cases[] = {
        {"extended, C9 claims 3 x 512 bytes in a block of 0x13 pages", "edsk",
         [](std::vector<uint8_t>& image) {
             image[256 + 24 + 8 * 8 + 6] = 0x00;
             image[256 + 24 + 8 * 8 + 7] = 0x06;
             return 0x1300u;
         },
         false},
        {"standard, every track 0x1200 bytes, C9 half outside", "dsk",
         [](std::vector<uint8_t>& image) {
             const uint32_t size = image[50] | image[51] << 8;
             std::vector<uint8_t> cut(image.begin(), image.begin() + 256);
             for (int t = 0; t < image[48]; ++t)
                 cut.insert(cut.end(), image.begin() + 256 + t * size, image.begin() + 256 + t * size + 0x1200);
             cut[50] = 0x00;
             cut[51] = 0x12;
             image = cut;
             return 0x1200u;
         },
         true},
    };
    constexpr int fileBytes = 0xC00;
    constexpr uint32_t c9 = 256 + 256 + 8 * 512; // C9's data in the file
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempFolder() + "/over.dsk";
        run(std::string("dskform -type ") + c.type + " -format cpcdata " + path);
        std::vector<uint8_t> image = readFile(path);
        ASSERT_GT(image.size(), 256u);
        const uint32_t blockBytes = c.change(image);
        writeFile(path, image);

        DiscDrive& driveA = fdc.drives[0];
        std::string error;
        ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
        ASSERT_TRUE(driveA.loadImage(path, &error)) << error;
        EXPECT_NE(driveA.loadNote.find("longer than"), std::string::npos) << driveA.loadNote;
        ASSERT_TRUE(runUntilScreenShows("Ready", 300)) << screenText();
        uint8_t pattern[fileBytes];
        for (int i = 0; i < fileBytes; ++i) pattern[i] = uint8_t(i % 251);
        std::memcpy(ramBanks[1], pattern, fileBytes); // &4000
        type("SAVE\"X\",B,&4000,&C00\n");
        if (c.cutShort) {
            ASSERT_TRUE(runUntilScreenShows("Drive A: write fail", 1500)) << screenText();
            type("C");
            ASSERT_TRUE(runUntilScreenShows("Cancel? C\nReady", 300)) << screenText();
        } else {
            ASSERT_TRUE(runUntilScreenShows("&C00\nReady", 1500)) << screenText();
        }
        ASSERT_TRUE(driveA.ejectImage(&error)) << error;

        const std::vector<uint8_t> saved = readFile(path);
        ASSERT_EQ(saved.size(), image.size());
        const int tracks = image[48];
        for (int t = 0; t < tracks; ++t) {
            const size_t header = 256 + size_t(t) * blockBytes;
            EXPECT_TRUE(std::equal(saved.begin() + header, saved.begin() + header + 256, image.begin() + header))
                << "the Track-Info block of track " << t << " changed";
        }
        if (c.cutShort) {
            EXPECT_TRUE(std::equal(saved.begin() + c9, saved.begin() + 256 + blockBytes, image.begin() + c9))
                << "the sector cut short was written";
            continue;
        }

        ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
        ASSERT_TRUE(driveA.loadImage(path, &error)) << error;
        for (int t = 0; t < tracks; ++t) EXPECT_EQ(driveA.sectorList(t, 0)->size(), 9u) << "track " << t;
        ASSERT_TRUE(runUntilScreenShows("Ready", 300)) << screenText();
        type("MEMORY &7FFF:LOAD\"X\",&8000\n"); // BASIC loads a binary only above its memory
        ASSERT_TRUE(runUntilScreenShows("&8000\nReady", 1500)) << screenText();
        for (int i = 0; i < fileBytes; ++i) ASSERT_EQ(ramBanks[2][i], pattern[i]) << "byte " << i << " of the file";
        EXPECT_FALSE(driveA.dirty);
        driveA.ejectImage();
    }
}

} // namespace
