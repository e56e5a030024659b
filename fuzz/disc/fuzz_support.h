#pragma once
// Shared by the disc fuzz targets.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/disc/dsk.h"

// Writes the bytes to this process's scratch file and returns its path.
std::string scratchImage(const uint8_t* data, size_t size);
// Touches every byte the drive's tables and track models point at, so a sanitizer sees any
// pointer or size that leaves the buffer.
void walkImage(DiscDrive& drive);
