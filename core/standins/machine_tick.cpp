// Until the machine tick lands with the CPU: the master tick count and the INT line release.
#include "core/bus.h"

uint8_t clockPhase;
void releaseInterruptLine() {}
