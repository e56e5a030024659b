// bench-machine [FIRMWARE_DIR [FRAMES]]: the 6128 at the BASIC prompt, emulated as fast as it
// goes on one core.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>

#include "tests/support/screen_reader.h"

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : testFirmwareDir();
  std::string error;
  if (folder.empty() || !bootMachine(2, folder, error)) {
    std::fprintf(stderr, "cannot boot the 6128: %s\n", folder.empty() ? "no firmware folder" : error.c_str());
    return 1;
  }
  runFrames(150);
  bool ready = false;
  for (const auto& row : readScreenText()) ready |= row == "Ready";
  if (!ready) {
    std::fprintf(stderr, "the 6128 did not reach the BASIC prompt\n");
    return 1;
  }
  const int frames = argc > 2 ? std::atoi(argv[2]) : 1000;  // 20 s of emulated time
  auto cpuSeconds = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
  };
  auto start = std::chrono::steady_clock::now();
  double cpuStart = cpuSeconds();
  runFrames(frames);
  double cpu = cpuSeconds() - cpuStart;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double framesPerSecond = frames / seconds;
  // On a loaded machine the wall figure drops while the CPU-time figure holds.
  std::printf("frames per CPU second: %.1f (%.2fx realtime)\n", frames / cpu, frames / cpu / 50.0);
  std::printf("frames per wall second: %.1f\n", framesPerSecond);
  std::printf("machine: %.2fx realtime\n", framesPerSecond / 50.0);
  return 0;
}
