// New blank discs read by independent tools: libdsk's dskscan for the sector ids, cpmtools
// for an empty, clean CP/M directory; and by the drive itself.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "core/disc/blank_disc.h"
#include "core/disc/dsk.h"

namespace {

// Standard error is dropped, so the returned text is standard output alone. status receives
// pclose's raw wait status, where 0 means the command exited with code 0; it is not written when
// the pipe cannot be opened, hence the caller's starting value of -1.
std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    *status = ::pclose(pipe);
    return out;
}

// dskscan's listing as (cylinder, head) -> the ids found there, each line checked for C and H.
std::map<std::pair<int, int>, std::vector<int>> scannedIds(const std::string& listing) {
    std::map<std::pair<int, int>, std::vector<int>> ids;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        int c, h, r, size;
        // Only a line that yields all four numbers counts as a sector, so headings and other text
        // in the listing are passed over.
        if (std::sscanf(line.c_str(), " Cyl %d Head %d Sec %d size %d", &c, &h, &r, &size) == 4) {
            EXPECT_EQ(size, 512) << line;
            // Ids are kept in the order listed, so the later comparison checks the order of the
            // sectors as well as their values.
            ids[{c, h}].push_back(r);
        }
    }
    return ids;
}

TEST(BlankDisc, ToolsReadAFormattedEmptyDisc) {
    // The shell returns 0 only when all three tools are found; any other status skips the test.
    if (std::system("command -v dskscan >/dev/null && command -v cpmls >/dev/null && command -v fsck.cpm >/dev/null"))
        GTEST_SKIP() << "libdsk-utils and cpmtools are not installed";
    struct Row {
        const char* name;
        bool tracks40;
        int sides;
        BlankDiscFormat format;
        size_t bytes;
        int firstId;
        const char* cpmFormat;
    };
    // The sizes are a 256-byte disc header plus 6400 bytes per track side: 256 + 42 x 6400 =
    // 269056, and 256 + 82 x 2 x 6400 = 1049856.
    const Row rows[] = {
        {"40SingleData", true, 1, BlankDiscFormat::Data, 269056, 0xC1, "cpcdata"},
        {"80DoubleSystem", false, 2, BlankDiscFormat::System, 1049856, 0x41, "cpcsys"},
        {"40SingleVendor", true, 1, BlankDiscFormat::Vendor, 269056, 0x41, "cpcsys"},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> image = blankDiscImage(row.tracks40, row.sides, row.format);
        EXPECT_EQ(image.size(), row.bytes);
        const std::string path = dir.filePath(QString::fromLatin1(row.name) + ".dsk").toStdString();
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(image.data(), 1, image.size(), f);
        // Closing flushes the buffered bytes, which must be on disk before the tools open the
        // path.
        std::fclose(f);

        const int tracks = row.tracks40 ? 42 : 82;
        int status = -1;
        // The last expected cylinder is tracks - 1, so the scan is asked to go past it and the
        // count of ids below also catches surplus cylinders.
        const auto ids = scannedIds(run("dskscan -last " + std::to_string(tracks + 1) + " " + path, &status));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ids.size(), size_t(tracks * row.sides));
        for (int c = 0; c < tracks; ++c)
            for (int h = 0; h < row.sides; ++h) {
                std::vector<int> want;
                for (int i = 0; i < 9; ++i) want.push_back(row.firstId + i);
                auto found = ids.find({c, h});
                ASSERT_NE(found, ids.end()) << "cylinder " << c << " head " << h;
                EXPECT_EQ(found->second, want) << "cylinder " << c << " head " << h;
            }

        const std::string cpmls = run(std::string("cpmls -f ") + row.cpmFormat + " " + path, &status);
        EXPECT_EQ(status, 0);
        // An empty listing with status 0 means the directory was read and holds no files.
        EXPECT_EQ(cpmls, "");
        const std::string fsck = run(std::string("fsck.cpm -n -f ") + row.cpmFormat + " " + path, &status);
        EXPECT_EQ(status, 0) << fsck;
        EXPECT_NE(fsck.find("0/64 files"), std::string::npos) << fsck;

        DiscDrive drive;
        ASSERT_TRUE(drive.loadImage(path));
        uint32_t size = 0;
        // Offset 8 is the ninth and last sector: id C9 when the first is C1, 49 when it is 41. E5
        // is the byte CP/M takes as unused, so the sector must hold nothing else.
        const uint8_t* sector = drive.findSectorData(5, row.firstId + 8, &size);
        ASSERT_NE(sector, nullptr);
        EXPECT_EQ(size, 512u);
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(sector[i], 0xE5) << i;
        // Here the sector is chosen by index, counted from 0, and on the last head, so the
        // two-sided row checks head 1.
        const SectorInfo info = drive.getSectorInfo(5, row.sides - 1, 8);
        EXPECT_EQ(info.C, 5);
        EXPECT_EQ(info.H, row.sides - 1);
        EXPECT_EQ(info.R, row.firstId + 8);
    }
}

} // namespace
