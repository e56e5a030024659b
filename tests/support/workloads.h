#pragma once
// Workloads over the whole 6128 with its real firmware, for the frame-hash test and
// bench-machine: typing at the prompt, a raster program that changes the palette and the
// mode on every scan line, and a binary file loaded from a DATA disc through AMSDOS.
#include <cstdint>
#include <string>
#include <vector>

// Runs frames as the run loop does, one auto-type step after each.
void runFramesTyping(int frames);

// The bytes of the workload's file: a pattern that differs at every position.
std::vector<uint8_t> workloadFileBytes(int size);

// A DATA format disc image (40 tracks of nine 512-byte sectors) holding one AMSDOS binary
// file name.ext (upper case, 8.3) with the given bytes and load address.
std::vector<uint8_t> makeDataDiscWithFile(const std::string& name, const std::string& ext,
                                          const std::vector<uint8_t>& bytes, uint16_t loadAddress);

// Puts the disc into drive A; false with the loader's message in error.
bool insertWorkloadDisc(const std::vector<uint8_t>& image, std::string& error);

// Where the raster program goes, and its bytes: DI, then forever: wait for VSYNC, then for
// 200 lines of about 64 us each a new border ink, a new ink of pen 1 and a new screen mode.
inline constexpr uint16_t rasterProgramAddress = 0x8000;
void pokeRasterProgram();

// A loader that reads the workload disc's file DATA whole through the firmware's cassette-in
// calls (AMSDOS on the 6128) to discLoadAddress, its 2 KB buffer at &8000, then sets
// discLoaderDoneFlag to 1 and loops. It leaves BASIC behind for good: the file covers its memory.
inline constexpr uint16_t discLoaderAddress = 0xA040;
inline constexpr uint16_t discLoaderDoneFlag = 0xA100;
inline constexpr uint16_t discLoadAddress = 0x0040;
void pokeDiscLoader();
