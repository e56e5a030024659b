#pragma once
// The cassette deck: plays a CDT image (TZX block format, "ZXTape!") or a WAV recording into
// the PPI's cassette input, one microsecond per tapeStep, only while the motor runs.
//
// Pulse lengths are microseconds of emulated time. A CDT block gives its lengths in T-states of
// a 3.5 MHz clock; they are converted as they are read (truncated toward zero).
//
// Threads: tapeStep and the block player run on the emulator thread. Inserting, rewinding and
// ejecting replace or release the image, so callers do them with the machine stopped or under
// the machine's emulation lock. The GUI may read motor, mode and the positions at any time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct TapePlayer {
    uint8_t motor;           // 1 while the motor runs (PPI port C bit 4); one atomic byte store
    uint8_t soundEnabled;    // 1: the tape level is heard in the sound output; set by tapeSetSoundEnabled
    int32_t mode;            // 0 no tape, 1 WAV, 3 CDT
    uint8_t* image;          // the whole image file, owned; null when there is none
    uint32_t wavPosition;    // WAV: offset of the next sample frame
    uint32_t imageEnd;       // WAV: end of the sample data; CDT: the image's size
    uint8_t wavLevel;        // WAV: the level of the last sample taken (hysteresis memory)
    uint8_t level;           // the cassette input level, 0 or 1
    bool cdtEnded;           // CDT: end of image, or a block that cannot be skipped
    int32_t cdtState;        // block player state, see the CdtState names in tape.cpp
    int32_t afterPilotState; // 3 (sync pulses) or 0 (next block)
    int32_t afterPauseState; // always 0 (next block)
    uint8_t dataByte;        // data byte being sent, shifted left after each bit
    uint16_t zeroPulse;      // us, each of the two pulses of a 0 bit
    uint16_t onePulse;       // us, each of the two pulses of a 1 bit
    uint16_t pauseMs;        // pause after the data block, or of a pause block
    uint16_t pilotPulse;     // us, one pilot or pure-tone pulse
    uint16_t pulseCount;     // pilot pulses still to send; pulses still to read (0x13)
    uint8_t blockId;
    uint16_t sync1Pulse;     // us
    uint16_t sync2Pulse;     // us
    uint32_t loopStart;      // offset of the first block inside the loop
    uint16_t loopCount;      // passes of the loop still due
    uint8_t lastByteBits;    // bits sent of a data block's last byte, 1-8
    uint8_t lastReadByte;    // the byte most recently read from the image
    uint16_t scratch16;      // result of the last 16-bit read (also the 24/32-bit reads)
    uint32_t scratch32;      // result of the last 24- or 32-bit read
    uint32_t cdtPosition;    // offset of the next unread byte
    uint32_t dataBytesLeft;  // data bytes of the block not yet begun
    uint32_t pulseRemaining; // us of the current pulse still to come after this one
    const uint8_t* cdtImage; // the image the block player reads (the buffer image owns)
    uint32_t cdtSize;
    uint8_t bitsLeft;        // bits of dataByte still to send, the current one included
    uint8_t halfBit;         // pulses of the current bit already sent, 0 or 1
    uint8_t pulseLevel;      // CDT output level, inverted at the start of every pulse
    uint32_t wavRate;        // WAV sample frames per second, at most 1,000,000
    uint32_t wavAccumulator; // 0 to 999,999 between steps
    uint32_t wavFrameBytes;  // channels times bytes per sample, at least 1
    bool wav16Bit;           // signed 16-bit little-endian samples, else unsigned 8-bit
    uint32_t wavDataStart;   // offset of the sample data
};

extern TapePlayer tape;

// One microsecond of the deck; called by the machine tick at phase 0 of every microsecond.
// (Declared in core/bus.h as well, with tapeInputLevel, tapeSoundLevel and tapeSetMotor.)
void tapeStep();
// One microsecond of the CDT block player: the level for this microsecond.
uint8_t tapeNextPulse();
// The next pulse of a data block (sets pulseRemaining; at the end of the data, the pause).
void tapeDataPulse();
// Little-endian reads at cdtPosition into scratch16/scratch32; true when every byte was there.
bool tapeReadU16();
bool tapeReadU24();
bool tapeReadU32();

// The sample layout of a WAV recording, as its "fmt " and "data" chunks give it.
struct TapeWavFormat {
    uint32_t dataStart;  // offset of the sample data in the image
    uint32_t dataEnd;    // end of the sample data, at most the image's size
    uint32_t rate;       // frames per second, > 0; above 1,000,000 is played at 1,000,000
    uint32_t frameBytes; // channels times bytes per sample; 0 is taken as 1
    bool sixteenBit;     // 16-bit signed samples, else 8-bit unsigned
};

// Hand the deck an image it then owns; the previous one is released. The caller has checked
// the file (a CDT begins "ZXTape!"; a WAV holds 8- or 16-bit PCM).
void tapeInsertCdt(std::unique_ptr<uint8_t[]> image, uint32_t size);
void tapeInsertWav(std::unique_ptr<uint8_t[]> image, const TapeWavFormat& format);
// Back to the start: a CDT gets its start state (2 s pause first), a WAV its data start.
void tapeRewind();
// Release the image; motor and positions stay.
void tapeEject();
// The tape-sound switch, from any thread while the deck plays (one atomic byte store).
void tapeSetSoundEnabled(bool on);
// Largest tape file a loader reads (readWholeFile's limit): an hour of 16-bit stereo WAV at
// 44.1 kHz is about 600 MB, a CDT of a whole cassette well under 1 MB.
constexpr int maxTapeFileMb = 1024;
// Decide the kind of a whole file's bytes and insert it: "ZXTape!" is a CDT, "RIFF....WAVE"
// with 8- or 16-bit PCM a WAV. On failure error gets a message and the deck is left as it was.
bool tapeInsertFile(const uint8_t* data, size_t size, std::string& error);
