#pragma once
// Whole-file writing for every output: the file at a path is replaced in one step, through a
// temporary file beside it that is renamed over it, so the path always holds either the old
// or the new bytes. Only regular files are replaced: a FIFO, a device or a folder, also behind
// a symbolic link, is refused before anything is created. A link in a sticky folder that
// everyone may write is followed only when it is the user's own or the folder owner's, as the
// kernel's protected_symlinks has it. Plain C++ and POSIX, like the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/files/read_file.h"

struct ByteRange {
    const void* data = nullptr;
    size_t size = 0;
};

// NameTaken: a new file (FileWriteOptions::replace false) whose name something else holds.
enum class FileWriteStatus { Ok, NotRegular, ReadOnly, CannotWrite, NameTaken };

struct FileWriteOptions {
    // Refuse an existing file without write permission, judged by its permission bits as well
    // as by access(), which lets root write anything.
    bool refuseReadOnly = true;
    // The new file's permission bits. -1: those of the file replaced, whose owner and group are
    // kept where the process may; a new file gets 0666 less the umask.
    int mode = -1;
    // False: path itself is the name written, a link at it refused as no regular file.
    bool followLinks = true;
    // False: a new file, put in place only while its name is free (atomically, never over
    // what took the name meanwhile); a name taken by anything fails with EEXIST. Where the file
    // system can neither rename without replacing nor link (FAT, exFAT in user space, some
    // network shares), the name is claimed with an empty file (O_EXCL) and the written
    // temporary renamed over the claim while the name is still it: the name holds nothing, the
    // empty claim or the whole file, never part of it. A failure removes the claim again.
    bool replace = true;
};

struct FileWriteResult {
    FileWriteStatus status = FileWriteStatus::CannotWrite;
    std::string message;       // empty when Ok; names the path as given
    std::string reason;        // the message without the path: "not a regular file", the system's text ...
    int errorNumber = 0;       // CannotWrite: errno of the step that failed
    int64_t bytesWritten = -1; // what reached the temporary; -1 when none was created
    std::string note;          // Ok: what of the old file could not be kept ("The owner of ...")
    // Not Ok, where the folder let the temporary be neither put in place nor removed (one made
    // append-only during the write): kept names it when it holds every byte, left when it holds
    // only part of them; the message says so. A kept file is this program's no more: no later
    // write takes it for a leftover. Empty otherwise.
    std::string kept;
    std::string left;
    FileStamp stamp; // Ok: the file written; else the one kept, if any
    bool ok() const { return status == FileWriteStatus::Ok; }
};

// What of a failed write stayed in a temporary (FileWriteResult::kept or left), in words for
// the end of a message; empty when nothing did.
std::string temporaryLeftText(const FileWriteResult& result);

// Replaces the file at path (symbolic links followed to their end) with the pieces, in order.
// The messages: "%1 is not a regular file", "%1 may not be written", "Cannot write %1: reason",
// "%1 already exists".
// Success means the name held the file written once it was put in place.
// On failure the file at path is as it was and the temporary is gone, unless the folder lets
// no name go: then the temporary stays and the result names it (FileWriteResult::kept, left).
// The temporary has a name of this process, "NAME.belvora-temp-PID-N", created only where
// nothing exists, and carries the extended attribute "user.belvora.temporary" until it is put
// in place. What a killed run left at such a name is removed only when it carries that mark,
// is a regular file with one link, owned by this user, not locked and not held (HeldFile): a
// file of the same name without the mark is someone's own, and where the file system has no
// extended attributes (FAT, exFAT in user space) nothing is marked and nothing is removed. A
// writer holds its own temporary locked until it has renamed it, so writers of one file at
// once, in threads or processes, each put their whole bytes in place in turn and never remove
// or rename each other's temporaries.
// A folder flagged append-only (chattr +a) lets new names be made but none renamed or removed:
// there no file is replaced (options.replace refused before anything is made), and a new file
// is written without a name (O_TMPFILE) and linked in at its name while that is free, so that
// nothing of a write that fails stays behind. Where the file system has no such files it is
// refused too.
FileWriteResult writeWholeFile(const std::string& path, const std::vector<ByteRange>& pieces,
                               const FileWriteOptions& options = {});
FileWriteResult writeWholeFile(const std::string& path, const void* data, size_t size,
                               const FileWriteOptions& options = {});

// What writeWholeFile(path, ..., options) would refuse before it writes a byte, found without
// leaving anything behind: the writer's own checks of the links and of the file at their end,
// the folder's append-only flag, then a temporary made in that file's folder the writer's way
// and removed at once (it passes writeStageHook's Created stage as the writer's does; in an
// append-only folder only an unnamed one is made). Ok when the writer would get as far as
// writing, which may still fail (a full disc, a failing device).
struct FileWriteCheck {
    FileWriteResult result; // the writer's refusal, as it would give it
    std::string folder;     // when the folder refused the new file (missing, not to be written, no
                            // folder, no file to be made in it): that folder, "." for none
    bool ok() const { return result.ok(); }
};
FileWriteCheck checkWholeFileWrite(const std::string& path, const FileWriteOptions& options = {});

// The stages of a write at which a test may step in: the temporary just made (not locked
// yet), its bytes written and synced, about to be renamed over the target, the target's name
// claimed with an empty file (only where no rename can keep a name free, see
// FileWriteOptions::replace), renamed (its descriptor not closed yet).
enum class WriteStage { Created, Written, Renaming, Claimed, Renamed };
// Called at each stage with the temporary's path (Claimed, and every stage of an unnamed
// temporary: the target's); null in the program.
// Set it only while no write is running.
extern void (*writeStageHook)(WriteStage stage, const std::string& temporary);

// A file the writer put in place, as it was then.
struct WrittenFile {
    std::string path; // where it was put: links followed, as given otherwise
    FileStamp stamp;
};
// Every file this process's writer has put in place or kept (FileWriteResult::kept), oldest
// first, for checks that an output never replaces a file the run wrote.
std::vector<WrittenFile> filesWritten();

// The most bytes a file name in folder may have; 255 where the file system does not say.
size_t fileNameLimit(const std::string& folder);
// A file the program holds while the object lives, as a drive holds its disc image or the slot
// its cartridge: no write's sweep takes it for what a killed run left, even when it carries the
// writer's mark (a killed run's temporary, opened on purpose to see what it holds). The mark is
// taken off it too, so that no sweep of another run takes it either: the file is the user's from
// then on. Where the mark cannot go (a file without write permission) only this process knows.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Holds the file stamp describes (by its device and inode) for as long as path leads to it;
    // whatever was held before is let go. A stamp of no file holds nothing.
    void hold(const std::string& path, const FileStamp& stamp);
    void release();

private:
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string name;
    bool held = false;
};

// The first bytes of name, at most limit: cut at the limit, or before the one UTF-8 character
// it would split. Bytes that form no such character are cut at the limit.
std::string namePrefix(const std::string& name, size_t limit);

// The file a write to path replaces: symbolic links followed to their end, also to a file
// that does not exist yet; path itself when a link cannot be read.
std::string writeTarget(const std::string& path);
