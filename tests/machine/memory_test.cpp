/*
 * Exercises the memory maps, the Gate Array registers, ROM loading and cartridge saving against
 * small image files made in a temporary folder. A test boots a model, writes Gate Array or ROM
 * select values, then checks which 16 KB page each quarter of the address space reads from and
 * writes to. Pages are told apart by pointer or by a fill byte. The code under test keeps its
 * state in globals, so the fixture clears them before each test and frees the memory after it.
 * Model and expansion have to be set before the boot.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bus.h"
#include "core/memory/memory.h"
#include "core/video/gate_array.h"
#include "tests/machine/device_fakes.h"
#include "tests/support/file_size_limit.h"

namespace {
// Writes a file of `size` bytes, each byte = fill.
std::string writeImage(const QTemporaryDir& dir, const char* name, int size, uint8_t fill) {
    // Opening for writing only truncates, so a second call with the same name replaces the image.
    // The file is closed on return, so the caller can load it by the returned path.
    QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, char(fill)));
    return path.toStdString();
}

// Compares addresses and not contents, so two pages with equal bytes stay distinct. A ROM page
// gives -1.
int pageOf(const uint8_t* page) {
    for (int i = 0; i < ramPageCount; ++i)
        if (ramBanks[i] == page) return i;
    return -1;
}

// Holds the temporary ROM folder and puts the global machine into a known state. SetUp loads
// nothing: a test calls boot() itself, once its model settings are in place.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes.reset();
        freeMachineMemory();
        // Freeing the machine memory keeps the cartridge and its mode, so both are cleared
        // separately here.
        replaceCartridgeImage(nullptr);
        cartridgeMode = false;
        machineModel = 2;
        ram512kExpansion = false;
        ASSERT_TRUE(dir.isValid());
        // Each image has a fill byte of its own, so one byte read tells which ROM is mapped: 0xF0
        // is the 6128 firmware, 0xB0 its BASIC and 0xA7 AMSDOS.
        writeImage(dir, "BIOS_6128.bin", pageBytes, 0xF0);
        writeImage(dir, "BASIC_6128.bin", pageBytes, 0xB0);
        writeImage(dir, "AMSDOS_6128.bin", pageBytes, 0xA7);
        writeImage(dir, "BIOS_464.bin", pageBytes, 0xF4);
        writeImage(dir, "BASIC_464.bin", pageBytes, 0xB4);
    }
    void TearDown() override { freeMachineMemory(); }

    // Can be called again within a test, after a change of model or expansion. The RAM
    // configuration and the upper ROM go back to 0 each time.
    void boot() {
        ASSERT_TRUE(loadModelRoms(dir.path().toStdString())) << memoryError;
        resetGateArray();
        setRamConfig(0);
        selectUpperRom(0);
    }
    // Reads as the processor would: the top two address bits choose the map entry and the low 14
    // the offset. 0xC063 is entry 3, offset 99.
    static uint8_t read(uint16_t a) { return readMap[a >> 14][a & 0x3FFF]; }

    QTemporaryDir dir;
};

TEST_F(MemoryTest, RamConfigurationsOf6128) {
    boot();
    gateArrayWrite(0x8C); // both ROMs off, so reads show the RAM maps
    // One row for each configuration, giving the RAM page in each of the four banks. Value 0xC2 is
    // row 2, so pages 4 to 7 replace all of 0 to 3.
    const int expected[8][4] = {{0, 1, 2, 3}, {0, 1, 2, 7}, {4, 5, 6, 7}, {0, 3, 2, 7},
                                {0, 4, 2, 3}, {0, 5, 2, 3}, {0, 6, 2, 3}, {0, 7, 2, 3}};
    for (int c = 0; c < 8; ++c) {
        gateArrayWrite(uint8_t(0xC0 + c));
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(pageOf(writeMap[b]), expected[c][b]) << "config " << c << " bank " << b;
            EXPECT_EQ(readMap[b], writeMap[b]);
        }
    }
    // Bits 3-5 mean nothing without the expansion.
    gateArrayWrite(0xFC);
    // The low three bits of 0xFC are 4, so it acts as 0xC4 and puts page 4 in bank 1. With the
    // expansion the same value would select page 32.
    EXPECT_EQ(pageOf(writeMap[1]), 4);
}

TEST_F(MemoryTest, ConfigurationUnderEnabledUpperRom) {
    boot();
    gateArrayWrite(0x84); // lower ROM off, upper ROM on
    gateArrayWrite(0xC1);
    // The configuration moves the RAM under the ROM as well, so reads and writes of bank 3 now go
    // to different pages.
    EXPECT_EQ(pageOf(writeMap[3]), 7);
    EXPECT_EQ(read(0xC000), 0xB0); // BASIC is read
    writeMap[3][0] = 0x55;         // the write reaches page 7
    EXPECT_EQ(ramBanks[7][0], 0x55);
    gateArrayWrite(0x8C);
    EXPECT_EQ(read(0xC000), 0x55);
}

TEST_F(MemoryTest, ExpansionAndSmallModels) {
    machineModel = 0;
    boot();
    // Model 0 has no second 64 KB, so page 4 is not allocated and a configuration must not map it.
    EXPECT_EQ(ramBanks[4], nullptr);
    gateArrayWrite(0xC4);
    // The register still records the value, though the map stays as it was.
    EXPECT_EQ(gateArray.ramRegister, 0x04);
    EXPECT_EQ(pageOf(writeMap[1]), 1);

    ram512kExpansion = true;
    boot();
    // The expansion adds 32 pages to the first four, so 35 is the last one.
    EXPECT_NE(ramBanks[35], nullptr);
    // In configurations 4 to 7 the page in bank 1 is 4, plus 4 times bits 3-5, plus the low two
    // bits. 0xCC gives 4 + 4 + 0 = 8, and 0xFF gives 4 + 28 + 3 = 35.
    const struct {
        uint8_t value;
        int bank1;
    } rows[] = {{0xC4, 4}, {0xCC, 8}, {0xFF, 35}, {0xF8 | 4, 32}};
    for (const auto& row : rows) {
        gateArrayWrite(row.value);
        EXPECT_EQ(pageOf(writeMap[1]), row.bank1) << std::hex << int(row.value);
    }
}

TEST_F(MemoryTest, UpperRomSelection) {
    boot();
    ASSERT_TRUE(loadRomImage(writeImage(dir, "rom5.bin", 100, 0x55), 5)) << memoryError;
    const struct {
        uint8_t select;
        uint8_t firstByte;
    } rows[] = {{0, 0xB0}, {7, 0xA7}, {5, 0x55}, {3, 0xB0}, {16, 0xB0}, {0xFF, 0xB0}};
    // Slot 3 is empty and 16 and 0xFF lie past the last slot, so these selections show BASIC.
    for (const auto& row : rows) {
        selectUpperRom(row.select);
        EXPECT_EQ(read(0xC000), row.firstByte) << int(row.select);
    }
    selectUpperRom(5);
    EXPECT_EQ(read(0xC000 + 99), 0x55);
    EXPECT_EQ(read(0xC000 + 100), 0x00); // a short image is padded
}

TEST_F(MemoryTest, CartridgePages) {
    boot();
    // The image stays in use after it is handed over, as the pointer check further down shows, so
    // it is not deleted here. Filling each page with its own number makes a read name the page.
    auto* image = new uint8_t[cartridgeBytes];
    for (int p = 0; p < cartridgePageCount; ++p) std::memset(image + p * pageBytes, p, pageBytes);
    replaceCartridgeImage(image);
    cartridgeMode = true;
    selectUpperRom(0);
    EXPECT_EQ(read(0x0000), 0); // page 0 stands in for the firmware
    const struct {
        uint8_t select;
        uint8_t page;
    } rows[] = {{0, 1}, {7, 2}, {0x83, 3}, {0x9F, 31}, {12, 12}, {0x20, 0}};
    // With bit 7 set, the low five bits are the page: 0x83 gives 3 and 0x9F gives 31. Selections 0
    // and 7 lead to pages 1 and 2.
    for (const auto& row : rows) {
        selectUpperRom(row.select);
        EXPECT_EQ(read(0xC000), row.page) << std::hex << int(row.select);
    }
    selectUpperRom(0x20);
    // Page 0 is filled with zeros too, so only the pointer tells it from the empty page.
    EXPECT_EQ(readMap[3], emptyRomPage);

    // A model change keeps the cartridge and its mode.
    freeMachineMemory();
    EXPECT_EQ(cartridgeRom, image);
    EXPECT_TRUE(cartridgeMode);
    boot();
    EXPECT_EQ(read(0x0000), 0);
    EXPECT_EQ(read(0xC000), 1);
}

TEST_F(MemoryTest, ModeRomWrite) {
    boot();
    EXPECT_EQ(read(0x0000), 0xF0);
    gateArrayWrite(0x84); // lower ROM hidden at once, mode 0 -> pending only
    EXPECT_EQ(readMap[0], writeMap[0]);
    // The lower ROM returns at once, but mode 1 waits in pendingMode while screenMode stays 0.
    gateArrayWrite(0x81);
    EXPECT_EQ(gateArray.pendingMode, 1);
    EXPECT_EQ(gateArray.screenMode, 0);
    EXPECT_EQ(read(0x0000), 0xF0);

    gateArray.pendingInterrupt = 1;
    gateArrayWrite(0x90); // bit 4: counter reset, request withdrawn
    EXPECT_EQ(gateArray.pendingInterrupt, 0);
    EXPECT_EQ(gateArray.resetRequest, 1);
    EXPECT_EQ(fakes.interruptReleases, 1);
}

TEST_F(MemoryTest, PensAndInks) {
    boot();
    // Selects the border, so the ink that follows goes there: the low five bits of 0x54 are 20.
    // Selecting pen 3 then sends 10, from 0x4A, to that pen and leaves the border alone.
    gateArrayWrite(0x10);
    gateArrayWrite(0x54);
    EXPECT_EQ(gateArray.borderInk, 20);
    gateArrayWrite(0x03);
    gateArrayWrite(0x4A);
    EXPECT_EQ(gateArray.inks[3], 10);
    EXPECT_EQ(gateArray.borderInk, 20);
}

TEST(GateArrayDecode, PixelPens) {
    // j counts eighths of a byte across the screen, so in mode 0 the second pixel starts at 4 and
    // in mode 1 the fourth starts at 6. Mode 0 scatters the pen bits: the left pixel takes bits 7,
    // 3, 5 and 1, lowest pen bit first, so 0x2A gives 0 + 2 + 4 + 8 = 14.
    const struct {
        int mode;
        uint8_t byte;
        int j;
        uint8_t pen;
    } rows[] = {{0, 0x80, 0, 1},  {0, 0x80, 4, 0},  {1, 0x88, 0, 3}, {2, 0x01, 7, 1},
                {0, 0x2A, 0, 14}, {0, 0x15, 4, 14}, {1, 0x11, 6, 3}, {3, 0xAA, 0, 3}};
    for (const auto& row : rows) EXPECT_EQ(pixelPen(row.mode, row.byte, row.j), row.pen) << row.mode;
}

TEST_F(MemoryTest, FirmwareLoadFailuresNameTheFileAndChangeNothing) {
    boot();
    // The pointer is kept to show that a failed load leaves the very same page in place, not a
    // fresh copy with equal bytes.
    uint8_t* firmware = lowerRom;
    QFile::remove(dir.filePath("BASIC_6128.bin"));
    EXPECT_FALSE(loadModelRoms(dir.path().toStdString()));
    EXPECT_NE(memoryError.find("BASIC_6128.bin"), std::string::npos) << memoryError;
    EXPECT_EQ(lowerRom, firmware);
    EXPECT_EQ(read(0x0000), 0xF0);

    writeImage(dir, "BASIC_6128.bin", 1000, 0xB0);
    EXPECT_FALSE(loadModelRoms(dir.path().toStdString()));
    EXPECT_NE(memoryError.find("BASIC_6128.bin"), std::string::npos) << memoryError;
    EXPECT_NE(memoryError.find("short"), std::string::npos) << memoryError;

    std::string missing = dir.filePath("nothing.rom").toStdString();
    EXPECT_FALSE(loadRomImage(missing, 3));
    EXPECT_NE(memoryError.find("nothing.rom"), std::string::npos);
    // A ROM box image may be short, but an empty file is refused.
    EXPECT_FALSE(loadRomImage(writeImage(dir, "empty.rom", 0, 0), 3));
    EXPECT_NE(memoryError.find("empty.rom"), std::string::npos);
    EXPECT_FALSE(loadRomImage(writeImage(dir, "ok.rom", 10, 1), 16));
    // Neither the failed loads into slot 3 nor the one into slot 16, past the end, may leave
    // anything behind.
    EXPECT_EQ(upperRomSlots[3], nullptr);
}

TEST_F(MemoryTest, FirmwareOfAnyOtherSizeOrKindIsRefused) {
    boot();
    const std::string basic = dir.filePath("BASIC_6128.bin").toStdString();
    const struct {
        const char* name;
        int size; // -1: a folder in its place
        const char* says;
    } rows[] = {{"short", 1000, "too short"}, {"long", 20000, "too long"}, {"folder", -1, "not a regular file"}};
    for (const auto& row : rows) {
        // The name has to be free first, since a folder cannot be made where a file exists.
        QFile::remove(QString::fromStdString(basic));
        if (row.size < 0)
            QDir().mkdir(QString::fromStdString(basic));
        else
            writeImage(dir, "BASIC_6128.bin", row.size, 0x11);
        EXPECT_FALSE(loadModelRoms(dir.path().toStdString())) << row.name;
        EXPECT_NE(memoryError.find(basic), std::string::npos) << memoryError;
        EXPECT_NE(memoryError.find(row.says), std::string::npos) << memoryError;
        // The refused images hold 0x11, so 0xB0 shows that the BASIC loaded at boot is still
        // mapped.
        EXPECT_EQ(read(0xC000), 0xB0) << row.name;
        // Does nothing while a file has the name; it only removes the folder of the last row.
        QDir().rmdir(QString::fromStdString(basic));
    }
}

TEST_F(MemoryTest, RomBoxImagesArePaddedOrCutWithAWarning) {
    boot();
    const struct {
        int size;
        const char* warning; // empty: none
        uint8_t lastByte;
    } rows[] = {{100, "padded with zeros (100 bytes, 16384 expected)", 0x00},
                {40000, "cut to 16 KB (40000 bytes, 16384 expected)", 0x66},
                {pageBytes, "", 0x66}};
    for (const auto& row : rows) {
        ASSERT_TRUE(loadRomImage(writeImage(dir, "box.rom", row.size, 0x66), 4)) << memoryError;
        EXPECT_EQ(upperRomSlots[4][0], 0x66) << row.size;
        EXPECT_EQ(upperRomSlots[4][pageBytes - 1], row.lastByte) << row.size;
        // The full-size image comes after two that warn, so an empty warning also shows that a
        // load clears the previous one.
        if (*row.warning)
            EXPECT_NE(memoryWarning.find(row.warning), std::string::npos) << memoryWarning;
        else
            EXPECT_EQ(memoryWarning, "");
    }
    // This device can be opened and read without end, so it has to be refused by kind and not by
    // length.
    EXPECT_FALSE(loadRomImage("/dev/zero", 4));
    EXPECT_EQ(memoryError, "/dev/zero is not a regular file");
    EXPECT_EQ(upperRomSlots[4][0], 0x66);
}

TEST_F(MemoryTest, ReloadingTheShownRomMovesTheMapsFirst) {
    boot();
    selectUpperRom(0);
    // The new image gets a page of its own, so upperRom and readMap[3] must both leave this
    // address.
    uint8_t* old = upperRomSlots[0];
    ASSERT_TRUE(loadRomImage(writeImage(dir, "basic2.rom", pageBytes, 0x22), 0));
    EXPECT_NE(upperRomSlots[0], old);
    EXPECT_EQ(upperRom, upperRomSlots[0]);
    EXPECT_EQ(readMap[3], upperRomSlots[0]);
    EXPECT_EQ(read(0xC000), 0x22);
    // Slot -1 is the lower ROM.
    ASSERT_TRUE(loadRomImage(writeImage(dir, "os2.rom", pageBytes, 0x33), -1));
    EXPECT_EQ(read(0x0000), 0x33);
}

TEST_F(MemoryTest, ClearingASlotLeavesNoMapOnItsPage) {
    boot();
    ASSERT_TRUE(loadRomImage(writeImage(dir, "rom3.bin", pageBytes, 0x33), 3));
    selectUpperRom(3);
    ASSERT_EQ(read(0xC000), 0x33);
    clearRomSlot(3); // the slot shown: BASIC takes its place at once
    EXPECT_EQ(upperRomSlots[3], nullptr);
    EXPECT_EQ(upperRom, upperRomSlots[0]);
    EXPECT_EQ(read(0xC000), 0xB0);
    // The selected number outlives the slot's image; only the page shown falls back.
    EXPECT_EQ(upperRomNumber, 3);
    clearRomSlot(0); // no BASIC either: the upper ROM reads zeros
    EXPECT_EQ(upperRom, nullptr);
    EXPECT_EQ(readMap[3], emptyRomPage);
    gateArrayWrite(0x80 | 0x08); // upper ROM off: RAM, untouched by the clear
    EXPECT_EQ(readMap[3], writeMap[3]);
    clearRomSlot(7);
    clearRomSlot(16); // no such slot
    EXPECT_EQ(upperRomSlots[7], nullptr);
}

TEST_F(MemoryTest, FreedMemoryLeavesNoMapOnAFreedPage) {
    boot();
    // Brings in pages 4 to 7, so the maps point at the second 64 KB when it is freed.
    gateArrayWrite(0xC2);
    // Keeps addresses only. After the free they are compared and must not be read through.
    std::vector<const uint8_t*> old(ramBanks, ramBanks + 8);
    old.push_back(lowerRom);
    old.push_back(upperRomSlots[0]);
    freeMachineMemory();
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(std::count(old.begin(), old.end(), readMap[b]), 0) << b;
        EXPECT_EQ(std::count(old.begin(), old.end(), writeMap[b]), 0) << b;
    }
    EXPECT_EQ(readMap[0], emptyRomPage);
    EXPECT_EQ(readMap[3], emptyRomPage);
}

TEST_F(MemoryTest, CartridgeFileLayout) {
    auto* image = new uint8_t[cartridgeBytes];
    // 7 times the page size is a multiple of 256, so without the page number added all pages would
    // be alike and a swapped page would go unnoticed.
    for (int i = 0; i < cartridgeBytes; ++i) image[i] = uint8_t(i * 7 + i / pageBytes);
    replaceCartridgeImage(image);
    cartridgeModified = true;
    std::string path = dir.filePath("cart.cpr").toStdString();
    ASSERT_TRUE(saveCartridgeImage(path)) << memoryError;
    EXPECT_FALSE(cartridgeModified);
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), cartridgeFileBytes);
    EXPECT_EQ(bytes.left(4), "RIFF");
    // The RIFF length is little-endian and leaves out the first 8 bytes: 0x00080104 is 524548, for
    // a file of 524556.
    EXPECT_EQ(bytes.mid(4, 4), QByteArray::fromHex("04010800"));
    EXPECT_EQ(bytes.mid(8, 4), "AMS!");
    for (int n = 0; n < cartridgePageCount; ++n) {
        // Each chunk is an 8-byte header and 16384 bytes of data, after the 12-byte file header.
        // Page 5 starts at 12 + 5 * 16392 = 81972.
        int at = 12 + n * 16392;
        EXPECT_EQ(bytes.mid(at, 4), QByteArray("cb") + QByteArray::number(n).rightJustified(2, '0'));
        EXPECT_EQ(bytes.mid(at + 4, 4), QByteArray::fromHex("00400000"));
        EXPECT_EQ(std::memcmp(bytes.constData() + at + 8, image + n * pageBytes, pageBytes), 0) << n;
    }
}

TEST_F(MemoryTest, FailedCartridgeSaveReportsAndKeepsTheMark) {
    replaceCartridgeImage(new uint8_t[cartridgeBytes]());
    cartridgeModified = true;
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.cpr"));
    // Two ways to fail before any data is written: the target is a folder, or its parent folder
    // does not exist.
    for (const QString& bad : {dir.filePath("folder.cpr"), dir.filePath("no/such/folder/x.cpr")}) {
        EXPECT_FALSE(saveCartridgeImage(bad.toStdString())) << bad.toStdString();
        EXPECT_TRUE(cartridgeModified);
        EXPECT_NE(memoryError.find(".cpr"), std::string::npos) << memoryError;
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("folder.cpr")).isDir());

    // A write cut short by the file size limit: reported, the old file kept whole.
    const QString kept = dir.filePath("kept.cpr");
    {
        QFile old(kept);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old cartridge");
    }
    // The first limit stops the write near its start, the second at the very last byte, where a
    // failure is easiest to miss.
    for (const rlim_t limit : {rlim_t(100), rlim_t(cartridgeFileBytes - 1)}) {
        SCOPED_TRACE(limit);
        bool saved;
        {
            // The inner block keeps the limit to the save alone, so the checks below run without
            // it.
            const FileSizeLimit small(limit);
            saved = saveCartridgeImage(kept.toStdString());
        }
        EXPECT_FALSE(saved);
        EXPECT_TRUE(cartridgeModified);
        EXPECT_NE(memoryError.find("kept.cpr"), std::string::npos) << memoryError;
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "old cartridge");
    }
    // The pattern would also match a temporary file named after the target, so a failed save must
    // leave none.
    EXPECT_EQ(QDir(dir.path()).entryList({"kept.cpr*"}, QDir::Files), QStringList{"kept.cpr"});
}
} // namespace
