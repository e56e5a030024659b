/*
 * Holds the ring and its producer side, which drops a new pair rather than wait.
 */
#include "core/io/sample_ring.h"

int16_t sampleRing[sampleRingEntries];
std::atomic<uint32_t> sampleRingWrite;
std::atomic<uint32_t> sampleRingRead;

bool pushSamplePair(int16_t left, int16_t right) {
    uint32_t w = sampleRingWrite.load(std::memory_order_relaxed);
    uint32_t r = sampleRingRead.load(std::memory_order_acquire);
    // One pair of entries stays unused, since filling it would make w equal r, which means empty.
    if (((w - r) & sampleRingMask) > sampleRingEntries - 3) return false;
    sampleRing[w] = left;
    sampleRing[(w + 1) & sampleRingMask] = right;
    sampleRingWrite.store((w + 2) & sampleRingMask, std::memory_order_release);
    return true;
}
