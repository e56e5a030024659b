#pragma once
// Controllable neighbours for the device tests, which build the devices without the rest
// of the machine.
#include <cstdint>

struct DeviceFakes {
    uint8_t tapeLevel = 0;
    uint8_t tapeSound = 0;
    uint8_t tapeMotor = 0;
    uint8_t vsync = 0;
    uint8_t keyboardRow = 15;
    uint8_t keyboardRows[10];
    int interruptReleases = 0;
    void reset();
};

extern DeviceFakes fakes;
