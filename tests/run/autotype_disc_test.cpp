// Auto-type into the 6128 firmware while AMSDOS reads the disc in drive A and the keyboard is
// not scanned: every key of the text still arrives, in order.
#include "core/disc/fdc.h"
#include "core/io/keyboard.h"
#include "tests/support/screen_reader.h"
#include "tests/support/workloads.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

// Each row, the last one included, ends in a newline, so an expected string can span several rows
// and pin where a line ends.
std::string screenText() {
    std::string s;
    for (const std::string& row : readScreenText()) s += row + "\n";
    return s;
}

// An empty queue does not show that the firmware has printed the text yet, which is why the caller
// looks at the screen as well.
bool typingDone() {
    std::lock_guard lock(autoTypeMutex);
    return autoTypeQueue.empty();
}

// Types text and runs frames until it is typed and the screen shows expected, at most
// maxFrames.
bool typeUntilScreenShows(const char* text, const std::string& expected, int maxFrames) {
    autoTypeText(QString::fromLatin1(text));
    for (int f = 0; f < maxFrames; f += 10) {
        runFramesTyping(10);
        // The queue is tested first, since a text such as "Ready" may be on the screen from an
        // earlier command.
        if (typingDone() && screenText().find(expected) != std::string::npos) return true;
    }
    return false;
}

TEST(AutoTypeDisc, KeysTypedWhileTheDiscIsReadArrive) {
    if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
    std::string error;
    ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
    ASSERT_TRUE(insertWorkloadDisc(makeDataDiscWithFile("DATA", "", workloadFileBytes(1000), 0x4000), error)) << error;
    runFrames(150);
    // The closing "Ready" makes the wait cover the disc write, not just the echo of the SAVE line.
    ASSERT_TRUE(typeUntilScreenShows("10 FOR I=1 TO 5\n20 PRINT I*I\n25 NEXT\nSAVE \"squares\"\n",
                                     "SAVE \"squares\"\nReady", 2000))
        << screenText();
    ASSERT_TRUE(typeUntilScreenShows("NEW\n", "NEW\nReady", 300)) << screenText();

    // All five lines are queued at once, so the keys after LOAD and CAT fall due while the disc is
    // busy.
    ASSERT_TRUE(typeUntilScreenShows("LOAD \"squares\"\n"
                                     "30 PRINT \"AFTER LOAD 1234567890\"\n"
                                     "40 PRINT \"SECOND LINE ABCDEFGH\"\n"
                                     "CAT\n"
                                     "50 PRINT \"AFTER CAT\"\n",
                                     "50 PRINT \"AFTER CAT\"\n", 3000))
        << screenText();
    const std::string listing = "Ready\n"
                                "LIST\n"
                                "10 FOR I=1 TO 5\n"
                                "20 PRINT I*I\n"
                                "25 NEXT\n"
                                "30 PRINT \"AFTER LOAD 1234567890\"\n"
                                "40 PRINT \"SECOND LINE ABCDEFGH\"\n"
                                "50 PRINT \"AFTER CAT\"\n"
                                "Ready\n";
    EXPECT_TRUE(typeUntilScreenShows("CLS\nLIST\n", listing, 500)) << screenText();
    fdc.drives[0].ejectImage();
}

} // namespace
