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
    // Not Ok: the temporary, holding every byte, where the folder let it be neither put in
    // place nor removed (an append-only folder); empty otherwise.
    std::string kept;
    FileStamp stamp; // Ok: the file written; else the one kept, if any
    bool ok() const { return status == FileWriteStatus::Ok; }
};

// Replaces the file at path (symbolic links followed to their end) with the pieces, in order.
// The messages: "%1 is not a regular file", "%1 may not be written", "Cannot write %1: reason",
// "%1 already exists".
// Success means the name held the file written once it was put in place.
// On failure the file at path is as it was and the temporary is gone, unless the folder lets
// no name go: then the temporary stays, and when it holds every byte the result names it
// (FileWriteResult::kept). The temporary has a name of this process, "NAME.belvora-temp-PID-N",
// created only where nothing exists; what a killed run left there (or at the older
// "NAME.belvora-temp") is removed when it is a regular file with one link, owned by this user
// and not locked, and left alone otherwise. A writer holds its own temporary locked until it
// has renamed it, so writers of one file at once, in threads or processes, each put their whole
// bytes in place in turn and never remove or rename each other's temporaries.
FileWriteResult writeWholeFile(const std::string& path, const std::vector<ByteRange>& pieces,
                               const FileWriteOptions& options = {});
FileWriteResult writeWholeFile(const std::string& path, const void* data, size_t size,
                               const FileWriteOptions& options = {});

// What writeWholeFile(path, ..., options) would refuse before it writes a byte, found without
// leaving anything behind: the writer's own checks of the links and of the file at their end,
// then a temporary made in that file's folder the writer's way and removed at once (it passes
// writeStageHook's Created stage as the writer's does). Ok when the writer would get as far as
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
// Called at each stage with the temporary's path (Claimed: the target's); null in the program.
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
// The first bytes of name, at most limit: cut at the limit, or before the one UTF-8 character
// it would split. Bytes that form no such character are cut at the limit.
std::string namePrefix(const std::string& name, size_t limit);

// The file a write to path replaces: symbolic links followed to their end, also to a file
// that does not exist yet; path itself when a link cannot be read.
std::string writeTarget(const std::string& path);
