// Cartridge files as bytes: the CPR chunk walk over odd and damaged files, raw images, and
// the writer's layout read back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory/cartridge.h"
#include "core/memory/memory.h"

namespace {

class CprFile {
public:
    CprFile() { raw("RIFF").u32(0).raw("AMS!"); }
    CprFile& raw(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    CprFile& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // A chunk whose data bytes are fill + i; an odd length gets its pad byte (0xEE) unless
    // padded is false.
    CprFile& chunk(const std::string& id, uint32_t length, uint8_t fill, bool padded = true) {
        raw(id).u32(length);
        for (uint32_t i = 0; i < length; ++i) bytes.push_back(uint8_t(fill + i));
        if ((length & 1) && padded) bytes.push_back(0xEE);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

struct Image {
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[cartridgeBytes]};
    uint8_t at(int page, int offset) const { return bytes[size_t(page) * pageBytes + offset]; }
    // Page is fill + i for its first n bytes and zero after them.
    ::testing::AssertionResult pageHolds(int page, uint8_t fill, int n) const {
        for (int i = 0; i < pageBytes; ++i) {
            const uint8_t want = i < n ? uint8_t(fill + i) : 0;
            if (at(page, i) != want)
                return ::testing::AssertionFailure() << "page " << page << " byte " << i << ": " << int(at(page, i));
        }
        return ::testing::AssertionSuccess();
    }
};

TEST(CartridgeFile, ChunkWalk) {
    const CprFile file = CprFile()
                             .chunk("cb40", 100, 0x40)   // no such page: skipped
                             .chunk("cb05", 20000, 0x05) // one page's worth, the rest skipped
                             .chunk("note", 3, 0x77)     // odd: a pad byte follows
                             .chunk("cb07", 5, 0x70)     // odd page chunk and its pad
                             .chunk("CB08", 16, 0x80)    // ids are lower case
                             .chunk("cb1x", 16, 0x90)
                             .chunk("cb31", 16384, 0x31)
                             .raw("junk")
                             .u32(0xFFFFFFF0) // runs past the end: the walk ends
                             .chunk("cb02", 16, 0x22);
    Image image;
    std::memset(image.bytes.get(), 0x55, cartridgeBytes);
    EXPECT_EQ(readCartridgeFile(file.bytes.data(), file.bytes.size(), image.bytes.get()), CartridgeFormat::Cpr);
    EXPECT_TRUE(image.pageHolds(5, 0x05, pageBytes));
    EXPECT_TRUE(image.pageHolds(7, 0x70, 5));
    EXPECT_TRUE(image.pageHolds(31, 0x31, pageBytes));
    for (int page : {0, 2, 4, 6, 8, 10, 30}) EXPECT_TRUE(image.pageHolds(page, 0, 0));
}

TEST(CartridgeFile, DamagedFilesStopWithoutReadingPastTheEnd) {
    struct Row {
        const char* name;
        CprFile file;
        int page;
        int loaded;
    };
    const std::vector<Row> rows = {
        {"PageCutShort", CprFile().raw("cb03").u32(16384).raw("abc"), 3, 3},
        {"HeaderCutShort", CprFile().chunk("cb01", 4, 0x10).raw("cb0"), 1, 4},
        {"HugeLengthOnAPage", CprFile().raw("cb04").u32(0xFFFFFFF0).raw("xy"), 4, 2},
        {"MissingPad", CprFile().chunk("cb06", 3, 0x60, false), 6, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Exactly the file's bytes on the heap, so that a read past them is caught by ASan.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[row.file.bytes.size()]);
        std::memcpy(bytes.get(), row.file.bytes.data(), row.file.bytes.size());
        Image image;
        EXPECT_EQ(readCartridgeFile(bytes.get(), row.file.bytes.size(), image.bytes.get()), CartridgeFormat::Cpr);
        for (int i = 0; i < row.loaded; ++i) EXPECT_NE(image.at(row.page, i), 0) << i;
        EXPECT_EQ(image.at(row.page, row.loaded), 0);
    }
}

TEST(CartridgeFile, RawImages) {
    std::vector<uint8_t> small(100);
    for (int i = 0; i < 100; ++i) small[i] = uint8_t(i + 1);
    Image image;
    EXPECT_EQ(readCartridgeFile(small.data(), small.size(), image.bytes.get()), CartridgeFormat::Raw);
    EXPECT_TRUE(image.pageHolds(0, 1, 100));
    EXPECT_TRUE(image.pageHolds(1, 0, 0));
    EXPECT_EQ(cartridgeFile(image.bytes.get(), CartridgeFormat::Raw, 100), small);

    // Longer than a cartridge: the rest is not read. "RIFF" without "AMS!" is raw too.
    std::vector<uint8_t> large(cartridgeBytes + 1000, 0xAB);
    std::memcpy(large.data(), "RIFF\0\0\0\0WAVE", 12);
    EXPECT_EQ(readCartridgeFile(large.data(), large.size(), image.bytes.get()), CartridgeFormat::Raw);
    EXPECT_EQ(image.at(0, 0), 'R');
    EXPECT_EQ(image.at(31, pageBytes - 1), 0xAB);
    EXPECT_EQ(cartridgeFile(image.bytes.get(), CartridgeFormat::Raw, large.size()).size(), size_t(cartridgeBytes));
}

TEST(CartridgeFile, WrittenFileReadsBackTheSameImage) {
    Image image;
    for (int i = 0; i < cartridgeBytes; ++i) image.bytes[i] = uint8_t(i * 13 + i / pageBytes);
    const std::vector<uint8_t> file = cartridgeFile(image.bytes.get(), CartridgeFormat::Cpr);
    ASSERT_EQ(file.size(), 524556u);
    EXPECT_EQ(std::memcmp(file.data(),
                          "RIFF\x04\x01\x08\x00"
                          "AMS!cb00\x00\x40\x00\x00",
                          20),
              0);
    Image back;
    EXPECT_EQ(readCartridgeFile(file.data(), file.size(), back.bytes.get()), CartridgeFormat::Cpr);
    EXPECT_EQ(std::memcmp(back.bytes.get(), image.bytes.get(), cartridgeBytes), 0);
}

} // namespace
