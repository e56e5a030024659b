#pragma once
// Z80 disassembler: one instruction at an address to its text, bytes and length, read through
// a page table the caller gives; the listing rows of the Debugger; the firmware and label
// symbol tables that name 16-bit operands and row addresses. Upper-case mnemonics, numbers as
// "&" and upper-case hexadecimal. No Qt here: tests and tools link it alone.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A private copy of the four 16 KB page pointers of the Z80 address space, so decoding never
// reads through the CPU's live readMap. Every page must point at 16 KB.
struct DisasmView {
    const uint8_t* pages[4] = {};

    uint8_t read(uint32_t address) const { return pages[(address >> 14) & 3][address & 0x3FFF]; }
};

// One instruction. After disassembleAt, count is the length, hex the bytes in fetch order
// ("01 34 12 ", each byte followed by a blank), mnemonic the text ("??" for a code that does
// not decode), opcode the byte after the last index prefix, index "IX", "IY" or null.
struct DisasmLine {
    uint8_t count = 0;
    uint8_t opcode = 0;
    std::string mnemonic = "??";
    std::string hex;
    const char* index = nullptr;
};

// DD and FD prefixes taken before an instruction. When yet another prefix follows, the first
// byte stands alone as a one-byte "DB" line, so memory full of prefixes still decodes.
constexpr int maxIndexPrefixes = 16;

// Decodes the instruction starting at address (0-0xFFFF). Bytes past 0xFFFF come from 0x0000
// on; the next instruction starts at address + count, unwrapped, so a caller can tell that an
// instruction ran past the end. With symbols, 16-bit operands that a symbol table names show
// that name.
DisasmLine disassembleAt(const DisasmView& view, uint32_t address, bool symbols = true);

// The text of a byte shown as data: "DB &C3".
std::string dataByteText(uint8_t value);

// Address to name, one name per address. labelSymbols (the last successful assembly) hides
// firmwareSymbols. Both are read and written on the GUI thread only.
extern std::map<uint16_t, std::string> firmwareSymbols;
extern std::map<uint16_t, std::string> labelSymbols;

// Stores name under address in firmwareSymbols, replacing a name already there.
void addFirmwareSymbol(uint16_t address, const char* name);

// The label of address, else its firmware name, else null.
const std::string* symbolName(uint16_t address);

struct FirmwareEntryPoint {
    uint16_t address;
    const char* name;
};

// The firmware entry points that the main window adds at start-up, in that order.
extern const FirmwareEntryPoint firmwareEntryPoints[13];

// One row of the listing. opcode is the row's first byte; label is empty without symbols or
// when no table names the address.
struct ListingRow {
    uint16_t address = 0;
    uint8_t opcode = 0;
    uint8_t count = 0;
    std::string label;
    std::string hex;
    std::string mnemonic;
};

// The listing of the addresses from start up to end (at most 0x10000, so it never wraps).
// Every synchronisation point and end start a row: an instruction that would run over one is
// shown as a one-byte "DB" row and decoding goes on at the next byte; one that ends exactly at
// it stays whole. The points may come in any order, with duplicates.
std::vector<ListingRow> buildListing(const DisasmView& view, std::vector<uint32_t> syncPoints, uint32_t start = 0,
                                     uint32_t end = 0x10000, bool symbols = true);

// The Debugger's text of a row: label right-aligned in 14 characters (a longer one is cut
// after 14 characters, not bytes), blank, marker, address "%04X", two blanks, the bytes
// right-aligned in 12, two blanks, the mnemonic. UTF-8; marker is "● ", "◆ " or two blanks.
std::string listingRowText(const ListingRow& row, const std::string& marker);

// The pages the CPU reads now: a copy of readMap (disasm_memory.cpp, needs the machine).
DisasmView cpuDisasmView();

// The Debugger's custom view: bank 0 shows the lower ROM (cartridge page 0 in cartridge mode)
// when lowerRomShown and that page exists, else the RAM of bank 0; bank 3 the selected upper
// ROM when upperRomShown and one is selected, else the RAM of bank 3; banks 1 and 2 as the CPU
// reads them.
DisasmView customDisasmView(bool lowerRomShown, bool upperRomShown);
