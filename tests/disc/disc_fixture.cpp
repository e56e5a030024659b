/*
 * Builds DSK images in memory and plays the CPU's part in the disc controller's port protocol. An
 * image is a 256-byte disc header followed by one block per track side, and insertDisc passes it
 * to a drive through a temporary file. Time moves only through tick, which advances the controller
 * and fdcTestTicks together. A command goes through sendCommand, then readExecution or
 * writeExecution if it moves data, then readResult, which must drain the result before the next
 * command. The controller is a global shared by all callers, so resetController is needed to drop
 * the state an earlier test left.
 */
#include "tests/disc/disc_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// Not cleared by resetController, so only differences between two readings carry meaning.
uint64_t fdcTestTicks = 0;

// A linear congruential generator in wrapping 32-bit arithmetic: the same size and seed give the
// same bytes, so a test can recompute what a sector should hold. Bits 16 to 23 are taken because
// the lowest bits repeat after short periods.
std::vector<uint8_t> patternBytes(int size, int seed) {
    std::vector<uint8_t> v(static_cast<size_t>(size));
    uint32_t x = uint32_t(seed) * 2654435761u + 12345;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345;
        v[size_t(i)] = uint8_t(x >> 16);
    }
    return v;
}

TrackSpec dataTrack(int track, int side, uint8_t firstR) {
    TrackSpec t;
    t.gap3 = 0x4E;
    for (int r = 0; r < 9; ++r) {
        SectorSpec s;
        s.C = uint8_t(track);
        s.H = uint8_t(side);
        s.R = uint8_t(firstR + r);
        s.N = 2;
        // Seeds stay distinct for sides 0 and 1, since r is at most 8: track 1, side 1, r 3 gives
        // 153.
        s.data = patternBytes(512, track * 100 + side * 50 + r);
        t.sectors.push_back(s);
    }
    return t;
}

namespace {

void put16(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    v[at] = uint8_t(value);
    v[at + 1] = uint8_t(value >> 8);
}

// v must already hold the 256-byte header; the id is copied without its terminating zero.
void header(std::vector<uint8_t>& v, const char* id, int tracks, int sides) {
    std::memcpy(v.data(), id, std::strlen(id));
    v[48] = uint8_t(tracks);
    v[49] = uint8_t(sides);
}

std::vector<uint8_t> trackInfo(const TrackSpec& t, int track, int side, bool extended) {
    std::vector<uint8_t> block(256, 0);
    std::memcpy(block.data(), "Track-Info\r\n", 12);
    block[16] = uint8_t(track);
    block[17] = uint8_t(side);
    block[20] = t.N;
    block[21] = uint8_t(t.sectors.size());
    block[22] = t.gap3;
    block[23] = 0xE5;
    // The block has room for 29 entries, as 24 + 8 x 29 = 256. Further sectors get no entry,
    // though byte 21 still counts them.
    for (size_t i = 0; i < t.sectors.size() && 24 + 8 * i + 8 <= 256; ++i) {
        const SectorSpec& s = t.sectors[i];
        uint8_t* e = &block[24 + 8 * i];
        e[0] = s.C;
        e[1] = s.H;
        e[2] = s.R;
        e[3] = s.N;
        e[4] = s.ST1;
        e[5] = s.ST2;
        // The stored length goes low byte first, 512 as 00 02. A standard image leaves both bytes
        // 0, its sector size coming from the track's N.
        if (extended) {
            e[6] = uint8_t(s.data.size());
            e[7] = uint8_t(s.data.size() >> 8);
        }
    }
    return block;
}

} // namespace

std::vector<uint8_t> makeExtended(int tracks, int sides, const std::vector<TrackSpec>& trackSides) {
    std::vector<uint8_t> v(256, 0);
    header(v, "EXTENDED CPC DSK File\r\nDisk-Info\r\n", tracks, sides);
    for (size_t i = 0; i < trackSides.size(); ++i) {
        const TrackSpec& t = trackSides[i];
        // An absent track keeps its 0 in the size table and adds no block, but i still advances,
        // so later tracks keep their numbers.
        if (!t.present) continue;
        // A side count of 0 goes into the header as given, but is taken as 1 here to avoid
        // dividing by zero. With two sides, index 3 is track 1, side 1.
        const int s = sides ? sides : 1;
        std::vector<uint8_t> block = trackInfo(t, int(i) / s, int(i) % s, true);
        for (const SectorSpec& sec : t.sectors) block.insert(block.end(), sec.data.begin(), sec.data.end());
        // Rounds up to whole 256-byte units, the unit of the size table: nine 512-byte sectors
        // make 256 + 4608 = 4864 bytes, entry 19.
        block.resize((block.size() + 255) / 256 * 256, 0);
        if (52 + i < 256) v[52 + i] = uint8_t(block.size() / 256);
        v.insert(v.end(), block.begin(), block.end());
    }
    return v;
}

std::vector<uint8_t> makeStandard(int tracks, int sides, uint16_t trackSize, const std::vector<TrackSpec>& trackSides) {
    std::vector<uint8_t> v(256, 0);
    header(v, "MV - CPCEMU Disk-File\r\nDisk-Info\r\n", tracks, sides);
    put16(v, 50, trackSize);
    for (size_t i = 0; i < trackSides.size(); ++i) {
        const TrackSpec& t = trackSides[i];
        const int s = sides ? sides : 1;
        std::vector<uint8_t> block = trackInfo(t, int(i) / s, int(i) % s, false);
        // The mask limits the shift to 7, so sizes run from 128 to 16384 bytes; N = 2 gives 512.
        const size_t size = 128u << (t.N & 7);
        for (const SectorSpec& sec : t.sectors) {
            std::vector<uint8_t> d = sec.data;
            d.resize(size, 0);
            block.insert(block.end(), d.begin(), d.end());
        }
        // This cuts as well as pads: nine 512-byte sectors need a trackSize of at least 4864 to
        // survive whole.
        block.resize(trackSize, 0);
        v.insert(v.end(), block.begin(), block.end());
    }
    return v;
}

std::string tempFolder() {
    static int counter = 0;
    static std::vector<std::string> made;
    // Declared after made, so it is destroyed first and the list it points to is still alive when
    // the folders are removed.
    static struct Cleanup {
        std::vector<std::string>* list;
        ~Cleanup() {
            for (const std::string& p : *list) std::filesystem::remove_all(p);
        }
    } cleanup{&made};
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char base[] = "/tmp/belvora-disc-XXXXXX";
    if (!mkdtemp(base)) throw std::runtime_error("mkdtemp");
    made.push_back(base);
    ++counter;
    return base;
}

std::string writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void tick(uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) fdcTick();
    fdcTestTicks += count;
}

// pred is tested before each tick and once after the last, so a condition that already holds costs
// no time and a limit of 0 still tests it.
bool tickUntil(const std::function<bool()>& pred, uint64_t limit) {
    for (uint64_t i = 0; i < limit; ++i) {
        if (pred()) return true;
        tick();
    }
    return pred();
}

void resetController() {
    for (DiscDrive& d : fdc.drives) {
        // Cleared before the eject, so that the changes are discarded.
        d.dirty = 0;
        d.writeProtected = 0;
        d.ejectImage();
    }
    fdcWriteMotor(0);
    fdcReset();
    fdcTakeSteps();
}

std::string insertDisc(int d, const std::vector<uint8_t>& image, const std::string& name) {
    const std::string path = writeFile(tempFolder() + "/" + name, image);
    std::string error;
    if (!fdc.drives[d].loadImage(path, &error)) throw std::runtime_error("load failed: " + error);
    return path;
}

void sendCommand(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
        // Of the top status bits, 80 is RQM and 40 the direction: 80 alone means the controller is
        // ready to take a byte, C0 that it has one to give.
        if (!tickUntil([] { return (fdcReadMainStatus() & 0xC0) == 0x80; }, 10000000))
            throw std::runtime_error("controller never took a command byte");
        fdcWriteData(b);
    }
}

void sendCommand(std::initializer_list<uint8_t> bytes) { sendCommand(std::vector<uint8_t>(bytes)); }

std::vector<uint8_t> readResult(uint64_t limit) {
    std::vector<uint8_t> out;
    if (!tickUntil([] { return fdc.phase == FdcPhase::Result; }, limit)) throw std::runtime_error("no result phase");
    // The controller decides how many bytes there are; reading the last one ends the phase and the
    // loop.
    while (fdc.phase == FdcPhase::Result) {
        if ((fdcReadMainStatus() & 0xC0) != 0xC0) throw std::runtime_error("result byte not offered");
        out.push_back(fdcReadData());
    }
    return out;
}

std::vector<uint8_t> readExecution(std::vector<uint64_t>* ticksOut, uint64_t limit) {
    std::vector<uint8_t> out;
    // limit counts rounds, reads included. Running out returns what was read so far without
    // throwing, so callers should check the length.
    for (uint64_t i = 0; i < limit && fdc.phase != FdcPhase::Result; ++i) {
        // Bit 20 marks the execution phase, so E0 is a data byte for the CPU. Reading it takes no
        // tick, which keeps the recorded times exact.
        if ((fdcReadMainStatus() & 0xE0) == 0xE0) {
            if (ticksOut) ticksOut->push_back(fdcTestTicks);
            out.push_back(fdcReadData());
            continue;
        }
        tick();
    }
    return out;
}

size_t writeExecution(const std::vector<uint8_t>& bytes, uint64_t limit) {
    size_t taken = 0;
    for (uint64_t i = 0; i < limit && fdc.phase != FdcPhase::Result; ++i) {
        // A0 is the execution phase asking for a byte from the CPU. Once bytes is used up, only
        // time passes until the result phase or the limit.
        if (taken < bytes.size() && (fdcReadMainStatus() & 0xE0) == 0xA0) {
            fdcWriteData(bytes[taken++]);
            continue;
        }
        tick();
    }
    return taken;
}

void specify(uint8_t srtHut, uint8_t hltNd) {
    sendCommand({0x03, srtHut, hltNd});
    // Specify has no result phase, so the return to the command phase is awaited instead.
    tickUntil([] { return fdc.phase == FdcPhase::Command; }, 10);
}

void seekTo(int unit, int cylinder) {
    fdcWriteMotor(1);
    sendCommand({0x0F, uint8_t(unit), uint8_t(cylinder)});
    tickUntil([unit] { return fdc.seekEnd[unit & 3] != 0; }, 100000000);
    // Seek gives no result of its own; Sense Interrupt Status (08) collects its end, and its
    // result must be read before another command can be sent.
    sendCommand({0x08});
    readResult();
}
