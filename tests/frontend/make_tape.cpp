// Writes a program in the machine's own cassette format as a CDT image and as a WAV
// recording, for the end-to-end test: loaded with RUN"" it prints TAPE LOADED OK, waits for
// a key and restarts the machine.
//   frontend_make_tape OUT.cdt OUT.wav
#include "tests/tape/cassette_records.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool write(const char* path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT.cdt OUT.wav\n", argv[0]);
        return 2;
    }
    cassette::File program;
    program.name = "PROGRAM";
    program.load = program.entry = 0x4000;
    // Prints the text after the code through TXT OUTPUT (&BB5A), waits for a key (KM WAIT
    // CHAR, &BB06), then RST 0.
    program.data = {
        0x21, 0x12, 0x40, // 4000 ld hl,&4012
        0x7E,             // 4003 ld a,(hl)
        0xB7,             // 4004 or a
        0x28, 0x06,       // 4005 jr z,&400D
        0xCD, 0x5A, 0xBB, // 4007 call &BB5A
        0x23,             // 400A inc hl
        0x18, 0xF6,       // 400B jr &4003
        0xCD, 0x06, 0xBB, // 400D call &BB06
        0xC7, 0x00,       // 4010 rst 0
    };
    for (char c : std::string("TAPE LOADED OK")) program.data.push_back(uint8_t(c));
    program.data.push_back(0);
    return write(argv[1], cassette::cdtOf(program).bytes()) && write(argv[2], cassette::wavOf(program)) ? 0 : 1;
}
