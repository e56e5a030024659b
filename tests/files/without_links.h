#pragma once
// For the tests linked with no_link_shim.c: whether the shim is in effect, and a folder's names.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// True when renameat2's RENAME_NOREPLACE fails with EINVAL and link with EPERM in folder.
inline bool withoutLinks(const std::string& folder) {
    const std::string a = folder + "/probe-a", b = folder + "/probe-b";
    const int fd = ::open(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    const bool noRename =
        ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) != 0 && errno == EINVAL;
    const bool noLink = ::link(a.c_str(), b.c_str()) != 0 && errno == EPERM;
    std::filesystem::remove(a);
    std::filesystem::remove(b);
    return noRename && noLink;
}

// The names in folder, sorted.
inline std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
