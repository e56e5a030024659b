/*
 * Drives the emulator's global machine state for tests: it boots a model, runs ticks, then reads
 * results straight from emulated RAM and the frame buffer. To read text, it turns screen bytes
 * into pens, reduces these to one bit per pixel and compares each cell with the ROM font. Boot
 * first, since the font comes from the loaded ROM.
 */
#include "tests/support/screen_reader.h"

#include "core/cpu/z80.h"
#include "core/machine/machine.h"
#include "core/memory/memory.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"

std::string testFirmwareDir() { return BELVORA_TEST_FIRMWARE_DIR; }

bool bootMachine(int model, const std::string& folder, std::string& error, int crtc, bool ram512k) {
    freeMachineMemory();
    // The loader is passed only the folder, so model and expansion are set beforehand; a failed
    // load returns before the reset.
    machineModel = model;
    ram512kExpansion = ram512k;
    if (!loadModelRoms(folder)) {
        error = memoryError;
        return false;
    }
    selectCrtcType(crtc);
    setMonitorType(1);
    resetMachine();
    return true;
}

uint64_t runFrames(int frames) {
    uint64_t ticks = 0;
    for (int f = 0; f < frames; ++f) {
        // A flag left set from earlier would end the loop before a tick ran.
        monitor.frameDone = 0;
        while (!monitor.frameDone) ticks += runTicksUntilFrameEnd(UINT32_MAX);
    }
    monitor.frameDone = 0;
    return ticks;
}

bool runUntilPc(uint16_t address, uint64_t maxTicks) {
    // The tick comes before the test, so a PC already at address is not seen on entry.
    for (uint64_t t = 0; t < maxTicks; ++t) {
        runOneTick();
        if (z80.instructionBoundary && (clockPhase & 3) == 0 && z80.pc == address) return true;
    }
    return false;
}

namespace {
uint8_t screenByte(uint16_t ma, int line, int byte) {
    uint16_t a = uint16_t(((ma & 0x3FF) << 1) | ((line & 7) << 11) | ((ma & 0x3000) << 2)) + byte;
    return ramBanks[(a >> 14) & 3][a & 0x3FFF];
}

char matchCell(const uint8_t rows[8], const uint8_t* font) {
    // Printable characters, then their inverse (the cursor), then anything else.
    for (int pass = 0; pass < 3; ++pass) {
        for (int ch = pass == 2 ? 0 : 32; ch < (pass == 2 ? 256 : 127); ++ch) {
            const uint8_t* glyph = font + 8 * ch;
            bool same = true;
            for (int y = 0; y < 8 && same; ++y) same = uint8_t(pass == 1 ? ~glyph[y] : glyph[y]) == rows[y];
            if (same) return pass == 2 ? '?' : char(ch);
        }
    }
    return '?';
}
} // namespace

std::vector<std::string> readScreenText(int paperPen) {
    const CRTC& crtc = *currentCrtc;
    const int mode = gateArray.screenMode & 3;
    const int pixelsPerByte = mode == 0 ? 2 : mode == 2 ? 8 : 4;
    // Offsets count in mode 2 pixels: mode 1 has 4 pixels per byte, so p = 3 asks for offset 6.
    const int subPixelStep = 8 / pixelsPerByte;
    const int widthPixels = crtc.r1 * 2 * pixelsPerByte;
    const uint8_t* font = lowerRom + 0x3800;
    std::vector<std::string> text;
    for (int row = 0; row < crtc.r6; ++row) {
        std::vector<uint8_t> pens[8];
        for (int line = 0; line < 8; ++line) {
            for (int i = 0; i < crtc.r1; ++i) {
                uint16_t ma = uint16_t(crtc.startAddress() + row * crtc.r1 + i);
                for (int b = 0; b < 2; ++b) {
                    uint8_t d = screenByte(ma, line, b);
                    for (int p = 0; p < pixelsPerByte; ++p) pens[line].push_back(pixelPen(mode, d, p * subPixelStep));
                }
            }
        }
        std::string s;
        for (int x = 0; x + 8 <= widthPixels; x += 8) {
            uint8_t rows[8];
            for (int y = 0; y < 8; ++y) {
                rows[y] = 0;
                // Any pen but the paper is ink; the leftmost pixel goes to bit 7.
                for (int px = 0; px < 8; ++px)
                    if (pens[y][x + px] != paperPen) rows[y] |= uint8_t(0x80 >> px);
            }
            s += matchCell(rows, font);
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        text.push_back(s);
    }
    return text;
}

Rgb frameBufferPixel(int x, int y) {
    const uint8_t* p = frameBuffer + y * frameBufferLineBytes + 3 * x;
    return {p[0], p[1], p[2]};
}

Rgb hardwareColour(int colour) {
    // Only the low five bits count: 0x54 gives entry 20.
    const uint8_t* p = colourMonitorPalette[colour & 31];
    return {p[0], p[1], p[2]};
}
