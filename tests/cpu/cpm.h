#pragma once
// A minimal CP/M for the Z80 exercisers: the program at 0100h, BDOS functions 2 and 9
// through 0005h, the end when the program jumps to 0000h.
#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> readBinaryFile(const std::string& path);

struct CpmRun {
    std::string output;
    uint64_t tStates = 0;
    bool exited = false; // reached 0000h
};

// Loads the program into the test bus and runs it for at most maxTStates T-states, or until
// its output holds untilText when that is given; with echo the output also goes to standard
// output as it comes.
CpmRun runCpmProgram(const std::vector<uint8_t>& program, uint64_t maxTStates, bool echo = false,
                     const char* untilText = nullptr);
