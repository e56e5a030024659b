// Every single instruction (tests/disasm/sweep.h) against binutils' Z80 disassembler, both
// run as programs over the same file: each instruction in a slot of its own from 4000 on, the
// rest of the slot NOPs.
// objdump's text is brought to this disassembler's notation by normalise(); where objdump
// prints defb (mirrored ED codes, undefined ED codes, prefixes without effect) the table
// edDataCodes and the prefix rule in expectedAt() hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/disasm/scratch.h"
#include "tests/disasm/sweep.h"

namespace {

constexpr uint32_t origin = 0x4000;
constexpr uint32_t slotBytes = 16;
const char* const reg8Names[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};

// What this disassembler shows for the ED codes objdump leaves as data: the mirrors of NEG,
// RETN and IM; every other such code is "??".
const std::map<uint8_t, const char*> edDataCodes = {
    {0x4C, "NEG"},  {0x54, "NEG"},  {0x5C, "NEG"},  {0x64, "NEG"},  {0x6C, "NEG"},  {0x74, "NEG"},
    {0x7C, "NEG"},  {0x55, "RETN"}, {0x5D, "RETN"}, {0x65, "RETN"}, {0x6D, "RETN"}, {0x75, "RETN"},
    {0x7D, "RETN"}, {0x4E, "IM 0"}, {0x66, "IM 0"}, {0x6E, "IM 0"}, {0x76, "IM 1"}, {0x7E, "IM 2"},
};

struct Row {
    std::vector<uint8_t> bytes;
    std::string text;
};

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// "    4000:\tdd 36 05 12 \tld (ix+5),0x12"
std::map<uint32_t, Row> objdumpRows(const std::string& listing) {
    std::map<uint32_t, Row> rows;
    static const std::regex line(R"(^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$)");
    std::istringstream in(listing);
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        Row row;
        std::istringstream hex(m[2].str());
        std::string byte;
        while (hex >> byte) row.bytes.push_back(uint8_t(std::stoul(byte, nullptr, 16)));
        row.text = m[3].str();
        while (!row.text.empty() && row.text.back() == ' ') row.text.pop_back();
        rows[uint32_t(std::stoul(m[1].str(), nullptr, 16))] = row;
    }
    return rows;
}

// "4000 DD 36 85 12 LD (IX+&85),&12": the length from the next row's address, which also
// tells the byte column from a text such as "DB &DD".
std::map<uint32_t, Row> toolRows(const std::string& listing) {
    std::vector<std::pair<uint32_t, std::string>> lines;
    std::istringstream in(listing);
    std::string text;
    while (std::getline(in, text))
        if (text.size() > 5) lines.emplace_back(uint32_t(std::stoul(text.substr(0, 4), nullptr, 16)), text.substr(5));
    std::map<uint32_t, Row> rows;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        Row row;
        const size_t count = lines[i + 1].first - lines[i].first;
        row.bytes.resize(count);
        row.text = lines[i].second.substr(count * 3);
        rows[lines[i].first] = row;
    }
    return rows;
}

// objdump's text in this disassembler's notation.
std::string normalise(std::string text, const std::vector<uint8_t>& bytes, bool indexedCB) {
    for (char& c : text) c = char(std::toupper(uint8_t(c)));
    text = std::regex_replace(text, std::regex("0X([0-9A-F]+)"), "&$1");
    // (IX+5), (IY-2): signed decimal to an unsigned hexadecimal byte after "+".
    static const std::regex displacement(R"(\((I[XY])([+-])(\d+)\))");
    std::smatch m;
    if (std::regex_search(text, m, displacement)) {
        int d = std::stoi(m[3].str());
        if (m[2] == "-") d = -d;
        char replacement[16];
        std::snprintf(replacement, sizeof replacement, "(%s+&%02X)", m[1].str().c_str(), d & 0xFF);
        text = m.prefix().str() + replacement + m.suffix().str();
    }
    text = std::regex_replace(text, std::regex("^RST &"), "RST ");
    text = std::regex_replace(text, std::regex(R"(^OUT \((&[0-9A-F]{2})\),A$)"), "OUT $1,A");
    text = std::regex_replace(text, std::regex(R"(^IN A,\((&[0-9A-F]{2})\)$)"), "IN A,$1");
    // ADD, ADC and SBC take "A," only with an immediate operand.
    text = std::regex_replace(text, std::regex("^(ADD|ADC|SBC) A,([^&])"), "$1 $2");
    text = std::regex_replace(text, std::regex("^SLI "), "SLL ");
    if (text == "IN F,(C)") text = "IN (C)";
    if (text == "OTIR" || text == "OTDR") text = "OU" + text.substr(1);
    if (indexedCB && (bytes.back() & 7) != 6) {
        const std::string copy = std::string(",") + reg8Names[bytes.back() & 7];
        if (text.size() < copy.size() || text.compare(text.size() - copy.size(), copy.size(), copy) != 0) text += copy;
    }
    return text;
}

// The expected row at address: objdump's, normalised, or the table's where objdump has data.
bool expectedAt(const std::map<uint32_t, Row>& oracle, uint32_t address, bool indexedCB, Row& expected) {
    auto it = oracle.find(address);
    if (it == oracle.end()) return false;
    const Row& row = it->second;
    if (row.text.rfind("defb", 0) != 0) {
        expected = {row.bytes, normalise(row.text, row.bytes, indexedCB)};
        return true;
    }
    // A prefix without effect: the instruction after it, one byte longer.
    if (row.bytes.size() == 1 && (row.bytes[0] == 0xDD || row.bytes[0] == 0xFD)) {
        if (!expectedAt(oracle, address + 1, indexedCB, expected)) return false;
        expected.bytes.insert(expected.bytes.begin(), row.bytes[0]);
        return true;
    }
    if (row.bytes.size() == 2 && row.bytes[0] == 0xED) {
        auto code = edDataCodes.find(row.bytes[1]);
        expected = {row.bytes, code != edDataCodes.end() ? code->second : "??"};
        return true;
    }
    return false;
}

TEST(DisasmOracle, EverySingleInstructionAgreesWithObjdump) {
    const std::string folder = scratchFolder();
    ASSERT_FALSE(folder.empty());
    for (const sweep::Group& group : sweep::groups()) {
        SCOPED_TRACE(group.name);
        std::vector<uint8_t> image(group.instructions.size() * slotBytes, 0);
        for (size_t i = 0; i < group.instructions.size(); ++i)
            std::copy(group.instructions[i].begin(), group.instructions[i].end(), image.begin() + i * slotBytes);
        const std::string path = folder + "/disasm-oracle.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

        const auto oracle =
            objdumpRows(run(std::string(BELVORA_OBJDUMP) + " -D -b binary -m z80 --adjust-vma=0x4000 " + path));
        const auto ours = toolRows(run(std::string(BELVORA_DISASM_TOOL) + " " + path + " --org 4000"));
        ASSERT_FALSE(oracle.empty());
        for (size_t i = 0; i < group.instructions.size(); ++i) {
            const uint32_t address = origin + uint32_t(i * slotBytes);
            const std::string where = sweep::hexText(group.instructions[i]);
            Row expected;
            ASSERT_TRUE(expectedAt(oracle, address, group.indexedCB, expected)) << where << ": objdump has no row";
            auto mine = ours.find(address);
            ASSERT_NE(mine, ours.end()) << where << ": no row of ours";
            EXPECT_EQ(mine->second.text, expected.text) << where;
            EXPECT_EQ(mine->second.bytes.size(), expected.bytes.size()) << where;
        }
    }
}

} // namespace
