/*
 * Checks how the user's data folder is set up and how absent firmware is reported, all inside a
 * temporary tree. The fixture creates just the resource folder with two ROM images; the data and
 * legacy folders are mere paths until a test or prepareDataFolder creates them. That matters,
 * because whether the data folder exists decides if the legacy one is moved. The last test stands
 * apart and compares the images embedded in the program with the configured firmware folder.
 */
#include "frontend/datafolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Creates the parent folders too, so writing one file is enough to make a data or legacy folder
// exist. A failed ASSERT leaves this helper but not the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class DataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        roms = root.filePath("resources");
        writeFile(roms + "/BIOS_6128.bin", QByteArray(16384, 'o'));
        // The two images have different fill bytes, so a copy can be traced to its source.
        writeFile(roms + "/BASIC_6128.bin", QByteArray(16384, 'b'));
        data = root.filePath("share/Belvora");
        legacy = root.filePath("home/.belvora");
    }
    QTemporaryDir root;
    QString roms, data, legacy;
};

TEST_F(DataFolder, FirstStartCreatesFoldersAndWritableRomCopies) {
    prepareDataFolder(data, legacy, roms);
    for (const char* sub : {"BIN", "CDT", "CPR", "DSK", "ROM"}) EXPECT_TRUE(QFileInfo(data + "/" + sub).isDir()) << sub;
    EXPECT_FALSE(QFileInfo::exists(data + "/SNA"));
    for (const char* name : {"BIOS_6128.bin", "BASIC_6128.bin"}) {
        const QFileInfo copy(data + "/ROM/" + name);
        EXPECT_EQ(copy.size(), 16384) << name;
        // Masked to the owner's read and write bits, so the host's group and other permissions do
        // not affect the result.
        EXPECT_EQ(copy.permissions() & (QFile::ReadOwner | QFile::WriteOwner), QFile::ReadOwner | QFile::WriteOwner);
    }
}

TEST_F(DataFolder, ReplacedRomKeptDeletedRomCopiedAgain) {
    prepareDataFolder(data, legacy, roms);
    writeFile(data + "/ROM/BIOS_6128.bin", "mine");
    QFile::remove(data + "/ROM/BASIC_6128.bin");
    // The second call fills in what is absent and does not overwrite: the 4 bytes "mine" survive
    // although they are no full image.
    prepareDataFolder(data, legacy, roms);
    EXPECT_EQ(readFile(data + "/ROM/BIOS_6128.bin"), "mine");
    EXPECT_EQ(readFile(data + "/ROM/BASIC_6128.bin"), QByteArray(16384, 'b'));
}

TEST_F(DataFolder, LegacyFolderMovedWhenDataFolderAbsent) {
    writeFile(legacy + "/settings.cfg", "[screen]\nsmooth=false\n");
    writeFile(legacy + "/DSK/game.dsk", "disc");
    prepareDataFolder(data, legacy, roms);
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(readFile(data + "/settings.cfg"), "[screen]\nsmooth=false\n");
    EXPECT_EQ(readFile(data + "/DSK/game.dsk"), "disc");
    // After the move the usual set-up still runs: folders and ROMs that the legacy folder lacked
    // are added.
    EXPECT_TRUE(QFileInfo(data + "/CPR").isDir());
    EXPECT_EQ(QFileInfo(data + "/ROM/BIOS_6128.bin").size(), 16384);
}

TEST_F(DataFolder, LegacyFolderUntouchedWhenDataFolderExists) {
    writeFile(legacy + "/settings.cfg", "old");
    // This write creates the data folder, and its existence is what stops the move.
    writeFile(data + "/settings.cfg", "new");
    prepareDataFolder(data, legacy, roms);
    EXPECT_EQ(readFile(legacy + "/settings.cfg"), "old");
    EXPECT_EQ(readFile(data + "/settings.cfg"), "new");
}

TEST_F(DataFolder, MissingFirmwareNamedWithFolder) {
    prepareDataFolder(data, legacy, roms);
    writeFile(data + "/ROM/AMSDOS_6128.bin", QByteArray(100, 'a')); // short: unusable
    // Model 0 does not ask for AMSDOS, so its short file goes unreported here. For model 2 the
    // BIOS and BASIC copies are present and the 100-byte AMSDOS counts as missing.
    EXPECT_EQ(missingFirmwareFiles(0, data + "/ROM"), QStringList({"BIOS_464.bin", "BASIC_464.bin"}));
    EXPECT_EQ(missingFirmwareFiles(2, data + "/ROM"), QStringList({"AMSDOS_6128.bin"}));
    const QString message = missingFirmwareMessage(1, data + "/ROM");
    for (const char* part : {"CPC664", "BIOS_664.bin", "BASIC_664.bin", "AMSDOS_6128.bin"})
        EXPECT_TRUE(message.contains(part)) << part;
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(data + "/ROM")));
    writeFile(data + "/ROM/AMSDOS_6128.bin", QByteArray(16384, 'a'));
    EXPECT_TRUE(missingFirmwareMessage(2, data + "/ROM").isEmpty());
}

TEST(EmbeddedFirmware, HoldsEveryImageOfTheConfiguredFolder) {
    const QDir configured(BELVORA_FIRMWARE_DIR);
    // The empty test is needed as well as exists(), since a QDir built from an empty path means
    // the current folder, which does exist.
    if (QString(BELVORA_FIRMWARE_DIR).isEmpty() || !configured.exists())
        GTEST_SKIP() << "no firmware folder configured";
    const QStringList wanted = {"BIOS_464.bin",  "BASIC_464.bin",  "BIOS_664.bin",   "BASIC_664.bin",
                                "BIOS_6128.bin", "BASIC_6128.bin", "AMSDOS_6128.bin"};
    for (const QString& name : wanted) {
        const bool given = configured.exists(name);
        // Checked both ways: an image in the folder must be embedded, and one not there must not
        // be.
        EXPECT_EQ(QFile::exists(":/data/ROM/" + name), given) << name.toStdString();
        if (given) {
            EXPECT_EQ(readFile(":/data/ROM/" + name), readFile(configured.filePath(name)));
        }
    }
}

} // namespace
