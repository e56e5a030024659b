#pragma once
// A folder of this test process's own for the files the tools read, removed at exit, so runs in
// other worktrees or in parallel never share a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& scratchFolder() {
    struct Folder {
        std::string path;
        Folder() {
            std::string pattern = testing::TempDir() + "/belvora-disasm-XXXXXX";
            if (mkdtemp(pattern.data())) path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}
