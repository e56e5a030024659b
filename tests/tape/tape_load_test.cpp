// The 6128 firmware loads a program from tape, written in the machine's own record format, both
// as a CDT image and as a WAV recording of the same signal, and runs it.
#include <gtest/gtest.h>

#include <QString>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/keyboard.h"
#include "core/io/tape.h"
#include "tests/support/screen_reader.h"
#include "tests/tape/cassette_records.h"

namespace {

constexpr int cpc6128 = 2;
constexpr int framesPerSecond = 50;

// At &4000: print the text after the code through TXT OUTPUT (&BB5A), then wait.
std::vector<uint8_t> programBytes() {
    std::vector<uint8_t> bytes = {
        0x21, 0x0F, 0x40, // 4000 ld hl,&400F
        0x7E,             // 4003 ld a,(hl)
        0xB7,             // 4004 or a
        0x28, 0x06,       // 4005 jr z,&400D
        0xCD, 0x5A, 0xBB, // 4007 call &BB5A
        0x23,             // 400A inc hl
        0x18, 0xF6,       // 400B jr &4003
        0x18, 0xFE,       // 400D jr &400D
    };
    for (char c : std::string("TAPE LOADED OK")) bytes.push_back(uint8_t(c));
    bytes.push_back(0);
    return bytes;
}

std::string joined(const std::vector<std::string>& rows) {
    std::string s;
    for (const auto& r : rows) s += "|" + r + "\n";
    return s;
}

bool screenHas(const std::string& text) {
    for (const std::string& row : readScreenText())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

// Frames with one auto-type step each, as the run loop does, until text shows on the screen.
bool runUntilScreenHas(const std::string& text, int maxFrames) {
    for (int f = 0; f < maxFrames; ++f) {
        runFrames(1);
        {
            std::lock_guard<std::mutex> lock(autoTypeMutex);
            autoTypeStep();
        }
        if (f % 10 == 9 && screenHas(text)) return true;
    }
    return screenHas(text);
}

void loadAndRun(const std::vector<uint8_t>& image) {
    if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
    std::string error;
    ASSERT_TRUE(bootMachine(cpc6128, testFirmwareDir(), error)) << error;
    tapeEject();
    ASSERT_TRUE(tapeInsertFile(image.data(), image.size(), error)) << error;
    ASSERT_TRUE(runUntilScreenHas("Ready", 4 * framesPerSecond)) << joined(readScreenText());

    autoTypeText("|TAPE\nRUN\"\"\n");
    ASSERT_TRUE(runUntilScreenHas("Press PLAY then any key", 10 * framesPerSecond)) << joined(readScreenText());
    autoTypeText(" ");
    ASSERT_TRUE(runUntilScreenHas("Loading PROGRAM block 1", 20 * framesPerSecond)) << joined(readScreenText());
    ASSERT_TRUE(runUntilScreenHas("TAPE LOADED OK", 20 * framesPerSecond)) << joined(readScreenText());
    tapeEject();
}

cassette::File programFile() {
    cassette::File f;
    f.name = "PROGRAM";
    f.type = 2;
    f.load = 0x4000;
    f.entry = 0x4000;
    f.data = programBytes();
    return f;
}

TEST(TapeLoad, FirmwareLoadsACdt) { loadAndRun(cassette::cdtOf(programFile()).bytes()); }

TEST(TapeLoad, FirmwareLoadsAWav) { loadAndRun(cassette::wavOf(programFile())); }

} // namespace
