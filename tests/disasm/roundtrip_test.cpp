// One length everywhere: every instruction of the sweep whose text the assembler engine reads
// assembles back to the same bytes. The encodings that cannot come back (mirrors, prefixes
// without effect) and the forms the engine refuses are listed in exception() and nowhere else.
#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <regex>
#include <string>

#include "assembler/core.h"
#include "debugger/disasm.h"
#include "tests/disasm/sweep.h"

namespace {

using sweep::Bytes;

// The disassembler's text in the engine's syntax.
std::string toSource(std::string text) {
    text = std::regex_replace(text, std::regex("^RST "), "RST &");
    text = std::regex_replace(text, std::regex("^OUTIR$"), "OTIR");
    text = std::regex_replace(text, std::regex("^OUTDR$"), "OTDR");
    text = std::regex_replace(text, std::regex("^IN A,(&..)$"), "IN A,($1)");
    text = std::regex_replace(text, std::regex("^OUT (&..),A$"), "OUT ($1),A");
    // The engine reads a displacement as signed: (IX+&85) is (IX-&7B).
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(\((I[XY])\+&([89A-F][0-9A-F])\))"))) {
        char replacement[16];
        std::snprintf(replacement, sizeof replacement, "(%s-&%02X)", m[1].str().c_str(),
                      0x100 - int(std::stoul(m[2].str(), nullptr, 16)));
        text = m.prefix().str() + replacement + m.suffix().str();
    }
    return text;
}

// Why an instruction is not expected back as it stands, or null when it is.
const char* exception(const Bytes& code, const DisasmLine& line) {
    const uint8_t first = code[0], second = code[1];
    const bool indexed = first == 0xDD || first == 0xFD;
    if (line.mnemonic == "??") return "no instruction";
    if (indexed && (second == 0xDD || second == 0xFD || second == 0xED))
        return "extra prefix before another prefix or ED";
    if (indexed && second != 0xCB && line.mnemonic.find("IX") == std::string::npos &&
        line.mnemonic.find("IY") == std::string::npos)
        return "prefix without effect";
    if (indexed && second == 0xCB && (code[3] & 0xC7) != 0x46 && (code[3] & 0xC0) == 0x40)
        return "BIT with a register copy: mirror of BIT b,(IX+d)";
    if (indexed && second == 0xCB && (code[3] & 7) != 6)
        return "register copy of a DD CB / FD CB operation: the engine has no such form";
    if (first == 0xED) {
        const uint8_t op = second;
        if (op == 0x70 || op == 0x71) return "IN (C) / OUT (C),0: the engine has no such form";
        if ((op & 0xC7) == 0x44 && op != 0x44) return "mirror of NEG";
        if ((op & 0xC7) == 0x45 && op != 0x45 && op != 0x4D) return "mirror of RETN";
        if (op == 0x4E || op == 0x66 || op == 0x6E || op == 0x76 || op == 0x7E) return "mirror of IM";
        if (op == 0x63 || op == 0x6B) return "LD (nn),HL / LD HL,(nn): the engine uses the shorter unprefixed code";
    }
    return nullptr;
}

TEST(DisasmRoundTrip, CanonicalInstructionsAssembleToTheirBytes) {
    std::vector<uint8_t> memory(0x10000, 0);
    DisasmView view;
    for (int bank = 0; bank < 4; ++bank) view.pages[bank] = memory.data() + bank * 0x4000;
    std::map<std::string, int> excepted;
    for (const sweep::Group& group : sweep::groups()) {
        for (const Bytes& code : group.instructions) {
            std::copy(code.begin(), code.end(), memory.begin() + 0x4000);
            const DisasmLine line = disassembleAt(view, 0x4000, false);
            std::fill(memory.begin() + 0x4000, memory.begin() + 0x4000 + long(code.size()), 0);
            const Bytes bytes(code.begin(), code.begin() + std::min<size_t>(line.count, code.size()));
            if (const char* why = exception(code, line)) {
                ++excepted[why];
                continue;
            }
            const std::string source = toSource(line.mnemonic);
            Core core;
            const AsmResult result = core.run(QString::fromStdString("org &4000\n " + source + "\n"), {}, {}, {});
            if (!result.ok) {
                ADD_FAILURE() << sweep::hexText(bytes) << source << ": "
                              << result.diagnostics.value(0).message.toStdString();
                continue;
            }
            ASSERT_EQ(result.blocks.size(), 1) << source;
            const QByteArray& out = result.blocks[0].bytes;
            EXPECT_EQ(sweep::hexText(Bytes(out.begin(), out.end())), sweep::hexText(bytes)) << source;
        }
    }
    // How many of the sweep each exception covers, so a rule that grows shows here.
    const std::map<std::string, int> expected = {
        {"no instruction", 180},                         // 178 ED codes, DD ED 85, FD ED 85
        {"extra prefix before another prefix or ED", 4}, // DD DD, DD FD, FD DD, FD FD
        {"prefix without effect", 334},
        {"BIT with a register copy: mirror of BIT b,(IX+d)", 112}, // 8 bits, 7 registers, IX and IY
        {"register copy of a DD CB / FD CB operation: the engine has no such form", 338}, // 2 x 168, DD CB 85 12
        {"IN (C) / OUT (C),0: the engine has no such form", 2},
        {"mirror of NEG", 7},
        {"mirror of RETN", 6},
        {"mirror of IM", 5},
        {"LD (nn),HL / LD HL,(nn): the engine uses the shorter unprefixed code", 2},
    };
    EXPECT_EQ(excepted, expected);
}

} // namespace
