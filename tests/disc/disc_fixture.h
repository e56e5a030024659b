#pragma once
// DSK images built in memory, temporary files, and a CPU that drives the controller through
// its ports one tick at a time.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/disc/fdc.h"

struct SectorSpec {
    uint8_t C = 0, H = 0, R = 0, N = 2, ST1 = 0, ST2 = 0;
    std::vector<uint8_t> data; // stored bytes (their length is the stored length)
};

struct TrackSpec {
    std::vector<SectorSpec> sectors;
    uint8_t N = 2; // standard images: the track's sector size code
    uint8_t gap3 = 0x4E;
    bool present = true; // extended images: false writes a 0 size entry
};

// A sector's bytes: a pattern that differs per track, side, sector and position.
std::vector<uint8_t> patternBytes(int size, int seed);
// Nine 512-byte sectors C1..C9 of a DATA format track.
TrackSpec dataTrack(int track, int side = 0, uint8_t firstR = 0xC1);

std::vector<uint8_t> makeExtended(int tracks, int sides, const std::vector<TrackSpec>& trackSides);
// Every track takes trackSize bytes; sector data is cut or padded to 128 << (N & 7).
std::vector<uint8_t> makeStandard(int tracks, int sides, uint16_t trackSize, const std::vector<TrackSpec>& trackSides);

std::string tempFolder(); // a fresh folder, removed at exit
std::string writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& path);

// Controller harness: one fdcTick per call, a CPU that polls the main status register.
extern uint64_t fdcTestTicks;
void tick(uint64_t count = 1);
// Ticks until pred holds; false when limit ticks pass first.
bool tickUntil(const std::function<bool()>& pred, uint64_t limit);
// Empties the drives (discarding changes), resets the controller, motor off.
void resetController();
// Loads bytes as the image of drive d (written to a temporary file first).
std::string insertDisc(int d, const std::vector<uint8_t>& image, const std::string& name = "disc.dsk");
void sendCommand(std::initializer_list<uint8_t> bytes);
void sendCommand(const std::vector<uint8_t>& bytes);
// Reads the result phase whole (ticking while the controller is busy).
std::vector<uint8_t> readResult(uint64_t limit = 20000000);
// A CPU that reads every data byte as soon as RQM offers it; the tick of each byte goes to
// ticksOut. Returns the bytes read before the result phase.
std::vector<uint8_t> readExecution(std::vector<uint64_t>* ticksOut = nullptr, uint64_t limit = 40000000);
// A CPU that writes the bytes as RQM asks for them; returns how many were taken.
size_t writeExecution(const std::vector<uint8_t>& bytes, uint64_t limit = 40000000);
// Seek drive unit to a cylinder (motor on) and collect the interrupt.
void seekTo(int unit, int cylinder);
void specify(uint8_t srtHut = 0xA1, uint8_t hltNd = 0x03);
