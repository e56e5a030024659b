// The CPU and the disassembler agree on lengths: with interrupts disabled, one instruction step
// moves PC by the decoded length for every instruction of the sweep that does not transfer
// control (conditions made false, loop counters at 1), and for prefix chains up to the cap.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "debugger/disasm.h"
#include "tests/cpu/test_bus.h"
#include "tests/disasm/sweep.h"

namespace {

using sweep::Bytes;
constexpr uint16_t codeAddress = 0x4000;

// Sets the flag that makes condition cc (NZ Z NC C PO PE P M) false.
bool makeConditionFalse(const std::string& cc) {
    static const char* const names[8] = {"NZ", "Z", "NC", "C", "PO", "PE", "P", "M"};
    uint8_t* const flags[4] = {&z80.flagZ, &z80.flagC, &z80.flagPV, &z80.flagS};
    for (int i = 0; i < 8; ++i)
        if (cc == names[i]) {
            *flags[i / 2] = i % 2 == 0 ? 1 : 0;
            return true;
        }
    return false;
}

// Prepares the CPU for code at codeAddress; false when the instruction always transfers control.
bool prepare(const Bytes& code, const std::string& text) {
    testbus::reset();
    testbus::load(codeAddress, code);
    z80.pc = codeAddress;
    z80.sp = 0xC000;
    z80.H = 0x80, z80.L = 0x00;
    z80.D = 0x90, z80.E = 0x00;
    z80.IXh = z80.IYh = 0x80;
    // BC = 1 ends LDIR and CPIR at once; B = 1 ends DJNZ, INIR and OTIR.
    const bool countsB = text.rfind("DJNZ", 0) == 0 || std::regex_search(text, std::regex("^(IN|OUT|OT)[ID]R$"));
    z80.B = countsB ? 1 : 0;
    z80.C = countsB ? 0 : 1;

    std::smatch m;
    static const std::regex conditional(R"(^(JP|JR|CALL) (NZ|Z|NC|C|PO|PE|P|M),|^RET (NZ|Z|NC|C|PO|PE|P|M)$)");
    if (std::regex_search(text, m, conditional)) return makeConditionFalse(m[2].matched ? m[2].str() : m[3].str());
    static const std::regex transfer(R"(^(JP|JR|CALL|RST|RET|RETI|RETN|HALT)( |$))");
    return !std::regex_search(text, transfer);
}

DisasmLine decode(const Bytes& code) {
    std::vector<uint8_t> memory(0x10000, 0);
    std::copy(code.begin(), code.end(), memory.begin() + codeAddress);
    DisasmView view;
    for (int bank = 0; bank < 4; ++bank) view.pages[bank] = memory.data() + bank * 0x4000;
    return disassembleAt(view, codeAddress, false);
}

void expectSameLength(const Bytes& code, const std::string& what) {
    const DisasmLine line = decode(code);
    if (!prepare(code, line.mnemonic)) return;
    testbus::runInstruction();
    EXPECT_EQ(z80.pc - codeAddress, line.count) << what << line.hex << line.mnemonic;
}

TEST(DisasmCpuLength, EveryInstructionOfTheSweep) {
    for (const sweep::Group& group : sweep::groups())
        for (const Bytes& code : group.instructions) expectSameLength(code, std::string(group.name) + ": ");
}

TEST(DisasmCpuLength, PrefixChainsUpToTheCap) {
    const Bytes tails[] = {
        {0x21, 0x34, 0x12}, // LD IX,nn
        {0x36, 0x05, 0x12}, // LD (IX+d),n
        {0xCB, 0x05, 0x06}, // RLC (IX+d)
        {0xED, 0xB0},       // LDIR, the prefixes without effect
        {0x00},             // NOP
    };
    for (const Bytes& tail : tails)
        for (int n = 1; n <= maxIndexPrefixes; ++n) {
            Bytes code;
            for (int i = 0; i < n; ++i) code.push_back(i % 3 == 1 ? 0xFD : 0xDD);
            code.insert(code.end(), tail.begin(), tail.end());
            expectSameLength(code, std::to_string(n) + " prefixes: ");
        }
}

} // namespace
