/*
 * Turns emulated microseconds into a wall-clock deadline and sleeps until it. paceEmulation
 * samples the ring and the options; paceStep lets followRing choose the frame period, then moves
 * paceBaseUs on by the time granted. The base advances from its own last value, not from the time
 * of the call, so a late wake-up is made up by the next chunks.
 */
#include "core/run/pacing.h"

#include "core/io/sample_ring.h"
#include "core/run/run_control.h"

#include <cerrno>
#include <ctime>

Pacer pacer;
std::atomic<bool> audioStreamRunning{false};
std::atomic<int64_t> pacingForgivenUs{0};

namespace {

constexpr int64_t nominalFrameUs = 20000;
constexpr int64_t maxDebtUs = 20000; // a host stall never makes the emulation race for long

int64_t monotonicNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sleepUntilNs(int64_t deadlineNs) {
    timespec t;
    t.tv_sec = time_t(deadlineNs / 1000000000);
    t.tv_nsec = long(deadlineNs % 1000000000);
    // clock_nanosleep returns the error number itself and leaves errno alone.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// Hysteresis bands on the ring fill, scaled by latency / 128.
void followRing(Pacer& p, const PaceInputs& in) {
    if (!in.streamRunning) {
        p.paceState = 0;
        p.framePeriodUs = int32_t(nominalFrameUs);
        return;
    }
    // At 256 frames l is 2: above 2000 waiting frames the emulation slows until 1700, below 1200
    // it speeds up until 1500. The gaps keep the state from flipping at one threshold.
    const int32_t l = in.latencyFrames / 128;
    const int32_t f = in.ringFillFrames;
    switch (p.paceState) {
    case 0:
        if (f > 1000 * l) {
            p.paceState = 1;
            p.framePeriodUs = 20100;
        } else if (f < 600 * l) {
            p.paceState = 2;
            p.framePeriodUs = 19900;
        }
        break;
    case 1:
        if (f <= 850 * l) {
            p.paceState = 0;
            p.framePeriodUs = 20000;
        }
        break;
    default:
        if (f >= 750 * l) {
            p.paceState = 0;
            p.framePeriodUs = 20000;
        }
        break;
    }
}

} // namespace

int32_t ringFillFrames(uint32_t writeIndex, uint32_t readIndex) {
    // The indices count samples, two per frame. The mask undoes the wrap: write 10, read 16380
    // gives -16370, halved -8185, masked 7.
    return (int32_t(writeIndex - readIndex) >> 1) & 0x1FFF;
}

int64_t paceStep(Pacer& p, int us, int64_t nowUs, const PaceInputs& in) {
    followRing(p, in);
    const int64_t lag = nowUs - p.paceBaseUs;
    if (in.speedUnlocked) {
        // The base follows the clock, so pacing resumes later without debt.
        p.paceBaseUs = nowUs;
        return -1;
    }
    const int64_t multiplier = in.speedMultiplier > 1 ? in.speedMultiplier : 1;
    // 5000 us at period 20100 and double speed grant 2512 us.
    const int64_t chunk = int64_t(us) * p.framePeriodUs / (multiplier * nominalFrameUs);
    if (lag <= chunk) {
        p.paceBaseUs += chunk;
        return lag < chunk ? p.paceBaseUs : -1;
    }
    // Behind time: no sleep, and the debt stays for later chunks up to the limit. Base 0, chunk
    // 5000 and now 40000 forgive 15000 and leave the base at 20000.
    int64_t t = p.paceBaseUs + chunk;
    if (nowUs - t > maxDebtUs) {
        pacingForgivenUs.fetch_add(nowUs - maxDebtUs - t, std::memory_order_relaxed);
        t = nowUs - maxDebtUs;
    }
    p.paceBaseUs = t;
    return -1;
}

void paceEmulation(int us) {
    if (!pacer.started) {
        pacer.started = true;
        pacer.originNs = monotonicNs();
        pacer.paceBaseUs = 0;
    }
    const PaceInputs in{
        ringFillFrames(sampleRingWrite.load(std::memory_order_relaxed), sampleRingRead.load(std::memory_order_relaxed)),
        audioStreamRunning.load(std::memory_order_relaxed), effectiveLatencyFrames(),
        speedMultiplier.load(std::memory_order_relaxed), speedUnlocked.load(std::memory_order_relaxed)};
    const int64_t nowUs = (monotonicNs() - pacer.originNs) / 1000;
    const int64_t deadlineUs = paceStep(pacer, us, nowUs, in);
    if (deadlineUs >= 0) sleepUntilNs(pacer.originNs + deadlineUs * 1000);
}
