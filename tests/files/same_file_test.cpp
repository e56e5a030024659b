// Whether two names are one file: by inode, by the place a new file would be made, and on file
// systems that fold letter case by the names case-folded, where FAT and exFAT in user space
// give each spelling an inode of its own (real mounts, skipped where none can be made).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/files/read_file.h"
#include "core/files/same_file.h"
#include "tests/files/file_test_support.h"
#include "tests/files/folding_mount.h"

namespace {

namespace fs = std::filesystem;

struct Row {
    const char* name;
    const char* a;
    const char* b;
    bool same;
};

void checkRows(const std::string& root, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string a = root + "/" + row.a, b = root + "/" + row.b;
        EXPECT_EQ(sameFile(a, b), row.same) << a << " and " << b;
        EXPECT_EQ(sameFile(b, a), row.same) << b << " and " << a;
    }
}

// The files every table below starts from.
void makeFiles(const std::string& root, bool unicodeNames) {
    writeBytes(root + "/x.dsk", "disc");
    writeBytes(root + "/g.asm", " ret\n");
    fs::create_directory(root + "/Sub");
    writeBytes(root + "/Sub/y.dsk", "disc");
    if (unicodeNames) writeBytes(root + "/\xC3\xA9t\xC3\xA9.dsk", "disc"); // été.dsk
}

// Letters of another case name other files where the file system keeps them apart, and so do
// two spellings that both exist.
TEST(SameFile, ByInodeAndPlaceWhereLetterCaseCounts) {
    const std::string root = makeTempFolder("same_file");
    makeFiles(root, true);
    writeBytes(root + "/X.DSK", "another disc");
    fs::create_symlink("x.dsk", root + "/link.dsk");
    fs::create_symlink("new.png", root + "/to-new.png");
    checkRows(root, {
                        {"one name", "x.dsk", "x.dsk", true},
                        {"through . and ..", "x.dsk", "Sub/../x.dsk", true},
                        {"a link and its file", "link.dsk", "x.dsk", true},
                        {"a new name twice", "new.png", "./new.png", true},
                        {"a link to a new name", "to-new.png", "new.png", true},
                        {"two files", "x.dsk", "g.asm", false},
                        {"two spellings, two files", "x.dsk", "X.DSK", false},
                        {"a file and a spelling that does not exist", "g.asm", "G.ASM", false},
                        {"two new spellings", "new.png", "NEW.PNG", false},
                        {"a folder of another spelling", "Sub/y.dsk", "SUB/y.dsk", false},
                        {"Latin-1 letters", "\xC3\xA9t\xC3\xA9.dsk", "\xC3\x89T\xC3\x89.DSK", false},
                        {"a new file in two folders", "new.png", "Sub/new.png", false},
                    });
    fs::remove_all(root);
}

void foldingRows(FoldingMount::Kind kind, bool unicodeNames) {
    const FoldingMount mount(kind);
    if (!mount.unavailable.empty()) GTEST_SKIP() << "no mount to test on: " << mount.unavailable;
    const std::string root = mount.folder;
    makeFiles(root, unicodeNames);
    ASSERT_NE(fileStamp(root + "/x.dsk").inode, fileStamp(root + "/X.DSK").inode)
        << "each spelling was to have an inode of its own";
    std::vector<Row> rows = {
        {"one name", "x.dsk", "x.dsk", true},
        {"two spellings", "x.dsk", "X.DSK", true},
        {"letters of both cases", "x.dsk", "x.DSK", true},
        {"a spelling of the source", "g.asm", "G.ASM", true},
        {"two new spellings in a folder with files", "out.png", "OUT.PNG", true},
        {"a folder of another spelling", "Sub/y.dsk", "SUB/y.dsk", true},
        {"the folder and the name in other spellings", "Sub/y.dsk", "sub/Y.DSK", true},
        {"two new spellings in folders of other spellings", "Sub/new.png", "SUB/NEW.PNG", true},
        {"two files", "x.dsk", "g.asm", false},
        {"one name in two folders", "x.dsk", "Sub/x.dsk", false},
        {"names that differ in more than case", "x.dsk", "x.dsk2", false},
    };
    if (unicodeNames)
        rows.push_back({"Latin-1 letters in UTF-8", "\xC3\xA9t\xC3\xA9.dsk", "\xC3\x89T\xC3\x89.DSK", true});
    checkRows(root, rows);
}

TEST(SameFile, LetterCaseOnFatInUserSpace) { foldingRows(FoldingMount::Fat, false); }

TEST(SameFile, LetterCaseOnExfatInUserSpace) { foldingRows(FoldingMount::Exfat, true); }

TEST(SameFile, LetterCaseOnAFileSystemOfNoKnownType) { foldingRows(FoldingMount::FatUnnamed, false); }

} // namespace
