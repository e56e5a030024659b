// Media inside ZIP archives: member lists, names and safe extraction, against archives made
// by the zip tool and by Python's zipfile (tests/frontend/zip_fixtures.py).
#include "frontend/ziparchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>

namespace {

// A file that cannot be opened reads as empty, so comparing the result with expected content fails
// there as well.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below folder, as paths relative to it.
QStringList filesBelow(const QString& folder) {
    QStringList files;
    // Hidden files are listed too, so a stray dot file cannot slip past a check on what was
    // written.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
    // The iterator gives no fixed order; sorting makes the list the same on every host.
    files.sort();
    return files;
}

// The archives are written at build time into ZIP_FIXTURE_DIR.
class ZipArchive : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so missing fixtures give this one
    // message instead of a string of misleading ones.
    void SetUp() override { ASSERT_TRUE(QFile::exists(fixture("done"))) << "zip fixtures not built"; }
    static QString fixture(const char* name) { return QStringLiteral(ZIP_FIXTURE_DIR "/") + QString::fromLatin1(name); }

    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // folder, removed again with the object.
    QTemporaryDir destination;
};

// Only the last suffix decides, in any letter case: "games.zip.dsk" is a disc image, and "zip"
// without a dot has no suffix at all.
TEST_F(ZipArchive, ArchivePaths) {
    const struct {
        const char* path;
        bool zip;
    } rows[] = {
        {"games.zip", true},   {"/a/GAMES.ZIP", true}, {"x.Zip", true}, {"games.zip.dsk", false},
        {"games.zipx", false}, {"zip", false},         {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(isZipPath(QString::fromUtf8(row.path)), row.zip) << row.path;
}

// The file name is what follows the last slash or backslash. Where that part is empty, "." or
// "..", the result is empty, which stands for "no usable name": "a/.." gives "", not "a".
TEST_F(ZipArchive, MemberFileNames) {
    const struct {
        const char* entry;
        const char* file;
    } rows[] = {
        {"game.dsk", "game.dsk"},
        {"sub/game.dsk", "game.dsk"},
        {"../../evil.dsk", "evil.dsk"},
        {"/abs/x.cdt", "x.cdt"},
        {"win\\dir\\x.cdt", "x.cdt"},
        {"sub/:x.dsk", ":x.dsk"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"a/..", ""},
        {"sub/", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zipMemberFileName(QString::fromUtf8(row.entry)), QString::fromUtf8(row.file)) << row.entry;
}

TEST_F(ZipArchive, MediaEntriesInArchiveOrderWithoutFolders) {
    // Sorting by name would put "B.DSK" first; the expected order shows that the list follows the
    // archive. Entries keep their folder part, as extraction needs the full member name.
    EXPECT_EQ(zipMediaEntries(fixture("tool.zip"), {QStringLiteral("dsk")}),
              QStringList({QStringLiteral("sub/game.dsk"), QStringLiteral("B.DSK")}));
    EXPECT_EQ(zipMediaEntries(fixture("tool.zip"), {QStringLiteral("cdt"), QStringLiteral("wav")}),
              QStringList({QStringLiteral("t.cdt")}));
    EXPECT_TRUE(zipMediaEntries(fixture("tool.zip"), {QStringLiteral("cpr"), QStringLiteral("bin")}).isEmpty());
    QString error;
    // An empty list alone may just mean that nothing matched; the error text is what marks an
    // archive that could not be read.
    EXPECT_TRUE(zipMediaEntries(fixture("missing.zip"), {QStringLiteral("dsk")}, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // Without this the message of the missing file would still be there and satisfy the next
    // check.
    error.clear();
    EXPECT_TRUE(zipMediaEntries(fixture("src/readme.txt"), {QStringLiteral("dsk")}, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ZipArchive, EachExtractionGetsAFolderOfItsOwn) {
    QString error;
    const QString first =
        extractZipMember(fixture("tool.zip"), QStringLiteral("sub/game.dsk"), destination.path(), &error);
    ASSERT_FALSE(first.isEmpty()) << error.toStdString();
    EXPECT_EQ(QFileInfo(first).fileName(), "game.dsk");
    // The parent of the file's own folder is the destination itself: the member's "sub/" is not
    // rebuilt below it.
    EXPECT_EQ(QFileInfo(QFileInfo(first).path()).path(), destination.path());
    EXPECT_EQ(readFile(first), "EXTENDED game");
    const QString second = extractZipMember(fixture("tool.zip"), QStringLiteral("sub/game.dsk"), destination.path());
    ASSERT_FALSE(second.isEmpty());
    // The same member extracted twice gets two paths, so a file already in use is not overwritten
    // by the later extraction.
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFile::exists(first));
}

TEST_F(ZipArchive, MemberNamesNeverLeaveTheFolder) {
    // Two levels down, so that a name that did climb would still land inside the temporary folder,
    // where filesBelow finds it: "../../evil.dsk" taken from a/b would become evil.dsk at the top.
    const QString inner = destination.filePath(QStringLiteral("a/b"));
    QDir().mkpath(inner);
    QString error;
    const QString evil = extractZipMember(fixture("evil.zip"), QStringLiteral("../../evil.dsk"), inner, &error);
    ASSERT_FALSE(evil.isEmpty()) << error.toStdString();
    // The slash matters: a sibling such as "a/bc" also starts with the text "a/b".
    EXPECT_TRUE(evil.startsWith(inner + u'/'));
    const QStringList files = filesBelow(destination.path());
    ASSERT_EQ(files.size(), 1) << files.join(u' ').toStdString();
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("a/b/x-")) && files[0].endsWith(QStringLiteral("/evil.dsk")));

    for (const char* name : {"", ".", "..", "a/.."}) {
        error.clear();
        EXPECT_TRUE(extractZipMember(fixture("names.zip"), QString::fromUtf8(name), inner, &error).isEmpty()) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
    // A proper member of the same archive still comes out, so the refusals above are due to the
    // names and not to the archive.
    EXPECT_FALSE(extractZipMember(fixture("names.zip"), QStringLiteral("ok.dsk"), inner).isEmpty());
}

// Each row expects a fragment of the message, so that a refusal for the wrong reason fails too.
// NoSuchMember asks for "game.dsk" where the archive holds "sub/game.dsk": a member is found by
// its full name only.
TEST_F(ZipArchive, FailuresLeaveNothingBehind) {
    const struct {
        const char* name;
        const char* archive;
        const char* entry;
        const char* message;
    } rows[] = {
        {"SizeFromTheHeader", "bomb.zip", "big.dsk", "larger than"},
        {"SizeCountedWhileInflating", "liar.zip", "big.dsk", "larger than"},
        {"CrcError", "crc.zip", "game.dsk", "damaged"},
        {"InflateError", "inflate.zip", "game.dsk", "damaged"},
        {"NoSuchMember", "tool.zip", "game.dsk", "no member"},
        {"NotAMediaKind", "tool.zip", "readme.txt", "not a disc"},
        {"NotAnArchive", "src/readme.txt", "x.dsk", "cannot be read"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::clock_t started = std::clock(); // processor time, which a loaded host does not stretch
        QString error;
        EXPECT_TRUE(
            extractZipMember(fixture(row.archive), QString::fromUtf8(row.entry), destination.path(), &error).isEmpty());
        EXPECT_LT(double(std::clock() - started) / CLOCKS_PER_SEC, 5.0);
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.message))) << error.toStdString();
        // Folders count here as well, so an extraction folder left empty after a failure is
        // caught, though the printed list would then be blank. The rows share one destination, so
        // a leftover also fails the rows after it.
        EXPECT_TRUE(QDir(destination.path()).isEmpty()) << filesBelow(destination.path()).join(u' ').toStdString();
    }
}

// The limit goes by suffix, in any letter case, and 0 means the kind is not accepted: a nested
// "a.zip" gets 0, and so does "dsk", which has no suffix. The shifts are bytes in binary units, 1
// << 20 being 1048576.
TEST_F(ZipArchive, KindLimits) {
    const struct {
        const char* name;
        qint64 limit;
    } rows[] = {
        {"a.dsk", discFileLimit},
        {"A.DSK", discFileLimit},
        {"a.cpr", 1 << 20},
        {"a.bin", 1 << 20},
        {"a.cdt", qint64(64) << 20},
        {"a.wav", qint64(1) << 30},
        {"a.tzx", 0},
        {"a.zip", 0},
        {"dsk", 0},
    };
    for (const auto& row : rows) EXPECT_EQ(mediaSizeLimit(QString::fromUtf8(row.name)), row.limit) << row.name;
    // An explicit limit holds over the kind's.
    QString error;
    EXPECT_TRUE(
        extractZipMember(fixture("tool.zip"), QStringLiteral("B.DSK"), destination.path(), &error, 5).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("larger than 5 bytes")));
}

} // namespace
