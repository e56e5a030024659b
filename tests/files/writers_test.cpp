// Every writer of the project over targets it must not replace (FIFOs, devices, folders,
// links to them, read-only files) and over what earlier runs left at the temporary's place.
// Whatever the writer, such a target and every other file stay as they were; a stale name is
// never written through.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/disc/blank_disc.h"
#include "core/disc/dsk.h"
#include "core/files/write_file.h"
#include "core/memory/memory.h"
#include "frontend/basic_export.h"
#include "frontend/mediacontroller.h"
#include "frontend/settings.h"
#include "frontend/snapshot/snapshot.h"
#include "tests/files/file_test_support.h"
#include "tests/files/write_leftovers.h"
#include "workbench/deploy.h"

namespace {

namespace fs = std::filesystem;

std::string tempFolder() { return makeTempFolder("writers"); }

// What lies at a name: its kind and identity, and its bytes or link text.
struct Entry {
    mode_t type = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::string content;
    bool operator==(const Entry&) const = default;
};

std::map<std::string, Entry> folderState(const std::string& dir) {
    std::map<std::string, Entry> state;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat info;
        ::lstat(e.path().c_str(), &info);
        Entry entry{info.st_mode & S_IFMT, info.st_dev, info.st_ino, {}};
        if (S_ISREG(info.st_mode)) entry.content = readBytes(e.path());
        if (S_ISLNK(info.st_mode)) entry.content = fs::read_symlink(e.path()).string();
        state[e.path().filename().string()] = entry;
    }
    return state;
}

struct Outcome {
    bool ok;
    std::string message;
};

struct Writer {
    const char* name;
    std::function<Outcome(const std::string& path)> write;
    bool writesBeside = false; // the disc keeps its changes beside a target it must not replace
};

// What each kind of target is made of, in a fresh folder, and what the write must do there.
struct Kind {
    const char* name;
    std::function<void(const std::string& dir, const std::string& target)> make;
    const char* refusal;              // null: written
    std::vector<std::string> removed; // leftovers the write takes away
};

const std::string target = "t.out";
const std::string oldTemp = target + ".belvora-temp";
const std::string ownTemp = target + ".belvora-temp-" + std::to_string(::getpid()) + "-";

// The serial number the next temporary of this process takes, as a write in a scratch
// folder shows: the serial runs on over the whole process.
unsigned nextSerial() {
    static std::string made;
    writeStageHook = [](WriteStage stage, const std::string& temp) {
        if (stage == WriteStage::Created) made = temp;
    };
    const std::string dir = tempFolder();
    (void)writeWholeFile(dir + "/probe", "", 0);
    writeStageHook = nullptr;
    fs::remove_all(dir);
    return unsigned(std::stoul(made.substr(made.rfind('-') + 1))) + 1;
}

void link(const std::string& from, const std::string& to) { ASSERT_EQ(::link(from.c_str(), to.c_str()), 0); }
void symlink(const std::string& to, const std::string& at) { ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0); }
void fifo(const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }
// An old file to replace and one that has nothing to do with it.
void oldAndOther(const std::string& dir, const std::string& t) {
    writeBytes(t, "old");
    writeBytes(dir + "/other", "unrelated");
}

const std::vector<Kind> kinds = {
    {"FIFO", [](const std::string&, const std::string& t) { fifo(t); }, "not a regular file", {}},
    {"symlink to a FIFO",
     [](const std::string& dir, const std::string& t) {
         fifo(dir + "/fifo");
         symlink("fifo", t);
     },
     "not a regular file",
     {}},
    {"symlink to /dev/null",
     [](const std::string&, const std::string& t) { symlink("/dev/null", t); },
     "not a regular file",
     {}},
    {"folder", [](const std::string&, const std::string& t) { fs::create_directory(t); }, "not a regular file", {}},
    {"read-only file",
     [](const std::string&, const std::string& t) {
         writeBytes(t, "old");
         ::chmod(t.c_str(), 0444);
     },
     "may not be written",
     {}},
    {"stale hard link at the old temporary's name",
     [](const std::string& dir, const std::string& t) {
         oldAndOther(dir, t);
         link(dir + "/other", dir + "/" + oldTemp);
     },
     nullptr,
     {}},
    {"stale symlink at the old temporary's name",
     [](const std::string& dir, const std::string& t) {
         oldAndOther(dir, t);
         symlink("other", dir + "/" + oldTemp);
     },
     nullptr,
     {}},
    // The next names this process would take: none of them is opened, the next free one is.
    {"names of this process taken",
     [](const std::string& dir, const std::string& t) {
         oldAndOther(dir, t);
         const unsigned serial = nextSerial();
         link(dir + "/other", dir + "/" + ownTemp + std::to_string(serial));
         symlink("other", dir + "/" + ownTemp + std::to_string(serial + 1));
         fifo(dir + "/" + ownTemp + std::to_string(serial + 2));
     },
     nullptr,
     {}},
    // What a killed run left goes; the user's own files of such names stay.
    {"leftovers of a killed run among files of such names",
     [](const std::string& dir, const std::string& t) {
         oldAndOther(dir, t);
         // Only where the file system keeps the mark that tells a leftover from a file of theirs.
         if (keepsUserAttributes(dir)) {
             const std::string killed = killedWriteTemporary(t, "half");
             ASSERT_FALSE(killed.empty());
             ASSERT_EQ(::rename(killed.c_str(), (dir + "/" + target + ".belvora-temp-1-0").c_str()), 0);
         }
         writeBytes(dir + "/" + oldTemp, "mine");
         writeBytes(dir + "/" + target + ".belvora-temp-2-0", "mine");
         writeBytes(dir + "/" + target + ".belvora-temp-x", "not of ours");
     },
     nullptr,
     {target + ".belvora-temp-1-0"}},
};

// The folder a kind wants append-only, made so just before the write (after the disc's load,
// which renames there) and until its row ends.
std::string appendOnlyWanted;
std::optional<AppendOnlyFolder> appendOnlyHeld;

void holdAppendOnly() {
    if (!appendOnlyWanted.empty() && !appendOnlyHeld) appendOnlyHeld.emplace(appendOnlyWanted);
}

// Each writer over each kind of target.
void checkWriters(const std::vector<Kind>& cases) {
    const std::string images = tempFolder();
    const std::string disc = images + "/disc.dsk";
    const std::vector<uint8_t> blank = blankDiscImage(true, 1, BlankDiscFormat::Data);
    writeBytes(disc, std::string(blank.begin(), blank.end()));
    replaceCartridgeImage(new uint8_t[cartridgeBytes]());
    MediaController media;
    const auto qt = [](const std::string& path) { return QFile::decodeName(path.c_str()); };
    const auto text = [](const QString& s) { return s.toStdString(); };

    const Writer writers[] = {
        {"file writer",
         [](const std::string& path) {
             const FileWriteResult r = writeWholeFile(path, "new", 3);
             return Outcome{r.ok(), r.message};
         }},
        {"disc write-back",
         [&](const std::string& path) {
             // Loaded from the name, which then became the target the case made.
             const std::string made = path + ".made";
             fs::rename(path, made);
             fs::copy_file(disc, path);
             DiscDrive drive;
             std::string error;
             const bool loaded = drive.loadImage(path, &error);
             fs::remove(path);
             fs::rename(made, path);
             holdAppendOnly();
             if (!loaded) return Outcome{false, "the disc did not load: " + error};
             drive.buffer[300] ^= 0xFF;
             drive.dirty = 1;
             const bool ok = drive.flushImage(&error, OutsideChange::Overwrite);
             drive.dirty = 0;
             return Outcome{ok, error};
         },
         true},
        {"cartridge write-back",
         [](const std::string& path) {
             cartridgeModified = true;
             const bool ok = saveCartridgeImage(path);
             return Outcome{ok, memoryError};
         }},
        {"blank disc",
         [&](const std::string& path) {
             QString error;
             const bool ok = media.writeBlankDisc(qt(path), true, 1, BlankDiscFormat::Data, &error);
             return Outcome{ok, text(error)};
         }},
        {"blank cartridge",
         [&](const std::string& path) {
             QString error;
             const bool ok = media.insertBlankCartridge(qt(path), &error);
             return Outcome{ok, text(error)};
         }},
        {"snapshot",
         [](const std::string& path) {
             std::string error;
             const bool ok = writeSnapshotFile(path, {'M', 'V'}, &error);
             return Outcome{ok, error};
         }},
        {"BASIC export",
         [&](const std::string& path) {
             QString error;
             const bool ok = writeBasicListing(qt(path), QStringLiteral("10 REM\n"), &error);
             return Outcome{ok, text(error)};
         }},
        {"settings",
         [&](const std::string& path) {
             const QString error = saveSettings(Settings{}, qt(path));
             return Outcome{error.isEmpty(), text(error)};
         }},
        {"workbench host file",
         [&](const std::string& path) {
             OutputBlock block;
             block.file = qt(path);
             block.bytes = "new";
             QStringList lines;
             const DeployTotals totals = deployOutput({block}, {}, DeployContext{}, lines);
             return Outcome{!totals.problem, text(lines.join(u'\n'))};
         }},
    };

    for (const Kind& kind : cases) {
        for (const Writer& writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + " over " + kind.name);
            const std::string dir = tempFolder();
            const std::string t = dir + "/" + target;
            kind.make(dir, t);
            const std::map<std::string, Entry> before = folderState(dir);
            const bool beside = kind.refusal && writer.writesBeside;
            const bool refused = kind.refusal && !beside;

            if (!writer.writesBeside) holdAppendOnly();
            const Outcome got = writer.write(t);

            EXPECT_EQ(got.ok, !refused) << got.message;
            std::map<std::string, Entry> after = folderState(dir);
            std::map<std::string, Entry> expected = before;
            if (refused) {
                EXPECT_NE(got.message.find(kind.refusal), std::string::npos) << got.message;
            } else if (beside) {
                const std::string besideName = "t.belvora.out";
                ASSERT_EQ(after.count(besideName), 1u);
                EXPECT_EQ(after[besideName].type, mode_t(S_IFREG));
                after.erase(besideName);
            } else {
                ASSERT_EQ(after.count(target), 1u);
                EXPECT_EQ(after[target].type, mode_t(S_IFREG));
                EXPECT_NE(after[target].content, "old");
                expected.erase(target);
                after.erase(target);
                for (const std::string& name : kind.removed) expected.erase(name);
            }
            EXPECT_EQ(after, expected); // nothing else changed, no temporary left
            appendOnlyHeld.reset();
            appendOnlyWanted.clear();
            struct stat null;
            EXPECT_TRUE(::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode));
            ::chmod(dir.c_str(), 0700);
            fs::remove_all(dir);
        }
    }
    media.ejectCartridge();
    replaceCartridgeImage(nullptr);
    fs::remove_all(images);
}

TEST(Writers, LeaveWhatTheyMustNotReplaceAndWriteNothingThroughStaleNames) { checkWriters(kinds); }

// A folder that lets no name be renamed or removed: every writer refuses before it makes
// anything there, and the disc goes to its copy beside, written there whole.
TEST(Writers, RefuseAnAppendOnlyFolderAndLeaveNothingThere) {
    {
        const std::string probe = tempFolder();
        const bool possible = AppendOnlyFolder(probe).set;
        fs::remove_all(probe);
        if (!possible) GTEST_SKIP() << noAppendOnlyFolder;
    }
    checkWriters({{"file in an append-only folder",
                   [](const std::string& dir, const std::string& t) {
                       oldAndOther(dir, t);
                       appendOnlyWanted = dir;
                   },
                   "is append-only, where no name can be renamed or removed",
                   {}}});
}

TEST(Writers, LeaveADeviceNode) {
    if (::geteuid() != 0) GTEST_SKIP() << "a device node can be made only by root";
    checkWriters({{"character device",
                   [](const std::string&, const std::string& t) {
                       ASSERT_EQ(::mknod(t.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0); // as /dev/null
                   },
                   "not a regular file",
                   {}}});
}

} // namespace
