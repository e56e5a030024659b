// Decoding by the opcode fields x (bits 7-6), y (5-3), z (2-0), p = y >> 1, q = y & 1.
// r: 8-bit register, rp / rp2: register pair (SP or AF in slot 3), cc: condition,
// n: immediate byte, nn: 16-bit immediate or address, d: displacement or relative offset.
#include "debugger/disasm.h"

#include <algorithm>
#include <cstdio>

std::map<uint16_t, std::string> firmwareSymbols;
std::map<uint16_t, std::string> labelSymbols;

const FirmwareEntryPoint firmwareEntryPoints[13] = {
    {0xBB09, "KMReadChar"},    {0xBB0C, "KMCharReturn"}, {0xBB1E, "KMTestKey"},    {0xBB5A, "TXTOutput"},
    {0xBB66, "TXTWinEnable"},  {0xBB75, "TXTSetCursor"}, {0xBB90, "TXTSetPen"},    {0xBB96, "TXTSetPaper"},
    {0x8ECA, "LineAddrTable"}, {0xBCAA, "SoundQueue"},   {0xC7C7, "FDC_SenseINT"}, {0xC91C, "FDC_ReadResult"},
    {0xC95C, "FDC_SendByte"},
};

// A second call for the same address replaces the earlier name.
void addFirmwareSymbol(uint16_t address, const char* name) { firmwareSymbols[address] = name; }

// Labels are searched first, so they hide a firmware name at the same address. The pointer refers
// to the string inside the map and dies with its entry.
const std::string* symbolName(uint16_t address) {
    if (auto it = labelSymbols.find(address); it != labelSymbols.end()) return &it->second;
    if (auto it = firmwareSymbols.find(address); it != firmwareSymbols.end()) return &it->second;
    return nullptr;
}

namespace {

// The order of these tables is the opcode encoding, as the decoder indexes them with y, z or p.
// Slot 6 here is memory, not a register.
const char* const reg8Names[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
const char* const regPairNames[4] = {"BC", "DE", "HL", "SP"};
const char* const regPair2Names[4] = {"BC", "DE", "HL", "AF"};
const char* const conditionNames[8] = {"NZ", "Z", "NC", "C", "PO", "PE", "P", "M"};
const char* const aluRegNames[8] = {"ADD ", "ADC ", "SUB ", "SBC ", "AND ", "XOR ", "OR ", "CP "};
// The immediate forms name A for ADD, ADC and SBC where the register forms leave it out: ADD B,
// but ADD A,&05.
const char* const aluImmNames[8] = {"ADD A,", "ADC A,", "SUB ", "SBC A,", "AND ", "XOR ", "OR ", "CP "};
const char* const rotateNames[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SLL", "SRL"};
const char* const blockNames[16] = {"LDI",  "CPI",  "INI",  "OUTI",  "LDD",  "CPD",  "IND",  "OUTD",
                                    "LDIR", "CPIR", "INIR", "OUTIR", "LDDR", "CPDR", "INDR", "OUTDR"};
const char* const imModeNames[8] = {"0", "0", "1", "2", "0", "0", "1", "2"};
// Slot 0 stays empty because x = 0 is the rotate group, which takes its names from rotateNames.
const char* const bitOpNames[4] = {"", "BIT ", "RES ", "SET "};

bool isIndexPrefix(uint8_t v) { return v == 0xDD || v == 0xFD; }

std::string hexByte(uint8_t v) {
    char text[4];
    std::snprintf(text, sizeof text, "&%02X", v);
    return text;
}

// The mask brings a relative target that left the 64 KB range back into it: 0x0002 - 5 is printed
// as &FFFD.
std::string hexWord(unsigned v) {
    char text[6];
    std::snprintf(text, sizeof text, "&%04X", v & 0xFFFF);
    return text;
}

// The state of one decode: the line being built and the address of the next byte, counted
// without wrapping.
struct Decoder {
    const DisasmView& view;
    bool symbols;
    DisasmLine& line;
    uint32_t disasmAddress;

    // Every byte that belongs to the instruction must be taken here, once and in memory order,
    // because this is what keeps the hex text, the length and the next address in step. The masked
    // read lets an instruction at 0xFFFF continue at 0x0000.
    uint8_t disasmFetchByte() {
        static const char digits[] = "0123456789ABCDEF";
        const uint8_t v = view.read(disasmAddress & 0xFFFF);
        line.hex += digits[v >> 4];
        line.hex += digits[v & 15];
        line.hex += ' ';
        ++line.count;
        ++disasmAddress;
        return v;
    }

    std::string formatImm8() { return hexByte(disasmFetchByte()); }

    std::string indexedOperand() { return std::string("(") + line.index + "+" + formatImm8() + ")"; }

    // Under an index prefix, register 6 also fetches the displacement byte, so calling this for it
    // moves the decoder on. Registers 4 and 5 become the index halves, such as IXH and IXL.
    std::string formatReg8(int n) {
        if (line.index) {
            if (n == 4) return std::string(line.index) + "H";
            if (n == 5) return std::string(line.index) + "L";
            if (n == 6) return indexedOperand();
        }
        return reg8Names[n];
    }

    // Only slot 2, HL, is replaced by the index register; the other pairs ignore the prefix.
    std::string regPairName(int p) const { return p == 2 && line.index ? line.index : regPairNames[p]; }

    std::string regPair2Name(int p) const { return p == 2 && line.index ? line.index : regPair2Names[p]; }

    // The offset counts from the byte after it, so it must be fetched before disasmAddress is
    // read. For 18 FE at 0x8000 the address is then 0x8002, and adding -2 gives &8000.
    std::string formatRelative() {
        const int8_t d = int8_t(disasmFetchByte());
        return hexWord(disasmAddress + d);
    }

    // The low byte comes first, so 00 C0 reads as &C000. With symbols on, a known name takes the
    // place of the number, also for immediate values such as in LD HL,nn.
    std::string formatAddr16() {
        const uint8_t low = disasmFetchByte();
        const uint8_t high = disasmFetchByte();
        const uint16_t w = uint16_t(low | high << 8);
        if (symbols)
            if (const std::string* name = symbolName(w)) return *name;
        return hexWord(w);
    }

    void disassembleInstruction();
    void disassembleX0(int y, int z, int p, int q);
    void disassembleX3(int y, int z, int p, int q);
    void disassembleCB();
    void disassembleIndexedCB();
    void disassembleED();
};

// Expects the first byte to be fetched into line.opcode already, so disasmAddress is one past the
// start of the instruction.
void Decoder::disassembleInstruction() {
    // Prefixes one after the other: the last decides. Past the cap the first byte is a line of
    // its own, found before any text is built, so memory full of prefixes lists quickly.
    const uint32_t start = disasmAddress - 1;
    int prefixes = 0;
    while (prefixes <= maxIndexPrefixes && isIndexPrefix(view.read((start + uint32_t(prefixes)) & 0xFFFF))) ++prefixes;
    // The scan above only peeked, so the line still holds a single byte, and a listing goes on
    // with the very next one.
    if (prefixes > maxIndexPrefixes) {
        line.mnemonic = dataByteText(line.opcode);
        return;
    }
    // The prefixes stay in the hex text and the count while the opcode moves to the first byte
    // after them. DD FD 21 00 40 becomes LD IY,&4000 with a count of 5.
    while (isIndexPrefix(line.opcode)) {
        line.index = line.opcode == 0xDD ? "IX" : "IY";
        line.opcode = disasmFetchByte();
    }

    const int op = line.opcode;
    // For example 7E splits into x = 1, y = 7, z = 6, which is LD A,(HL).
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    switch (x) {
    case 0: disassembleX0(y, z, p, q); break;
    case 1:
        // The slot that would be LD (HL),(HL) is HALT, so it has to be tested before the memory
        // operands.
        if (y == 6 && z == 6)
            line.mnemonic = "HALT";
        else if (line.index && (y == 6 || z == 6))
            // The memory operand is indexed; H and L stay H and L.
            line.mnemonic = y == 6 ? "LD " + indexedOperand() + "," + reg8Names[z]
                                   : std::string("LD ") + reg8Names[y] + "," + indexedOperand();
        else {
            std::string to = formatReg8(y);
            line.mnemonic = "LD " + to + "," + formatReg8(z);
        }
        break;
    // formatReg8 covers the indexed forms as well: DD 86 05 gives ADD (IX+&05).
    case 2: line.mnemonic = aluRegNames[y] + formatReg8(z); break;
    case 3: disassembleX3(y, z, p, q); break;
    }
}

void Decoder::disassembleX0(int y, int z, int p, int q) {
    static const char* const accumulatorOps[8] = {"RLCA", "RRCA", "RLA", "RRA", "DAA", "CPL", "SCF", "CCF"};
    switch (z) {
    // The conditional jumps at y = 4 to 7 use just the first four conditions, hence y - 4: 28 has
    // y = 5 and gives JR Z.
    case 0:
        if (y == 0)
            line.mnemonic = "NOP";
        else if (y == 1)
            line.mnemonic = "EX AF,AF'";
        else if (y == 2)
            line.mnemonic = "DJNZ " + formatRelative();
        else if (y == 3)
            line.mnemonic = "JR " + formatRelative();
        else
            line.mnemonic = std::string("JR ") + conditionNames[y - 4] + "," + formatRelative();
        break;
    case 1:
        if (q == 0) {
            std::string pair = regPairName(p);
            line.mnemonic = "LD " + pair + "," + formatAddr16();
        } else {
            // Both operands follow the prefix, so DD 29 is ADD IX,IX.
            line.mnemonic = "ADD " + regPairName(2) + "," + regPairName(p);
        }
        break;
    case 2: {
        static const char* const viaPair[4] = {"LD (BC),A", "LD A,(BC)", "LD (DE),A", "LD A,(DE)"};
        if (y < 4)
            line.mnemonic = viaPair[y];
        else if (y == 4)
            line.mnemonic = "LD (" + formatAddr16() + ")," + regPairName(2);
        else if (y == 5) {
            std::string pair = regPairName(2);
            line.mnemonic = "LD " + pair + ",(" + formatAddr16() + ")";
        } else if (y == 6)
            line.mnemonic = "LD (" + formatAddr16() + "),A";
        else
            line.mnemonic = "LD A,(" + formatAddr16() + ")";
        break;
    }
    case 3: line.mnemonic = (q == 0 ? "INC " : "DEC ") + regPairName(p); break;
    case 4: line.mnemonic = "INC " + formatReg8(y); break;
    case 5: line.mnemonic = "DEC " + formatReg8(y); break;
    case 6: {
        // The target is formatted in its own statement because it may fetch the displacement,
        // which precedes the immediate byte, and the operands of + have no fixed order of
        // evaluation. DD 36 05 20 gives LD (IX+&05),&20.
        std::string to = formatReg8(y);
        line.mnemonic = "LD " + to + "," + formatImm8();
        break;
    }
    case 7: line.mnemonic = accumulatorOps[y]; break;
    }
}

void Decoder::disassembleX3(int y, int z, int p, int q) {
    switch (z) {
    case 0: line.mnemonic = std::string("RET ") + conditionNames[y]; break;
    case 1:
        if (q == 0) {
            line.mnemonic = "POP " + regPair2Name(p);
        } else {
            // The two jumps and loads below at p = 2 and 3 take the index register but no
            // displacement, so DD E9 is JP (IX) in two bytes.
            static const char* const forms[2] = {"RET", "EXX"};
            if (p < 2)
                line.mnemonic = forms[p];
            else if (p == 2)
                line.mnemonic = "JP (" + regPairName(2) + ")";
            else
                line.mnemonic = "LD SP," + regPairName(2);
        }
        break;
    case 2: line.mnemonic = std::string("JP ") + conditionNames[y] + "," + formatAddr16(); break;
    // A CB byte starts a further table, and an index prefix selects the form with a displacement.
    // EX (SP),HL changes with the prefix, while EX DE,HL keeps HL.
    case 3:
        if (y == 0)
            line.mnemonic = "JP " + formatAddr16();
        else if (y == 1)
            line.index ? disassembleIndexedCB() : disassembleCB();
        else if (y == 2)
            line.mnemonic = "OUT " + formatImm8() + ",A";
        else if (y == 3)
            line.mnemonic = "IN A," + formatImm8();
        else if (y == 4)
            line.mnemonic = "EX (SP)," + regPairName(2);
        else if (y == 5)
            line.mnemonic = "EX DE,HL";
        else
            line.mnemonic = y == 6 ? "DI" : "EI";
        break;
    case 4: line.mnemonic = std::string("CALL ") + conditionNames[y] + "," + formatAddr16(); break;
    case 5:
        if (q == 0)
            line.mnemonic = "PUSH " + regPair2Name(p);
        else if (p == 0)
            line.mnemonic = "CALL " + formatAddr16();
        else if (p == 2)
            disassembleED();
        // p = 1 and 3 (DD, FD) never get here: the prefix loop took them.
        break;
    case 6: line.mnemonic = aluImmNames[y] + formatImm8(); break;
    // The target is y * 8 printed in hex: FF has y = 7, so 56 is shown as RST 38.
    case 7: {
        char text[8];
        std::snprintf(text, sizeof text, "RST %02X", y * 8);
        line.mnemonic = text;
        break;
    }
    }
}

// Reached only without an index prefix, so the plain register names apply: CB 7E is BIT 7,(HL).
void Decoder::disassembleCB() {
    const uint8_t op = disasmFetchByte();
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (x == 0)
        line.mnemonic = std::string(rotateNames[y]) + " " + reg8Names[z];
    else
        line.mnemonic = bitOpNames[x] + std::to_string(y) + "," + reg8Names[z];
}

// DD CB d op / FD CB d op: the displacement comes before the operation byte.
void Decoder::disassembleIndexedCB() {
    // The operand is finished first because building it fetches the displacement; fetching the
    // operation byte earlier would swap the two.
    const std::string operand = indexedOperand();
    const uint8_t op = disasmFetchByte();
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (x == 0)
        line.mnemonic = std::string(rotateNames[y]) + " " + operand;
    else
        line.mnemonic = bitOpNames[x] + std::to_string(y) + "," + operand;
    // With z other than 6 a register name follows the memory operand: DD CB 05 C0 gives SET
    // 0,(IX+&05),B.
    if (z != 6) line.mnemonic += std::string(",") + reg8Names[z];
}

// Index prefixes before ED count in the length and change nothing else.
void Decoder::disassembleED() {
    const uint8_t op = disasmFetchByte();
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    // The default for codes that no case below names; such a line still covers both the ED and the
    // operation byte.
    line.mnemonic = "??";
    if (x == 2) {
        // Four rows of four from y = 4 on: ED B0 has y = 6, z = 0, so index 8, LDIR.
        if (y >= 4 && z <= 3) line.mnemonic = blockNames[(y - 4) * 4 + z];
        return;
    }
    if (x != 1) return;
    switch (z) {
    // Slot 6 would name memory, which these instructions do not access, so IN and OUT each have a
    // special text there.
    case 0: line.mnemonic = y == 6 ? std::string("IN (C)") : std::string("IN ") + reg8Names[y] + ",(C)"; break;
    case 1: line.mnemonic = y == 6 ? std::string("OUT (C),0") : std::string("OUT (C),") + reg8Names[y]; break;
    case 2: line.mnemonic = std::string(q == 0 ? "SBC HL," : "ADC HL,") + regPairNames[p]; break;
    // The pair names come straight from the table, so HL stays HL even after an index prefix: DD
    // ED 6B still loads HL.
    case 3:
        if (q == 0)
            line.mnemonic = "LD (" + formatAddr16() + ")," + regPairNames[p];
        else
            line.mnemonic = std::string("LD ") + regPairNames[p] + ",(" + formatAddr16() + ")";
        break;
    case 4: line.mnemonic = "NEG"; break;
    case 5: line.mnemonic = y == 1 ? "RETI" : "RETN"; break;
    case 6: line.mnemonic = std::string("IM ") + imModeNames[y]; break;
    case 7: {
        static const char* const forms[8] = {"LD I,A", "LD R,A", "LD A,I", "LD A,R", "RRD", "RLD", "??", "??"};
        line.mnemonic = forms[y];
        break;
    }
    }
}

} // namespace

// Shared by the prefix cap and buildListing, so that a lone byte looks the same in both cases.
std::string dataByteText(uint8_t value) { return "DB " + hexByte(value); }

// The opcode is fetched before disassembleInstruction, which relies on it. At least one byte is
// therefore counted for any input.
DisasmLine disassembleAt(const DisasmView& view, uint32_t address, bool symbols) {
    DisasmLine line;
    Decoder decoder{view, symbols, line, address};
    line.opcode = decoder.disasmFetchByte();
    decoder.disassembleInstruction();
    return line;
}

// Decodes from start to end one instruction after another, but lets no row cross a sync point. An
// instruction that would do so is cut to one data byte and decoding resumes at the next. With 21
// 3E 05 at 0x4000 and a sync point at 0x4001, the rows are DB &21 and then LD A,&05.
std::vector<ListingRow> buildListing(const DisasmView& view, std::vector<uint32_t> syncPoints, uint32_t start,
                                     uint32_t end, bool symbols) {
    end = std::min<uint32_t>(end, 0x10000);
    std::erase_if(syncPoints, [end](uint32_t point) { return point > end; });
    // With end as the largest point, the upper_bound search below finds an entry for every w below
    // end, and no row runs past the end.
    syncPoints.push_back(end);
    std::sort(syncPoints.begin(), syncPoints.end());
    syncPoints.erase(std::unique(syncPoints.begin(), syncPoints.end()), syncPoints.end());

    std::vector<ListingRow> rows;
    // One row per byte is the most there can be. The test avoids an unsigned wrap to a huge size
    // when start lies beyond end.
    rows.reserve(start < end ? end - start : 0);
    uint32_t w = start;
    while (w < end) {
        const uint32_t next = *std::upper_bound(syncPoints.begin(), syncPoints.end(), w);
        ListingRow row;
        row.address = uint16_t(w);
        row.opcode = view.read(w);
        if (symbols)
            if (const std::string* name = symbolName(row.address)) row.label = *name;
        DisasmLine line = disassembleAt(view, w, symbols);
        // The sum is not wrapped, so a two-byte instruction at 0xFFFF gives 0x10001, exceeds the
        // limit of 0x10000 and is listed as a data byte.
        if (w + line.count > next) {
            row.count = 1;
            // Each byte takes three characters of hex text, two digits and a space, so this keeps
            // the first byte.
            row.hex = line.hex.substr(0, 3);
            row.mnemonic = dataByteText(row.opcode);
        } else {
            row.count = line.count;
            row.hex = std::move(line.hex);
            row.mnemonic = std::move(line.mnemonic);
        }
        // The count is at least 1 in both branches, which guarantees that the loop ends.
        w += row.count;
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// Characters of UTF-8 text, counted as code points: every byte that does not continue one.
size_t characterCount(const std::string& text) {
    // Continuation bytes have the top bits 10, so a two-byte character such as U+00E9 counts once.
    return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// The first n characters of text.
std::string firstCharacters(const std::string& text, size_t n) {
    size_t seen = 0;
    // The cut falls on the first byte of character n + 1, never inside a character. Text with n
    // characters or fewer comes back whole.
    for (size_t i = 0; i < text.size(); ++i)
        if ((uint8_t(text[i]) & 0xC0) != 0x80 && seen++ == n) return text.substr(0, i);
    return text;
}

// Puts the spaces in front, so the text ends up right-aligned; text already at the width or beyond
// is returned unshortened.
std::string padLeft(const std::string& text, size_t width) {
    const size_t n = characterCount(text);
    return n < width ? std::string(width - n, ' ') + text : text;
}

} // namespace

// Labels are cut and padded to 14 characters, counted as code points so that accented names still
// align. The hex column has room for four bytes (4 * 3 = 12); a longer instruction is not cut and
// pushes its mnemonic to the right.
std::string listingRowText(const ListingRow& row, const std::string& marker) {
    char address[5];
    std::snprintf(address, sizeof address, "%04X", row.address);
    return padLeft(firstCharacters(row.label, 14), 14) + " " + marker + " " + address + "  " + padLeft(row.hex, 12) +
           "  " + row.mnemonic;
}
