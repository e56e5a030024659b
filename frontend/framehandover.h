#pragma once
// Hands finished frames from the emulator thread to the GUI thread through three buffers:
// the producer fills its own buffer and swaps it in as the newest; the consumer swaps the
// newest out. Neither side ever reads a buffer the other writes, only the index swap is
// locked, and the GUI is told about a frame only when it has taken the previous one, so
// at most one notification is ever queued and older frames are dropped, not queued.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class FrameHandover {
public:
    explicit FrameHandover(size_t frameBytes);

    // Producer: copies the frame in. True when the consumer must be notified (it had
    // taken every earlier frame); false when a notification is still pending.
    bool publish(const uint8_t* frame);

    // Consumer: the newest frame since the last take, or null when there is none. The
    // bytes stay valid until the next call of take.
    const uint8_t* take();

    size_t frameBytes() const { return bytes; }

private:
    size_t bytes;
    std::unique_ptr<uint8_t[]> buffers[3];
    int writing = 0, newest = 1, reading = 2;
    bool fresh = false;
    std::mutex swapMutex;
};
