#pragma once
// Pacing of the emulation against the wall clock and, while an audio stream runs, against
// the fill of the sample ring: a 20000 us frame is granted 19900, 20000 or 20100 wall-clock
// microseconds so that the ring stays between its thresholds.
#include <atomic>
#include <cstdint>

struct Pacer {
    int32_t framePeriodUs = 20000; // wall-clock us granted per 20000 emulated us
    int32_t paceState = 0;         // 0 normal, 1 ring too full, 2 ring too empty
    bool started = false;          // the clock origin is taken at the first call
    int64_t originNs = 0;          // monotonic clock at the first call
    int64_t paceBaseUs = 0;        // wall time since the origin up to which emulation is paid for
};
extern Pacer pacer; // emulator thread only

// Wall-clock time the pacer forgave since the program started: what a host stall longer than
// its debt limit took from the emulation (read by tests to judge the rate the pacer promised).
extern std::atomic<int64_t> pacingForgivenUs;

// Set by the sound thread while its stream runs; without a stream the frame is 20000 us.
extern std::atomic<bool> audioStreamRunning;

// What the pacer reads besides the clock.
struct PaceInputs {
    int32_t ringFillFrames;
    bool streamRunning;
    int latencyFrames; // 128, 256 or 512
    int speedMultiplier;
    bool speedUnlocked;
};

// Stereo frames waiting in the ring, modulo 8192.
int32_t ringFillFrames(uint32_t writeIndex, uint32_t readIndex);

// Accounts for us emulated microseconds at wall time nowUs (since the origin); returns the
// wall time to sleep until, or -1 when no sleep is due.
int64_t paceStep(Pacer& p, int us, int64_t nowUs, const PaceInputs& in);

// paceStep on the monotonic clock, with the current ring and options, and the sleep itself
// (on an absolute deadline, so an interrupted sleep resumes).
void paceEmulation(int us);
