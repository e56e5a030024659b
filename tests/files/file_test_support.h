#pragma once
// Helpers of the file reader and writer tests: fresh folders and whole files as strings.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

// A new folder under the system's temporary folder, named after what it is for.
inline std::string makeTempFolder(const std::string& purpose) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/" + purpose + "_XXXXXX";
    return ::mkdtemp(pattern.data());
}

inline std::string writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
