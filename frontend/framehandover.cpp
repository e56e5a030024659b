/*
 * Moves frames between two threads by swapping buffer indices under a mutex; the copy runs outside
 * the lock.
 */
#include "frontend/framehandover.h"

#include <cstring>
#include <utility>

FrameHandover::FrameHandover(size_t frameBytes) : bytes(frameBytes) {
    for (auto& buffer : buffers) buffer = std::make_unique<uint8_t[]>(bytes);
}

bool FrameHandover::publish(const uint8_t* frame) {
    std::memcpy(buffers[writing].get(), frame, bytes);
    std::lock_guard lock(swapMutex);
    std::swap(writing, newest);
    // Taken before fresh is set: a second publish without a take returns false.
    const bool notify = !fresh;
    fresh = true;
    return notify;
}

const uint8_t* FrameHandover::take() {
    std::lock_guard lock(swapMutex);
    if (!fresh) return nullptr;
    std::swap(reading, newest);
    fresh = false;
    return buffers[reading].get();
}
