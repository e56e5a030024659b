/*
 * Builds the CPU's view of memory as four 16 KB banks and owns the pages behind it. setRamConfig
 * fills writeMap, selectUpperRom picks upperRom, and both end in updateReadMap, which derives
 * readMap from them and the Gate Array's ROM enables. Code that replaces pages keeps one order:
 * store the new pointer, rebuild the maps, then delete the old page, so that no map is left
 * pointing at freed memory. Failures leave their text in memoryError.
 */
#include "core/memory/memory.h"

#include <QDir>
#include <QStandardPaths>
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/files/read_file.h"
#include "core/files/write_file.h"
#include "core/memory/cartridge.h"
#include "core/video/gate_array.h"

uint8_t* ramBanks[ramPageCount];
uint8_t* readMap[4] = {emptyRomPage, emptyRomPage, emptyRomPage, emptyRomPage};
uint8_t* writeMap[4];
uint8_t* lowerRom;
uint8_t* upperRomSlots[upperRomSlotCount];
uint8_t* upperRom;
uint8_t upperRomNumber;
uint8_t* cartridgeRom;
bool cartridgeMode;
bool cartridgeModified;
uint8_t emptyRomPage[pageBytes];
int machineModel = 2;
bool ram512kExpansion;
std::string memoryError;
std::string memoryWarning;

namespace {
// Writes to banks without RAM (before the first load or after freeMachineMemory) land here.
uint8_t unmappedWrites[pageBytes];

// Its static instance fills writeMap, so a write made before RAM is loaded has a target instead of
// null.
struct WriteMapInit {
    WriteMapInit() {
        for (auto& bank : writeMap) bank = unmappedWrites;
    }
} writeMapInit;

// A page that is neither RAM nor a loaded ROM reads as zeros.
uint8_t* orEmpty(uint8_t* page) { return page ? page : emptyRomPage; }
} // namespace

// ROM covers reads only: with a ROM enabled, writes still reach the RAM beneath it, and with it
// disabled the bank reads the page it writes. Call this after a change to writeMap, the ROM pages
// or the enable flags, because readMap holds plain copies of the pointers.
void updateReadMap() {
    const GateArray& ga = gateArray;
    if (ga.lowerRomEnabled)
        readMap[0] = cartridgeMode && cartridgeRom ? cartridgeRom : orEmpty(lowerRom);
    else
        readMap[0] = writeMap[0];
    readMap[1] = writeMap[1];
    readMap[2] = writeMap[2];
    readMap[3] = ga.upperRomEnabled ? orEmpty(upperRom) : writeMap[3];
}

void setRamConfig(uint8_t v) {
    // Without RAM the value is not kept here; loadModelRoms applies gateArray.ramRegister once the
    // pages exist.
    if (!ramBanks[0]) {
        updateReadMap();
        return;
    }
    uint8_t* base[4] = {ramBanks[0], ramBanks[1], ramBanks[2], ramBanks[3]};
    uint8_t* const* extra;
    if (ram512kExpansion) {
        // Bits 3 to 5 pick a 64 KB group: group 0 starts at page 4, group 1 at page 8 and group 7
        // at page 32, so the last page reached is 35.
        int g = (v >> 3) & 7;
        extra = &ramBanks[g == 0 ? 4 : 4 * (g + 1)];
    } else if (machineModel == 2) {
        extra = &ramBanks[4];
    } else {
        for (int b = 0; b < 4; ++b) writeMap[b] = base[b];
        updateReadMap();
        return;
    }
    uint8_t* e[4] = {orEmpty(extra[0]), orEmpty(extra[1]), orEmpty(extra[2]), orEmpty(extra[3])};
    // One row for each value of the low three bits, one column for each bank. With the expansion,
    // 0xCD gives group 1 and row 5, so bank 1 shows page 9 while the other banks keep base RAM.
    uint8_t* const configs[8][4] = {
        {base[0], base[1], base[2], base[3]}, {base[0], base[1], base[2], e[3]}, {e[0], e[1], e[2], e[3]},
        {base[0], base[3], base[2], e[3]},    {base[0], e[0], base[2], base[3]}, {base[0], e[1], base[2], base[3]},
        {base[0], e[2], base[2], base[3]},    {base[0], e[3], base[2], base[3]},
    };
    for (int b = 0; b < 4; ++b) writeMap[b] = configs[v & 7][b];
    updateReadMap();
}

void selectUpperRom(uint8_t v) {
    // The requested number is kept even when slot 0 stands in for it, so selecting again after a
    // load or a clear finds the slot's new state.
    upperRomNumber = v;
    if (cartridgeMode) {
        upperRom = nullptr;
        if (cartridgeRom) {
            int page = -1;
            // 0x80 to 0x9F reach all 32 pages directly (0x85 is page 5). Below 16, numbers 0 and 7
            // give pages 1 and 2 and the others the page of the same number; the rest leave
            // upperRom null, which reads as zeros.
            if (v >= 0x80 && v <= 0x9F)
                page = v - 0x80;
            else if (v == 0)
                page = 1;
            else if (v == 7)
                page = 2;
            else if (v <= 15)
                page = v;
            if (page >= 0) upperRom = cartridgeRom + page * pageBytes;
        }
    } else {
        upperRom = v <= 15 && upperRomSlots[v] ? upperRomSlots[v] : upperRomSlots[0];
    }
    updateReadMap();
}

namespace {
QString resolvePath(const std::string& path) {
    QString p = QString::fromStdString(path);
    if (QDir::isRelativePath(p)) p = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/" + p;
    return p;
}

// ROM files are 16 KB; anything past this is no ROM image at all.
constexpr int maxRomFileMb = 1;

// Reads an image into a new zero-filled page. exact: the file must be one page long (the
// firmware set); otherwise a shorter image is padded and a longer one cut, with a warning.
uint8_t* readRomFile(const std::string& path, bool exact) {
    // The returned page belongs to the caller, and null means memoryError is set. memoryWarning is
    // written here but not cleared, so loadRomImage clears it first.
    const std::string name = resolvePath(path).toStdString();
    FileContents file = readWholeFile(name, maxRomFileMb);
    if (!file.ok()) {
        memoryError = file.message;
        return nullptr;
    }
    const size_t got = file.bytes.size();
    if (got == 0) {
        memoryError = "ROM image " + name + " is empty";
        return nullptr;
    }
    if (got != pageBytes) {
        const std::string sizes = " (" + std::to_string(got) + " bytes, " + std::to_string(pageBytes) + " expected)";
        if (exact) {
            memoryError = "ROM image " + name + (got < pageBytes ? " is too short" : " is too long") + sizes;
            return nullptr;
        }
        memoryWarning = "ROM image " + name + (got < pageBytes ? " padded with zeros" : " cut to 16 KB") + sizes;
    }
    // The parentheses zero the page, which supplies the padding: after an 8192-byte image the
    // upper half stays zero.
    auto* page = new uint8_t[pageBytes]();
    std::memcpy(page, file.bytes.data(), std::min<size_t>(got, pageBytes));
    return page;
}

// Puts page into *slot and frees the page it replaces only once neither upperRom nor the
// bank maps point at it.
void installRomPage(uint8_t*& slot, uint8_t* page) {
    uint8_t* old = slot;
    slot = page;
    // Pointers are compared, not slot numbers, because upperRom may be showing slot 0 on behalf of
    // an empty slot.
    if (old && upperRom == old) upperRom = page;
    updateReadMap();
    delete[] old;
}
} // namespace

bool loadRomImage(const std::string& path, int index) {
    if (index < -1 || index >= upperRomSlotCount) {
        memoryError = "ROM slot " + std::to_string(index) + " does not exist";
        return false;
    }
    memoryWarning.clear();
    uint8_t* page = readRomFile(path, false);
    if (!page) return false;
    installRomPage(index < 0 ? lowerRom : upperRomSlots[index], page);
    // installRomPage only follows a page that it replaces. If the selected slot was empty, slot 0
    // was standing in for it, and only this call brings in the new image.
    if (index >= 0 && !cartridgeMode) selectUpperRom(upperRomNumber);
    return true;
}

void clearRomSlot(int index) {
    if (index < 0 || index >= upperRomSlotCount) return;
    uint8_t* old = std::exchange(upperRomSlots[index], nullptr);
    selectUpperRom(upperRomNumber);
    delete[] old;
}

namespace {
// Each model's firmware images and where they go: -1 the lower ROM, else the upper ROM slot.
struct FirmwareImage {
    const char* file;
    int index;
};
const FirmwareImage firmwareSets[3][3] = {
    {{"BIOS_464.bin", -1}, {"BASIC_464.bin", 0}, {nullptr, 0}},
    {{"BIOS_664.bin", -1}, {"BASIC_664.bin", 0}, {"AMSDOS_6128.bin", 7}},
    {{"BIOS_6128.bin", -1}, {"BASIC_6128.bin", 0}, {"AMSDOS_6128.bin", 7}},
};
} // namespace

std::vector<std::string> firmwareFileNames(int model) {
    std::vector<std::string> names;
    if (model < 0 || model > 2) return names;
    for (const FirmwareImage& image : firmwareSets[model])
        if (image.file) names.emplace_back(image.file);
    return names;
}

bool loadModelRoms(const std::string& folder) {
    clockPhase = 0;
    std::string dir = folder.empty() ? std::string("ROM") : folder;
    // Every image is read before the first is installed, so a bad one costs just the pages read so
    // far; delete[] on the null entries does nothing.
    uint8_t* pages[3] = {};
    if (machineModel >= 0 && machineModel <= 2) {
        for (int i = 0; i < 3; ++i) {
            const FirmwareImage& image = firmwareSets[machineModel][i];
            if (!image.file) continue;
            pages[i] = readRomFile(dir + "/" + image.file, true);
            if (!pages[i]) {
                for (auto* page : pages) delete[] page;
                return false;
            }
        }
        for (int i = 0; i < 3; ++i) {
            const FirmwareImage& image = firmwareSets[machineModel][i];
            if (pages[i]) installRomPage(image.index < 0 ? lowerRom : upperRomSlots[image.index], pages[i]);
        }
    }
    // Fresh RAM; the maps move onto it before the old pages go.
    int count = ram512kExpansion ? ramPageCount : machineModel == 2 ? 8 : 4;
    uint8_t* old[ramPageCount];
    for (int i = 0; i < ramPageCount; ++i) {
        old[i] = ramBanks[i];
        ramBanks[i] = i < count ? new uint8_t[pageBytes]() : nullptr;
    }
    setRamConfig(gateArray.ramRegister);
    selectUpperRom(upperRomNumber);
    for (auto* page : old) delete[] page;
    return true;
}

void freeMachineMemory() {
    uint8_t* old[ramPageCount + upperRomSlotCount + 1];
    int n = 0;
    for (auto& page : ramBanks) old[n++] = std::exchange(page, nullptr);
    for (auto& page : upperRomSlots) old[n++] = std::exchange(page, nullptr);
    old[n++] = std::exchange(lowerRom, nullptr);
    upperRom = nullptr;
    // This comes before updateReadMap, which copies these pointers into readMap.
    for (auto& bank : writeMap) bank = unmappedWrites;
    updateReadMap();
    for (int i = 0; i < n; ++i) delete[] old[i];
}

void replaceCartridgeImage(uint8_t* image) {
    uint8_t* old = cartridgeRom;
    cartridgeRom = image;
    // Removing the image ends cartridge mode, but installing one does not start it.
    if (!image) cartridgeMode = false;
    cartridgeModified = false;
    // Moves upperRom and, through updateReadMap, bank 0 off the old image before it is freed. The
    // image passed in must therefore not be the one already installed.
    selectUpperRom(upperRomNumber);
    delete[] old;
}

bool saveCartridgeImage(const std::string& path) {
    QString name = resolvePath(path);
    if (!cartridgeRom) {
        memoryError = "No cartridge to save to " + name.toStdString();
        return false;
    }
    // The file holds all 32 pages even when the image came from a shorter raw file.
    const std::vector<uint8_t> bytes = cartridgeFile(cartridgeRom, CartridgeFormat::Cpr);
    const FileWriteResult written = writeWholeFile(name.toStdString(), bytes.data(), bytes.size());
    if (!written.ok()) {
        const std::string left = temporaryLeftText(written);
        memoryError = written.status == FileWriteStatus::CannotWrite
                          ? "Cannot write cartridge " + name.toStdString() + ": " + written.reason +
                                (left.empty() ? "" : "; " + left)
                          : written.message;
        return false;
    }
    memoryWarning = written.note;
    cartridgeModified = false;
    return true;
}
