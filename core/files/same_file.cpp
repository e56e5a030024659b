#include "core/files/same_file.h"

#include "core/files/read_file.h"
#include "core/files/write_file.h"

#include <climits>
#include <cstdlib>

namespace {

// Where a file that does not exist yet would be made: its folder resolved, its own name kept.
std::string plannedFile(const std::string& path) {
    const std::string target = writeTarget(path);
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) return target;
    std::string planned(resolved);
    std::free(resolved);
    return (planned == "/" ? "" : planned) + '/' + name;
}

} // namespace

bool sameFile(const std::string& a, const std::string& b) {
    const FileStamp first = fileStamp(a), second = fileStamp(b);
    if (first.size < 0 && second.size < 0) return plannedFile(a) == plannedFile(b);
    return first.size >= 0 && second.size >= 0 && first.device == second.device && first.inode == second.inode;
}
