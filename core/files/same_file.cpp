#include "core/files/same_file.h"

#include "core/files/read_file.h"
#include "core/files/write_file.h"

#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

// A name as the folder it is in and its own name: the folder absolute and free of links.
struct Place {
    std::string folder; // empty when it cannot be resolved
    std::string name;
};

std::string joined(const std::string& folder, const std::string& name) {
    return (folder == "/" ? "" : folder) + '/' + name;
}

// Where a write to path lands: its links followed to their end (also to a name that does not
// exist yet), then its folder resolved; its own name kept as it is.
Place placeOf(const std::string& path) {
    const std::string target = writeTarget(path);
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    Place place;
    place.name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
        place.folder = resolved;
        std::free(resolved);
    }
    return place;
}

// Where a file that does not exist yet would be made, as one string: the place, or the links'
// end as it is when its folder cannot be resolved.
std::string plannedFile(const std::string& path, const Place& place) {
    return place.folder.empty() ? writeTarget(path) : joined(place.folder, place.name);
}

// An absolute folder as its parent and its own name ("/" has none).
Place split(const std::string& folder) {
    const size_t slash = folder.find_last_of('/');
    return {slash == 0 ? std::string("/") : folder.substr(0, slash), folder.substr(slash + 1)};
}

// The characters of a UTF-8 name; a byte that starts no valid sequence (a name in another
// encoding) stands for itself, apart from every character.
std::vector<uint32_t> characters(const std::string& text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = uint8_t(text[i]);
        const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 1;
        uint32_t c = lead & (0xFF >> (length + 1));
        bool valid = length > 1 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const uint8_t byte = uint8_t(text[i + k]);
            valid = (byte & 0xC0) == 0x80;
            c = (c << 6) | (byte & 0x3F);
        }
        if (lead < 0x80 || !valid) {
            out.push_back(lead < 0x80 ? lead : 0x110000 + lead);
            ++i;
        } else {
            out.push_back(c);
            i += length;
        }
    }
    return out;
}

// The small letter of a capital, for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic,
// which covers the names these file systems fold in practice; anything else as it is.
uint32_t folded(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0xC0) return c;
    if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
    if (c == 0x178) return 0xFF;
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return c | 1; // capitals even, small letters odd
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c & 1 ? c + 1 : c; // capitals odd
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

bool equalFolded(const std::string& a, const std::string& b) {
    const std::vector<uint32_t> x = characters(a), y = characters(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (folded(x[i]) != folded(y[i])) return false;
    return true;
}

// The name with its ASCII letters' case swapped: a spelling that only a folding file system
// takes for the same name.
std::string swappedCase(std::string name) {
    for (char& c : name)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c ^= 0x20;
    return name;
}

// Kernel file systems that fold letter case (or may, by their mount options or the server's).
bool foldingKind(long type) {
    switch (uint32_t(type)) {
    case 0x4D44:     // FAT (msdos, vfat)
    case 0x2011BAB0: // exFAT
    case 0x5346544E: // NTFS
    case 0x7366746E: // NTFS (ntfs3)
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x517B:     // SMB
    case 0x4244:     // HFS
    case 0x482B:     // HFS+
    case 0x786F4256: // VirtualBox shared folders
        return true;
    default: return false;
    }
}

constexpr long fuseKind = 0x65735546;

// A FUSE file system's type as the mount table has it ("fuse.fusefat", "fuseblk"), found by
// the folder's device; empty when not found.
std::string fuseType(const std::string& folder) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) return {};
    const std::string device = std::to_string(major(info.st_dev)) + ':' + std::to_string(minor(info.st_dev));
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        const size_t dash = line.find(" - ");
        if (numbers != device || dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type;
        rest >> type;
        return type;
    }
    return {};
}

// FUSE on a block device serves the Windows file systems (exFAT, NTFS), which may fold; a
// FAT, exFAT or NTFS server says so in its name.
bool foldingFuseType(const std::string& type) {
    if (type == "fuseblk") return true;
    for (const char* kind : {"fat", "ntfs", "smb", "cifs"})
        if (type.find(kind) != std::string::npos) return true;
    return false;
}

// A folder whose names are looked up case-folded by the file system's own flag (ext4, f2fs,
// tmpfs with casefold).
bool caseFoldedFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool folds = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & 0x40000000); // FS_CASEFOLD_FL
    ::close(fd);
    return folds;
}

// Whether the folder's file system finds a name under a spelling its listing does not hold,
// tried with the names given and a few of the listing's: only a folding file system does.
bool foundUnderOtherSpelling(const std::string& folder, const std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    std::set<std::string> listed;
    while (const dirent* entry = ::readdir(dir)) listed.insert(entry->d_name);
    ::closedir(dir);
    constexpr int listedTries = 8;
    std::vector<std::string> tries = names;
    for (const std::string& name : listed) {
        if (tries.size() >= names.size() + listedTries) break;
        if (name != "." && name != ".." && swappedCase(name) != name) tries.push_back(name);
    }
    for (const std::string& name : tries) {
        const std::string other = swappedCase(name);
        struct stat info;
        if (other != name && !listed.count(other) && ::lstat(joined(folder, other).c_str(), &info) == 0) return true;
    }
    return false;
}

// Whether names in the folder may be equal when their letters differ in case: by the file
// system's type or the folder's flag, or because a spelling the listing lacks resolves.
bool mayFoldCase(const std::string& folder, const std::vector<std::string>& names) {
    struct statfs kind;
    if (::statfs(folder.c_str(), &kind) == 0) {
        if (foldingKind(long(kind.f_type))) return true;
        if (long(kind.f_type) == fuseKind && foldingFuseType(fuseType(folder))) return true;
    }
    return caseFoldedFolder(folder) || foundUnderOtherSpelling(folder, names);
}

bool sameInode(const std::string& a, const std::string& b) {
    struct stat x, y;
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Two resolved folders are one: the same path or inode, or names equal case-folded in one
// folder that may fold them (m/Sub and m/SUB on FAT in user space, where each spelling has an
// inode of its own).
bool sameFolder(const std::string& a, const std::string& b) {
    if (a == b || sameInode(a, b)) return true;
    if (a == "/" || b == "/") return false;
    const Place x = split(a), y = split(b);
    return equalFolded(x.name, y.name) && sameFolder(x.folder, y.folder) && mayFoldCase(x.folder, {x.name, y.name});
}

} // namespace

bool sameFile(const std::string& a, const std::string& b) {
    const FileStamp first = fileStamp(a), second = fileStamp(b);
    if (first.size >= 0 && second.size >= 0 && first.device == second.device && first.inode == second.inode)
        return true;
    const Place x = placeOf(a), y = placeOf(b);
    if (first.size < 0 && second.size < 0 && plannedFile(a, x) == plannedFile(b, y)) return true;
    // Names equal case-folded in one folder are one file where the file system may fold them,
    // whichever of them exists and whatever inode it gives each spelling (FAT and exFAT in user
    // space give each one of its own).
    if (x.folder.empty() || y.folder.empty() || !equalFolded(x.name, y.name)) return false;
    return sameFolder(x.folder, y.folder) && (x.name == y.name || mayFoldCase(x.folder, {x.name, y.name}));
}
