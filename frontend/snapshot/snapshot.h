#pragma once
// Snapshot files (".sna"): versions 1 to 3 read, version 2 written, with 64 or 128 KB of RAM
// and, last, a "BVCR" chunk of this program's own that holds the CRT controller's counters,
// the monitor beam and the rest of what the machine goes on from (the interrupt line, the
// Gate Array's counter and sync edges), so that a snapshot resumes on the tick. All of it
// works on the machine's globals; the caller stops the machine threads (loading) or runs
// the copy at an instruction boundary (saving).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr size_t snapshotHeaderBytes = 256;
inline constexpr uint64_t snapshotMaxBytes = 16 * 1024 * 1024;

enum class SnapshotRead {
    Ok,
    CannotOpen, // missing, unreadable or not a regular file
    TooLarge,   // over snapshotMaxBytes: not a snapshot
};

// Reads the whole file into bytes.
SnapshotRead readSnapshotFile(const std::string& path, std::vector<uint8_t>& bytes);

// At least the header, at most snapshotMaxBytes, and the identification "MV - SNA".
bool isSnapshot(std::span<const uint8_t> file);

// The model (0 CPC464, 1 CPC664, 2 CPC6128) the file asks for, from its version, dump size
// and machine type; a version 3 file without a dump counts its "MEM" chunks.
int snapshotModel(std::span<const uint8_t> file);

// Whether restoreSnapshot will find the RAM: a dump of 64 or 128 KB that the file holds
// whole, or from version 3 on no dump and at least one "MEM0"-"MEM8" chunk.
bool snapshotMemoryRestorable(std::span<const uint8_t> file);

// Decodes every "MEM0" to "MEM8" chunk into ramBanks (banks that do not exist are
// skipped); true when at least one was found.
bool loadSnapshotMemChunks(std::span<const uint8_t> file);

// Resets the machine and restores the file into it through the devices' own port writes
// and bus cycles: RAM, CPU, Gate Array, CRT controller, PPI, sound generator, then the
// chunk when it was written under the current CRTC type and holds a valid beam, each of its
// fields brought to a value the machine itself can reach (a flag to 0 or 1, a counter to its
// width or to what it counts down from). The model and its memory must be the file's
// already. False, the machine left as the reset made it, when the RAM cannot be restored.
bool restoreSnapshot(std::span<const uint8_t> file);

// The machine as a version 2 file with the chunk. Taken at an instruction boundary: the
// file has no place for a half-done instruction.
std::vector<uint8_t> buildSnapshot();

// What a snapshot of the machine as it is now leaves out, for the saver to tell once: the
// 512 KB expansion's banks (the file holds 128 KB). Empty when nothing is left out.
std::string snapshotOmissionNote();

// Writes through the file writer (core/files/write_file.h): a failed write leaves an existing
// file whole, and a FIFO, a device or a file that may not be written is refused. error, when
// given, gets the reason of a failure.
bool writeSnapshotFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error = nullptr);
