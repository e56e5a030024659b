// The whole 6128 over a varied workload, frame by frame, against hashes recorded before: the
// boot, typing at the prompt, a tone, a file loaded from disc through AMSDOS and a raster
// program that changes the palette and the mode on every scan line. Any change in what the
// machine does at any tick shows as the first frame whose frame buffer, CPU state or length
// differs. BELVORA_RECORD_FRAME_HASHES=1 writes the file anew (only on purpose: the machine's
// behaviour has changed).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <QString>

#include "core/cpu/z80.h"
#include "core/disc/fdc.h"
#include "core/io/keyboard.h"
#include "core/machine/machine.h"
#include "core/memory/memory.h"
#include "core/video/monitor.h"
#include "tests/support/screen_reader.h"
#include "tests/support/workloads.h"

namespace {

constexpr int hashedFrames = 900;
constexpr int typeAtFrame = 100;
constexpr int fileBytes = 9 * 1024;
constexpr uint16_t loadAddress = 0x4000;

struct Hash {
    uint64_t h = 0xCBF29CE484222325u;
    void add(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            h = (h ^ w) * 0x100000001B3u;
            h ^= h >> 29;
        }
        for (; i < size; ++i) h = (h ^ p[i]) * 0x100000001B3u;
    }
    template <typename T>
    void add(const T& v) {
        add(&v, sizeof v);
    }
};

uint64_t frameHash(uint64_t ticks) {
    Hash hash;
    hash.add(frameBuffer, frameBufferBytes);
    Z80State s;
    std::memset(&s, 0, sizeof s);
    getZ80State(s);
    hash.add(s);
    hash.add(z80.tStates);
    hash.add(ticks);
    hash.add(clockPhase);
    return hash.h;
}

std::string hashFile() { return std::string(BELVORA_SOURCE_DIR) + "/tests/machine/frame_hashes.txt"; }

TEST(FrameHash, EveryFrameAsRecorded) {
    if (testFirmwareDir().empty()) GTEST_SKIP() << "no firmware folder configured";
    std::string error;
    ASSERT_TRUE(bootMachine(2, testFirmwareDir(), error)) << error;
    const std::vector<uint8_t> file = workloadFileBytes(fileBytes);
    ASSERT_TRUE(insertWorkloadDisc(makeDataDiscWithFile("DATA", "BIN", file, loadAddress), error)) << error;

    std::vector<uint64_t> hashes;
    int rasterFrame = -1;
    for (int f = 0; f < hashedFrames; ++f) {
        if (f == typeAtFrame) {
            pokeRasterProgram();
            autoTypeText("MEMORY &3FFF:SOUND 1,99,2000:LOAD\"DATA\":CALL &8000\n");
        }
        const uint64_t ticks = runFrames(1);
        {
            std::lock_guard<std::mutex> lock(autoTypeMutex);
            autoTypeStep();
        }
        hashes.push_back(frameHash(ticks));
        if (rasterFrame < 0 && z80.pc >= rasterProgramAddress && z80.pc < rasterProgramAddress + 0x40) rasterFrame = f;
    }
    fdc.drives[0].ejectImage();
    // The workload did what it is meant to: the file arrived whole and the raster program ran
    // for a good part of the frames.
    EXPECT_EQ(std::memcmp(ramBanks[loadAddress >> 14] + (loadAddress & 0x3FFF), file.data(), file.size()), 0);
    std::string screen;
    for (const std::string& row : readScreenText()) screen += row + "\n";
    ASSERT_GE(rasterFrame, 0) << screen;
    EXPECT_LT(rasterFrame, hashedFrames - 100) << "the raster program started late";
    std::printf("raster program from frame %d\n", rasterFrame);

    if (std::getenv("BELVORA_RECORD_FRAME_HASHES")) {
        std::ofstream out(hashFile());
        out << "# frame hashes, one per line\n";
        for (uint64_t h : hashes) out << std::hex << h << "\n";
        std::printf("recorded %zu frame hashes in %s\n", hashes.size(), hashFile().c_str());
        return;
    }
    std::ifstream in(hashFile());
    ASSERT_TRUE(in) << "cannot read " << hashFile();
    std::vector<uint64_t> recorded;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') recorded.push_back(std::stoull(line, nullptr, 16));
    ASSERT_EQ(recorded.size(), hashes.size());
    for (size_t f = 0; f < hashes.size(); ++f)
        ASSERT_EQ(hashes[f], recorded[f]) << "frame " << f << " differs from the recorded run";
}

} // namespace
