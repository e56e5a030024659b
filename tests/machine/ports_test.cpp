// The port decoding by single address bits, against recording stand-ins of the devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/bus.h"

namespace {
// The devices reached since the last clear, in call order and separated by spaces. Each case
// compares the whole string, so an extra call, a missing one or a different order fails.
std::string calls;

// Appends one entry, such as "crtc1:19", with the value as two hex digits. Reads have no value to
// report and pass 0, so they show as ":00".
void record(const std::string& device, int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%s:%02X", calls.empty() ? "" : " ", device.c_str(), value);
    calls += text;
}
} // namespace

uint8_t crtcReadPort(int function) {
    record("crtcRead" + std::to_string(function), 0);
    return uint8_t(0xC0 | function);
}
void crtcWritePort(int function, uint8_t value) { record("crtc" + std::to_string(function), value); }
uint8_t ppiRead(int function) {
    record("ppiRead" + std::to_string(function), 0);
    return uint8_t(0xA0 | function);
}
void ppiWrite(int function, uint8_t value) {
    // Indexed by the function number, which comes from address bits 8 and 9: port 0xF600 gives 2,
    // port C.
    const char* names[] = {"ppiA", "ppiB", "ppiC", "ppiControl"};
    record(names[function], value);
}
void gateArrayWrite(uint8_t value) { record("gateArray", value); }
void selectUpperRom(uint8_t value) { record("upperRom", value); }
uint8_t fdcReadMainStatus() {
    record("fdcStatus", 0);
    return 0x80;
}
uint8_t fdcReadData() {
    record("fdcData", 0);
    return 0x55;
}
void fdcWriteData(uint8_t value) { record("fdcWriteData", value); }
void fdcWriteMotor(uint8_t value) { record("fdcMotor", value); }

namespace {

// One write, with the exact log it must leave; an empty string means that no device may be
// reached.
struct WriteCase {
    const char* name;
    uint16_t port;
    uint8_t value;
    const char* devices;
};

const WriteCase writeCases[] = {
    {"port 0000 reaches five devices", 0x0000, 0xC4, "gateArray:C4 crtc0:C4 upperRom:C4 ppiA:C4 fdcMotor:C4"},
    {"A15 and A14 low, below C0: CRTC only", 0x3F00, 0x12, "crtc3:12"},
    {"A15 and A14 low, C0 and up: RAM configuration and CRTC", 0x3F00, 0xC1, "gateArray:C1 crtc3:C1"},
    {"Gate Array", 0x7F00, 0x8D, "gateArray:8D"},
    {"CRTC register select", 0xBC00, 0x06, "crtc0:06"},
    {"CRTC register data", 0xBD00, 0x19, "crtc1:19"},
    {"upper ROM select", 0xDF00, 0x07, "upperRom:07"},
    {"PPI port A", 0xF400, 0x0E, "ppiA:0E"},
    {"PPI port C", 0xF600, 0xC0, "ppiC:C0"},
    {"PPI control", 0xF700, 0x82, "ppiControl:82"},
    {"disc motor", 0xFA7E, 0x01, "fdcMotor:01"},
    {"disc controller data", 0xFB7F, 0x03, "fdcWriteData:03"},
    {"disc controller status port takes no write", 0xFB7E, 0x03, ""},
    {"A7 high keeps the disc controller out", 0xFBFF, 0x03, ""},
    {"no device", 0xFF7F, 0x55, ""},
};

TEST(PortDecoding, WritesReachEveryDeviceWhoseLinesAreLow) {
    for (const auto& c : writeCases) {
        calls.clear();
        // A write goes to all the devices that the address selects, unlike a read.
        ioWrite(c.port, c.value);
        EXPECT_EQ(calls, c.devices) << c.name;
    }
}

struct ReadCase {
    const char* name;
    uint16_t port;
    uint8_t value;
    const char* devices;
};

// Port 0x0300 selects the PPI too, but only the CRTC may appear in the log.
const ReadCase readCases[] = {
    {"CRTC first, even with A11 low", 0x0300, 0xC3, "crtcRead3:00"},
    {"CRTC status function 2", 0xBE00, 0xC2, "crtcRead2:00"},
    {"PPI port B", 0xF500, 0xA1, "ppiRead1:00"},
    {"disc controller status", 0xFB7E, 0x80, "fdcStatus:00"},
    {"disc controller data", 0xFB7F, 0x55, "fdcData:00"},
    {"A14, A11, A10 high and A8 low: no device", 0xFE7F, 0x00, ""},
    {"disc controller needs A8 high", 0xFA7E, 0x00, ""},
};

TEST(PortDecoding, ReadsGoToTheFirstDeviceThatAnswers) {
    for (const auto& c : readCases) {
        calls.clear();
        // With no device the read gives 0, and the empty log confirms that nothing was asked.
        EXPECT_EQ(ioRead(c.port), c.value) << c.name;
        EXPECT_EQ(calls, c.devices) << c.name;
    }
}

} // namespace
