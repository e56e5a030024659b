// Single instructions, the listing rows and their text, the symbol tables and the views of the
// machine's memory map.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/memory/memory.h"
#include "core/video/gate_array.h"
#include "debugger/disasm.h"
#include "debugger/label_symbols.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 64 KB of flat memory seen through a view.
struct FlatMemory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0);
    DisasmView view;

    FlatMemory() {
        for (int bank = 0; bank < 4; ++bank) view.pages[bank] = bytes.data() + bank * 0x4000;
    }
    void load(uint32_t address, const Bytes& code) {
        for (uint8_t b : code) bytes[address++ & 0xFFFF] = b;
    }
};

std::chrono::nanoseconds threadTime() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

class Disasm : public ::testing::Test {
protected:
    void SetUp() override {
        firmwareSymbols.clear();
        labelSymbols.clear();
    }
    void TearDown() override {
        firmwareSymbols.clear();
        labelSymbols.clear();
    }

    DisasmLine at(uint32_t address, const Bytes& code) {
        memory.load(address, code);
        return disassembleAt(memory.view, address);
    }

    FlatMemory memory;
};

struct LineCase {
    Bytes code;
    const char* text;
    int count;
};

TEST_F(Disasm, InstructionsAt4000) {
    const LineCase cases[] = {
        {{0x18, 0xFE}, "JR &4000", 2},
        {{0x10, 0x80}, "DJNZ &3F82", 2},
        {{0x20, 0x7F}, "JR NZ,&4081", 2},
        {{0xC3, 0x34, 0x12}, "JP &1234", 3},
        {{0xDD, 0x36, 0x05, 0x12}, "LD (IX+&05),&12", 4},
        {{0xFD, 0x34, 0xFE}, "INC (IY+&FE)", 3},
        {{0xDD, 0x66, 0x05}, "LD H,(IX+&05)", 3},
        {{0xFD, 0x75, 0x05}, "LD (IY+&05),L", 3},
        {{0xDD, 0x64}, "LD IXH,IXH", 2},
        {{0xDD, 0x45}, "LD B,IXL", 2},
        {{0xFD, 0x6C}, "LD IYL,IYH", 2},
        {{0xDD, 0x26, 0x12}, "LD IXH,&12", 3},
        {{0xDD, 0x76}, "HALT", 2},
        {{0xD3, 0x34}, "OUT &34,A", 2},
        {{0xDB, 0x34}, "IN A,&34", 2},
        {{0x80}, "ADD B", 1},
        {{0x9E}, "SBC (HL)", 1},
        {{0xFD, 0xA5}, "AND IYL", 2},
        {{0xDD, 0xBE, 0x05}, "CP (IX+&05)", 3},
        {{0xC6, 0x05}, "ADD A,&05", 2},
        {{0xD6, 0x05}, "SUB &05", 2},
        {{0xDE, 0x05}, "SBC A,&05", 2},
        {{0xFF}, "RST 38", 1},
        {{0xC7}, "RST 00", 1},
        {{0x08}, "EX AF,AF'", 1},
        {{0xDD, 0xEB}, "EX DE,HL", 2},
        {{0xDD, 0xE9}, "JP (IX)", 2},
        {{0xFD, 0xE3}, "EX (SP),IY", 2},
        {{0xFD, 0xF9}, "LD SP,IY", 2},
        {{0xDD, 0xE5}, "PUSH IX", 2},
        {{0xFD, 0xF1}, "POP AF", 2},
        {{0xDD, 0x29}, "ADD IX,IX", 2},
        {{0xFD, 0x19}, "ADD IY,DE", 2},
        {{0xDD, 0x22, 0x34, 0x12}, "LD (&1234),IX", 4},
        {{0xFD, 0x2A, 0x34, 0x12}, "LD IY,(&1234)", 4},
        {{0x32, 0x34, 0x12}, "LD (&1234),A", 3},
        {{0xCB, 0x36}, "SLL (HL)", 2},
        {{0xCB, 0x7E}, "BIT 7,(HL)", 2},
        {{0xCB, 0xC7}, "SET 0,A", 2},
        {{0xED, 0x70}, "IN (C)", 2},
        {{0xED, 0x78}, "IN A,(C)", 2},
        {{0xED, 0x71}, "OUT (C),0", 2},
        {{0xED, 0x4C}, "NEG", 2},
        {{0xED, 0x4E}, "IM 0", 2},
        {{0xED, 0x7E}, "IM 2", 2},
        {{0xED, 0x4D}, "RETI", 2},
        {{0xED, 0x5D}, "RETN", 2},
        {{0xED, 0xB3}, "OUTIR", 2},
        {{0xED, 0xBB}, "OUTDR", 2},
        {{0xED, 0xA0}, "LDI", 2},
        {{0xED, 0x73, 0x34, 0x12}, "LD (&1234),SP", 4},
        {{0xED, 0x6B, 0x34, 0x12}, "LD HL,(&1234)", 4},
        {{0xED, 0x6F}, "RLD", 2},
        {{0xED, 0x77}, "??", 2},
        {{0xED, 0x7F}, "??", 2},
        {{0xED, 0x00}, "??", 2},
        {{0xED, 0xFF}, "??", 2},
        {{0xED, 0xA4}, "??", 2},
        {{0xDD, 0xDD, 0xDD, 0x21, 0x34, 0x12}, "LD IX,&1234", 6},
        {{0xDD, 0xFD, 0x21, 0x34, 0x12}, "LD IY,&1234", 5},
        {{0xDD, 0xED, 0xB0}, "LDIR", 3},
        {{0xDD, 0xED, 0x62}, "SBC HL,HL", 3},
        {{0xDD, 0x00}, "NOP", 2},
        {{0xDD, 0xCB, 0x05, 0x46}, "BIT 0,(IX+&05)", 4},
        {{0xDD, 0xCB, 0x05, 0x40}, "BIT 0,(IX+&05),B", 4},
        {{0xDD, 0xCB, 0x05, 0x00}, "RLC (IX+&05),B", 4},
        {{0xDD, 0xCB, 0x05, 0x86}, "RES 0,(IX+&05)", 4},
        {{0xFD, 0xCB, 0x10, 0xFF}, "SET 7,(IY+&10),A", 4},
        {{0xFD, 0xCB, 0xFE, 0x36}, "SLL (IY+&FE)", 4},
        {{0xDD, 0xDD, 0xCB, 0x01, 0x16}, "RL (IX+&01)", 5},
    };
    for (const LineCase& c : cases) {
        memory = FlatMemory();
        const DisasmLine line = at(0x4000, c.code);
        EXPECT_EQ(line.mnemonic, c.text) << c.text;
        EXPECT_EQ(line.count, c.count) << c.text;
    }
}

TEST_F(Disasm, ByteColumnAndWrapPastFFFF) {
    EXPECT_EQ(at(0x4000, {0x01, 0x34, 0x12}).hex, "01 34 12 ");

    // Bytes after FFFF come from 0000; the next address stays unwrapped.
    memory.load(0xFFFF, {0xDD, 0x21, 0x34, 0x12});
    const DisasmLine line = disassembleAt(memory.view, 0xFFFF);
    EXPECT_EQ(line.mnemonic, "LD IX,&1234");
    EXPECT_EQ(line.hex, "DD 21 34 12 ");
    EXPECT_EQ(0xFFFF + line.count, 0x10003u);

    // A relative jump across the ends of the address space.
    const struct {
        uint32_t address;
        Bytes code;
        const char* text;
    } jumps[] = {
        {0xFFFE, {0x18, 0x00}, "JR &0000"},
        {0xFFFE, {0x18, 0x05}, "JR &0005"},
        {0x0000, {0x18, 0xFC}, "JR &FFFE"},
        {0xFFFF, {0x10, 0x01}, "DJNZ &0002"},
    };
    for (const auto& j : jumps) {
        memory = FlatMemory();
        EXPECT_EQ(at(j.address, j.code).mnemonic, j.text);
    }
}

TEST_F(Disasm, PrefixCap) {
    const Bytes chain16 = Bytes(maxIndexPrefixes, 0xDD);
    Bytes code = chain16;
    code.insert(code.end(), {0x21, 0x34, 0x12});
    DisasmLine line = at(0x4000, code);
    EXPECT_EQ(line.mnemonic, "LD IX,&1234");
    EXPECT_EQ(line.count, maxIndexPrefixes + 3);

    // One more prefix: the first byte stands alone.
    memory = FlatMemory();
    code.insert(code.begin(), 0xFD);
    line = at(0x4000, code);
    EXPECT_EQ(line.mnemonic, "DB &FD");
    EXPECT_EQ(line.hex, "FD ");
    EXPECT_EQ(line.count, 1);
    EXPECT_EQ(line.index, nullptr);

    // Memory full of prefixes: one-byte rows everywhere, the last few wrapping into 0000, and
    // the whole listing in the processor time of a few listings of one-byte NOPs, measured
    // alike: a row that looked past its prefix cap would take thousands of times as long. A
    // ratio of this thread's time says the same on a slow host and on a loaded one.
    std::fill(memory.bytes.begin(), memory.bytes.end(), 0x00);
    buildListing(memory.view, {}); // the first listing pays for the pages it allocates
    auto start = threadTime();
    ASSERT_EQ(buildListing(memory.view, {}).size(), 0x10000u);
    const auto nopListing = threadTime() - start;
    for (uint8_t prefix : {uint8_t(0xDD), uint8_t(0xFD)}) {
        std::fill(memory.bytes.begin(), memory.bytes.end(), prefix);
        start = threadTime();
        const std::vector<ListingRow> rows = buildListing(memory.view, {});
        const auto elapsed = threadTime() - start;
        ASSERT_EQ(rows.size(), 0x10000u);
        const std::string text = dataByteText(prefix);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].count != 1 || rows[i].mnemonic != text || rows[i].address != i)
                FAIL() << "row " << i << ": " << rows[i].mnemonic;
        EXPECT_LT(elapsed, 20 * nopListing)
            << elapsed.count() << " ns against " << nopListing.count() << " ns for NOPs";
    }
}

TEST_F(Disasm, ListingRows) {
    // JP at FFFE would pass 10000: a data row, then the NOP at FFFF as the last row.
    memory.load(0xFFFE, {0xC3, 0x00});
    std::vector<ListingRow> rows = buildListing(memory.view, {});
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2].address, 0xFFFE);
    EXPECT_EQ(rows[rows.size() - 2].mnemonic, "DB &C3");
    EXPECT_EQ(rows[rows.size() - 2].hex, "C3 ");
    EXPECT_EQ(rows.back().address, 0xFFFF);
    EXPECT_EQ(rows.back().mnemonic, "NOP");
    EXPECT_EQ(listingRowText(rows[rows.size() - 2], "● "), "               ●  FFFE           C3   DB &C3");

    // Points at 4002 (twice), 4007 and 400A, the end at 400B: LD BC,nn covers 4002 from two
    // starts, LD IX,nn and JP end exactly at a point.
    memory = FlatMemory();
    memory.load(0x4000, {0x01, 0x01, 0x12, 0xDD, 0x21, 0x34, 0x12, 0xC3, 0x00, 0x40, 0x00});
    rows = buildListing(memory.view, {0x400A, 0x4002, 0x4002, 0x4007}, 0x4000, 0x400B);
    const struct {
        uint16_t address;
        const char* text;
        int count;
    } expected[] = {
        {0x4000, "DB &01", 1},      {0x4001, "DB &01", 1},   {0x4002, "LD (DE),A", 1},
        {0x4003, "LD IX,&1234", 4}, {0x4007, "JP &4000", 3}, {0x400A, "NOP", 1},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].address, expected[i].address) << i;
        EXPECT_EQ(rows[i].mnemonic, expected[i].text) << i;
        EXPECT_EQ(rows[i].count, expected[i].count) << i;
    }
    EXPECT_EQ(rows[0].opcode, 0x01);
    EXPECT_EQ(rows[3].opcode, 0xDD);
}

TEST_F(Disasm, Symbols) {
    for (const FirmwareEntryPoint& entry : firmwareEntryPoints) addFirmwareSymbol(entry.address, entry.name);
    EXPECT_EQ(firmwareSymbols.size(), 13u);
    EXPECT_EQ(at(0x4000, {0xCD, 0x5A, 0xBB}).mnemonic, "CALL TXTOutput");
    EXPECT_EQ(at(0x4000, {0xCD, 0x5A, 0xBB}).hex, "CD 5A BB ");
    EXPECT_EQ(at(0x4000, {0xED, 0x5B, 0x5C, 0xC9}).mnemonic, "LD DE,(FDC_SendByte)");

    // Firmware name, then a label over it; a later firmware name replaces the earlier one.
    addFirmwareSymbol(0x1234, "Old");
    addFirmwareSymbol(0x1234, "Firmware");
    EXPECT_EQ(at(0x4000, {0xC3, 0x34, 0x12}).mnemonic, "JP Firmware");
    labelSymbols[0x1234] = "label";
    EXPECT_EQ(at(0x4000, {0xC3, 0x34, 0x12}).mnemonic, "JP label");
    EXPECT_EQ(at(0x4000, {0x21, 0x34, 0x12}).mnemonic, "LD HL,label");
    EXPECT_EQ(at(0x4000, {0x32, 0x34, 0x12}).mnemonic, "LD (label),A");
    EXPECT_EQ(disassembleAt(memory.view, 0x4000, false).mnemonic, "LD (&1234),A");

    // Relative targets are never named.
    labelSymbols[0x4000] = "here";
    EXPECT_EQ(at(0x4000, {0x18, 0xFE}).mnemonic, "JR &4000");

    // A label of any length is kept whole in the operand.
    const std::string longName(300, 'x');
    labelSymbols[0x1234] = longName;
    EXPECT_EQ(at(0x4000, {0xC3, 0x34, 0x12}).mnemonic, "JP " + longName);
}

TEST_F(Disasm, RowText) {
    ListingRow row;
    row.address = 0x4000;
    row.hex = "CD 5A BB ";
    row.mnemonic = "CALL TXTOutput";
    const struct {
        std::string label;
        std::string marker;
        std::string text;
    } cases[] = {
        {"", "  ", "                  4000     CD 5A BB   CALL TXTOutput"},
        {"start", "● ", "         start ●  4000     CD 5A BB   CALL TXTOutput"},
        {"abcdefghijklmnop", "◆ ", "abcdefghijklmn ◆  4000     CD 5A BB   CALL TXTOutput"},
        {std::string(300, 'y'), "  ", std::string(14, 'y') + "    4000     CD 5A BB   CALL TXTOutput"},
        // Cut and padded by characters: each é is two bytes.
        {"ééééééééééééééé", "  ", "éééééééééééééé    4000     CD 5A BB   CALL TXTOutput"},
        {"été", "  ", "           été    4000     CD 5A BB   CALL TXTOutput"},
    };
    for (const auto& c : cases) {
        row.label = c.label;
        EXPECT_EQ(listingRowText(row, c.marker), c.text);
    }

    // The listing fills the label from the tables; the bytes column grows past 12.
    labelSymbols[0x4000] = "start";
    memory.load(0x4000, {0xDD, 0xDD, 0xDD, 0xDD, 0x21, 0x34, 0x12});
    const std::vector<ListingRow> rows = buildListing(memory.view, {}, 0x4000, 0x4007);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(listingRowText(rows[0], "  "), "         start    4000  DD DD DD DD 21 34 12   LD IX,&1234");
    EXPECT_TRUE(buildListing(memory.view, {}, 0x4000, 0x4007, false)[0].label.empty());
}

TEST_F(Disasm, LabelSymbolsFromAnAssembly) {
    labelSymbols[0x9999] = "stale";
    // The same content built in two insertion orders: the same name stays at a shared address.
    QHash<QString, int> first, second;
    const std::pair<const char*, int> symbols[] = {
        {"zeta", 0x4000}, {"alpha", 0x4000}, {"mid", 0x4000}, {"negative", -1},
        {"big", 0x10000}, {"top", 0xFFFF},   {"zero", 0},
    };
    for (const auto& [name, value] : symbols) first.insert(name, value);
    for (auto it = std::rbegin(symbols); it != std::rend(symbols); ++it) second.insert(it->first, it->second);

    setLabelSymbols(first);
    const std::map<uint16_t, std::string> once = labelSymbols;
    setLabelSymbols(second);
    EXPECT_EQ(labelSymbols, once);
    const std::map<uint16_t, std::string> expected = {{0x0000, "zero"}, {0x4000, "zeta"}, {0xFFFF, "top"}};
    EXPECT_EQ(labelSymbols, expected);

    setLabelSymbols({{QString::fromUtf8("défaut"), 0x100}});
    EXPECT_EQ(labelSymbols.at(0x100), "défaut");
}

// The views of the memory map: page pointers copied, never the CPU's map swapped.
class DisasmMachineView : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 4; ++i) {
            ram[i].assign(pageBytes, uint8_t(0x10 + i));
            ramBanks[i] = ram[i].data();
        }
        lowRom.assign(pageBytes, 0xA0);
        highRom.assign(pageBytes, 0xB0);
        cart.assign(cartridgeBytes, 0xC0);
        lowerRom = lowRom.data();
        upperRomSlots[0] = highRom.data();
        machineModel = 0;
        ram512kExpansion = false;
        cartridgeMode = false;
        cartridgeRom = nullptr;
    }
    void TearDown() override {
        gateArray.lowerRomEnabled = gateArray.upperRomEnabled = false;
        cartridgeMode = false;
        cartridgeRom = nullptr;
        lowerRom = nullptr;
        upperRomSlots[0] = nullptr;
        upperRom = nullptr;
        for (auto& bank : ramBanks) bank = nullptr;
        setRamConfig(0);
    }
    // Maps RAM config 0 with the ROMs enabled as given and selects upper ROM 0.
    void map(bool lowerEnabled, bool upperEnabled) {
        gateArray.lowerRomEnabled = lowerEnabled;
        gateArray.upperRomEnabled = upperEnabled;
        selectUpperRom(0);
        setRamConfig(0);
    }
    static std::vector<uint8_t> firstBytes(const DisasmView& v) {
        return {v.read(0x0000), v.read(0x4000), v.read(0x8000), v.read(0xC000)};
    }

    std::vector<uint8_t> ram[4], lowRom, highRom, cart;
};

TEST_F(DisasmMachineView, CpuAndCustomViews) {
    map(true, false);
    uint8_t* const before[4] = {readMap[0], readMap[1], readMap[2], readMap[3]};
    EXPECT_EQ(firstBytes(cpuDisasmView()), (std::vector<uint8_t>{0xA0, 0x11, 0x12, 0x13}));

    const struct {
        bool lower, upper;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {false, false, {0x10, 0x11, 0x12, 0x13}},
        {true, false, {0xA0, 0x11, 0x12, 0x13}},
        {false, true, {0x10, 0x11, 0x12, 0xB0}},
        {true, true, {0xA0, 0x11, 0x12, 0xB0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstBytes(customDisasmView(c.lower, c.upper)), c.bytes) << c.lower << c.upper;
    for (int b = 0; b < 4; ++b) EXPECT_EQ(readMap[b], before[b]) << "bank " << b;

    // No lower ROM loaded: "Lo ROM" shows the RAM under page 0.
    lowerRom = nullptr;
    EXPECT_EQ(customDisasmView(true, false).read(0x0000), 0x10);

    // Cartridge mode: the lower ROM page is cartridge page 0, as the CPU's map has it.
    cart[0] = 0xC5;
    cartridgeRom = cart.data();
    cartridgeMode = true;
    map(true, true);
    EXPECT_EQ(readMap[0][0], 0xC5);
    EXPECT_EQ(customDisasmView(true, false).read(0x0000), 0xC5);
    EXPECT_EQ(cpuDisasmView().read(0x0000), 0xC5);
}

} // namespace
