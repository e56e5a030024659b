// The AMSDOS file writer on images built here and on blanks from libdsk's dskform; cpmtools
// reads back what it wrote.
#include "workbench/amsdos.h"

#include "core/disc/fdc.h"
#include "tests/disc/disc_fixture.h"
#include "tests/workbench/qt_print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// A formatted disc of 512-byte sectors filled with E5; storedBytes, when given, says how many
// bytes a sector stores (0: the sector is missing).
std::vector<uint8_t> blankImage(int tracks, uint8_t firstId,
                                const std::function<int(int track, int id)>& storedBytes = {}) {
    std::vector<TrackSpec> list;
    for (int t = 0; t < tracks; ++t) {
        TrackSpec spec = dataTrack(t, 0, firstId);
        // The stored length sets the kind of sector: 512 bytes is one whole sector, 256 a short
        // one, 1024 two copies, and 0 leaves data empty for the erase below.
        for (SectorSpec& s : spec.sectors) s.data.assign(size_t(storedBytes ? storedBytes(t, s.R) : 512), 0xE5);
        std::erase_if(spec.sectors, [](const SectorSpec& s) { return s.data.empty(); });
        list.push_back(spec);
    }
    return makeExtended(tracks, 1, list);
}

// Returns a copy of the sector in drive 0, so a result stays as it was when a later write changes
// the disc; a sector that is not found gives an empty vector.
std::vector<uint8_t> sectorBytes(int track, int id) {
    uint32_t size = 0;
    const uint8_t* data = fdc.drives[0].findSectorData(track, id, &size);
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

std::string hexBytes(const QByteArray& bytes, int from, int count) {
    std::string out;
    char buf[4];
    for (int i = from; i < from + count; ++i) {
        // The cast to uint8_t keeps a negative char at two digits: E5 prints as E5, not FFFFFFE5.
        // With its leading space a byte fills buf's four characters, the end mark included.
        std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", uint8_t(bytes[i]));
        out += buf;
    }
    return out;
}

QByteArray pattern(int size, int seed) {
    const std::vector<uint8_t> v = patternBytes(size, seed);
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// Runs a shell command and returns its output with stderr mixed in. When the pipe cannot be opened
// status keeps its value, so callers start it at -1 and test for 0, which pclose gives only for a
// normal exit with code 0.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    const int rc = ::pclose(pipe);
    if (status) *status = rc;
    return out;
}

bool haveTools() {
    return std::system("command -v dskform >/dev/null && command -v cpmls >/dev/null && "
                       "command -v fsck.cpm >/dev/null") == 0;
}

// Resets the controller before and after each test and calls the writer on drive 0. What it wrote
// is then read through sectorBytes and entry, straight from the loaded image.
class AmsdosWriter : public ::testing::Test {
protected:
    void SetUp() override { resetController(); }
    void TearDown() override { resetController(); }

    DiscDrive& drive() { return fdc.drives[0]; }

    bool write(const QString& name, const QByteArray& data, int load = 0x4000, int exec = 0x4000) {
        messages.clear();
        error.clear();
        return writeAmsdosFile(drive(), name, load, exec, data, messages, error);
    }

    // Entry e of the DATA directory (track 0, C1 to C4).
    std::vector<uint8_t> entry(int e, int track = 0, int firstId = 0xC1) {
        // A directory entry has 32 bytes, so a 512-byte sector holds 16: entry 17 starts at byte
        // 544, which is offset 32 of the sector after firstId.
        const std::vector<uint8_t> sector = sectorBytes(track, firstId + e * 32 / 512);
        const size_t at = size_t(e * 32 % 512);
        return std::vector<uint8_t>(sector.begin() + long(at), sector.begin() + long(at) + 32);
    }

    QStringList messages;
    QString error;
};

TEST_F(AmsdosWriter, HeaderFieldsAndChecksum) {
    const QByteArray h = buildAmsdosHeader("GAME    ", "BIN", 0x4000, 0x4000, 300);
    ASSERT_EQ(h.size(), 128);
    EXPECT_EQ(hexBytes(h, 0, 12), "00 47 41 4D 45 20 20 20 20 42 49 4E");
    // From byte 18: file type 2, the length 300 as 2C 01 (low byte first), the load address &4000
    // as 00 40, FF, the length again and the entry address.
    EXPECT_EQ(hexBytes(h, 18, 10), "02 2C 01 00 40 FF 2C 01 00 40");
    // The length once more, in three bytes, then the checksum: bytes 0 to 66 added up, here 627
    // for the name and extension, 475 for bytes 18 to 27 and 45 for the length, in all 1147 or
    // &047B.
    EXPECT_EQ(hexBytes(h, 64, 5), "2C 01 00 7B 04");
    const QByteArray zeros(128, '\0');
    EXPECT_EQ(h.mid(12, 6), zeros.left(6));
    EXPECT_EQ(h.mid(28, 36), zeros.left(36));
    EXPECT_EQ(h.mid(69), zeros.left(59));
}

TEST_F(AmsdosWriter, FirstFileOnABlankDataDisc) {
    insertDisc(0, blankImage(40, 0xC1));
    const QByteArray data = pattern(300, 1);
    ASSERT_TRUE(write(QStringLiteral("game.bin"), data)) << error.toStdString();
    EXPECT_EQ(messages,
              QStringList({QStringLiteral("wrote 428 bytes (300 + 128 header) as GAME.BIN to drive A (non-persistent)"),
                           QStringLiteral("  load=&4000 exec=&4000 blocks=1 extents=1 (DATA)")}));
    const std::vector<uint8_t> e = entry(0);
    // User 0, the name padded to 8 and the extension to 3, extent 0, and last the record count:
    // 428 bytes need 4 records of 128.
    const uint8_t expected[16] = {0, 'G', 'A', 'M', 'E', ' ', ' ', ' ', ' ', 'B', 'I', 'N', 0, 0, 0, 4};
    EXPECT_EQ(std::memcmp(e.data(), expected, 16), 0);
    // The directory's four sectors are blocks 0 and 1, so 2 is the first block a file can get.
    EXPECT_EQ(e[16], 2);
    EXPECT_EQ(std::count(e.begin() + 17, e.end(), 0), 15);
    EXPECT_EQ(entry(1)[0], 0xE5);

    // Block 2 is sectors 4 and 5: track 0, C5 and C6; the rest of the block is E5.
    const std::vector<uint8_t> first = sectorBytes(0, 0xC5);
    const QByteArray header = buildAmsdosHeader("GAME    ", "BIN", 0x4000, 0x4000, 300);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(first.data()), 428), header + data);
    EXPECT_EQ(std::count(first.begin() + 428, first.end(), 0xE5), 512 - 428);
    EXPECT_EQ(sectorBytes(0, 0xC6), std::vector<uint8_t>(512, 0xE5));
    EXPECT_FALSE(drive().dirty) << "the caller marks the drive";
}

TEST_F(AmsdosWriter, SizesRecordsExtentsAndBlocks) {
    struct Row {
        int length;
        int records[2]; // per extent
        int blocks[2];
        const char* report;
    };
    // The header counts as file data. A file of 0 bytes is thus 1 record in 1 block, and 16384
    // bytes become 129 records: 128 fill the 16 block slots of the first extent, and the last one
    // needs a second extent and a 17th block.
    const Row rows[] = {
        {0, {1, -1}, {1, 0}, "  load=&4000 exec=&4000 blocks=1 extents=1 (DATA)"},
        {16384, {128, 1}, {16, 1}, "  load=&4000 exec=&4000 blocks=17 extents=2 (DATA)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        resetController();
        insertDisc(0, blankImage(40, 0xC1));
        ASSERT_TRUE(write(QStringLiteral("F.BIN"), pattern(row.length, 2))) << error.toStdString();
        EXPECT_EQ(messages.value(1).toStdString(), row.report);
        // Counts on across the extents, as the blocks of a blank disc are handed out in order: the
        // long file has 2 to 17 in its first entry and 18 in its second.
        int block = 2;
        for (int x = 0; x < 2; ++x) {
            const std::vector<uint8_t> e = entry(x);
            // A count of -1 means the file has no such extent, and its entry must still be free.
            if (row.records[x] < 0) {
                EXPECT_EQ(e[0], 0xE5);
                continue;
            }
            EXPECT_EQ(e[12], x);
            EXPECT_EQ(e[15], row.records[x]);
            for (int j = 0; j < 16; ++j) EXPECT_EQ(e[16 + j], j < row.blocks[x] ? block++ : 0) << "slot " << j;
        }
    }
}

TEST_F(AmsdosWriter, ABlockSpanningTwoTracks) {
    insertDisc(0, blankImage(40, 0xC1));
    // Blocks 2 to 6; block 4 is sectors 8 and 9: track 0 C9 and track 1 C1.
    const QByteArray data = pattern(5 * 1024 - 128, 3);
    ASSERT_TRUE(write(QStringLiteral("long"), data)) << error.toStdString();
    const QByteArray file = buildAmsdosHeader("LONG    ", "   ", 0x4000, 0x4000, int(data.size())) + data;
    const std::vector<uint8_t> a = sectorBytes(0, 0xC9), b = sectorBytes(1, 0xC1);
    // Block 4 is the file's third, so it starts at 2 * 1024 = 2048; its second half, from 2560,
    // has to go on to the first sector of the next track.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(a.data()), 512), file.mid(2048, 512));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(b.data()), 512), file.mid(2560, 512));
    EXPECT_EQ(messages.value(0).toStdString(),
              "wrote 5120 bytes (4992 + 128 header) as LONG. to drive A (non-persistent)");
}

TEST_F(AmsdosWriter, SameNameReplacesUserZeroOnly) {
    std::vector<uint8_t> image = blankImage(40, 0xC1);
    insertDisc(0, image);
    // A user-1 file of the same name in entry 0, on block 2.
    uint8_t* dir = drive().findSectorData(0, 0xC1);
    // The entry is put straight into the loaded image. The memset turns the E5 filler into zeros,
    // which leaves block 2 as the only one the entry names.
    std::memset(dir, 0, 32);
    const uint8_t other[17] = {1, 'G', 'A', 'M', 'E', ' ', ' ', ' ', ' ', 'B', 'I', 'N', 0, 0, 0, 1, 2};
    std::memcpy(dir, other, sizeof other);

    ASSERT_TRUE(write(QStringLiteral("game.bin"), pattern(1500, 4))) << error.toStdString();
    // 228 bytes with the header: 2 records in one block, where the first copy's 1628 bytes took
    // two.
    ASSERT_TRUE(write(QStringLiteral("GAME.BIN"), pattern(100, 5))) << error.toStdString();
    EXPECT_EQ(std::memcmp(entry(0).data(), other, sizeof other), 0);
    // The first copy (entry 1, blocks 3 and 4) is gone; the second took its entry and block 3.
    EXPECT_EQ(entry(1)[0], 0);
    EXPECT_EQ(entry(1)[15], 2);
    EXPECT_EQ(entry(1)[16], 3);
    EXPECT_EQ(entry(1)[17], 0);
    EXPECT_EQ(entry(2)[0], 0xE5);
}

TEST_F(AmsdosWriter, NamesAndTheirErrors) {
    struct Row {
        const char* name;
        const char* error;  // empty: written
        const char* report; // first report line when written
    };
    // The path before a slash is dropped and letters become capitals. The last dot splits name and
    // extension, and a name's length is tested before its characters: program.bas.bak fails with
    // the 11 characters of program.bas, while a.b.c has a short enough name, a.b, that fails for
    // the dot in it.
    const Row rows[] = {
        {"out/loader", "", "as LOADER. to drive A"},
        {"x.y", "", "as X.Y to drive A"},
        {"a!#$&@^_.{}~", "", "as A!#$&@^_.{}~ to drive A"},
        {"", "empty filename", ""},
        {"dir/", "empty filename", ""},
        {".bin", "invalid name \".bin\" (1..8 chars before dot)", ""},
        {"ninechars.bin", "invalid name \"ninechars.bin\" (1..8 chars before dot)", ""},
        {"program.bas.bak", "invalid name \"program.bas.bak\" (1..8 chars before dot)", ""},
        {"a.bcde", "invalid extension in \"a.bcde\" (0..3 chars)", ""},
        {"a.b.c", "invalid character in filename \"a.b.c\"", ""},
        {"my file", "invalid character in filename \"my file\"", ""},
        {"wild?", "invalid character in filename \"wild?\"", ""},
        {"x.b*n", "invalid character in extension \"x.b*n\"", ""},
        {"ÉTÉ.BIN", "invalid character in filename \"ÉTÉ.BIN\"", ""},
        {"été.bin", "invalid character in filename \"été.bin\"", ""},
        {"bin.ÄÖ", "invalid character in extension \"bin.ÄÖ\"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        resetController();
        const std::vector<uint8_t> image = blankImage(40, 0xC1);
        insertDisc(0, image);
        const bool ok = write(QString::fromUtf8(row.name), pattern(10, 6));
        EXPECT_EQ(error.toStdString(), row.error);
        EXPECT_EQ(ok, *row.error == 0);
        if (ok)
            EXPECT_NE(messages.value(0).indexOf(QString::fromUtf8(row.report)), -1) << messages.value(0).toStdString();
        else
            EXPECT_EQ(drive().buffer, image);
    }
}

TEST_F(AmsdosWriter, RefusalsChangeNothing) {
    struct Row {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> prepare; // on the image before it is loaded
        std::function<void(DiscDrive&)> after;              // on the loaded drive
        int length;
        const char* error;
    };
    // A directory whose 64 entries are all in use, each one block.
    auto fullDirectory = [](DiscDrive& d) {
        for (int e = 0; e < 64; ++e) {
            uint8_t* at = d.findSectorData(0, 0xC1 + e / 16) + (e % 16) * 32;
            std::memset(at, 0, 32);
            // The text is 11 characters, F with a number padded to 7 and BIN; the end mark is the
            // 12th and lands on the extent byte, which is 0 anyway.
            std::snprintf(reinterpret_cast<char*>(at + 1), 12, "F%-7dBIN", e);
            at[15] = 1;
            // The entries use blocks 2 to 65, so many blocks remain free and the directory is what
            // runs out.
            at[16] = uint8_t(2 + e);
        }
    };
    auto dropSector = [](int track, int id) {
        return [=](std::vector<uint8_t>& image) {
            image = blankImage(40, 0xC1, [=](int t, int r) { return t == track && r == id ? 0 : 512; });
        };
    };
    auto shortSector = [](std::vector<uint8_t>& image) {
        image = blankImage(40, 0xC1, [](int t, int r) { return t == 0 && r == 0xC6 ? 256 : 512; });
    };
    // A data disc of 40 tracks with 9 sectors has 180 blocks, 2 of them directory, so 178 are
    // free. In the row with the sector far out the file covers blocks 2 to 32, and block 15 is
    // sectors 30 and 31: track 3, C4 and C5. The blocks before it are good, so the buffer check
    // shows that nothing is written before a later block is found missing.
    const Row rows[] = {
        {"disc full", {}, {}, 179 * 1024 - 128, "disc full (179 blocks needed, 178 free)"},
        {"directory full", {}, fullDirectory, 10, "directory full (1 entries needed, 0 free)"},
        {"missing data sector", dropSector(0, 0xC6), {}, 10, "block 2 maps to missing sector (t0 id&C5 or t0 id&C6)"},
        {"short data sector", shortSector, {}, 10, "block 2 maps to missing sector (t0 id&C5 or t0 id&C6)"},
        {"missing data sector far out",
         dropSector(3, 0xC4),
         {},
         30 * 1024,
         "block 15 maps to missing sector (t3 id&C4 or t3 id&C5)"},
        {"missing directory sector", dropSector(0, 0xC3), {}, 10, "cannot read directory sector id &C3 on track 0"},
        {"not AMSDOS",
         [](std::vector<uint8_t>& image) { image = blankImage(40, 0x01); },
         {},
         10,
         "disc in drive A does not appear to be AMSDOS-formatted (expected DATA or SYSTEM)"},
        {"write-protected", {}, [](DiscDrive& d) { d.writeProtected = 1; }, 10, "disc in drive A is write-protected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        resetController();
        std::vector<uint8_t> image = blankImage(40, 0xC1);
        if (row.prepare) row.prepare(image);
        insertDisc(0, image);
        if (row.after) row.after(drive());
        // Taken after both hooks, so the comparison sees only what write itself did.
        const std::vector<uint8_t> before = drive().buffer;
        EXPECT_FALSE(write(QStringLiteral("NEW.BIN"), pattern(row.length, 7)));
        EXPECT_EQ(error.toStdString(), row.error);
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_TRUE(drive().buffer == before);
    }
    resetController();
    EXPECT_FALSE(write(QStringLiteral("NEW.BIN"), {}));
    EXPECT_EQ(error.toStdString(), "disc in drive A does not appear to be AMSDOS-formatted (expected DATA or SYSTEM)");
}

TEST_F(AmsdosWriter, SystemDiscDirectoryOnTrackTwo) {
    insertDisc(0, blankImage(40, 0x41));
    ASSERT_TRUE(write(QStringLiteral("boot.bin"), pattern(600, 8), 0x100, 0x120)) << error.toStdString();
    EXPECT_EQ(messages.value(1).toStdString(), "  load=&0100 exec=&0120 blocks=1 extents=1 (SYSTEM)");
    // A SYSTEM disc has its directory after two reserved tracks, so entry is told to look on track
    // 2 from id &41.
    EXPECT_EQ(entry(0, 2, 0x41)[16], 2);
    // Block 2 is sectors 4 and 5 counted from track 2: 0x45 and 0x46.
    EXPECT_EQ(sectorBytes(2, 0x45)[1], 'B');
    // The same sector id on the reserved track 0 must be untouched, which a writer counting from
    // track 0 would have changed.
    EXPECT_EQ(sectorBytes(0, 0x45), std::vector<uint8_t>(512, 0xE5));
}

// Weak sectors hold several copies; a write reaches them all, as the controller's does.
TEST_F(AmsdosWriter, EveryStoredCopyIsWritten) {
    // C1 holds the directory entry and C5 the start of the file, so both kinds of write meet a
    // sector with two copies.
    insertDisc(0, blankImage(40, 0xC1, [](int t, int r) { return t == 0 && (r == 0xC1 || r == 0xC5) ? 1024 : 512; }));
    ASSERT_TRUE(write(QStringLiteral("w.bin"), pattern(20, 9))) << error.toStdString();
    for (int id : {0xC1, 0xC5}) {
        SCOPED_TRACE(id);
        const SectorInfo* info = nullptr;
        for (const SectorInfo& s : *drive().sectorList(0, 0))
            if (s.R == id) info = &s;
        ASSERT_EQ(info->copies, 2);
        EXPECT_EQ(std::memcmp(&drive().buffer[info->copyOffset[0]], &drive().buffer[info->copyOffset[1]], 512), 0);
        // Equal copies could also mean that neither was written; a byte other than the filler in
        // the second rules that out.
        EXPECT_NE(drive().buffer[info->copyOffset[1] + 1], 0xE5);
    }
}

// The highest block is that of a 40-track disc, however many tracks the image has: the DOS
// knows no more, and block numbers above 255 would not fit an entry.
TEST_F(AmsdosWriter, LargerImagesKeepFortyTrackCapacity) {
    for (int tracks : {42, 82}) {
        SCOPED_TRACE(tracks);
        resetController();
        insertDisc(0, blankImage(tracks, 0xC1));
        // Header included, this is 178 blocks, the whole data area of 40 tracks, so even the empty
        // file after it finds no block for its header.
        ASSERT_TRUE(write(QStringLiteral("big.bin"), pattern(178 * 1024 - 128, 10))) << error.toStdString();
        EXPECT_FALSE(write(QStringLiteral("more.bin"), {}));
        EXPECT_EQ(error.toStdString(), "disc full (1 blocks needed, 0 free)");
    }
}

// Checks the writer against cpmtools, which work on files, so what the writer changed in memory
// has to be flushed before a tool looks at the image.
class AmsdosOracle : public AmsdosWriter {
protected:
    void SetUp() override {
        if (!haveTools()) GTEST_SKIP() << "libdsk-utils and cpmtools are not installed";
        AmsdosWriter::SetUp();
        folder = tempFolder();
    }

    std::string blank(const char* format, const char* name = "blank.dsk") {
        const std::string path = folder + "/" + name;
        int status = -1;
        const std::string out = run(std::string("dskform -type edsk -format ") + format + " " + path, &status);
        EXPECT_EQ(status, 0) << out;
        return path;
    }
    // Writes the drive's image back to its file.
    void flush() {
        drive().dirty = 1;
        std::string e;
        ASSERT_TRUE(drive().flushImage(&e)) << e;
    }
    void expectClean(const std::string& path, const char* format = "cpcdata") {
        int status = -1;
        // With -n fsck.cpm only reports and repairs nothing, so it cannot hide an error from the
        // commands that follow.
        const std::string out = run(std::string("fsck.cpm -f ") + format + " -T edsk -n " + path, &status);
        EXPECT_EQ(status, 0) << out;
    }

    std::string folder;
};

TEST_F(AmsdosOracle, CpmtoolsReadTheFilesBack) {
    const std::string path = blank("cpcdata");
    insertDisc(0, readFile(path));
    // insertDisc got bytes, not a path, so the drive has a file of its own; flush writes that one
    // and the tools must read it, not the blank.
    const std::string image = drive().path;
    const QByteArray a = pattern(300, 11), b = pattern(16384, 12), c = pattern(2000, 13);
    ASSERT_TRUE(write(QStringLiteral("game.bin"), a));
    ASSERT_TRUE(write(QStringLiteral("large.bin"), b, 0x1000, 0x1234));
    ASSERT_TRUE(write(QStringLiteral("game.bin"), c)); // replaces the first
    flush();
    expectClean(image);
    const std::string listing = run("cpmls -f cpcdata -T edsk " + image);
    EXPECT_EQ(listing, "0:\ngame.bin\nlarge.bin\n");

    struct Copy {
        const char* name;
        QByteArray data;
        int load, exec;
    };
    for (const Copy& copy : {Copy{"game.bin", c, 0x4000, 0x4000}, Copy{"large.bin", b, 0x1000, 0x1234}}) {
        SCOPED_TRACE(copy.name);
        const std::string out = folder + "/" + copy.name;
        int status = -1;
        run("cpmcp -f cpcdata -T edsk " + image + " 0:" + copy.name + " " + out, &status);
        ASSERT_EQ(status, 0);
        const std::vector<uint8_t> got = readFile(out);
        QByteArray fields = QString::fromLatin1(copy.name).toUpper().toLatin1();
        const int dot = int(fields.indexOf('.'));
        const QByteArray name = fields.left(dot).leftJustified(8, ' '), ext = fields.mid(dot + 1);
        QByteArray expected = buildAmsdosHeader(name, ext, copy.load, copy.exec, int(copy.data.size())) + copy.data;
        // cpmtools returns whole 128-byte records.
        ASSERT_GE(got.size(), size_t(expected.size()));
        // So 2128 bytes of game.bin come back as 17 records, 2176 bytes, and only the first 2128
        // are compared.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(got.data()), expected.size()), expected);
    }
}

TEST_F(AmsdosOracle, SameEntryAsCpmcpWrites) {
    const std::string path = blank("cpcdata");
    const std::string theirs = folder + "/theirs.dsk";
    run("cp " + path + " " + theirs);
    insertDisc(0, readFile(path));
    const QByteArray data = pattern(3000, 14);
    ASSERT_TRUE(write(QStringLiteral("prog.bin"), data, 0x8000, 0x8000));
    const std::vector<uint8_t> ours = entry(0);

    const std::string host = folder + "/prog.bin";
    // cpmcp copies a file as it is, so the header has to be in the host file already.
    const QByteArray file = buildAmsdosHeader("PROG    ", "BIN", 0x8000, 0x8000, int(data.size())) + data;
    writeFile(host, std::vector<uint8_t>(file.begin(), file.end()));
    int status = -1;
    const std::string out = run("cpmcp -f cpcdata -T edsk " + theirs + " " + host + " 0:prog.bin", &status);
    ASSERT_EQ(status, 0) << out;
    resetController();
    insertDisc(0, readFile(theirs));
    std::vector<uint8_t> expected = entry(0);
    std::vector<uint8_t> got = ours;
    // Byte 13 is taken out of the comparison; the other 31, with the record count and block list,
    // must match.
    expected[13] = got[13] = 0;
    EXPECT_EQ(got, expected);
}

TEST_F(AmsdosOracle, FilledDiscsStayConsistent) {
    struct Row {
        const char* format;
        int tracks; // 0: the dskform blank
        uint8_t firstId;
        int dataBlocks; // what the disc holds
    };
    // 40 tracks of 9 sectors less the 2 reserved tracks of a SYSTEM disc give 171 blocks, 169
    // without the directory. The larger images are checked with the 40-track format, whose
    // capacity the writer keeps to.
    for (const Row& row : {Row{"cpcdata", 0, 0xC1, 178}, Row{"cpcsys", 0, 0x41, 169}, Row{"cpcdata", 42, 0xC1, 178},
                           Row{"cpcdata", 82, 0xC1, 178}}) {
        SCOPED_TRACE(std::string(row.format) + " " + std::to_string(row.tracks));
        resetController();
        if (row.tracks == 0)
            insertDisc(0, readFile(blank(row.format)));
        else
            insertDisc(0, blankImage(row.tracks, row.firstId));
        const std::string image = drive().path;
        // Two files (6 blocks, then the rest), the second ending on the last block.
        ASSERT_TRUE(write(QStringLiteral("one.bin"), pattern(5000, 15))) << error.toStdString();
        // one.bin has 5128 bytes with its header, 8 more than five blocks, hence 6. The second
        // file takes what is left to the byte, on a data disc 172 blocks.
        ASSERT_TRUE(write(QStringLiteral("two.bin"), pattern((row.dataBlocks - 6) * 1024 - 128, 16)))
            << error.toStdString();
        flush();
        expectClean(image, row.format);
        EXPECT_EQ(run(std::string("cpmls -f ") + row.format + " -T edsk " + image), "0:\none.bin\ntwo.bin\n");
    }
}

} // namespace
