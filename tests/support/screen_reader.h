#pragma once
// Test helpers over the whole machine: boot a model from a firmware folder, run frames, and
// read the text on the emulated screen by matching each 8 x 8 character cell of screen
// memory against the character set of the firmware ROM (its last 2 KB).
#include <cstdint>
#include <string>
#include <vector>

// The firmware folder the build was configured with (BELVORA_FIRMWARE_DIR), or empty.
std::string testFirmwareDir();

// Loads the model's firmware (machineModel, with or without the 512 KB expansion) from
// folder, selects CRTC type crtc and resets. False with the loader's message in error.
bool bootMachine(int model, const std::string& folder, std::string& error, int crtc = 0, bool ram512k = false);

// Runs whole frames as the run loop does (runTicksUntilFrameEnd); returns the master ticks.
uint64_t runFrames(int frames);

// Runs master ticks until the CPU's PC equals address at an instruction boundary, at most
// maxTicks; returns false when it never got there.
bool runUntilPc(uint16_t address, uint64_t maxTicks);

// Text rows of the screen as the CRTC (R1, R6, R9, R12/R13) and the screen mode lay it out.
// A cell matching a character (or its inverse, as the cursor shows it) gives that
// character; a cell matching nothing gives '?'. Trailing blanks are cut.
std::vector<std::string> readScreenText(int paperPen = 0);

// RGB of frameBuffer at line y, column x.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
Rgb frameBufferPixel(int x, int y);
Rgb hardwareColour(int colour); // on the colour monitor
