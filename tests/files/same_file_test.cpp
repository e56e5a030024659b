// Whether two names are one file: by inode, by the place a new file would be made, and on file
// systems that fold letter case by the names case-folded, where FAT and exFAT in user space
// give each spelling an inode of its own, while NTFS there keeps them apart (real mounts,
// skipped where none can be made).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/files/read_file.h"
#include "core/files/same_file.h"
#include "core/run/quit_signals.h"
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

// Letters are folded by their Unicode case mappings, up or down, as exFAT's table folds them;
// bytes that are no UTF-8 only match themselves.
TEST(SameFile, LetterCaseFoldedByUnicode) {
    const struct {
        const char* name;
        const char* a;
        const char* b;
        bool equal;
    } rows[] = {
        {"ASCII", "x.dsk", "X.DSK", true},
        {"Latin-1", "été", "ÉTÉ", true},
        {"y with diaeresis", "ÿ", "Ÿ", true},
        {"Greek with tonos", "ά", "Ά", true},
        {"Greek epsilon with tonos", "έ", "Έ", true},
        {"final sigma and capital", "ς", "Σ", true},
        {"final and small sigma", "ς", "σ", true},
        {"Vietnamese", "ạ", "Ạ", true},
        {"Vietnamese with two marks", "ệ", "Ệ", true},
        {"fullwidth", "ａ", "Ａ", true},
        {"Armenian", "ա", "Ա", true},
        {"Latin Extended-B", "ƀ", "Ƀ", true},
        {"dz digraph, small and capital", "ǆ", "Ǆ", true},
        {"dz digraph, title and capital", "ǅ", "Ǆ", true},
        {"dz digraph, small and title", "ǆ", "ǅ", true},
        {"Cyrillic omega", "ѡ", "Ѡ", true},
        {"Kelvin sign and k", "\u212A", "k", true},
        {"Kelvin sign and K", "\u212A", "K", true},
        {"a whole name", "Άλφα/x.dsk", "άλφα/X.DSK", true},
        {"another letter", "α", "ά", false},
        {"another length", "x.dsk", "x.dsk2", false},
        {"a letter and its decomposed form", "é", "e\u0301", false},
        {"Latin-1 bytes", "\xE9t\xE9", "\xC9T\xC9", false},
        {"no UTF-8 around letters of two cases", "\xE9x", "\xE9X", false},
        {"no UTF-8, the same bytes", "\xE9x", "\xE9x", true},
        {"an overlong sequence and its letter", "\xC1\xA1", "A", false},
        {"an overlong sequence of three bytes", "\xE0\x81\xA1", "\xE0\x81\x81", false},
        {"a surrogate", "\xED\xA0\x80x", "\xED\xA0\x80X", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(equalCaseFolded(row.a, row.b), row.equal) << row.a << " and " << row.b;
        EXPECT_EQ(equalCaseFolded(row.b, row.a), row.equal) << row.b << " and " << row.a;
    }
}

// exFAT in user space folds every script its table covers, in names of files and of folders,
// whether the names exist or are yet to be made.
TEST(SameFile, LetterCaseOfEveryScriptOnExfatInUserSpace) {
    const FoldingMount mount(FoldingMount::Exfat);
    if (!mount.unavailable.empty()) GTEST_SKIP() << "no mount to test on: " << mount.unavailable;
    const struct {
        const char* name;
        const char* made; // the file made before asking
        const char* other;
    } rows[] = {
        {"Greek with tonos", "ά.dsk", "Ά.dsk"},
        {"Greek epsilon with tonos", "έ.dsk", "Έ.dsk"},
        {"final sigma and capital", "ς.asm", "Σ.asm"},
        {"final and small sigma", "ς.dsk", "σ.dsk"},
        {"Vietnamese", "ạ.dsk", "Ạ.dsk"},
        {"Vietnamese with two marks", "ệ.dsk", "Ệ.dsk"},
        {"fullwidth", "ａ.dsk", "Ａ.dsk"},
        {"Armenian", "ա.dsk", "Ա.dsk"},
        {"Latin Extended-B", "ƀ.dsk", "Ƀ.dsk"},
        {"dz digraph, small and capital", "ǆ.dsk", "Ǆ.dsk"},
        {"Cyrillic omega", "ѡ.dsk", "Ѡ.dsk"},
        {"Cyrillic", "диск.dsk", "ДИСК.DSK"},
        {"a folder", "άλφα/x.dsk", "Άλφα/x.dsk"},
        {"a folder and the name", "άλφα/ς.dsk", "ΆΛΦΑ/Σ.DSK"},
    };
    int folder = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row in a folder of its own, so that no two rows' spellings meet.
        const std::string root = mount.folder + "/" + std::to_string(folder++);
        fs::create_directories(fs::path(root + "/" + row.made).parent_path());
        writeBytes(root + "/" + row.made, "disc");
        ASSERT_NE(fileStamp(root + "/" + row.other).size, -1) << "the other spelling was to resolve";
        const auto renamed = [](std::string path) { return path.insert(path.find_last_of('/') + 1, "new-"); };
        const std::string newMade = renamed(row.made), newOther = renamed(row.other);
        checkRows(root, {{"the file and its other spelling", row.made, row.other, true},
                         {"two new spellings beside it", newMade.c_str(), newOther.c_str(), true}});
    }
}

// NTFS in user space keeps letter case apart under the type exFAT has there: two spellings are
// two files, and a spelling of a file that does not resolve is a file yet to be made.
TEST(SameFile, LetterCaseKeptApartOnNtfsInUserSpace) {
    const FoldingMount mount(FoldingMount::Ntfs);
    if (!mount.unavailable.empty()) GTEST_SKIP() << "no mount to test on: " << mount.unavailable;
    const std::string root = mount.folder;
    makeFiles(root, true);
    writeBytes(root + "/X.DSK", "another disc");
    writeBytes(root + "/ά.dsk", "disc");
    fs::create_directory(root + "/SUB");
    writeBytes(root + "/SUB/y.dsk", "another disc");
    ASSERT_EQ(fileStamp(root + "/G.ASM").size, -1) << "NTFS was to keep letter case apart";
    checkRows(root, {
                        {"one name", "x.dsk", "x.dsk", true},
                        {"two files", "x.dsk", "g.asm", false},
                        {"two spellings, two files", "x.dsk", "X.DSK", false},
                        {"a file and a spelling that does not exist", "g.asm", "G.ASM", false},
                        {"a file and a Greek spelling that does not exist", "ά.dsk", "Ά.dsk", false},
                        {"Latin-1 letters", "été.dsk", "ÉTÉ.DSK", false},
                        {"two new spellings in a folder with files", "out.png", "OUT.PNG", false},
                        {"two folders of two spellings", "Sub/y.dsk", "SUB/y.dsk", false},
                        {"a new file in two folders of two spellings", "Sub/new.png", "SUB/new.png", false},
                    });
}

// An exFAT volume folds names by the up-case table it carries, which may fold letters Unicode
// keeps apart and keep apart what Unicode folds: a name that resolves is one file with what it
// resolves to, whatever Unicode says of the two.
TEST(SameFile, NamesAVolumesOwnTableFoldsAreOneFile) {
    const FoldingMount mount(FoldingMount::ExfatFoldingXToY);
    if (!mount.unavailable.empty()) GTEST_SKIP() << "no mount to test on: " << mount.unavailable;
    const std::string root = mount.folder;
    writeBytes(root + "/x.dsk", "disc");
    writeBytes(root + "/w.dsk", "disk"); // its size and, as a rule, its times too
    writeBytes(root + "/X.dsk", "another disc");
    fs::create_directory(root + "/xs");
    writeBytes(root + "/xs/a.dsk", "disc");
    ASSERT_EQ(readBytes(root + "/y.dsk"), "disc") << "the volume's table was to fold x to Y";
    checkRows(root, {
                        {"a spelling the table folds", "x.dsk", "y.dsk", true},
                        {"a spelling the table folds, in capitals", "x.dsk", "Y.DSK", true},
                        {"a folder of a spelling the table folds", "xs/a.dsk", "ys/a.dsk", true},
                        {"a new file in folders of spellings the table folds", "xs/new.png", "YS/new.png", true},
                        {"capitals the table keeps apart", "x.dsk", "X.dsk", false},
                        {"a file and a spelling of another", "X.dsk", "y.dsk", false},
                        {"a spelling of another file like it in all but its bytes", "w.dsk", "y.dsk", false},
                        {"two files", "x.dsk", "xs/a.dsk", false},
                    });
}

// A folder of many files on exFAT in user space, as a disc collection on a stick, where the
// server searches the folder for each name it is asked about: a check asks about a few of its
// names, not about each one, and a quit signal ends at once a check that searches the folder for
// a spelling the volume's own table folds (x to Y here). Timed against the wall clock.
TEST(SameFileTimed, AFolderOfManyFilesInUserSpaceIsAskedAboutAFewOfThem) {
    constexpr int files = 15000;
    constexpr double bound = 1.0; // seconds; each check asked about every name took several
    const FoldingMount mount(FoldingMount::ExfatFoldingXToY);
    if (!mount.unavailable.empty()) GTEST_SKIP() << "no mount to test on: " << mount.unavailable;
    const std::string root = mount.folder;
    // Names as long as x.dsk, so that its spelling y.dsk may be any of them by the volume's table.
    for (int i = 0; i < files; ++i) {
        const int fd = ::open((root + "/" + std::to_string(10000 + i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << "file " << i;
        ::close(fd);
    }
    writeBytes(root + "/a.dsk", "disc");
    writeBytes(root + "/shot.png", "png");
    writeBytes(root + "/x.dsk", "another disc");
    const auto seconds = [](auto since) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    };
    const Row rows[] = {
        {"an output in capitals beside the disc", "SHOT.PNG", "a.dsk", false},
        {"the output and the disc in capitals", "SHOT.PNG", "A.DSK", false},
        {"the disc in capitals", "A.DSK", "a.dsk", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sameFile(root + "/" + row.a, root + "/" + row.b), row.same);
        EXPECT_LT(seconds(start), bound);
    }

    installQuitSignalHandlers();
    std::atomic<bool> checked{false};
    std::chrono::steady_clock::time_point signalled;
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        signalled = std::chrono::steady_clock::now();
        if (!checked) ::kill(::getpid(), SIGTERM);
    });
    (void)sameFile(root + "/y.dsk", root + "/x.dsk");
    checked = true;
    const auto ended = std::chrono::steady_clock::now();
    signaller.join();
    ASSERT_TRUE(quitSignalReceived()) << "the check searched the whole folder before the signal came";
    EXPECT_LT(std::chrono::duration<double>(ended - signalled).count(), 0.5) << "the check went on after the signal";
}

} // namespace
