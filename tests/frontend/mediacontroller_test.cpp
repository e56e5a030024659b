// The media controller over the real drive, tape and cartridge records, without threads: what
// each slot shows after inserts and ejects that work and that fail, archive members, write-back
// of changed media, and the blank media.
#include "frontend/mediacontroller.h"

#include "core/disc/fdc.h"
#include "core/io/tape.h"
#include "core/memory/cartridge.h"
#include "core/memory/memory.h"
#include "frontend/lockedtempfolder.h"
#include "tests/frontend/media_test_support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/screen_reader.h"
#include "tests/tape/tape_images.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using Event = std::pair<MediaSlot, QString>;

class MediaControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        media = std::make_unique<MediaController>();
        QObject::connect(media.get(), &MediaController::mediaChanged,
                         [this](MediaSlot slot, const QString& text) { events.emplace_back(slot, text); });
    }
    void TearDown() override {
        media.reset();
        reset();
    }
    static void reset() {
        for (DiscDrive& drive : fdc.drives) {
            drive.dirty = 0;
            drive.writeProtected = 0;
            drive.ejectImage();
        }
        tapeEject();
        tape.motor = 0;
        replaceCartridgeImage(nullptr);
        cartridgeMode = false;
    }
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    QString blankDisc(const char* name, BlankDiscFormat format = BlankDiscFormat::Data) {
        writeFile(path(name), bytesOf(blankDiscImage(true, 1, format)));
        return path(name);
    }
    // An archive made by the zip tool from files given as (name inside, bytes).
    QString zip(const char* name, const std::vector<std::pair<QString, QByteArray>>& members) {
        QTemporaryDir src;
        QStringList names;
        for (const auto& [member, bytes] : members) {
            writeFile(src.filePath(member), bytes);
            names << QStringLiteral("'%1'").arg(member);
        }
        const QString command =
            QStringLiteral("cd '%1' && zip -q '%2' %3").arg(src.path(), path(name), names.join(u' '));
        EXPECT_EQ(std::system(command.toLocal8Bit().constData()), 0) << "the zip tool is needed";
        return path(name);
    }
    // Marks a sector of the disc in the drive as changed by the machine.
    static void changeDisc(int drive, uint8_t value) {
        uint32_t size = 0;
        uint8_t* sector = fdc.drives[drive].findSectorData(0, fdc.drives[drive].getSectorInfo(0, 0, 0).R, &size);
        ASSERT_NE(sector, nullptr);
        std::memset(sector, value, size);
        fdc.drives[drive].dirty = 1;
    }

    QTemporaryDir dir;
    std::unique_ptr<MediaController> media;
    std::vector<Event> events;
};

// What the user is told though nothing failed, and what the slot then shows.
TEST_F(MediaControllerTest, ADiscWrittenBesideItsFileIsToldAndTheSlotFollowsIt) {
    std::vector<Event> notes;
    QObject::connect(media.get(), &MediaController::mediaNote,
                     [&notes](MediaSlot slot, const QString& text) { notes.emplace_back(slot, text); });
    const QString game = blankDisc("game.dsk");
    const QString beside = path("game.belvora.dsk");
    ASSERT_TRUE(media->insertDiskB(game, {}));
    changeDisc(1, 0x42);
    QByteArray theirs = readFile(game);
    theirs.append('x'); // another program changed the file meanwhile
    writeFile(game, theirs);
    events.clear();

    // Quit: the change goes beside, the slot (and so the settings) name the new file.
    EXPECT_TRUE(media->flushDiscs().isEmpty());
    EXPECT_EQ(readFile(game), theirs);
    EXPECT_EQ(readFile(beside).at(256 + 256), 0x42);
    EXPECT_EQ(media->diskBPath, beside);
    EXPECT_EQ(events, std::vector<Event>({{MediaSlot::DiskB, QStringLiteral("game.belvora")}}));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, MediaSlot::DiskB);
    EXPECT_TRUE(notes[0].second.contains(QStringLiteral("changed by another program")))
        << notes[0].second.toStdString();
    EXPECT_TRUE(notes[0].second.contains(beside)) << notes[0].second.toStdString();

    // Nothing to tell when nothing went elsewhere; an eject that writes beside tells it too.
    notes.clear();
    EXPECT_TRUE(media->flushDiscs().isEmpty());
    changeDisc(1, 0x43);
    EXPECT_TRUE(media->flushDiscs().isEmpty());
    EXPECT_TRUE(notes.empty());
    changeDisc(1, 0x44);
    writeFile(beside, theirs);
    EXPECT_TRUE(media->ejectDiskB());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(readFile(path("game.belvora.belvora.dsk")).at(256 + 256), 0x44);

    // A truncated disc is taken, and said to be.
    notes.clear();
    writeFile(path("short.dsk"), readFile(game).left(256 + 256 + 512));
    ASSERT_TRUE(media->insertDiskA(path("short.dsk"), {}));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, MediaSlot::DiskA);
    EXPECT_TRUE(notes[0].second.contains(QStringLiteral("truncated"))) << notes[0].second.toStdString();
}

TEST_F(MediaControllerTest, DiscSlotFollowsWhatTheDriveHolds) {
    const QString game = blankDisc("Game.V2.dsk");
    QString error;
    ASSERT_TRUE(media->insertDiskA(game, {}, &error)) << error.toStdString();
    EXPECT_EQ(events, std::vector<Event>({{MediaSlot::DiskA, QStringLiteral("Game.V2")}}));
    EXPECT_EQ(media->diskAPath, game);

    // A file the drive refuses leaves the old disc in and the slot as it was.
    writeFile(path("short.dsk"), QByteArray(200, 'x'));
    EXPECT_FALSE(media->insertDiskA(path("short.dsk"), {}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(fdc.drives[0].inserted);
    EXPECT_EQ(fdc.drives[0].path, game.toStdString());
    EXPECT_EQ(media->diskAPath, game);
    EXPECT_EQ(events.size(), 1u);

    EXPECT_TRUE(media->ejectDiskB());
    EXPECT_EQ(events.size(), 1u); // an empty drive: nothing to say

    // A changed disc whose folder has gone cannot be written back: it stays in, and so does
    // the chip; another disc is refused for the same reason.
    const QString inner = path("gone/Inner.dsk");
    QDir().mkpath(path("gone"));
    QFile::copy(game, inner);
    ASSERT_TRUE(media->insertDiskB(inner, {}));
    changeDisc(1, 0x11);
    ASSERT_TRUE(QDir(path("gone")).removeRecursively());
    events.clear();
    EXPECT_FALSE(media->ejectDiskB(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(media->insertDiskB(game, {}, &error));
    EXPECT_TRUE(fdc.drives[1].inserted);
    EXPECT_EQ(media->diskBPath, inner);
    EXPECT_TRUE(events.empty());

    QDir().mkpath(path("gone"));
    EXPECT_TRUE(media->ejectDiskB());
    EXPECT_EQ(readFile(inner).size(), 269056);
    EXPECT_EQ(events, std::vector<Event>({{MediaSlot::DiskB, QStringLiteral("<Empty>")}}));
}

// A changed disc whose folder was made read-only after the load cannot be written back at all
// (the folder is judged by its bits, so also for root): what each answer to the question does
// at an eject, at a load over the disc and at Quit.
TEST_F(MediaControllerTest, ADiscThatCannotBeWrittenBackIsSavedElsewhereDroppedOrKept) {
    using Choice = ArchiveCopyChoice;
    const QByteArray blank = bytesOf(blankDiscImage(true, 1, BlankDiscFormat::Data));
    const QString other = blankDisc("other.dsk");
    QDir().mkpath(path("taken.dsk")); // a folder: a save to it fails
    const auto eject = [this](QString* error) { return media->ejectDiskA(error); };
    const auto load = [this, other](QString* error) { return media->insertDiskA(other, {}, error); };
    const auto quit = [this](QString* error) {
        bool cancelled = false;
        *error = media->flushDiscs(&cancelled).join(u'\n');
        return !cancelled && error->isEmpty();
    };
    const Choice discard{Choice::Discard, {}}, cancel{Choice::Cancel, {}};
    const auto saveTo = [this](const char* name) { return Choice{Choice::Save, path(name)}; };
    const struct {
        const char* name;
        std::function<bool(QString*)> act;
        std::vector<Choice> answers; // in turn
        bool done;
        const char* holds; // the drive's file after it
        bool dirty;
        const char* saved; // the file given the changes, or null
    } rows[] = {
        {"EjectSaved", eject, {saveTo("eject.dsk")}, true, "", false, "eject.dsk"},
        {"EjectDiscarded", eject, {discard}, true, "", false, nullptr},
        {"EjectCancelled", eject, {cancel}, false, "game.dsk", true, nullptr},
        {"LoadSaved", load, {saveTo("load.dsk")}, true, "other.dsk", false, "load.dsk"},
        {"LoadDiscarded", load, {discard}, true, "other.dsk", false, nullptr},
        {"LoadCancelled", load, {cancel}, false, "game.dsk", true, nullptr},
        {"QuitSaved", quit, {saveTo("quit.dsk")}, true, "quit.dsk", false, "quit.dsk"},
        {"QuitDiscarded", quit, {discard}, true, "game.dsk", false, nullptr},
        {"QuitCancelled", quit, {cancel}, false, "game.dsk", true, nullptr},
        {"FailedSaveAsksAgain", eject, {saveTo("taken.dsk"), saveTo("again.dsk")}, true, "", false, "again.dsk"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = path(row.name);
        const QString game = folder + QStringLiteral("/game.dsk");
        writeFile(game, blank);
        ASSERT_TRUE(media->insertDiskA(game, {}));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        changeDisc(0, 0x42);
        const QStringList filesBefore = QDir(dir.path()).entryList(QDir::Files);
        QStringList reasons;
        media->askUnsavedDisc = [&](MediaSlot slot, const QString& reason) {
            EXPECT_EQ(slot, MediaSlot::DiskA);
            reasons << reason;
            return reasons.size() <= qsizetype(row.answers.size()) ? row.answers[reasons.size() - 1] : cancel;
        };

        QString error;
        EXPECT_EQ(row.act(&error), row.done);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString(); // the user chose; nothing else failed
        ASSERT_EQ(reasons.size(), qsizetype(row.answers.size()));
        EXPECT_TRUE(reasons[0].contains(game)) << reasons[0].toStdString(); // the write-back's own
        for (qsizetype i = 1; i < reasons.size(); ++i)
            EXPECT_TRUE(reasons[i].contains(row.answers[i - 1].path)) << reasons[i].toStdString();
        EXPECT_EQ(QFileInfo(QString::fromStdString(fdc.drives[0].path)).fileName(), row.holds);
        EXPECT_EQ(QFileInfo(media->diskAPath).fileName(), row.holds);
        EXPECT_EQ(bool(fdc.drives[0].dirty), row.dirty);
        EXPECT_EQ(readFile(game), blank);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"game.dsk"}); // no copy beside it
        QStringList filesAfter = QDir(dir.path()).entryList(QDir::Files);
        if (row.saved) {
            const QByteArray saved = readFile(path(row.saved));
            ASSERT_EQ(saved.size(), blank.size());
            EXPECT_EQ(saved.at(256 + 256), 0x42);
            filesAfter.removeOne(QString::fromLatin1(row.saved));
        }
        EXPECT_EQ(filesAfter, filesBefore);

        media->askUnsavedDisc = nullptr;
        fdc.drives[0].dirty = 0;
        EXPECT_TRUE(media->ejectDiskA());
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
}

// A drive takes its own disc again: the change is written back first and the file read anew.
// The other drive still refuses that file and keeps its disc.
TEST_F(MediaControllerTest, ADriveTakesItsOwnDiscAgainAndTheOtherDriveRefusesIt) {
    const QString game = blankDisc("game.dsk");
    QString error;
    ASSERT_TRUE(media->insertDiskA(game, {}, &error)) << error.toStdString();
    changeDisc(0, 0x42);
    EXPECT_TRUE(media->insertDiskA(game, {}, &error)) << error.toStdString();
    EXPECT_TRUE(fdc.drives[0].inserted);
    EXPECT_FALSE(fdc.drives[0].dirty);
    EXPECT_EQ(readFile(game).at(256 + 256), 0x42); // the first sector's data
    EXPECT_EQ(fdc.drives[0].buffer.at(256 + 256), 0x42);
    EXPECT_EQ(media->diskAPath, game);
    EXPECT_EQ(events, std::vector<Event>(
                          {{MediaSlot::DiskA, QStringLiteral("game")}, {MediaSlot::DiskA, QStringLiteral("game")}}));

    const QString other = blankDisc("other.dsk");
    ASSERT_TRUE(media->insertDiskB(other, {}));
    changeDisc(0, 0x43);
    events.clear();
    EXPECT_FALSE(media->insertDiskB(game, {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("already in the other drive"))) << error.toStdString();
    EXPECT_EQ(fdc.drives[1].path, other.toStdString());
    EXPECT_EQ(media->diskBPath, other);
    EXPECT_TRUE(fdc.drives[0].dirty); // drive A's change is still its own, not yet written
    EXPECT_TRUE(events.empty());
}

TEST_F(MediaControllerTest, ArchiveDiscsAreExtractedApartAndTheArchiveNeverRewritten) {
    const QByteArray blank = bytesOf(blankDiscImage(true, 1, BlankDiscFormat::Data));
    const QString first = zip("first.zip", {{QStringLiteral("sub/game.dsk"), blank}});
    const QString second = zip("second.zip", {{QStringLiteral("game.dsk"), blank}});
    const QByteArray firstMd5 = md5(first);
    QString error;
    ASSERT_TRUE(media->insertDiskA(first, QStringLiteral("sub/game.dsk"), &error)) << error.toStdString();
    ASSERT_TRUE(media->insertDiskB(second, QStringLiteral("game.dsk"), &error)) << error.toStdString();
    EXPECT_EQ(events, std::vector<Event>(
                          {{MediaSlot::DiskA, QStringLiteral("game")}, {MediaSlot::DiskB, QStringLiteral("game")}}));
    EXPECT_EQ(media->diskAPath, first);
    EXPECT_EQ(media->diskAEntry, "sub/game.dsk");
    const QString copyA = QString::fromStdString(fdc.drives[0].path);
    const QString copyB = QString::fromStdString(fdc.drives[1].path);
    EXPECT_NE(copyA, copyB);
    EXPECT_EQ(QFileInfo(copyA).fileName(), "game.dsk");

    changeDisc(0, 0x42);
    changeDisc(1, 0x43);
    std::vector<std::pair<MediaSlot, QString>> asked;
    ArchiveCopyChoice answer{ArchiveCopyChoice::Cancel, {}};
    media->askArchiveCopy = [&](MediaSlot slot, const QString& entry) {
        asked.emplace_back(slot, entry);
        return answer;
    };
    EXPECT_FALSE(media->ejectDiskA(&error));
    EXPECT_TRUE(error.isEmpty()); // cancelled, not failed
    EXPECT_TRUE(fdc.drives[0].inserted);

    answer = {ArchiveCopyChoice::Save, path("saved.dsk")};
    EXPECT_TRUE(media->ejectDiskA(&error)) << error.toStdString();
    const QByteArray saved = readFile(path("saved.dsk"));
    ASSERT_EQ(saved.size(), blank.size());
    EXPECT_EQ(saved[256 + 256], 0x42); // the first sector's data
    EXPECT_EQ(md5(first), firstMd5);

    // Replacing the changed disc asks too; dropping the change writes nothing.
    answer = {ArchiveCopyChoice::Discard, {}};
    EXPECT_TRUE(media->insertDiskB(blankDisc("plain.dsk"), {}));
    EXPECT_EQ(asked, (std::vector<std::pair<MediaSlot, QString>>{{MediaSlot::DiskA, QStringLiteral("sub/game.dsk")},
                                                                 {MediaSlot::DiskA, QStringLiteral("sub/game.dsk")},
                                                                 {MediaSlot::DiskB, QStringLiteral("game.dsk")}}));
    EXPECT_EQ(media->diskBEntry, "");

    // Each extracted copy went with its disc once the question was answered; the folder goes
    // with the controller.
    EXPECT_FALSE(QFileInfo::exists(copyA));
    EXPECT_FALSE(QFileInfo::exists(copyB));
    const QString folder = QFileInfo(QFileInfo(copyA).path()).path();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    media.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// An archive member's extracted copy lives as long as its slot holds it: an eject, a
// replacement or a failed insert takes it away, and the archive is never touched.
TEST_F(MediaControllerTest, ExtractedCopiesGoWithTheirMedia) {
    const QByteArray disc = bytesOf(blankDiscImage(true, 1, BlankDiscFormat::Data));
    const QByteArray cdt = bytesOf(CdtImage().tone(3500, 10).bytes());
    const QString archive = zip("media.zip", {{QStringLiteral("a.dsk"), disc},
                                              {QStringLiteral("b.dsk"), disc},
                                              {QStringLiteral("bad.dsk"), "no disc"},
                                              {QStringLiteral("t.cdt"), cdt},
                                              {QStringLiteral("u.cdt"), cdt},
                                              {QStringLiteral("bad.cdt"), "ZXTape!"},
                                              {QStringLiteral("c.cpr"), QByteArray(300, 'c')},
                                              {QStringLiteral("d.cpr"), QByteArray(300, 'd')},
                                              {QStringLiteral("empty.cpr"), QByteArray()}});
    const QByteArray archiveMd5 = md5(archive);
    // A disc that stays in drive B throughout shows where the copies go.
    ASSERT_TRUE(media->insertDiskB(archive, QStringLiteral("b.dsk")));
    const QString stays = QString::fromStdString(fdc.drives[1].path);
    const QDir temp(QFileInfo(QFileInfo(stays).path()).path());
    const auto copies = [&] {
        return int(temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size()) - 1;
    };
    const QString plainDisc = blankDisc("plain.dsk");
    const QString member = archive;
    const auto step = [](std::function<bool()> act, bool result, int copiesAfter) {
        return std::make_tuple(std::move(act), result, copiesAfter);
    };
    using Step = std::tuple<std::function<bool()>, bool, int>;
    const struct {
        const char* name;
        std::vector<Step> steps; // each: what the user does, its result, the copies after it
    } rows[] = {
        {"disc inserted and ejected",
         {step([&] { return media->insertDiskA(member, QStringLiteral("a.dsk")); }, true, 1),
          step([&] { return media->ejectDiskA(); }, true, 0)}},
        {"disc replaced by a member, then by a file",
         {step([&] { return media->insertDiskA(member, QStringLiteral("a.dsk")); }, true, 1),
          step([&] { return media->insertDiskA(member, QStringLiteral("a.dsk")); }, true, 1),
          step([&] { return media->insertDiskA(plainDisc, {}); }, true, 0),
          step([&] { return media->ejectDiskA(); }, true, 0)}},
        {"disc that fails to load",
         {step([&] { return media->insertDiskA(member, QStringLiteral("bad.dsk")); }, false, 0),
          step([&] { return media->insertDiskA(member, QStringLiteral("a.dsk")); }, true, 1),
          step([&] { return media->insertDiskA(member, QStringLiteral("bad.dsk")); }, false, 1),
          step([&] { return media->ejectDiskA(); }, true, 0)}},
        {"tape replaced, failed and ejected",
         {step([&] { return media->insertTape(member, QStringLiteral("t.cdt")); }, true, 1),
          step([&] { return media->insertTape(member, QStringLiteral("u.cdt")); }, true, 1),
          step([&] { return media->insertTape(member, QStringLiteral("bad.cdt")); }, false, 1),
          step([&] { return media->ejectTape(), true; }, true, 0)}},
        {"cartridge replaced, failed, blank and ejected",
         {step([&] { return media->insertCartridge(member, QStringLiteral("c.cpr")); }, true, 1),
          step([&] { return media->insertCartridge(member, QStringLiteral("empty.cpr")); }, false, 1),
          step([&] { return media->insertCartridge(member, QStringLiteral("d.cpr")); }, true, 1),
          step([&] { return media->insertBlankCartridge(path("blank.cpr")); }, true, 0),
          step([&] { return media->insertCartridge(member, QStringLiteral("c.cpr")); }, true, 1),
          step([&] { return media->ejectCartridge(); }, true, 0)}},
    };
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE(std::string(row.name) + ", step " + std::to_string(i + 1));
            const auto& [act, result, copiesAfter] = row.steps[i];
            EXPECT_EQ(act(), result);
            EXPECT_EQ(copies(), copiesAfter)
                << temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
        }
    }
    EXPECT_TRUE(QFileInfo::exists(stays));
    EXPECT_EQ(md5(archive), archiveMd5);
    media.reset();
    EXPECT_FALSE(temp.exists());
}

// A run that was killed leaves its members' copies in the temporary folder. The next start
// removes such a folder, but never one a running controller holds, never what a link inside
// points to, and nothing but this user's folders of that name.
TEST_F(MediaControllerTest, LeftoverTempFoldersGoAndNothingElse) {
    const PrivateTempFolder temp;
    ASSERT_EQ(QDir::tempPath(), temp.path()); // read from TMPDIR on every call
    const auto at = [&](const char* name) { return temp.filePath(QString::fromUtf8(name)); };
    writeFile(path("outside/kept.txt"), "kept");
    // A folder as a killed run leaves it (and as the version without locks left every one).
    writeFile(at("belvora-media-dead01/sub/game.dsk"), "copy");
    ASSERT_TRUE(QFile::link(path("outside/kept.txt"), at("belvora-media-dead01/link-to-file")));
    ASSERT_TRUE(QFile::link(path("outside"), at("belvora-media-dead01/sub/link-to-folder")));
    // Not folders of this user's runs.
    ASSERT_TRUE(QFile::link(path("outside"), at("belvora-media-link01")));
    writeFile(at("belvora-media-file01"), "file");
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("belvora-media-fifo01")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(at("belvora-other-abc123")));
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_TRUE(QDir().mkpath(at("belvora-media-user01")));
        ASSERT_EQ(::chown(QFile::encodeName(at("belvora-media-user01")).constData(), 65534, 65534), 0);
    }
    // Held by a running controller, the lock taken by a descriptor of its own as another
    // process's would be.
    const QString archive =
        zip("held.zip", {{QStringLiteral("held.dsk"), bytesOf(blankDiscImage(true, 1, BlankDiscFormat::Data))}});
    ASSERT_TRUE(media->insertDiskA(archive, QStringLiteral("held.dsk")));
    const QString copy = QString::fromStdString(fdc.drives[0].path);
    QString held = copy;
    while (QFileInfo(held).absolutePath() != temp.path()) held = QFileInfo(held).absolutePath();
    struct stat heldInfo;
    ASSERT_EQ(::lstat(QFile::encodeName(held).constData(), &heldInfo), 0);
    EXPECT_EQ(heldInfo.st_mode & 0777, 0700u);

    MediaController::removeLeftoverFolders();
    const struct {
        QString name;
        bool kept;
    } rows[] = {
        {QStringLiteral("belvora-media-dead01"), false},
        {QFileInfo(held).fileName(), true},
        {QStringLiteral("belvora-media-link01"), true},
        {QStringLiteral("belvora-media-file01"), true},
        {QStringLiteral("belvora-media-fifo01"), true},
        {QStringLiteral("belvora-other-abc123"), true},
        {root ? QStringLiteral("belvora-media-user01") : QString(), true},
    };
    for (const auto& row : rows) {
        if (row.name.isEmpty()) continue;
        struct stat info;
        EXPECT_EQ(::lstat(QFile::encodeName(temp.filePath(row.name)).constData(), &info) == 0, row.kept)
            << row.name.toStdString();
    }
    EXPECT_TRUE(QFileInfo(copy).isFile());
    EXPECT_EQ(readFile(path("outside/kept.txt")), "kept");
    EXPECT_EQ(QDir(path("outside")).entryList(QDir::Files), QStringList{"kept.txt"});
    media.reset();
    EXPECT_FALSE(QFileInfo::exists(held));
}

// Another start's sweep can come between the making of a folder and its lock: the maker whose
// folder a sweep holds or has removed makes another, and hands out only a folder that is there.
TEST(LockedTempFolderTest, AFolderASweepTakesBeforeItsLockIsGivenUp) {
    const struct {
        const char* name;
        bool removed; // the sweep has removed the folder; else it holds the folder's lock
    } rows[] = {{"removed by the sweep", true}, {"held by the sweep", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QTemporaryDir parent;
        const QString prefix = QStringLiteral("belvora-media-");
        QString first;
        int sweepFd = -1;
        const LockedTempFolder folder(parent.path(), prefix, [&](const QString& path) {
            if (!first.isEmpty()) return;
            first = path;
            if (row.removed) {
                EXPECT_EQ(removeLeftoverTempFolders(parent.path(), prefix), 1);
                return;
            }
            sweepFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
            EXPECT_EQ(::flock(sweepFd, LOCK_EX | LOCK_NB), 0);
        });
        ASSERT_TRUE(folder.isValid()) << folder.errorString().toStdString();
        EXPECT_NE(folder.path().toStdString(), first.toStdString());
        EXPECT_EQ(QFileInfo::exists(first), !row.removed);
        QFile copy(folder.path() + QStringLiteral("/copy"));
        EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
        // The sweep that held the first goes on; the maker's folder stays.
        if (sweepFd >= 0) ::close(sweepFd);
        removeLeftoverTempFolders(parent.path(), prefix);
        EXPECT_FALSE(QFileInfo::exists(first));
        EXPECT_TRUE(QFileInfo::exists(folder.path()));
    }
}

// A mount namespace of the test's own while it lives: what the test mounts is seen by nothing
// else, and goes with the process however the test ends.
class OwnMountNamespace {
public:
    OwnMountNamespace() : original(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
        entered = original >= 0 && ::unshare(CLONE_NEWNS) == 0;
        if (!entered || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            problem = std::strerror(errno);
    }
    ~OwnMountNamespace() {
        if (entered) ::setns(original, CLONE_NEWNS);
        if (original >= 0) ::close(original);
    }
    std::string problem; // empty once the namespace is there
private:
    int original;
    bool entered = false;
};

// A mount taken away at the end, whatever happened in between.
class TestMount {
public:
    TestMount(const QString& source, const QString& target, bool tmpfs) : target(QFile::encodeName(target)) {
        mounted = tmpfs ? ::mount("tmpfs", this->target.constData(), "tmpfs", 0, "size=1m") == 0
                        : ::mount(QFile::encodeName(source).constData(), this->target.constData(), nullptr, MS_BIND,
                                  nullptr) == 0;
        if (!mounted) problem = std::strerror(errno);
    }
    ~TestMount() {
        if (mounted) ::umount2(target.constData(), MNT_DETACH);
    }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;
    // As umount -l: the mount point is left bare.
    bool unmountLazily() {
        mounted = mounted && ::umount2(target.constData(), MNT_DETACH) != 0;
        return !mounted;
    }
    std::string problem;

private:
    QByteArray target;
    bool mounted = false;
};

// A leftover folder with a mount point in it, or mounted over itself, holds what is not the
// sweep's: a folder bound from elsewhere (of the same file system, so of the same device) or
// another file system. The sweep enters no mount point, so the mount point, the folders it
// lies in and what it holds stay; the rest of the folder goes.
TEST(LockedTempFolderTest, TheSweepEntersNoMountPoint) {
    const QTemporaryDir outside; // made before TMPDIR points elsewhere, on the same file system
    const OwnMountNamespace mountNamespace;
    if (!mountNamespace.problem.empty()) GTEST_SKIP() << "no mount namespace: " << mountNamespace.problem;
    const PrivateTempFolder temp;
    const struct {
        const char* name;
        const char* mountPoint; // the first folder is the leftover one
        bool tmpfs;             // else a folder of outside bound there
    } rows[] = {
        {"a folder of the same file system bound inside", "belvora-media-dead01/sub/bound", false},
        {"a file system mounted inside", "belvora-media-dead02/sub/tmpfs", true},
        {"the leftover folder itself bound over", "belvora-media-dead03", false},
    };
    std::vector<std::unique_ptr<TestMount>> mounts; // after temp: unmounted before it is removed
    for (const auto& row : rows) {
        const QString point = temp.filePath(QString::fromUtf8(row.mountPoint));
        const QString leftover = temp.filePath(QString::fromUtf8(row.mountPoint).section(u'/', 0, 0));
        const QString source = outside.filePath(QString::fromUtf8(row.name));
        if (point != leftover) {
            writeFile(leftover + QStringLiteral("/gone/file"), "gone");
            writeFile(QFileInfo(point).path() + QStringLiteral("/gone"), "gone");
        }
        ASSERT_TRUE(QDir().mkpath(point) && QDir().mkpath(source));
        mounts.push_back(std::make_unique<TestMount>(source, point, row.tmpfs));
        if (!mounts.back()->problem.empty()) GTEST_SKIP() << "cannot mount: " << mounts.back()->problem;
        writeFile(point + QStringLiteral("/kept"), "kept");
    }

    MediaController::removeLeftoverFolders();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString point = temp.filePath(QString::fromUtf8(row.mountPoint));
        const QString leftover = temp.filePath(QString::fromUtf8(row.mountPoint).section(u'/', 0, 0));
        EXPECT_EQ(readFile(point + QStringLiteral("/kept")), "kept");
        if (!row.tmpfs) {
            EXPECT_EQ(readFile(outside.filePath(QString::fromUtf8(row.name)) + "/kept"), "kept");
        }
        for (QString folder = point; folder.startsWith(leftover); folder = QFileInfo(folder).path())
            EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        if (point != leftover) {
            EXPECT_FALSE(QFileInfo::exists(leftover + QStringLiteral("/gone")));
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(point).path() + QStringLiteral("/gone")));
        }
    }
}

// A temporary folder reached through a link (TMPDIR naming a link) is swept as the folder it
// names.
TEST(LockedTempFolderTest, ATemporaryFolderBehindALinkIsSwept) {
    const QTemporaryDir real;
    const QTemporaryDir links;
    const QString parent = links.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QFile::link(real.path(), parent));
    ASSERT_TRUE(QDir().mkpath(real.filePath(QStringLiteral("belvora-media-dead01"))));
    EXPECT_EQ(removeLeftoverTempFolders(parent, QStringLiteral("belvora-media-")), 1);
    EXPECT_FALSE(QFileInfo::exists(real.filePath(QStringLiteral("belvora-media-dead01"))));
}

// The display is lost after the stick that held a changed disc was unmounted under the run,
// its mount point left bare: the disc is kept in the data folder's DSK folder, never in the
// bare mount point (the dialogs' folder here), which the stick hides once it is back.
TEST_F(MediaControllerTest, ADiscWhoseStickWasUnmountedIsNotKeptInTheBareMountPoint) {
    const OwnMountNamespace mountNamespace;
    if (!mountNamespace.problem.empty()) GTEST_SKIP() << "no mount namespace: " << mountNamespace.problem;
    const QByteArray blank = bytesOf(blankDiscImage(true, 1, BlankDiscFormat::Data));
    const QString kept = path("data/DSK");
    ASSERT_TRUE(QDir().mkpath(kept));
    const struct {
        const char* name;
        const char* image; // on the stick
    } rows[] = {
        {"at the stick's top", "a.dsk"},
        {"in a folder of the stick", "games/a.dsk"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString stick = path(row.name);
        ASSERT_TRUE(QDir().mkpath(stick));
        TestMount mount({}, stick, true);
        if (!mount.problem.empty()) GTEST_SKIP() << "cannot mount: " << mount.problem;
        const QString image = stick + u'/' + QString::fromUtf8(row.image);
        writeFile(image, blank);
        ASSERT_TRUE(media->insertDiskA(image, {}));
        changeDisc(0, 0x42);
        ASSERT_TRUE(mount.unmountLazily());

        const QStringList said = media->keepMediaWithoutQuit({stick, kept}, {kept});
        const QString copy = kept + QStringLiteral("/a.belvora.dsk");
        EXPECT_EQ(said.join(u'\n').toStdString(), QStringLiteral("The disc image %1 could be written neither back nor "
                                                                 "beside itself; this machine's disc was written to "
                                                                 "%2 instead.")
                                                      .arg(image, copy)
                                                      .toStdString());
        EXPECT_EQ(QDir(stick).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString(), "")
            << "written into the bare mount point";
        EXPECT_EQ(readFile(copy).mid(256 + 256, 1), QByteArray(1, 0x42));
        EXPECT_EQ(media->diskAPath.toStdString(), copy.toStdString()) << "the drive's file from then on";
        EXPECT_FALSE(fdc.drives[0].dirty);
        EXPECT_TRUE(media->ejectDiskA());
        QFile::remove(copy);
    }
}

// A medium is never written over a file the media hold, also through a hard link (files are
// told apart by device and inode), a drive's own disc and the cartridge's own file among them
// (the user ejects those first): refused with the reason, nothing written, every slot as it
// was, a changed disc still in and still changed.
TEST_F(MediaControllerTest, NoMediumIsWrittenOverAHeldFile) {
    const QByteArray blank = bytesOf(blankDiscImage(true, 1, BlankDiscFormat::Data));
    const QString discA = blankDisc("a.dsk", BlankDiscFormat::System);
    const QString archiveB = zip("b.zip", {{QStringLiteral("game.dsk"), blank}});
    const QString tapes = zip("t.zip", {{QStringLiteral("t.cdt"), bytesOf(CdtImage().tone(3500, 10).bytes())}});
    writeFile(path("cart.cpr"), QByteArray(64, 'c'));
    ASSERT_TRUE(media->insertDiskA(discA, {}));
    ASSERT_TRUE(media->insertDiskB(archiveB, QStringLiteral("game.dsk")));
    ASSERT_TRUE(media->insertCartridge(path("cart.cpr"), {}));
    ASSERT_TRUE(media->insertTape(tapes, QStringLiteral("t.cdt")));
    changeDisc(0, 0x42);
    const auto linkTo = [this](const QString& target, const char* name) {
        EXPECT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(path(name)).constData()), 0);
        return path(name);
    };
    media->askArchiveCopy = [this](MediaSlot, const QString&) {
        return ArchiveCopyChoice{ArchiveCopyChoice::Save, path("over-a.dsk")};
    };
    const QString overA = linkTo(discA, "over-a.dsk");
    const QString copyB = QString::fromStdString(fdc.drives[1].path);
    const auto blankDiscAt = [this](const QString& at) {
        return [this, at](QString* e) { return media->writeBlankDisc(at, true, 1, BlankDiscFormat::Data, e); };
    };
    const auto blankCartridgeAt = [this](const QString& at) {
        return [this, at](QString* e) { return media->insertBlankCartridge(at, e); };
    };
    const struct {
        const char* name;
        std::function<bool(QString*)> write;
        QString target;
        const char* what;
    } rows[] = {
        {"BlankDiscOverDriveAsOwnDisc", blankDiscAt(overA), overA, "the disc in drive A"},
        {"BlankCartridgeOverDriveA", blankCartridgeAt(overA), overA, "the disc in drive A"},
        {"BlankCartridgeOverDriveBsArchive", blankCartridgeAt(linkTo(archiveB, "b.cpr")), path("b.cpr"),
         "the archive of the disc in drive B"},
        {"BlankDiscOverDriveBsArchive", blankDiscAt(linkTo(archiveB, "b.dsk")), path("b.dsk"),
         "the archive of the disc in drive B"},
        {"BlankDiscOverDriveBsExtractedCopy", blankDiscAt(copyB), copyB, "the disc in drive B"},
        {"BlankDiscOverTheCartridge", blankDiscAt(linkTo(path("cart.cpr"), "cart.dsk")), path("cart.dsk"),
         "the cartridge"},
        {"BlankCartridgeOverItsOwnFile", blankCartridgeAt(linkTo(path("cart.cpr"), "own.cpr")), path("own.cpr"),
         "the cartridge"},
        {"BlankCartridgeOverTheTapesArchive", blankCartridgeAt(tapes), tapes, "the archive of the tape in the deck"},
        {"ArchiveDiscSavedOverDriveA",
         [&](QString* e) {
             fdc.drives[1].dirty = 1;
             return media->ejectDiskB(e);
         },
         overA, "the disc in drive A"},
    };
    const QString held[] = {discA, archiveB, copyB, path("cart.cpr"), tapes};
    std::vector<QByteArray> before;
    for (const QString& file : held) before.push_back(readFile(file));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        EXPECT_FALSE(row.write(&error));
        EXPECT_EQ(error, QStringLiteral("%1 is %2: it is not replaced. Nothing was written.")
                             .arg(row.target, QString::fromLatin1(row.what)));
        for (size_t i = 0; i < std::size(held); ++i) EXPECT_EQ(readFile(held[i]), before[i]) << held[i].toStdString();
        EXPECT_EQ(media->diskAPath, discA);
        EXPECT_TRUE(fdc.drives[0].inserted);
        EXPECT_TRUE(fdc.drives[0].dirty);
        EXPECT_EQ(media->diskBEntry, "game.dsk");
        EXPECT_EQ(media->cartridgePath, path("cart.cpr"));
        EXPECT_EQ(cartridgeRom[0], 'c');
        EXPECT_EQ(media->tapeEntry, "t.cdt");
    }
    fdc.drives[0].dirty = 0;
    fdc.drives[1].dirty = 0;
    // A folder that is not there: the writer's reason.
    QString error;
    EXPECT_FALSE(media->writeBlankDisc(path("no/such/folder/y.dsk"), true, 1, BlankDiscFormat::Data, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(MediaControllerTest, FailedTapeInsertKeepsThePlayingTape) {
    const QString good = path("good.cdt");
    writeFile(good, bytesOf(CdtImage().tone(3500, 10).bytes()));
    ASSERT_TRUE(media->insertTape(good, {}));
    const uint8_t* playing = tape.image;
    events.clear();

    writeFile(path("game.tzx"), bytesOf(CdtImage().tone(3500, 10).bytes()));
    writeFile(path("mono0.wav"), bytesOf(wavFile(0, 44100, 8, {0x80})));
    writeFile(path("short.cdt"), "ZXTape!");
    QFile huge(path("huge.cdt"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize((qint64(64) << 20) + 1));
    huge.close();
    const struct {
        const char* name;
        const char* file;
        const char* message;
    } rows[] = {
        {"OtherKind", "game.tzx", "not a tape image"}, {"NoChannels", "mono0.wav", "0 channels"},
        {"ShortCdt", "short.cdt", "10-byte header"},   {"Missing", "missing.cdt", "missing.cdt"},
        {"TooLarge", "huge.cdt", "larger than 64 MB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        EXPECT_FALSE(media->insertTape(path(row.file), {}, &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.message))) << error.toStdString();
        EXPECT_EQ(tape.image, playing);
        EXPECT_EQ(tape.mode, 3);
        EXPECT_EQ(media->tapePath, good);
    }
    EXPECT_TRUE(events.empty());
    media->ejectTape();
    EXPECT_EQ(events, std::vector<Event>({{MediaSlot::Tape, QStringLiteral("<Empty>")}}));
    EXPECT_EQ(tape.mode, 0);
}

TEST_F(MediaControllerTest, RewindRestartsATapeThatHasRunOut) {
    writeFile(path("t.cdt"), bytesOf(CdtImage().pause(0).bytes()));
    writeFile(path("t.wav"), bytesOf(wavFile(1, 1000000, 8, {200, 200, 50})));
    for (const char* name : {"t.cdt", "t.wav"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(media->insertTape(path(name), {}));
        const int kind = tape.mode;
        tapeSetMotor(1);
        for (int us = 0; us < 3'000'000 && tape.mode != 0; ++us) tapeStep();
        ASSERT_EQ(tape.mode, 0);
        QString error;
        ASSERT_TRUE(media->rewindTape(&error)) << error.toStdString();
        EXPECT_EQ(tape.mode, kind);
        if (kind == 3)
            EXPECT_EQ(tape.cdtPosition, 10u);
        else
            EXPECT_EQ(tape.wavPosition, tape.wavDataStart);
        // Rewinding a tape that still plays goes back without reading the file.
        tapeStep();
        const uint8_t* image = tape.image;
        ASSERT_TRUE(media->rewindTape());
        EXPECT_EQ(tape.image, image);
        tapeSetMotor(0);
    }
}

TEST_F(MediaControllerTest, CartridgeThatCannotBeReadChangesNothing) {
    writeFile(path("empty.cpr"), {});
    auto* image = new uint8_t[cartridgeBytes]();
    image[0] = 0x77;
    replaceCartridgeImage(image);
    for (const char* name : {"missing.cpr", "empty.cpr"}) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(media->insertCartridge(path(name), {}, &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(name))) << error.toStdString();
        EXPECT_EQ(cartridgeRom, image);
        EXPECT_FALSE(cartridgeMode);
        EXPECT_TRUE(media->cartridgePath.isEmpty());
    }
    EXPECT_TRUE(events.empty());
}

TEST_F(MediaControllerTest, ChangedCartridgesAreWrittenBackInTheirOwnFormat) {
    std::vector<uint8_t> raw(100);
    for (int i = 0; i < 100; ++i) raw[i] = uint8_t(i * 3 + 1);
    writeFile(path("Small.bin"), bytesOf(raw));
    std::unique_ptr<uint8_t[]> pattern(new uint8_t[cartridgeBytes]);
    for (int i = 0; i < cartridgeBytes; ++i) pattern[i] = uint8_t(i * 7 + i / pageBytes);
    writeFile(path("full.cpr"), bytesOf(cartridgeFile(pattern.get(), CartridgeFormat::Cpr)));

    QString error;
    ASSERT_TRUE(media->insertCartridge(path("Small.bin"), {}, &error)) << error.toStdString();
    EXPECT_TRUE(cartridgeMode);
    EXPECT_EQ(events, std::vector<Event>({{MediaSlot::Cartridge, QStringLiteral("Small")}}));
    cartridgeRom[10] ^= 0xFF;
    cartridgeRom[50] ^= 0xFF;
    cartridgeModified = true;
    ASSERT_TRUE(media->flushCartridge(&error)) << error.toStdString();
    EXPECT_FALSE(cartridgeModified);
    const QByteArray back = readFile(path("Small.bin"));
    ASSERT_EQ(back.size(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(uint8_t(back[i]), (i == 10 || i == 50) ? uint8_t(raw[i] ^ 0xFF) : raw[i]) << i;

    // Replacing a modified cartridge writes it back first.
    cartridgeRom[0] = 0xAA;
    cartridgeModified = true;
    ASSERT_TRUE(media->insertCartridge(path("full.cpr"), {}, &error)) << error.toStdString();
    EXPECT_EQ(uint8_t(readFile(path("Small.bin"))[0]), 0xAA);
    EXPECT_EQ(std::memcmp(cartridgeRom, pattern.get(), cartridgeBytes), 0);
    cartridgeRom[cartridgeBytes - 1] ^= 0xFF;
    cartridgeModified = true;
    ASSERT_TRUE(media->ejectCartridge(&error));
    EXPECT_FALSE(cartridgeMode);
    pattern[cartridgeBytes - 1] ^= 0xFF;
    EXPECT_EQ(readFile(path("full.cpr")), bytesOf(cartridgeFile(pattern.get(), CartridgeFormat::Cpr)));
    EXPECT_EQ(events.back(), Event(MediaSlot::Cartridge, QStringLiteral("<Empty>")));
}

// A small raw cartridge written back past the file size limit: a buffered write would
// report the whole size and lose the rest in the flush.
TEST_F(MediaControllerTest, ACartridgeWriteCutShortIsReportedAndTheOldFileKept) {
    const QByteArray raw(100, 'r');
    writeFile(path("Small.bin"), raw);
    QString error;
    ASSERT_TRUE(media->insertCartridge(path("Small.bin"), {}, &error)) << error.toStdString();
    cartridgeRom[0] = 'm';
    cartridgeModified = true;
    bool flushed;
    {
        const FileSizeLimit small(50);
        flushed = media->flushCartridge(&error);
    }
    EXPECT_FALSE(flushed);
    EXPECT_TRUE(error.contains(path("Small.bin"))) << error.toStdString();
    EXPECT_TRUE(cartridgeModified);
    EXPECT_EQ(readFile(path("Small.bin")), raw);
    EXPECT_EQ(QDir(dir.path()).entryList({"Small.bin*"}, QDir::Files), QStringList{"Small.bin"});
    ASSERT_TRUE(media->flushCartridge(&error)) << error.toStdString();
    EXPECT_EQ(readFile(path("Small.bin"))[0], 'm');
}

TEST_F(MediaControllerTest, ArchiveCartridgeIsOfferedAsAFileNotWrittenBack) {
    const QString archive = zip("carts.zip", {{QStringLiteral("roms/Game.cpr"), QByteArray(300, 'g')}});
    const QByteArray before = md5(archive);
    QString error;
    ASSERT_TRUE(media->insertCartridge(archive, QStringLiteral("roms/Game.cpr"), &error)) << error.toStdString();
    EXPECT_EQ(cartridgeRom[299], 'g');
    cartridgeRom[0] = 'X';
    cartridgeModified = true;
    EXPECT_TRUE(media->flushCartridge());
    EXPECT_TRUE(cartridgeModified); // nowhere to write it
    int asked = 0;
    media->askArchiveCopy = [&](MediaSlot slot, const QString& entry) {
        ++asked;
        EXPECT_EQ(slot, MediaSlot::Cartridge);
        EXPECT_EQ(entry, "roms/Game.cpr");
        return ArchiveCopyChoice{ArchiveCopyChoice::Save, path("Game.bin")};
    };
    ASSERT_TRUE(media->ejectCartridge(&error)) << error.toStdString();
    EXPECT_EQ(asked, 1);
    const QByteArray saved = readFile(path("Game.bin"));
    ASSERT_EQ(saved.size(), 300);
    EXPECT_EQ(saved[0], 'X');
    EXPECT_EQ(saved[1], 'g');
    EXPECT_EQ(md5(archive), before);

    // Saved at Quit, the file is the slot's from then on: named for the next start, and the
    // next change written back to it.
    ASSERT_TRUE(media->insertCartridge(archive, QStringLiteral("roms/Game.cpr"), &error)) << error.toStdString();
    cartridgeRom[0] = 'Y';
    cartridgeModified = true;
    events.clear();
    ASSERT_TRUE(media->keepChangedArchiveMedia(&error)) << error.toStdString();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(media->cartridgePath, path("Game.bin"));
    EXPECT_EQ(media->cartridgeEntry, "");
    EXPECT_EQ(events, std::vector<Event>({{MediaSlot::Cartridge, QStringLiteral("Game")}}));
    EXPECT_EQ(readFile(path("Game.bin"))[0], 'Y');
    cartridgeRom[0] = 'Z';
    cartridgeModified = true;
    ASSERT_TRUE(media->flushCartridge(&error)) << error.toStdString();
    EXPECT_EQ(readFile(path("Game.bin"))[0], 'Z');
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(md5(archive), before);
}

TEST_F(MediaControllerTest, BlankCartridgeIsWrittenBeforeItIsInstalled) {
    writeFile(path("old.bin"), QByteArray(16, 'o'));
    ASSERT_TRUE(media->insertCartridge(path("old.bin"), {}));
    uint8_t* old = cartridgeRom;
    QString error;
    EXPECT_FALSE(media->insertBlankCartridge(path("no/such/folder/new.cpr"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(cartridgeRom, old);
    EXPECT_EQ(media->cartridgePath, path("old.bin"));

    cartridgeRom[0] = 'm';
    cartridgeModified = true;
    ASSERT_TRUE(media->insertBlankCartridge(path("new.cpr"), &error)) << error.toStdString();
    EXPECT_EQ(readFile(path("old.bin"))[0], 'm');
    const std::unique_ptr<uint8_t[]> zeros(new uint8_t[cartridgeBytes]());
    EXPECT_EQ(readFile(path("new.cpr")), bytesOf(cartridgeFile(zeros.get(), CartridgeFormat::Cpr)));
    EXPECT_EQ(std::memcmp(cartridgeRom, zeros.get(), cartridgeBytes), 0);
    EXPECT_TRUE(cartridgeMode);
    EXPECT_EQ(events.back(), Event(MediaSlot::Cartridge, QStringLiteral("new")));
}

// What a killed write left, whole and marked as its temporary, taken into the cartridge slot to
// see what it holds: a new blank cartridge under the name it was to replace, whose write sweeps
// that name's leftovers, leaves it.
TEST_F(MediaControllerTest, AKilledWritesTemporaryInTheSlotSurvivesAWriteOfItsName) {
    const QString leftover = path("c.cpr.belvora-temp-9-0");
    writeFile(leftover, QByteArray(16, 'l'));
    if (::setxattr(QFile::encodeName(leftover).constData(), "user.belvora.temporary", "1", 1, 0) != 0)
        GTEST_SKIP() << "this file system keeps no mark: nothing is swept here";
    ASSERT_TRUE(media->insertCartridge(leftover, {}));
    QString error;
    ASSERT_TRUE(media->insertBlankCartridge(path("c.cpr"), &error)) << error.toStdString();
    EXPECT_EQ(readFile(leftover), QByteArray(16, 'l'));
}

TEST_F(MediaControllerTest, CartridgeStillBootsAfterAModelSwitch) {
    if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
    std::string why;
    ASSERT_TRUE(bootMachine(2, testFirmwareDir(), why)) << why;
    // LD A,&42 / LD (&8000),A / JR $ in page 0, which replaces the firmware.
    const char program[] = {'\x3E', '\x42', '\x32', '\x00', '\x80', '\x18', '\xFE'};
    writeFile(path("marker.bin"), QByteArray(program, sizeof program));
    ASSERT_TRUE(media->insertCartridge(path("marker.bin"), {}));
    // The cartridge replaces the firmware, so the 464's BASIC image may be a stand-in.
    QDir().mkpath(path("roms"));
    QFile::copy(QString::fromStdString(testFirmwareDir()) + "/BIOS_464.bin", path("roms/BIOS_464.bin"));
    writeFile(path("roms/BASIC_464.bin"), QByteArray(pageBytes, 0));
    for (int model : {2, 0}) {
        SCOPED_TRACE(model);
        if (model != machineModel) {
            freeMachineMemory();
            machineModel = model;
            ASSERT_TRUE(loadModelRoms(path("roms").toStdString())) << memoryError;
            resetMachine();
        }
        ramBanks[2][0] = 0;
        runFrames(1);
        EXPECT_EQ(ramBanks[2][0], 0x42);
    }
    freeMachineMemory();
    machineModel = 2;
}

} // namespace
