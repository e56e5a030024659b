#pragma once
// Whole-file reading for every loader: only regular files, and the size checked before a
// byte is read, so a folder, a FIFO or a device is refused at once instead of blocking or
// filling memory. Plain C++ and POSIX, so the assembler can use it without the machine.
#include <cstdint>
#include <string>
#include <vector>

// Identity and version of a file as stat sees it.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1; // -1: no file
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

enum class FileReadStatus { Ok, CannotOpen, NotRegular, TooLarge, CannotRead };

struct FileContents {
    FileReadStatus status = FileReadStatus::CannotOpen;
    std::vector<uint8_t> bytes;
    FileStamp stamp;     // of the file that was read
    std::string message; // empty when Ok; names the path as given
    bool ok() const { return status == FileReadStatus::Ok; }
};

// Reads path whole, refusing anything over limitMb megabytes. The messages: "%1 is not a
// regular file", "%1 is larger than N MB", "Cannot open %1: reason", "Cannot read %1: reason".
FileContents readWholeFile(const std::string& path, int limitMb);

// The stamp of the file at path (following links); size -1 when there is none.
FileStamp fileStamp(const std::string& path);
