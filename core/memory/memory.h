#pragma once
// Memory map of the CPC 464, 664 and 6128: 16 KB pages of RAM, firmware ROM, expansion ROM
// slots and cartridge; the bank maps through which every CPU access goes (readMap and
// writeMap, declared in core/bus.h); the 6128 and 512 KB expansion RAM configurations;
// upper ROM selection; ROM loading; the cartridge file writer.
#include <cstdint>
#include <string>
#include <vector>

#include "core/bus.h"

constexpr int pageBytes = 16384;
constexpr int ramPageCount = 36; // 64 KB base, 64 KB of the 6128, 448 KB more of the expansion
constexpr int upperRomSlotCount = 16;
constexpr int cartridgePageCount = 32; // 512 KB
constexpr int cartridgeBytes = cartridgePageCount * pageBytes;
constexpr int cartridgeFileBytes = 524556; // RIFF header 12 + 32 chunks of 8 + 16384

extern uint8_t* ramBanks[ramPageCount]; // 0-3 base RAM (the screen), 4-7 second 64 KB, 8-35 expansion
extern uint8_t* lowerRom;
extern uint8_t* upperRomSlots[upperRomSlotCount]; // 0 BASIC, 7 AMSDOS, others from the ROM box
extern uint8_t* upperRom;                         // page of bank 3 while the upper ROM is enabled
extern uint8_t upperRomNumber;
extern uint8_t* cartridgeRom; // cartridgeBytes, or null
extern bool cartridgeMode;    // page 0 replaces the firmware, ROM numbers select pages
extern bool cartridgeModified;
extern uint8_t emptyRomPage[pageBytes];
extern int machineModel; // 0 CPC464, 1 CPC664, 2 CPC6128
extern bool ram512kExpansion;

// Text of the last failed load or save, naming the file.
extern std::string memoryError;
// Text of what the last successful ROM load changed about the image (padded or cut); empty
// when it was taken as it is.
extern std::string memoryWarning;

void updateReadMap();
void setRamConfig(uint8_t value);

// Loads an image into the firmware ROM (index -1) or an upper ROM slot (0-15). A relative
// path is taken from the data folder. Images shorter than 16 KB are padded with zeros,
// longer ones cut, and memoryWarning says so. A missing, unreadable, empty or non-regular
// file, or one over 1 MB, fails (memoryError names it) and
// leaves the old page in place. The old page is freed only after the maps stopped using it;
// while the machine runs the caller holds emulationMutex.
bool loadRomImage(const std::string& path, int index);

// Empties upper ROM slot index (0-15): the slot is nulled and the upper ROM selected again
// (an empty slot shows slot 0, or zeros when that is empty too) before the page is freed.
// While the machine runs the caller holds emulationMutex.
void clearRomSlot(int index);

// The firmware set and RAM of machineModel and ram512kExpansion. Firmware images come from
// folder (the data folder's "ROM" when empty) and must be 16384 bytes each; on failure
// nothing changes.
bool loadModelRoms(const std::string& folder = {});
// The file names loadModelRoms reads for model (0 464, 1 664, 2 6128) from its folder.
std::vector<std::string> firmwareFileNames(int model);

// Releases every ROM and RAM page; the cartridge image and cartridgeMode are kept.
void freeMachineMemory();

// Takes ownership of a cartridge image of cartridgeBytes (null removes it) and frees the old
// one after the maps stopped using it. The caller resets the machine afterwards.
void replaceCartridgeImage(uint8_t* image);

// Writes cartridgeRom as a RIFF "AMS!" file through the file writer (core/files/write_file.h):
// a file that is no regular file or may not be written is refused, and the old file's mode,
// owner and group are kept (memoryWarning says what could not be). cartridgeModified is
// cleared only when that succeeded.
bool saveCartridgeImage(const std::string& path);
