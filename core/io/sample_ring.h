#pragma once
// The ring of stereo sample pairs between the sound generator (producer, emulator thread) and
// the audio callback (consumer). Interleaved left, right; indices count int16 entries and stay
// within 0 to 0x3FFF; each index has exactly one writer, and a pair is published by advancing
// the write index after both entries are stored.
#include <atomic>
#include <cstdint>

constexpr uint32_t sampleRingEntries = 16384; // 8192 stereo frames
constexpr uint32_t sampleRingMask = sampleRingEntries - 1;

extern int16_t sampleRing[sampleRingEntries];
extern std::atomic<uint32_t> sampleRingWrite; // written by the producer only
extern std::atomic<uint32_t> sampleRingRead;  // written by the consumer only

// Stores one pair unless the ring holds 16382 entries or more; returns false when dropped.
bool pushSamplePair(int16_t left, int16_t right);
