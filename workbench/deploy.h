#pragma once
// Output placement: the assembler's output blocks and SAVE requests carried out into the
// emulated machine's memory images, raw disc sectors, AMSDOS files on drive A and host files;
// and the address mapping that the engine's memory() reads through.
#include "assembler/core.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

struct DeployTotals {
    int memoryBytes = 0;
    int hostFileBytes = 0; // of the host files written
    int discFileBytes = 0; // emitted for the AMSDOS files written
    int saveBytes = 0;     // of the SAVE requests written
    bool problem = false;  // some placement skipped bytes, was refused or failed
};

// RAM configuration (low 3 bits of ram_bank) and 16 KB page to an index into ramBanks.
extern const int ramConfigPageTable[8][4];

// The images a WRITE DIRECT mapping can reach; null where the machine has none.
struct MemoryImages {
    uint8_t* lowerRom = nullptr;
    uint8_t* upperRomSlots[16] = {};
    uint8_t* ramBanks[8] = {};
    uint8_t* cartridgeRom = nullptr; // only in cartridge mode
};

enum class TargetKind { None, LowerRom, UpperImage, Ram };

// The byte address maps to under (lower_rom, upper_rom, ram_bank), or null when it leads to
// no image; kind tells which sort of image it is.
uint8_t* targetByte(const MemoryImages& images, int address, int lower_rom, int upper_rom, int ram_bank,
                    TargetKind* kind = nullptr);

// A copy of the images, taken under a MachineLock before an assembly, so that memory()
// reads stay off the pages the running machine writes.
class MemorySnapshot {
public:
    static MemorySnapshot take();
    const MemoryImages& images() const { return view; }

    MemorySnapshot() = default;
    MemorySnapshot(MemorySnapshot&&) = default;
    MemorySnapshot& operator=(MemorySnapshot&&) = default;
    MemorySnapshot(const MemorySnapshot&) = delete;
    MemorySnapshot& operator=(const MemorySnapshot&) = delete;

private:
    std::vector<uint8_t> storage;
    MemoryImages view; // points into storage
};

// The AsmMemoryReadCallback over a snapshot: the mapped byte, 0 where there is none.
int readTargetMemory(const MemorySnapshot& snapshot, int address, int lower_rom, int upper_rom, int ram_bank);

// A file no host file or SAVE of the assembly may replace, and what it is to the assembly.
struct DeployInput {
    enum Role { Source, Read, Editor };
    QString path;
    Role role = Read;
};

struct DeployContext {
    QString baseFolder; // absolute folder of the edited file; empty for an untitled text
    QString dataFolder; // the application's data folder: relative names of an untitled text go to its "BIN"
    QList<DeployInput> inputs;
    // Why a host file or SAVE may not be written at path: it would replace one of the files
    // the window holds (its text names the file and says nothing was written); empty when it
    // may. Asked first, so that a file the window holds is told as its dialogs tell it. Unset:
    // the disc images in the drives are refused.
    std::function<QString(const QString& path)> refusal;
};

// Places blocks, then host files, then AMSDOS files, then SAVE requests, appending one line
// per placement to lines. A host file or SAVE that would replace one of the context's inputs
// or a file the context's refusal refuses (without one, the disc image in a drive) is refused
// with its line. Runs with the emulator stopped; takes a MachineLock around the machine's
// memory and discs, and brings the touched track models up to date.
DeployTotals deployOutput(const QList<OutputBlock>& blocks, const QList<SaveRequest>& saves,
                          const DeployContext& context, QStringList& lines);
