#pragma once
// Every single instruction, for the tests that compare the disassembler with an oracle: the
// unprefixed codes, CB, ED, DD and FD with every second byte, DD CB and FD CB with every last
// byte. Operand bytes follow the opcode; each of them is a one-byte instruction too (ADD L,
// LD (DE),A, DEC B), so whatever an instruction leaves over decodes as short instructions.
// 85 makes a negative displacement and relative jump.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sweep {

using Bytes = std::vector<uint8_t>;

const Bytes operandBytes = {0x85, 0x12, 0x05};

struct Group {
    const char* name;
    std::vector<Bytes> instructions;
    bool indexedCB = false; // DD CB / FD CB: the register-copy forms end in ",r"
};

inline std::vector<Group> groups() {
    auto withOperands = [](Bytes code) {
        code.insert(code.end(), operandBytes.begin(), operandBytes.end());
        return code;
    };
    Group main{"unprefixed", {}}, cb{"CB", {}}, ed{"ED", {}}, dd{"DD", {}}, fd{"FD", {}};
    Group ddcb{"DD CB", {}, true}, fdcb{"FD CB", {}, true};
    for (int b = 0; b < 256; ++b) {
        const uint8_t op = uint8_t(b);
        if (op != 0xCB && op != 0xDD && op != 0xED && op != 0xFD) main.instructions.push_back(withOperands({op}));
        cb.instructions.push_back({0xCB, op});
        ed.instructions.push_back(withOperands({0xED, op}));
        dd.instructions.push_back(withOperands({0xDD, op}));
        fd.instructions.push_back(withOperands({0xFD, op}));
        ddcb.instructions.push_back({0xDD, 0xCB, 0x05, op});
        fdcb.instructions.push_back({0xFD, 0xCB, 0xFE, op});
    }
    return {main, cb, ed, dd, fd, ddcb, fdcb};
}

// The bytes as the disassembler's byte column shows them: "DD 21 34 12 ".
inline std::string hexText(const Bytes& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    return text;
}

} // namespace sweep
