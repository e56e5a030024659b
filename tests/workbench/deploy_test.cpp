// Output placement: the engine's blocks and SAVE requests into memory pages owned by the
// test, disc images in the controller's drives, and host files in a temporary folder.
#include "workbench/deploy.h"

#include "core/bus.h"
#include "core/disc/fdc.h"
#include "core/memory/memory.h"
#include "tests/disc/disc_fixture.h"
#include "tests/workbench/qt_print.h"
#include "workbench/amsdos.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace {

// Builds a one-sided image of 40 tracks with sector IDs from &C1. The two arguments change track 0
// alone; tracks 1 to 39 keep 512 bytes and size code 2. Passing 256 with code 2 gives sectors
// whose header promises 128 << 2 = 512 bytes while the image stores 256.
std::vector<uint8_t> blankDataImage(int sectorBytes = 512, int firstTrackN = 2) {
    std::vector<TrackSpec> list;
    for (int t = 0; t < 40; ++t) {
        TrackSpec spec = dataTrack(t, 0, 0xC1);
        for (SectorSpec& s : spec.sectors) {
            // 0xE5 in the first byte of a CP/M directory entry marks it as free, so this fill
            // gives an empty directory on track 0 and a recognisable value wherever a test checks
            // that a sector was left alone.
            s.data.assign(size_t(t == 0 ? sectorBytes : 512), 0xE5);
            s.N = uint8_t(t == 0 ? firstTrackN : 2);
        }
        list.push_back(spec);
    }
    return makeExtended(40, 1, list);
}

// A file that can't be opened gives the text "(missing)" and not an empty array, so a comparison
// tells a missing file from an empty one.
QByteArray readHostFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

class Deploy : public ::testing::Test {
protected:
    // Saves the emulator's global memory pointers before pointing them at vectors owned by the
    // fixture. The saving has to come first, since TearDown can restore only what was copied here.
    void SetUp() override {
        resetController();
        saved.lowerRom = lowerRom;
        std::copy(std::begin(upperRomSlots), std::end(upperRomSlots), saved.upperRomSlots);
        std::copy(ramBanks, ramBanks + 8, saved.ramBanks);
        std::copy(readMap, readMap + 4, savedReadMap);
        savedCartridge = cartridgeRom;
        savedCartridgeMode = cartridgeMode;

        // A 64 KB machine with BASIC in slot 0; page p of bank b holds 0x10 * b + (p & 0xF).
        for (int b = 0; b < 8; ++b) {
            // A whole bank gets one value, so a byte read back names its bank: 0x10 comes from
            // bank 1, 0x30 from bank 3. The ROMs use 0xA0 and 0xB0, outside the range 0x00 to 0x70
            // of the RAM banks.
            ram[b].assign(pageBytes, uint8_t(0x10 * b));
            // Banks 4 to 7 have memory behind them but a null pointer, which stands for a machine
            // without the extra 64 KB. expand() is what installs them.
            ramBanks[b] = b < 4 ? ram[b].data() : nullptr;
        }
        lowRom.assign(pageBytes, 0xA0);
        basicRom.assign(pageBytes, 0xB0);
        lowerRom = lowRom.data();
        std::fill(std::begin(upperRomSlots), std::end(upperRomSlots), nullptr);
        upperRomSlots[0] = basicRom.data();
        cartridgeRom = nullptr;
        cartridgeMode = false;
        cartridgeModified = false;
        // The read map starts as plain RAM in the four pages. A test that wants the Z80 to see a
        // ROM changes an entry itself, as SaveRequests does.
        for (int p = 0; p < 4; ++p) readMap[p] = ramBanks[p];
        context.dataFolder = data.path();
    }

    // The globals must stop pointing into ram, lowRom, basicRom and cartridge before those vectors
    // are destroyed with the fixture, otherwise the next user of the emulator's memory would read
    // freed storage.
    void TearDown() override {
        lowerRom = saved.lowerRom;
        std::copy(std::begin(saved.upperRomSlots), std::end(saved.upperRomSlots), upperRomSlots);
        std::copy(saved.ramBanks, saved.ramBanks + 8, ramBanks);
        std::copy(savedReadMap, savedReadMap + 4, readMap);
        cartridgeRom = savedCartridge;
        cartridgeMode = savedCartridgeMode;
        resetController();
    }

    void expand() {
        for (int b = 4; b < 8; ++b) ramBanks[b] = ram[b].data();
    }

    // Runs the engine without the memory() callback, with the context's base folder. A failed
    // assembly is an EXPECT, so the test goes on with the result it got, and the diagnostics are
    // printed with the failure.
    AsmResult assemble(const QString& source) {
        Core core;
        const AsmResult r = core.run(source, context.baseFolder, {}, {});
        QStringList text;
        for (const AsmDiagnostic& d : r.diagnostics) text << d.message;
        EXPECT_TRUE(r.ok) << text.join('\n').toStdString();
        return r;
    }

    // The lines of one deploy of source.
    QStringList deploy(const QString& source) {
        const AsmResult r = assemble(source);
        lines.clear();
        totals = deployOutput(r.blocks, r.saves, context, lines);
        return lines;
    }

    // Places a hand-built block without the assembler, so a test can choose ROM slots, banks and
    // addresses directly. No SAVE requests are passed.
    QStringList deployBlock(const OutputBlock& block) {
        lines.clear();
        totals = deployOutput({block}, {}, context, lines);
        return lines;
    }

    MemoryImages saved;
    uint8_t* savedReadMap[4] = {};
    uint8_t* savedCartridge = nullptr;
    bool savedCartridgeMode = false;
    // The emulator's global pointers refer to the storage of these vectors, so a vector must not
    // be resized while its pointer is in use.
    std::vector<uint8_t> ram[8], lowRom, basicRom, cartridge;
    QTemporaryDir data, work;
    DeployContext context;
    QStringList lines;
    DeployTotals totals;
};

// A value of -1 for lower or upper means that ROM is not selected and the RAM of the given
// configuration is the target. The fill 0x55 differs from the values SetUp puts into RAM and ROM,
// so a placed byte can't be mistaken for an old one.
OutputBlock memoryBlock(int address, int size, int lower = -1, int upper = -1, int bank = 0xC0) {
    OutputBlock b;
    b.pc = b.outAddress = address;
    b.lower_rom = lower;
    b.upper_rom = upper;
    b.ram_bank = bank;
    b.bytes = QByteArray(size, '\x55');
    return b;
}

TEST_F(Deploy, MemoryTargets) {
    struct Row {
        const char* what;
        OutputBlock block;
        bool cartridgeMode;
        QStringList lines;
        // Bytes that reached memory. Fewer than the block holds means a skip, and the loop expects
        // totals.problem to be set in just that case.
        int written;
    };
    // The block goes to &C000 while its code is assembled for &4000. With pc and outAddress apart,
    // the report has to show both.
    OutputBlock org = memoryBlock(0xC000, 3);
    org.pc = 0x4000;
    // Addresses are split at 16 KB pages. &BFFE with 4 bytes puts two at the end of bank 2 and two
    // at the start of bank 3. &FFFF with 2 bytes puts one at the end of bank 3, then wraps to
    // &0000, where the selected lower ROM takes the second.
    const Row rows[] = {
        {"across a page", memoryBlock(0xBFFE, 4), false, {"poked 4 bytes at &BFFE [RAM&C0]"}, 4},
        {"wrap into the lower ROM", memoryBlock(0xFFFF, 2, 0), false, {"poked 2 bytes at &FFFF [LoROM+RAM&C0]"}, 2},
        {"bank beyond 64 KB",
         memoryBlock(0x4000, 16384, -1, -1, 0xC4),
         false,
         {"poked 0 bytes at &4000 [-]",
          "  16384 bytes skipped: target buffer not available (ROM slot empty or RAM bank beyond installed memory)"},
         0},
        {"upper ROM slot", memoryBlock(0xC000, 2, -1, 0), false, {"poked 2 bytes at &C000 [UpROM#0]"}, 2},
        {"empty slot",
         memoryBlock(0xC000, 2, -1, 7),
         false,
         {"poked 0 bytes at &C000 [-]",
          "  2 bytes skipped: target buffer not available (ROM slot empty or RAM bank beyond installed memory)"},
         0},
        {"upper ROM reaches page 3 only", memoryBlock(0x4000, 2, -1, 7), false, {"poked 2 bytes at &4000 [RAM&C0]"}, 2},
        {"cartridge outside cartridge mode",
         memoryBlock(0xC000, 1, -1, 0x85),
         false,
         {"poked 0 bytes at &C000 [-]",
          "  1 bytes skipped: target buffer not available (ROM slot empty or RAM bank beyond installed memory)"},
         0},
        {"cartridge block", memoryBlock(0xC000, 1, -1, 0x85), true, {"poked 1 bytes at &C000 [CART#5]"}, 1},
        {"second address of ORG", org, false, {"poked 3 bytes at &C000 (org &4000) [RAM&C0]"}, 3},
        {"no bytes", memoryBlock(0x1234, 0), false, {"poked 0 bytes at &1234 [-]"}, 0},
    };
    cartridge.assign(cartridgeBytes, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The cartridge data is present for each row, so for slot 0x85 the mode flag alone decides
        // between a skip and a write.
        cartridgeRom = cartridge.data();
        cartridgeMode = row.cartridgeMode;
        cartridgeModified = false;
        EXPECT_EQ(deployBlock(row.block), row.lines);
        EXPECT_EQ(totals.memoryBytes, row.written);
        EXPECT_EQ(totals.problem, row.written < row.block.bytes.size());
        // Only the cartridge row runs in cartridge mode, and it must set the flag. The flag is
        // cleared before each row, so a set flag comes from that row's own write.
        EXPECT_EQ(cartridgeModified, row.cartridgeMode);
    }
    // Where the bytes went.
    EXPECT_EQ(ram[2][0x3FFF], 0x55);
    EXPECT_EQ(ram[3][0], 0x55);
    EXPECT_EQ(lowRom[0], 0x55);
    // The wrapped byte of the &FFFF row went to the lower ROM, so the RAM at the same address
    // keeps its 0x00.
    EXPECT_EQ(ram[0][0], 0x00);
    EXPECT_EQ(basicRom[0], 0x55);
    // An upper ROM covers &C000 to &FFFF, so slot 7, although empty, has no effect on a write to
    // &4000, which lands in bank 1.
    EXPECT_EQ(ram[1][0], 0x55);
    // Slot numbers from 0x80 select a 16 KB block of the cartridge: 0x85 is block 5, which starts
    // at 5 * 16384 = 81920.
    EXPECT_EQ(cartridge[5 * 16384], 0x55);
    EXPECT_EQ(ram[3][1], 0x55);
}

// Checks which bank each RAM configuration shows in a page. &C2 replaces the four pages with banks
// 4 to 7, &C1 changes page 3 only, and &C4 to &C7 put banks 4 to 7 into page 1 and leave the
// others, which is why &C7 at &8000 is still bank 2.
TEST_F(Deploy, RamConfigurations) {
    expand();
    struct Row {
        int bank, address, ramBank;
    };
    for (const Row& row : {Row{0xC1, 0xC000, 7}, Row{0xC2, 0x0000, 4}, Row{0xC2, 0x8000, 6}, Row{0xC3, 0x4000, 3},
                           Row{0xC3, 0xC000, 7}, Row{0xC4, 0x4000, 4}, Row{0xC7, 0x4000, 7}, Row{0xC7, 0x8000, 2}}) {
        SCOPED_TRACE(row.bank);
        // Configuration plus page number, for example 0xC2 + 2 = 0xC4. The three rows that reach
        // bank 7 write 0xC4, 0xC6 and 0xC8 to the same offset, so a byte left by an earlier row
        // can't satisfy a later one.
        const uint8_t value = uint8_t(row.bank + row.address / 0x4000);
        OutputBlock b = memoryBlock(row.address + 9, 1, -1, -1, row.bank);
        b.bytes[0] = char(value);
        deployBlock(b);
        EXPECT_EQ(ram[row.ramBank][9], value);
        // The snapshot is a copy, so it has to be taken after the write. Reading through it checks
        // that reading and placing agree on the mapping.
        MemorySnapshot snapshot = MemorySnapshot::take();
        EXPECT_EQ(readTargetMemory(snapshot, row.address + 9, -1, -1, row.bank), value);
    }
}

TEST_F(Deploy, ReadTargetMemoryReadsACopy) {
    MemorySnapshot snapshot = MemorySnapshot::take();
    // These changes come after the snapshot. The reads below must still give the fill values 0x10
    // and 0xA0, not 0x99 and 0x77.
    ram[1][5] = 0x99;
    lowRom[0] = 0x77;
    EXPECT_EQ(readTargetMemory(snapshot, 0x4005, -1, -1, 0xC0), 0x10);
    EXPECT_EQ(readTargetMemory(snapshot, 0x0000, 0, -1, 0xC0), 0xA0);
    EXPECT_EQ(readTargetMemory(snapshot, 0x0000, -1, -1, 0xC0), 0x00);
    EXPECT_EQ(readTargetMemory(snapshot, 0xC000, -1, 0, 0xC0), 0xB0);
    // A target that is not there reads as 0: a cartridge slot without a cartridge, an empty ROM
    // slot and a bank that is not installed.
    EXPECT_EQ(readTargetMemory(snapshot, 0xC000, -1, 0x80, 0xC0), 0) << "no cartridge";
    EXPECT_EQ(readTargetMemory(snapshot, 0xC000, -1, 3, 0xC0), 0) << "empty slot";
    EXPECT_EQ(readTargetMemory(snapshot, 0x4000, -1, -1, 0xC4), 0) << "no bank 4";

    // memory() in the engine reads through it.
    Core core;
    // The live byte at &4005 is 0x99 by now and the snapshot holds 0x10, so the assembled byte
    // shows which of the two memory() used.
    const AsmResult r = core.run(QStringLiteral(" db memory(&4005)\n"), {}, {},
                                 [&](int a, int l, int u, int b) { return readTargetMemory(snapshot, a, l, u, b); });
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.blocks.size(), 1);
    EXPECT_EQ(r.blocks[0].bytes, QByteArray("\x10"));
}

TEST_F(Deploy, SectorWrites) {
    insertDisc(0, blankDataImage());
    EXPECT_EQ(deploy(QStringLiteral(" write direct sectors \"A:0:C1-C2\"\n ds 600,&AB\n")),
              QStringList({"wrote 600 bytes to 2 sector(s) on drive A"}));
    EXPECT_FALSE(totals.problem);
    EXPECT_EQ(totals.memoryBytes, 0);
    EXPECT_TRUE(fdc.drives[0].dirty);
    const uint8_t* c1 = fdc.drives[0].findSectorData(0, 0xC1);
    const uint8_t* c2 = fdc.drives[0].findSectorData(0, 0xC2);
    // 600 bytes fill &C1 with 512 and leave 88 for &C2. The rest of that last sector, 512 - 88 =
    // 424 bytes, is cleared to zero and does not keep its 0xE5, while &C3 is not touched.
    EXPECT_EQ(std::count(c1, c1 + 512, 0xAB), 512);
    EXPECT_EQ(std::count(c2, c2 + 88, 0xAB), 88);
    EXPECT_EQ(std::count(c2 + 88, c2 + 512, 0), 424);
    EXPECT_EQ(fdc.drives[0].findSectorData(0, 0xC3)[0], 0xE5);

    struct Row {
        const char* source;
        QStringList lines;
    };
    // In the second row the missing sector 0:&D0 is reported and passed over, and the data goes on
    // in the next one of the list: 512 bytes in 0:&C1 and 488 in 1:&C1. In the third, 513 bytes
    // against one sector of 512 leave 1 over.
    const Row rows[] = {
        {" write direct sectors \"B:0:C1\"\n db 1\n", {"WRITE DIRECT SECTORS: no disc in drive B"}},
        {" write direct sectors \"A:0:C1 0:D0 1:C1\"\n ds 1000\n",
         {"WRITE DIRECT SECTORS: sector 0:&D0 not found on drive A", "wrote 1000 bytes to 2 sector(s) on drive A"}},
        {" write direct sectors \"A:0:C1\"\n ds 513\n",
         {"WRITE DIRECT SECTORS: 513 bytes exceeded sector range (1 dropped)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(deploy(QString::fromLatin1(row.source)), row.lines);
        EXPECT_TRUE(totals.problem);
    }

    // Track and ID are not cut to bytes: 256:C1 is not the directory sector 0:C1.
    fdc.drives[0].findSectorData(0, 0xC1)[0] = 0x42;
    EXPECT_EQ(deploy(QStringLiteral(" write direct sectors \"A:256:C1 0:1C1\"\n db 1\n")),
              QStringList({"WRITE DIRECT SECTORS: sector 256:&C1 not found on drive A",
                           "WRITE DIRECT SECTORS: sector 0:&1C1 not found on drive A",
                           "WRITE DIRECT SECTORS: 1 bytes exceeded sector range (1 dropped)"}));
    EXPECT_EQ(fdc.drives[0].findSectorData(0, 0xC1)[0], 0x42);
}

// A sector that stores less than its size code says gets only what it stores.
TEST_F(Deploy, SectorWriteStaysInsideTheStoredBytes) {
    insertDisc(0, blankDataImage(256, 2));
    DiscDrive& drive = fdc.drives[0];
    uint32_t size = 0;
    uint8_t* c1 = drive.findSectorData(0, 0xC1, &size);
    // The stored length, 256, is what counts here, not the 512 that size code 2 stands for.
    ASSERT_EQ(size, 256u);
    EXPECT_EQ(deploy(QStringLiteral(" write direct sectors \"A:0:C1-C2\"\n ds 300,7\n")),
              QStringList({"wrote 300 bytes to 2 sector(s) on drive A"}));
    EXPECT_EQ(std::count(c1, c1 + 256, 7), 256);
    const uint8_t* c2 = drive.findSectorData(0, 0xC2);
    // The first sector takes 256 of the 300 bytes, so 44 go into the second and 256 - 44 = 212
    // bytes of it are cleared.
    EXPECT_EQ(std::count(c2, c2 + 44, 7), 44);
    EXPECT_EQ(std::count(c2 + 44, c2 + 256, 0), 212);
    // These are the 256 bytes just past what &C2 stores. Clearing up to the nominal 512 would have
    // wiped them.
    EXPECT_EQ(std::vector<uint8_t>(c2 + 256, c2 + 512), std::vector<uint8_t>(256, 0xE5));
    EXPECT_EQ(drive.buffer.size(), blankDataImage(256, 2).size());
}

// The controller reads what the deploy wrote: the track models follow the image.
TEST_F(Deploy, TheControllerSeesTheNewSectors) {
    insertDisc(0, blankDataImage());
    fdcWriteMotor(1);
    // Command 0x08 is Sense Interrupt Status. It is sent once per drive unit to collect the
    // pending ready changes before the real commands start.
    for (int u = 0; u < 4; ++u) {
        sendCommand({0x08});
        readResult();
    }
    specify(0xA1, 0x02);
    // Both ways of changing the image are used in one run: a raw sector, and a file, which writes
    // a directory entry and a data block.
    deploy(QStringLiteral(" write direct sectors \"A:0:C3\"\n ds 512,&3C\n write direct \"new.bin\"\n db 1\n"));
    ASSERT_TRUE(fdc.drives[0].dirty);
    seekTo(0, 0);
    // Read Data in MFM from &C1 up to &C5 on track 0. The five sectors cover the 2 KB directory in
    // &C1 to &C4 and the first data sector.
    sendCommand({0x46, 0, 0, 0, 0xC1, 2, 0xC5, 0x2A, 0xFF});
    const std::vector<uint8_t> bytes = readExecution();
    readResult();
    ASSERT_EQ(bytes.size(), 5u * 512);
    EXPECT_EQ(bytes[0], 0) << "the directory entry of NEW.BIN";
    EXPECT_EQ(bytes[1], 'N');
    // &C3 is the third sector read, so its data starts at 2 * 512 = 1024.
    EXPECT_EQ(std::count(bytes.begin() + 1024, bytes.begin() + 1536, 0x3C), 512);
    // The fifth sector starts at 2048, and the file's AMSDOS header takes its first 128 bytes, so
    // the single data byte follows at offset 128.
    EXPECT_EQ(bytes[2048 + 128], 1) << "block 2 holds the file";
}

TEST_F(Deploy, WriteProtectedDiscsAreLeftAlone) {
    for (int d = 0; d < 2; ++d) {
        insertDisc(d, blankDataImage());
        fdc.drives[d].writeProtected = 1;
    }
    // One copy serves for both drives, as they were given the same blank image.
    const std::vector<uint8_t> before = fdc.drives[0].buffer;
    // The sector refusals come before those for the files although the file stands first in the
    // source: sectors are dealt with while the blocks are gone through, disc files after them and
    // SAVE requests last.
    EXPECT_EQ(
        deploy(QStringLiteral(" write direct \"hello.bin\"\n db 1\n save direct \"x.bin\",0,16\n"
                              " write direct sectors \"A:0:C1\"\n db 1\n write direct sectors \"B:0:C1\"\n db 2\n")),
        QStringList({"emitted 1 bytes to disc file \"hello.bin\"",
                     "WRITE DIRECT SECTORS: disc in drive A is write-protected",
                     "WRITE DIRECT SECTORS: disc in drive B is write-protected",
                     "WRITE DIRECT \"hello.bin\": disc in drive A is write-protected",
                     "SAVE DIRECT \"x.bin\": disc in drive A is write-protected"}));
    EXPECT_TRUE(totals.problem);
    EXPECT_EQ(totals.saveBytes, 0);
    for (int d = 0; d < 2; ++d) {
        EXPECT_FALSE(fdc.drives[d].dirty) << d;
        EXPECT_TRUE(fdc.drives[d].buffer == before) << d;
    }
}

TEST_F(Deploy, DiscFiles) {
    insertDisc(0, blankDataImage());
    // Two blocks of one name make one file with the first block's addresses; the gap that
    // ORG leaves is filled with zeros, so the code after it loads where it belongs.
    EXPECT_EQ(deploy(QStringLiteral(" org &4000\n write direct \"two.bin\",&4001\n db 1,2\n"
                                    " write direct \"one.bin\"\n db 9\n"
                                    " write direct \"two.bin\"\n db 3\n org &4008\n db 4\n")),
              QStringList({"emitted 2 bytes to disc file \"two.bin\"", "emitted 1 bytes to disc file \"one.bin\"",
                           "emitted 1 bytes to disc file \"two.bin\"", "emitted 1 bytes to disc file \"two.bin\"",
                           "wrote 137 bytes (9 + 128 header) as TWO.BIN to drive A (non-persistent)",
                           "  load=&4000 exec=&4001 blocks=1 extents=1 (DATA)",
                           "wrote 129 bytes (1 + 128 header) as ONE.BIN to drive A (non-persistent)",
                           "  load=&4002 exec=&4002 blocks=1 extents=1 (DATA)"}));
    // Counts assembled bytes only, 4 for two.bin and 1 for one.bin, without the zeros in the gaps
    // or the 128-byte headers.
    EXPECT_EQ(totals.discFileBytes, 5);
    EXPECT_FALSE(totals.problem);
    EXPECT_TRUE(fdc.drives[0].dirty);
    // The directory fills &C1 to &C4, so the first file on the blank disc begins in &C5, with its
    // data after the 128-byte header.
    const uint8_t* two = fdc.drives[0].findSectorData(0, 0xC5) + 128;
    EXPECT_EQ(std::vector<uint8_t>(two, two + 9), std::vector<uint8_t>({1, 2, 0, 3, 0, 0, 0, 0, 4}));

    // A block below the end so far cannot join the file.
    EXPECT_EQ(deploy(QStringLiteral(" org &4000\n write direct \"back.bin\"\n db 1,2\n org &4001\n db 3\n"
                                    " write direct \"ok.bin\"\n db 5\n")),
              QStringList({"emitted 2 bytes to disc file \"back.bin\"", "emitted 1 bytes to disc file \"back.bin\"",
                           "emitted 1 bytes to disc file \"ok.bin\"",
                           "WRITE DIRECT \"back.bin\": block at &4001 starts before the end so far (&4002)",
                           "wrote 129 bytes (1 + 128 header) as OK.BIN to drive A (non-persistent)",
                           "  load=&4002 exec=&4002 blocks=1 extents=1 (DATA)"}));
    EXPECT_TRUE(totals.problem);

    // Empties the drive. The two WRITE DIRECT files then share one line with their count, while
    // the SAVE DIRECT request reports for itself.
    resetController();
    EXPECT_EQ(
        deploy(QStringLiteral(" write direct \"a\"\n db 1\n write direct \"b\"\n db 2\n save direct \"c\",0,1\n")),
        QStringList({"emitted 1 bytes to disc file \"a\"", "emitted 1 bytes to disc file \"b\"",
                     "WRITE DIRECT: no disc inserted in drive A; 2 file(s) not written",
                     "SAVE DIRECT \"c\": no disc in drive A"}));
    EXPECT_EQ(totals.discFileBytes, 0) << "nothing was written";
    EXPECT_TRUE(totals.problem);
}

TEST_F(Deploy, HostFiles) {
    context.baseFolder = work.path();
    // CLOSE sends output back to memory, so the 7 is poked at &0002. The second out.bin block
    // starts at &0003 and is appended directly: unlike a disc file, a host file gets no zeros for
    // the gap in addresses, and the result is 1, 2, 3.
    EXPECT_EQ(deploy(QStringLiteral(" write \"out.bin\"\n db 1,2\n close\n db 7\n write \"out.bin\"\n db 3\n"
                                    " write \"%1/abs.bin\"\n db 4\n")
                         .arg(work.path())),
              QStringList({"emitted 2 bytes to file \"out.bin\"", "poked 1 bytes at &0002 [RAM&C0]",
                           "emitted 1 bytes to file \"out.bin\"",
                           QStringLiteral("emitted 1 bytes to file \"%1/abs.bin\"").arg(work.path()),
                           QStringLiteral("wrote 3 bytes to %1/out.bin").arg(work.path()),
                           QStringLiteral("wrote 1 bytes to %1/abs.bin").arg(work.path())}));
    EXPECT_EQ(readHostFile(work.filePath("out.bin")), QByteArray("\1\2\3"));
    EXPECT_EQ(totals.hostFileBytes, 4);
    EXPECT_EQ(totals.memoryBytes, 1);

    // An untitled text writes into the data folder's BIN, made when missing.
    context.baseFolder.clear();
    deploy(QStringLiteral(" write \"untitled.bin\"\n db 5\n"));
    EXPECT_EQ(readHostFile(data.filePath("BIN/untitled.bin")), QByteArray("\5"));

    // A folder that cannot exist: the old file beside it is not touched.
    context.baseFolder = work.path();
    // An ordinary file named plain occupies the place where the output's folder would have to be,
    // so neither creating the folder nor opening the file can succeed.
    QFile blocker(work.filePath("plain"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QStringList failed = deploy(QStringLiteral(" write \"plain/x.bin\"\n db 1\n"));
    ASSERT_EQ(failed.size(), 2);
    // Only the start of the line is compared, because what follows the colon is the reason for the
    // failure and may differ between systems.
    EXPECT_TRUE(
        failed[1].startsWith(QStringLiteral("failed to open \"%1/plain/x.bin\" for writing: ").arg(work.path())))
        << failed[1].toStdString();
    EXPECT_TRUE(totals.problem);
    EXPECT_EQ(totals.hostFileBytes, 0) << "nothing was written";
}

TEST_F(Deploy, SaveRequests) {
    context.baseFolder = work.path();
    insertDisc(0, blankDataImage());
    // SAVE reads what the Z80 reads, after this run's blocks are placed: here the lower ROM.
    readMap[0] = lowRom.data();
    EXPECT_EQ(
        deploy(QStringLiteral(" org &4000\n db 1,2,3\n save \"rom.bin\",0,4\n save \"ram.bin\",&4000,3,&bfff,2\n"
                              " save direct \"ram\",&4000,3,&4001\n")),
        QStringList({"poked 3 bytes at &4000 [RAM&C0]", QStringLiteral("saved 4 bytes to %1/rom.bin").arg(work.path()),
                     QStringLiteral("saved 5 bytes to %1/ram.bin").arg(work.path()),
                     "wrote 131 bytes (3 + 128 header) as RAM. to drive A (non-persistent)",
                     "  load=&4000 exec=&4001 blocks=1 extents=1 (DATA)"}));
    EXPECT_EQ(readHostFile(work.filePath("rom.bin")), QByteArray(4, char(0xA0)));
    // The request lists two ranges that are joined in one file: three bytes just placed at &4000,
    // then &BFFF and &C000, the last byte of bank 2 (0x20) and the first of bank 3 (0x30).
    EXPECT_EQ(readHostFile(work.filePath("ram.bin")), QByteArray("\1\2\3\x20\x30"));
    // 4 + 5 + 3 bytes. The header of the disc file is not counted.
    EXPECT_EQ(totals.saveBytes, 12);
    EXPECT_FALSE(totals.problem);
    EXPECT_TRUE(fdc.drives[0].dirty);

    QFile blocker(work.filePath("plain"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QStringList failed = deploy(QStringLiteral(" save \"plain/x.bin\",0,1\n save direct \"a.b.c\",0,1\n"));
    ASSERT_EQ(failed.size(), 2);
    EXPECT_TRUE(failed[0].startsWith(QStringLiteral("SAVE \"%1/plain/x.bin\": ").arg(work.path())));
    EXPECT_EQ(failed[1], "SAVE DIRECT \"a.b.c\": invalid character in filename \"a.b.c\"");
    EXPECT_EQ(totals.saveBytes, 0);
}

// Blocks first, then host files, then disc files, then SAVE requests.
TEST_F(Deploy, PlacementOrder) {
    context.baseFolder = work.path();
    insertDisc(0, blankDataImage());
    const QStringList got =
        deploy(QStringLiteral(" save \"s.bin\",0,1\n write direct \"d\"\n db 1\n write \"h\"\n db 2\n"
                              " write direct sectors \"A:1:C1\"\n db 3\n close\n db 4\n"));
    const char* expected[] = {"emitted 1 bytes to disc file",
                              "emitted 1 bytes to file",
                              "wrote 1 bytes to 1 sector",
                              "poked 1 bytes",
                              "wrote 1 bytes to /",
                              "wrote 129 bytes",
                              "  load=",
                              "saved 1 bytes"};
    // An ASSERT, because the loop below indexes eight lines.
    ASSERT_EQ(got.size(), 8) << got.join('\n').toStdString();
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(got[i].startsWith(QLatin1String(expected[i]))) << got[i].toStdString();
}

// A write that fails leaves the old file whole, and no temporary file behind.
TEST_F(Deploy, FailedHostWritesKeepTheOldFile) {
    context.baseFolder = work.path();
    const QByteArray old(100, 'o');
    for (const char* name : {"w.bin", "s.bin"}) {
        QFile f(work.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    // Assembled before the limit is set, so that the deploy alone runs under it.
    const AsmResult r = assemble(QStringLiteral(" write \"w.bin\"\n ds 5000,1\n save \"s.bin\",0,5000\n"));

    // A file size limit of 1 KB for this process, as prlimit --fsize sets it.
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit small = original;
    // Only the soft limit is lowered. The hard limit stays, which lets the process raise the soft
    // one again without special rights.
    small.rlim_cur = 1024;
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write fails with an error instead and the deploy can report it.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    lines.clear();
    totals = deployOutput(r.blocks, r.saves, context, lines);
    // The limit and the handler are put back before the next ASSERT, since a failed ASSERT leaves
    // the test at once and the following tests would then run with 1 KB files.
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("short write to \"%1/w.bin\" (1024 of 5000 bytes)").arg(work.path()));
    EXPECT_EQ(lines[2], QStringLiteral("SAVE short write to \"%1/s.bin\" (1024 of 5000 bytes)").arg(work.path()));
    EXPECT_TRUE(totals.problem);
    EXPECT_EQ(totals.saveBytes, 0);
    EXPECT_EQ(readHostFile(work.filePath("w.bin")), old);
    EXPECT_EQ(readHostFile(work.filePath("s.bin")), old);
    // The two old files must be the only ones in the folder.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files).size(), 2) << "no temporary file left behind";
}

// No host file or SAVE replaces the source, a file the assembly read, a file open in the
// editor or the disc image in a drive, also through another name (a link); the refusal has
// its line and the totals count only what was written.
TEST_F(Deploy, OutputsNeverReplaceTheAssemblysInputs) {
    context.baseFolder = work.path();
    const QByteArray old = "old bytes";
    for (const char* name : {"game.asm", "macros.asm", "font.bin", "other.asm"}) {
        QFile f(work.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    // The link has a name of its own that is not among the inputs, so refusing it requires looking
    // at the file behind the name.
    ASSERT_TRUE(QFile::link(work.filePath("font.bin"), work.filePath("font.link")));
    const std::string disc = writeFile(work.filePath("disc.dsk").toStdString(), blankDataImage());
    // The image is loaded from a file in the work folder, so the drive knows its path. It is not
    // listed in context.inputs: the refusal has to come from the drive itself.
    ASSERT_TRUE(fdc.drives[0].loadImage(disc));
    const std::vector<uint8_t> discBytes = readFile(disc);
    context.inputs = {{work.filePath("game.asm"), DeployInput::Source},
                      {work.filePath("macros.asm"), DeployInput::Read},
                      {work.filePath("font.bin"), DeployInput::Read},
                      {work.filePath("other.asm"), DeployInput::Editor}};
    const QString w = work.path();
    const struct {
        const char* source;
        QString line;
    } rows[] = {
        {" write \"game.asm\"\n db 1\n",
         QStringLiteral("refused to write \"%1/game.asm\": it is the source being assembled")},
        {" write \"macros.asm\"\n db 1\n",
         QStringLiteral("refused to write \"%1/macros.asm\": it is a file this assembly read")},
        {" save \"font.bin\",0,1\n", QStringLiteral("SAVE \"%1/font.bin\": refused, it is a file this assembly read")},
        {" save \"font.link\",0,1\n",
         QStringLiteral("SAVE \"%1/font.link\": refused, it is a file this assembly read")},
        {" write \"other.asm\"\n db 1\n",
         QStringLiteral("refused to write \"%1/other.asm\": it is open in the editor")},
        {" save \"disc.dsk\",0,1\n", QStringLiteral("SAVE \"%1/disc.dsk\": refused, it is the disc image in drive A")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        const QStringList got = deploy(QString::fromUtf8(row.source));
        // The refusal is the last line in both forms: WRITE first gives its "emitted" line, SAVE
        // has no other. value() returns an empty string for an empty list, so a missing report
        // fails the comparison and does not crash.
        EXPECT_EQ(got.value(got.size() - 1), row.line.arg(w));
        EXPECT_TRUE(totals.problem);
        EXPECT_EQ(totals.hostFileBytes, 0);
        EXPECT_EQ(totals.saveBytes, 0);
    }
    for (const char* name : {"game.asm", "macros.asm", "font.bin", "other.asm"})
        EXPECT_EQ(readHostFile(work.filePath(name)), old) << name;
    EXPECT_TRUE(readFile(disc) == discBytes);

    // Beside them the other outputs are written, and counted.
    deploy(QStringLiteral(" write \"game.asm\"\n db 1\n write \"new.bin\"\n db 2,3\n save \"s.bin\",0,4\n"));
    EXPECT_EQ(totals.hostFileBytes, 2);
    EXPECT_EQ(totals.saveBytes, 4);
    EXPECT_EQ(readHostFile(work.filePath("new.bin")), QByteArray("\2\3"));
}

// With the window's refusal, a host file or SAVE over a file the window holds (the cartridge's
// file, a disc's archive) is refused with the refusal's text, beside the assembly's own inputs;
// the totals count only what was written.
TEST_F(Deploy, TheWindowsRefusalKeepsItsFiles) {
    context.baseFolder = work.path();
    const QByteArray old = "old bytes";
    for (const char* name : {"cart.cpr", "games.zip", "game.asm"}) {
        QFile f(work.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    context.inputs = {{work.filePath("game.asm"), DeployInput::Source}};
    QStringList asked;
    // An empty string lets the write go ahead; other text is the reason to refuse and appears in
    // the report. The paths asked for are recorded through a reference to a local, so the callback
    // is valid only inside this test.
    context.refusal = [&](const QString& path) {
        asked << path;
        const QString name = QFileInfo(path).fileName();
        return name == "cart.cpr" || name == "games.zip"
                   ? path + " is held by the window: it is not replaced. Nothing was written."
                   : QString();
    };
    const QString w = work.path();
    // The sizes tell the outputs apart in the totals: of 3, 1 and 2 bytes for the host files only
    // the 2 of new.bin count, and of 4 and 1 for SAVE only the 1 of s.bin.
    deploy(QStringLiteral(" org &4000\n write \"cart.cpr\"\n db 1,2,3\n write \"game.asm\"\n db 4\n"
                          " write \"new.bin\"\n db 5,6\n save \"games.zip\",&4000,4\n save \"s.bin\",&4000,1\n"));
    // The line for games.zip does not contain the word "refused", so this filter misses it and it
    // is checked separately below. game.asm is refused as an input, with its own wording.
    EXPECT_EQ(
        lines.filter("refused"),
        QStringList({QStringLiteral("refused to write \"%1/cart.cpr\": %1/cart.cpr is held by the window: it is "
                                    "not replaced. Nothing was written.")
                         .arg(w),
                     QStringLiteral("refused to write \"%1/game.asm\": it is the source being assembled").arg(w)}))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("SAVE \"%1/games.zip\": %1/games.zip is held by the window: it is not "
                                              "replaced. Nothing was written.")
                                   .arg(w)))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(totals.problem);
    EXPECT_EQ(totals.hostFileBytes, 2);
    EXPECT_EQ(totals.saveBytes, 1);
    for (const char* name : {"cart.cpr", "games.zip", "game.asm"})
        EXPECT_EQ(readHostFile(work.filePath(name)), old) << name;
    EXPECT_EQ(readHostFile(work.filePath("new.bin")), QByteArray("\5\6"));
    // A SAVE that is allowed must have been asked about as well, and by its full path.
    EXPECT_TRUE(asked.contains(work.filePath("s.bin")));
}

// The file a WRITE DIRECT puts on a dskform blank, read back with cpmtools, holds a header
// and then exactly what pasmo assembles from the same code.
TEST_F(Deploy, DiscFileBodyMatchesPasmo) {
    if (std::system("command -v pasmo >/dev/null && command -v cpmcp >/dev/null && command -v dskform >/dev/null") != 0)
        GTEST_SKIP() << "pasmo, cpmtools or libdsk-utils are not installed";
    const QString code = QStringLiteral(" org &4000\nstart: ld hl,msg\nloop: ld a,(hl)\n or a\n jr z,$\n call #BB5A\n"
                                        " inc hl\n jr loop\nmsg: db \"HELLO FROM DISC\",0\n");
    const QString image = work.filePath("blank.dsk"), body = work.filePath("body.asm");
    ASSERT_EQ(std::system(("dskform -type edsk -format cpcdata " + image.toStdString() + " >/dev/null").c_str()), 0);
    QFile source(body);
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(code.toLatin1());
    source.close();
    const std::string pasmoOut = work.filePath("pasmo.bin").toStdString(),
                      ours = work.filePath("hello.bin").toStdString();
    ASSERT_EQ(std::system(("pasmo --bin " + body.toStdString() + " " + pasmoOut + " >/dev/null").c_str()), 0);

    insertDisc(0, readFile(image.toStdString()));
    // The same code with one line in front. pasmo gets it without that line, as WRITE DIRECT
    // belongs to this assembler.
    const QStringList got = deploy(QStringLiteral(" write direct \"hello.bin\"\n") + code);
    ASSERT_FALSE(totals.problem) << got.join('\n').toStdString();
    // The deploy changes the image in memory only. It has to be flushed to the drive's file before
    // cpmcp can read it.
    fdc.drives[0].flushImage();
    ASSERT_EQ(std::system(("cpmcp -f cpcdata -T edsk " + fdc.drives[0].path + " 0:hello.bin " + ours).c_str()), 0);
    const std::vector<uint8_t> expected = readFile(pasmoOut), file = readFile(ours);
    // CP/M counts file length in records of 128 bytes, so the copy may be longer than the data.
    // This code assembles to 29 bytes; with the header that is 157, which fills two records, 256
    // bytes.
    ASSERT_GE(file.size(), 128 + expected.size());
    const QByteArray header(reinterpret_cast<const char*>(file.data()), 128);
    // The name is padded to 8 characters as in the directory. No entry address was given, so load
    // and exec are both &4000, and the length is that of the code alone, without the padding.
    EXPECT_EQ(header, buildAmsdosHeader("HELLO   ", "BIN", 0x4000, 0x4000, int(expected.size())));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 128, file.begin() + 128 + long(expected.size())), expected);
}

} // namespace
