// A BASIC program saved while it runs by one belvora-headless process and loaded by
// another: its counter goes on from the saved value, and the program is still there.
#include "frontend/snapshot/snapshot.h"

#include "core/io/keyboard.h"
#include "tests/support/screen_reader.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char program[] = "10 N=N+1:LOCATE 1,1:PRINT N:GOTO 10";

void headless(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(BELVORA_HEADLESS),
            QStringList{"--firmware", QString::fromStdString(testFirmwareDir())} + args);
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

void load(const QString& path) {
    std::string error;
    ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(readSnapshotFile(path.toStdString(), bytes), SnapshotRead::Ok);
    ASSERT_TRUE(restoreSnapshot(bytes));
}

// The number the program prints in the top left corner.
long counter() {
    const std::string top = readScreenText().at(0);
    char* end = nullptr;
    const long n = std::strtol(top.c_str(), &end, 10);
    EXPECT_TRUE(end != top.c_str()) << "top line: \"" << top << "\"";
    return n;
}

void pressEscape() {
    constexpr int escapeRow = 8, escapeBit = 2;
    for (int edge = 0; edge < 2; ++edge) { // down, then up
        {
            std::lock_guard lock(keyboard.mutex);
            keyboard.rows[escapeRow] ^= 1 << escapeBit;
        }
        runFrames(5);
    }
}

TEST(HeadlessSnapshot, RunningProgramGoesOnInAnotherProcess) {
    QTemporaryDir dir;
    const QString saved = dir.filePath("running.sna"), later = dir.filePath("later.sna");
    headless({"--frames", "400", "--type", QString(program) + "\\nRUN\\n", "--save-snapshot", saved});
    headless({"--snapshot", saved, "--frames", "100", "--save-snapshot", later});

    load(saved);
    const long atSave = counter();
    EXPECT_GT(atSave, 10);
    load(later);
    const long afterLoad = counter();
    // BASIC counts a few hundred a second here.
    EXPECT_GT(afterLoad, atSave + 50);
    EXPECT_LT(afterLoad, atSave + 5000);
    runFrames(50);
    EXPECT_GT(counter(), afterLoad);

    pressEscape();
    pressEscape();
    autoTypeText("LIST\n");
    runFrames(150);
    const std::vector<std::string> screen = readScreenText();
    EXPECT_NE(std::find(screen.begin(), screen.end(), program), screen.end()) << "the listing is missing";
}

} // namespace
