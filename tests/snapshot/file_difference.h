#pragma once
// Where two snapshot files of the 6128 part, for a failure message: how many bytes differ and
// the first few offsets, each with the part of the file it lies in.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string snapshotDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    constexpr size_t headerBytes = 256, chunkStart = headerBytes + 128 * 1024;
    std::string where;
    int count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i] || ++count > 8) continue;
        char offset[48];
        std::snprintf(offset, sizeof offset, " %#zx (%s)", i,
                      i < headerBytes  ? "header"
                      : i < chunkStart ? "RAM"
                                       : "chunk");
        where += offset;
    }
    return std::to_string(count) + " bytes differ:" + where;
}
