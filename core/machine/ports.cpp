// The CPC's I/O port decoding: each device listens to one address line (or two), so one
// write can reach several devices and a read goes to the first that answers.
#include "core/bus.h"

uint8_t ioRead(uint16_t port) {
    const int function = (port >> 8) & 3;
    if (!(port & 0x4000)) return crtcReadPort(function);
    if (!(port & 0x0800)) return ppiRead(function);
    if ((port & 0x0580) == 0x0100) // A10 low, A8 high, A7 low: the disc controller
        return (port & 1) ? fdcReadData() : fdcReadMainStatus();
    return 0;
}

void ioWrite(uint16_t port, uint8_t value) {
    const int function = (port >> 8) & 3;
    if (!(port & 0x8000)) {
        // With A14 low as well only the RAM configuration function (values 0xC0 and up)
        // reaches the Gate Array; the CRT controller gets the write too.
        if ((port & 0x4000) || value >= 0xC0) gateArrayWrite(value);
    }
    if (!(port & 0x4000)) crtcWritePort(function, value);
    if (!(port & 0x2000)) selectUpperRom(value);
    if (!(port & 0x0800)) ppiWrite(function, value);
    if (!(port & 0x0480)) { // A10 and A7 low: the disc controller
        if (!(port & 0x0100))
            fdcWriteMotor(value);
        else if (port & 1)
            fdcWriteData(value);
    }
}
