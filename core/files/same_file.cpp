#include "core/files/same_file.h"

#include "core/files/read_file.h"
#include "core/files/write_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <locale.h>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>
#include <wctype.h>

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

// The characters of a UTF-8 name, or nothing when it is no valid UTF-8 (a name in another
// encoding, or an overlong, surrogate or out-of-range sequence).
std::vector<uint32_t> characters(const std::string& text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = uint8_t(text[i]);
        const size_t length = lead < 0x80                    ? 1
                              : lead >= 0xC2 && lead <= 0xDF ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 0;
        if (length == 0 || i + length > text.size()) return {};
        uint32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            const uint8_t byte = uint8_t(text[i + k]);
            if ((byte & 0xC0) != 0x80) return {};
            c = (c << 6) | (byte & 0x3F);
        }
        const uint32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
        if (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return {};
        out.push_back(c);
        i += length;
    }
    return out;
}

// The characters back as UTF-8.
std::string utf8(const std::vector<uint32_t>& letters) {
    std::string out;
    for (const uint32_t c : letters) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            out += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
        } else {
            out += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)),
                    char(0x80 | (c & 0x3F))};
        }
    }
    return out;
}

// The C library's Unicode case mappings, from a UTF-8 locale made for this file alone (the
// program's own locale is left as it is); null where the system has none.
locale_t unicodeCase() {
    static const locale_t locale = [] {
        locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        return made ? made : ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
    }();
    return locale;
}

// The small letter of a capital for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic alone:
// what is left where the system has no UTF-8 locale.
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

// Two characters are one letter when their capitals or their small letters are one, so that
// ς and σ (one capital) and the Kelvin sign and k (one small letter) are.
bool sameLetter(uint32_t a, uint32_t b) {
    if (a == b) return true;
    const locale_t locale = unicodeCase();
    if (!locale) return folded(a) == folded(b);
    return ::towupper_l(wint_t(a), locale) == ::towupper_l(wint_t(b), locale) ||
           ::towlower_l(wint_t(a), locale) == ::towlower_l(wint_t(b), locale);
}

// Each cased letter in the other case: a spelling that only a folding file system takes for the
// same name. Unchanged when the name is no valid UTF-8.
std::string unicodeSwapped(const std::string& name) {
    std::vector<uint32_t> letters = characters(name);
    const locale_t locale = unicodeCase();
    if (!locale || letters.empty()) return name;
    for (uint32_t& c : letters) {
        const uint32_t upper = uint32_t(::towupper_l(wint_t(c), locale));
        c = upper != c ? upper : uint32_t(::towlower_l(wint_t(c), locale));
    }
    return utf8(letters);
}

// The name with its ASCII letters' case swapped: every file system that folds letter case folds
// these.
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

enum class CaseRule { Folds, Keeps, Unknown };

// What the folder's listing and lookups show of letter case there. Two names both listed are
// two files. One listed while the other, not listed, resolves folds; while it does not, keeps
// them apart. Else a few of the listing's names are tried with their ASCII letters swapped,
// which every folding file system folds, so the answer holds either way; a name without ASCII
// letters with all its letters swapped, which only shows folding (some fold ASCII alone).
// Unknown where nothing could be tried: an empty folder, or one that cannot be read.
CaseRule probedCase(const std::string& folder, const std::string& a, const std::string& b) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return CaseRule::Unknown;
    std::set<std::string> listed;
    while (const dirent* entry = ::readdir(dir)) listed.insert(entry->d_name);
    ::closedir(dir);
    const auto resolves = [&folder](const std::string& name) {
        struct stat info;
        return ::lstat(joined(folder, name).c_str(), &info) == 0;
    };
    const bool hasA = listed.count(a) != 0, hasB = listed.count(b) != 0;
    if (hasA && hasB) return CaseRule::Keeps;
    if (hasA != hasB) {
        const std::string &held = hasA ? a : b, &other = hasA ? b : a;
        if (resolves(other)) return CaseRule::Folds;
        return resolves(held) ? CaseRule::Keeps : CaseRule::Unknown; // no lookup works there
    }
    if (resolves(a) || resolves(b)) return CaseRule::Folds;
    constexpr int listedTries = 8;
    int tries = 0;
    for (const std::string& name : listed) {
        if (name == "." || name == "..") continue;
        const std::string ascii = swappedCase(name);
        const std::string other = ascii != name ? ascii : unicodeSwapped(name);
        if (other == name) continue;
        if (++tries > listedTries) break;
        if (listed.count(other)) {
            if (ascii != name) return CaseRule::Keeps;
        } else if (resolves(other)) {
            return CaseRule::Folds;
        } else if (ascii != name && resolves(name)) {
            return CaseRule::Keeps;
        }
    }
    return CaseRule::Unknown;
}

// Whether two names in the folder that differ only in letter case are one: by the folder's
// flag, by what the file system does with them or with the names it lists, and only where
// nothing could be tried by the file system's type.
bool mayFoldCase(const std::string& folder, const std::string& a, const std::string& b) {
    if (caseFoldedFolder(folder)) return true;
    const CaseRule rule = probedCase(folder, a, b);
    if (rule != CaseRule::Unknown) return rule == CaseRule::Folds;
    struct statfs kind;
    if (::statfs(folder.c_str(), &kind) != 0) return false;
    return foldingKind(long(kind.f_type)) || (long(kind.f_type) == fuseKind && foldingFuseType(fuseType(folder)));
}

bool sameInode(const std::string& a, const std::string& b) {
    struct stat x, y;
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Stops asked for (stopFileChecks): a check ends its search once the count is no longer the
// one it began with.
std::atomic<unsigned> stopsAsked{0};
thread_local unsigned stopsAtStart = 0;

bool stopAsked() { return stopsAsked.load(std::memory_order_relaxed) != stopsAtStart; }

// What a file system tells of the file at a name, inode aside: asked afresh, as FUSE keeps what
// it was told for each name apart. False when the name leads to nothing.
bool attributesOf(const std::string& path, struct statx& x) {
    return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS | STATX_BTIME,
                   &x) == 0;
}

// Whether two names' attributes are those of one file.
bool sameAttributes(const struct statx& x, const struct statx& y) {
    const auto same = [](const statx_timestamp& p, const statx_timestamp& q) {
        return p.tv_sec == q.tv_sec && p.tv_nsec == q.tv_nsec;
    };
    const bool births = (x.stx_mask & y.stx_mask & STATX_BTIME) != 0;
    return x.stx_dev_major == y.stx_dev_major && x.stx_dev_minor == y.stx_dev_minor && x.stx_mode == y.stx_mode &&
           x.stx_nlink == y.stx_nlink && x.stx_uid == y.stx_uid && x.stx_gid == y.stx_gid && x.stx_size == y.stx_size &&
           x.stx_blocks == y.stx_blocks && same(x.stx_mtime, y.stx_mtime) && same(x.stx_ctime, y.stx_ctime) &&
           (!births || same(x.stx_btime, y.stx_btime));
}

// Whether two regular files hold the same bytes; false for anything else or what cannot be read.
bool sameBytes(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y) return false;
    char p[4096], q[4096];
    while (!stopAsked()) {
        x.read(p, sizeof p);
        y.read(q, sizeof q);
        if (x.gcount() != y.gcount() || std::memcmp(p, q, size_t(x.gcount())) != 0) return false;
        if (!x || !y) return x.eof() && y.eof();
    }
    return false;
}

// A name's length in UTF-16 units, as exFAT and NTFS compare names (by tables of their own, a
// unit at a time); its bytes' count when it is no valid UTF-8.
size_t utf16Length(const std::string& name) {
    const std::vector<uint32_t> letters = characters(name);
    if (letters.empty()) return name.size();
    return letters.size() + size_t(std::count_if(letters.begin(), letters.end(), [](uint32_t c) { return c > 0xFFFF; }));
}

// The listed names that a name the folder resolves but does not list may be another spelling
// of: those whose attributes it has and, of several, those whose bytes it has (a step that
// would leave none is not taken, so that all it may be stay). They are looked for among the
// names Unicode folds with it, then among those as long as it in UTF-16 units (a volume's own
// table folds a unit at a time), then among the rest (a FAT short name, say), each group only
// when the one before has none: so the folder is asked about the few names the spelling most
// likely stands for, not about every name it lists. A stop ends the search with what it found.
std::vector<std::string> spelledNames(const std::string& folder, const std::string& name,
                                      const std::vector<std::string>& listed) {
    const std::string path = joined(folder, name);
    struct statx own;
    if (!attributesOf(path, own)) return {};
    const size_t length = utf16Length(name);
    std::vector<const std::string*> groups[3];
    for (const std::string& other : listed)
        groups[equalCaseFolded(name, other) ? 0 : utf16Length(other) == length ? 1 : 2].push_back(&other);
    for (const auto& group : groups) {
        std::vector<std::string> names;
        for (const std::string* other : group) {
            if (stopAsked()) return names;
            struct statx theirs;
            if (attributesOf(joined(folder, *other), theirs) && sameAttributes(own, theirs)) names.push_back(*other);
        }
        if (names.size() > 1) {
            std::vector<std::string> kept;
            for (const std::string& other : names)
                if (sameBytes(path, joined(folder, other))) kept.push_back(other);
            if (!kept.empty() && !stopAsked()) names = std::move(kept);
        }
        if (!names.empty()) return names;
    }
    return {};
}

// Two existing names in the folder, each with an inode of its own, that the file system takes
// for one file. A name it resolves but does not list is another spelling of a listed one, by
// rules the file system may have of its own (an exFAT volume folds names by the up-case table
// stored on it, which may fold letters Unicode keeps apart): which one is told by what it
// resolves to. Two names both listed are two files. Only FUSE and the kinds that fold give a
// spelling an inode of its own; elsewhere one file has one inode at every name.
bool spellingsOfOneFile(const std::string& folder, const std::string& a, const std::string& b) {
    struct statfs kind;
    if (::statfs(folder.c_str(), &kind) != 0 || (long(kind.f_type) != fuseKind && !foldingKind(long(kind.f_type))))
        return false;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    std::vector<std::string> listed;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            listed.emplace_back(entry->d_name);
    ::closedir(dir);
    const auto isListed = [&listed](const std::string& name) {
        return std::find(listed.begin(), listed.end(), name) != listed.end();
    };
    if (isListed(a) && isListed(b)) return false;
    const std::vector<std::string> x = isListed(a) ? std::vector<std::string>{a} : spelledNames(folder, a, listed);
    const std::vector<std::string> y = isListed(b) ? std::vector<std::string>{b} : spelledNames(folder, b, listed);
    return std::find_first_of(x.begin(), x.end(), y.begin(), y.end()) != x.end();
}

// Two resolved folders are one: the same path or inode, names equal case-folded in one folder
// that may fold them (m/Sub and m/SUB on FAT in user space, where each spelling has an inode of
// its own), or spellings the file system takes for one folder by its own rules.
bool sameFolder(const std::string& a, const std::string& b) {
    if (a == b || sameInode(a, b)) return true;
    if (a == "/" || b == "/") return false;
    const Place x = split(a), y = split(b);
    if (!sameFolder(x.folder, y.folder)) return false;
    return x.name == y.name || (equalCaseFolded(x.name, y.name) && mayFoldCase(x.folder, x.name, y.name)) ||
           spellingsOfOneFile(x.folder, x.name, y.name);
}

} // namespace

void stopFileChecks() { stopsAsked.fetch_add(1, std::memory_order_relaxed); }

bool sameFile(const std::string& a, const std::string& b) {
    stopsAtStart = stopsAsked.load(std::memory_order_relaxed);
    const FileStamp first = fileStamp(a), second = fileStamp(b);
    if (first.size >= 0 && second.size >= 0 && first.device == second.device && first.inode == second.inode)
        return true;
    const Place x = placeOf(a), y = placeOf(b);
    if (first.size < 0 && second.size < 0 && plannedFile(a, x) == plannedFile(b, y)) return true;
    // Names equal case-folded in one folder are one file where the file system may fold them,
    // whichever of them exists and whatever inode it gives each spelling (FAT and exFAT in user
    // space give each one of its own). Two names that both exist are compared by what they
    // resolve to as well, since a file system may fold by rules other than Unicode's; a name yet
    // to be made has only Unicode's.
    const bool bothExist = first.size >= 0 && second.size >= 0;
    if (x.folder.empty() || y.folder.empty() || (!bothExist && !equalCaseFolded(x.name, y.name))) return false;
    if (!sameFolder(x.folder, y.folder)) return false;
    return x.name == y.name || (equalCaseFolded(x.name, y.name) && mayFoldCase(x.folder, x.name, y.name)) ||
           (bothExist && spellingsOfOneFile(x.folder, x.name, y.name));
}

bool equalCaseFolded(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const std::vector<uint32_t> x = characters(a), y = characters(b);
    if (x.empty() || x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (!sameLetter(x[i], y[i])) return false;
    return true;
}
