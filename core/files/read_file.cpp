/*
 * Reads a regular file whole into memory under a size limit, and takes the stamps that tell one
 * version of a file from another. A read goes from checks on the path to an open, the same checks
 * on the descriptor, then a loop that fills a growing buffer until read returns 0. Failures come
 * back as a status and a message. The descriptor is closed by hand, so each new return after the
 * open must close it too.
 */
#include "core/files/read_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileStamp stampOf(const struct stat& info) {
    FileStamp s;
    s.device = uint64_t(info.st_dev);
    s.inode = uint64_t(info.st_ino);
    s.size = int64_t(info.st_size);
    s.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return s;
}

FileContents failure(FileReadStatus status, std::string message) {
    FileContents result;
    result.status = status;
    result.message = std::move(message);
    return result;
}

// The reason comes from errno, so a caller that has to close the descriptor first must put errno
// back.
FileContents systemFailure(FileReadStatus status, const char* what, const std::string& path) {
    return failure(status, std::string(what) + " " + path + ": " + std::strerror(errno));
}

FileContents tooLarge(const std::string& path, int limitMb) {
    return failure(FileReadStatus::TooLarge, path + " is larger than " + std::to_string(limitMb) + " MB");
}

} // namespace

FileStamp fileStamp(const std::string& path) {
    struct stat info;
    // Any failure of stat, not only a missing file, gives the default stamp with size -1.
    if (::stat(path.c_str(), &info) != 0) return {};
    return stampOf(info);
}

FileContents readWholeFile(const std::string& path, int limitMb) {
    const uint64_t limit = uint64_t(limitMb) << 20;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return systemFailure(FileReadStatus::CannotOpen, "Cannot open", path);
    if (!S_ISREG(info.st_mode)) return failure(FileReadStatus::NotRegular, path + " is not a regular file");
    if (uint64_t(info.st_size) > limit) return tooLarge(path, limitMb);

    // O_NONBLOCK: should the path turn into a FIFO after the stat, the open does not wait
    // for a writer; the fstat below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return systemFailure(FileReadStatus::CannotOpen, "Cannot open", path);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return failure(FileReadStatus::NotRegular, path + " is not a regular file");
    }
    if (uint64_t(info.st_size) > limit) {
        ::close(fd);
        return tooLarge(path, limitMb);
    }

    FileContents result;
    // Taken before the first read, so a later fileStamp can differ if the file changes meanwhile.
    result.stamp = stampOf(info);
    // Read to the end rather than trusting the size: a file may grow while it is read, and
    // some (under /proc) report 0. One byte past the limit tells an oversized file.
    std::vector<uint8_t>& bytes = result.bytes;
    try {
        // The spare byte lets a 100-byte file end without growing the buffer: 100 bytes arrive,
        // then a read into byte 101 returns 0. It also keeps the size above zero, which doubling
        // needs.
        bytes.resize(size_t(info.st_size) + 1);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return failure(FileReadStatus::CannotRead, "Not enough memory to read " + path);
    }
    size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > limit) {
                ::close(fd);
                return tooLarge(path, limitMb);
            }
            try {
                // Here got is at most limit, so the buffer does grow. From a reported size of 0
                // under 1 MB it goes 1, 2, 4 up to 1048576, then 1048577.
                bytes.resize(std::min<uint64_t>(limit + 1, uint64_t(bytes.size()) * 2));
            } catch (const std::bad_alloc&) {
                ::close(fd);
                return failure(FileReadStatus::CannotRead, "Not enough memory to read " + path);
            }
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return systemFailure(FileReadStatus::CannotRead, "Cannot read", path);
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got > limit) return tooLarge(path, limitMb);
    bytes.resize(got);
    // Set last, as the default status is CannotOpen.
    result.status = FileReadStatus::Ok;
    return result;
}
