// bench-machine [FIRMWARE_DIR [FRAMES [prompt|raster|disc]]]: the 6128 emulated as fast as it
// goes on one core, over three workloads (all of them unless one is named): the BASIC prompt
// for FRAMES frames, a raster program that changes the palette and the mode on every scan line
// for half as many, and a 40 KB file loaded from disc through AMSDOS (the controller busy).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>

#include "core/cpu/z80.h"
#include "core/disc/fdc.h"
#include "core/io/keyboard.h"
#include "core/memory/memory.h"
#include "tests/support/screen_reader.h"
#include "tests/support/workloads.h"

namespace {

constexpr int discFileBytes = 40 * 1024;

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct Figure {
    double cpuRealtime = 0, wallRealtime = 0;
};

// Times runFramesTyping one frame at a time until done() holds (or maxFrames ran).
Figure timeFrames(int maxFrames, const std::function<bool()>& done, int& frames) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    for (frames = 0; frames < maxFrames && !done(); ++frames) runFramesTyping(1);
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {frames / cpu / 50.0, frames / wall / 50.0};
}

bool atPrompt() {
    for (const auto& row : readScreenText())
        if (row == "Ready") return true;
    return false;
}

bool typed() {
    std::lock_guard<std::mutex> lock(autoTypeMutex);
    return autoTypeQueue.empty();
}

bool boot(const std::string& folder) {
    std::string error;
    if (!bootMachine(2, folder, error)) {
        std::fprintf(stderr, "cannot boot the 6128: %s\n", error.c_str());
        return false;
    }
    runFrames(150);
    if (!atPrompt()) {
        std::fprintf(stderr, "the 6128 did not reach the BASIC prompt\n");
        return false;
    }
    return true;
}

void report(const char* name, const Figure& f, int frames) {
    std::printf("%s: %d frames, %.2fx realtime per CPU second, %.2fx per wall second\n", name, frames, f.cpuRealtime,
                f.wallRealtime);
}

// Each workload boots its own machine and prints its line; false when it went wrong.
bool benchPrompt(const std::string& folder, int maxFrames, Figure& idle) {
    if (!boot(folder)) return false;
    int frames = 0;
    idle = timeFrames(
        maxFrames, [] { return false; }, frames);
    report("prompt", idle, frames);
    return true;
}

bool benchRaster(const std::string& folder, int maxFrames) {
    if (!boot(folder)) return false;
    pokeRasterProgram();
    autoTypeText("CALL &8000\n");
    runFramesTyping(100);
    if (z80.pc < rasterProgramAddress || z80.pc >= rasterProgramAddress + 0x40) {
        std::fprintf(stderr, "the raster program did not start\n");
        return false;
    }
    int frames = 0;
    const Figure raster = timeFrames(
        maxFrames, [] { return false; }, frames);
    report("raster", raster, frames);
    return true;
}

bool benchDisc(const std::string& folder) {
    if (!boot(folder)) return false;
    const std::vector<uint8_t> file = workloadFileBytes(discFileBytes);
    std::string error;
    if (!insertWorkloadDisc(makeDataDiscWithFile("DATA", "BIN", file, discLoadAddress), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    pokeDiscLoader();
    autoTypeText("CALL &A040\n");
    while (!typed()) runFramesTyping(1);
    // From the line's RETURN to the end of the load.
    auto ram = [](uint16_t a) { return ramBanks[a >> 14][a & 0x3FFF]; };
    auto loaded = [&] {
        if (ram(discLoaderDoneFlag) != 1) return false;
        for (size_t i = 0; i < file.size(); ++i)
            if (ram(uint16_t(discLoadAddress + i)) != file[i]) return false;
        return true;
    };
    int frames = 0;
    const Figure disc = timeFrames(3000, loaded, frames);
    fdc.drives[0].ejectImage();
    if (!loaded()) {
        std::fprintf(stderr, "the file did not load (PC %04X):\n", z80.pc);
        for (const auto& row : readScreenText()) std::fprintf(stderr, "%s\n", row.c_str());
        return false;
    }
    report("disc", disc, frames);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : testFirmwareDir();
    if (folder.empty()) {
        std::fprintf(stderr, "cannot boot the 6128: no firmware folder\n");
        return 1;
    }
    const int idleFrames = argc > 2 ? std::atoi(argv[2]) : 1000; // 20 s of emulated time
    const std::string only = argc > 3 ? argv[3] : "";
    Figure idle;
    if ((only.empty() || only == "prompt") && !benchPrompt(folder, idleFrames, idle)) return 1;
    std::fflush(stdout);
    if ((only.empty() || only == "raster") && !benchRaster(folder, idleFrames / 2)) return 1;
    std::fflush(stdout);
    if ((only.empty() || only == "disc") && !benchDisc(folder)) return 1;
    if (only.empty() || only == "prompt")
        std::printf("machine: %.2fx realtime (prompt, per CPU second)\n", idle.cpuRealtime);
    return 0;
}
