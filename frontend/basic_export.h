#pragma once
// BASIC listing export: the tokenised program of the machine's BASIC, walked from &0170 in a
// copy of the 64 KB the CPU writes to (RAM, also where a ROM hides it), expanded into text.
// Qt Core only, so the headless tool writes listings with the same code as the menu.
#include <QString>

#include <array>
#include <cstdint>

using MemoryImage = std::array<uint8_t, 0x10000>;

inline constexpr int basicProgramStart = 0x0170;
inline constexpr int basicMaxLines = 5000;

// The 64 KB as writeMap shows them, copied while holding the machine (MachineLock).
MemoryImage copyWritableMemory();

// Up to 40 bytes from position (wrapping at 64 KB), each giving the character byte & 0x7F,
// ending after the first byte with bit 7 set; position ends one past the last byte read.
QString readBit7String(const MemoryImage& memory, int& position);

// One "\n"-ended text line per program line, at most basicMaxLines of them; empty when the
// memory holds no program or its line chain is damaged.
QString basicListing(const MemoryImage& memory);

// The chosen name with ".bas" appended unless it ends with ".bas" or ".txt" (any case).
QString basicListingFileName(const QString& chosen);

// Writes the listing as UTF-8 through the file writer (core/files/write_file.h): a failed
// write leaves an old file whole, and a FIFO, a device or a file that may not be written is
// refused. False when anything failed, with the reason in error when given.
bool writeBasicListing(const QString& path, const QString& listing, QString* error = nullptr);
