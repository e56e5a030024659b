#include "core/io/tape.h"

#include <atomic>
#include <cstring>

#include "core/bus.h"

namespace {

constexpr TapePlayer initialTape() {
    TapePlayer t{};
    t.soundEnabled = 1;
    t.lastByteBits = 8;
    t.wavRate = 44100;
    t.wavFrameBytes = 1;
    t.wavDataStart = 44;
    return t;
}

} // namespace

// Constant-initialised, so it is ready before any other static initialiser runs.
constinit TapePlayer tape = initialTape();

namespace {

// Releases the image at program exit.
struct ImageOwner {
    ~ImageOwner() {
        delete[] tape.image;
        tape.image = nullptr;
    }
} imageOwner;

enum Mode : int32_t { NoTape = 0, Wav = 1, Cdt = 3 };

enum CdtState : int32_t {
    NextBlock = 0,
    BlockSetUp = 1,
    PilotTone = 2,
    FirstSync = 3,
    SecondSync = 4,
    DataOrPulses = 5,
    Pause = 7,
};

constexpr uint32_t usPerSecond = 1000000;
constexpr uint32_t cdtHeaderBytes = 10;
constexpr uint16_t startPauseMs = 2000;
constexpr uint32_t endOfTapePulseUs = 9999;

// 16-bit thresholds and 8-bit thresholds of the hysteresis: a level changes only when a sample
// leaves the band around the middle.
constexpr int wav16High = 8192, wav16Low = -8192;
constexpr int wav8High = 160, wav8Low = 96;

// A length in T-states of a 3.5 MHz clock, in microseconds truncated toward zero:
// t / 3.5 = 2t / 7, and integer division truncates exactly as the double quotient would.
uint16_t fromTStates(uint16_t tStates) { return uint16_t(uint32_t(tStates) * 2 / 7); }

uint8_t readByte() {
    if (tape.cdtPosition < tape.cdtSize) tape.lastReadByte = tape.cdtImage[tape.cdtPosition++];
    return tape.lastReadByte;
}

bool byteLeft() { return tape.cdtPosition < tape.cdtSize; }

// Positions never wrap: a skip past the largest offset stays past the end.
void skip(uint64_t bytes) {
    uint64_t to = uint64_t(tape.cdtPosition) + bytes;
    tape.cdtPosition = to > UINT32_MAX ? UINT32_MAX : uint32_t(to);
}

bool lengthFits(uint32_t length) {
    return tape.cdtPosition <= tape.cdtSize && length <= tape.cdtSize - tape.cdtPosition;
}

// The format allows 1 to 8; 0 would leave the bit counter at 0 for the last byte and the block
// would never end, so 0 is taken as a whole byte, as are values above 8.
uint8_t lastBits(uint8_t bits) { return bits == 0 || bits > 8 ? 8 : bits; }

void releaseImage() {
    delete[] tape.image;
    tape.image = nullptr;
    tape.cdtImage = nullptr;
    tape.cdtSize = 0;
}

void startCdt() {
    tape.cdtPosition = cdtHeaderBytes;
    tape.cdtImage = tape.image;
    tape.cdtSize = tape.imageEnd;
    tape.cdtEnded = false;
    tape.loopStart = 0; // a loop left open on the previous tape must not reach into this one
    tape.loopCount = 0;
    tape.pulseRemaining = 0;
    tape.pulseLevel = 0;
    tape.cdtState = Pause;
    tape.afterPauseState = NextBlock;
    tape.pauseMs = startPauseMs;
}

// The set-up of the block whose id was just read.
void setUpBlock() {
    tape.cdtState = NextBlock;
    switch (tape.blockId) {
    case 0x10: { // standard-speed data
        tapeReadU16();
        tape.pauseMs = tape.scratch16;
        tapeReadU16();
        tape.dataBytesLeft = tape.scratch16;
        uint8_t flag = byteLeft() ? tape.cdtImage[tape.cdtPosition] : tape.lastReadByte;
        tape.pulseCount = flag == 0 ? 8063 : 3223; // header or data pilot length
        tape.pilotPulse = 619;
        tape.sync1Pulse = 191;
        tape.sync2Pulse = 210;
        tape.zeroPulse = 244;
        tape.onePulse = 489;
        tape.lastByteBits = 8;
        tape.cdtState = PilotTone;
        tape.afterPilotState = FirstSync;
        break;
    }
    case 0x11: // turbo-speed data
        tapeReadU16();
        tape.pilotPulse = fromTStates(tape.scratch16);
        tapeReadU16();
        tape.sync1Pulse = fromTStates(tape.scratch16);
        tapeReadU16();
        tape.sync2Pulse = fromTStates(tape.scratch16);
        tapeReadU16();
        tape.zeroPulse = fromTStates(tape.scratch16);
        tapeReadU16();
        tape.onePulse = fromTStates(tape.scratch16);
        tapeReadU16();
        tape.pulseCount = tape.scratch16;
        tape.lastByteBits = lastBits(readByte());
        tapeReadU16();
        tape.pauseMs = tape.scratch16;
        tapeReadU24();
        tape.dataBytesLeft = tape.scratch32;
        tape.cdtState = PilotTone;
        tape.afterPilotState = FirstSync;
        break;
    case 0x12: // pure tone
        tapeReadU16();
        tape.pilotPulse = fromTStates(tape.scratch16);
        tapeReadU16();
        tape.pulseCount = tape.scratch16;
        tape.cdtState = PilotTone;
        tape.afterPilotState = NextBlock;
        break;
    case 0x13: // pulse sequence: each length is read when its pulse is due
        tape.pulseCount = readByte();
        tape.cdtState = DataOrPulses;
        break;
    case 0x14: // pure data
        tapeReadU16();
        tape.zeroPulse = fromTStates(tape.scratch16);
        tapeReadU16();
        tape.onePulse = fromTStates(tape.scratch16);
        tape.lastByteBits = lastBits(readByte());
        tapeReadU16();
        tape.pauseMs = tape.scratch16;
        tapeReadU24();
        tape.dataBytesLeft = tape.scratch32;
        tape.cdtState = DataOrPulses;
        break;
    case 0x15: // direct recording: not played
        tapeReadU16();
        tapeReadU16();
        readByte();
        tapeReadU24();
        skip(tape.scratch32);
        break;
    case 0x20: // pause; 0 goes straight on, the tape never stops by itself
        tapeReadU16();
        tape.pauseMs = tape.scratch16;
        tape.afterPauseState = NextBlock;
        tape.cdtState = Pause;
        break;
    case 0x21: // group start
        skip(readByte());
        break;
    case 0x22: // group end
        break;
    case 0x23: // jump: not taken
        tapeReadU16();
        break;
    case 0x24: // loop start; replaces an outer loop
        tapeReadU16();
        tape.loopCount = tape.scratch16;
        tape.loopStart = tape.cdtPosition;
        break;
    case 0x25: // loop end
        if (tape.loopCount != 0 && --tape.loopCount != 0) tape.cdtPosition = tape.loopStart;
        break;
    case 0x26: // call sequence: no call is made
        tapeReadU16();
        skip(2 * uint64_t(tape.scratch16));
        break;
    case 0x27: // return from sequence
        break;
    case 0x28: // select block
    case 0x32: // archive information
        tapeReadU16();
        skip(tape.scratch16);
        break;
    case 0x2A: // conditional stop
        skip(4);
        break;
    case 0x2B: // set signal level: not applied
        skip(5);
        break;
    case 0x30: // text description
        skip(readByte());
        break;
    case 0x31: // message
        readByte();
        skip(readByte());
        break;
    case 0x33: // hardware type
        skip(3 * uint64_t(readByte()));
        break;
    case 0x34: // emulation information
        skip(8);
        break;
    case 0x35: // custom information
        skip(16);
        tapeReadU32();
        skip(tape.scratch32);
        break;
    case 0x40: { // snapshot
        readByte();
        bool whole = tapeReadU24();
        if (whole && lengthFits(tape.scratch32))
            skip(tape.scratch32);
        else
            tape.cdtEnded = true;
        break;
    }
    case 0x5A: // glue
        skip(9);
        break;
    default: { // any other block: a 32-bit length follows its id
        bool whole = tapeReadU32();
        if (whole && lengthFits(tape.scratch32))
            skip(tape.scratch32);
        else
            tape.cdtEnded = true;
        break;
    }
    }
}

// One action of the block player; it may start a pulse by setting pulseRemaining.
// Returns true when it ended the tape and the level is to be returned at once.
bool runState() {
    switch (tape.cdtState) {
    case NextBlock:
        if (tape.cdtPosition >= tape.cdtSize) {
            tape.cdtEnded = true;
            tape.pulseRemaining = endOfTapePulseUs;
            tape.pulseLevel ^= 1;
            return true;
        }
        tape.blockId = readByte();
        tape.bitsLeft = 0;
        tape.halfBit = 0;
        tape.cdtState = BlockSetUp;
        break;
    case BlockSetUp: setUpBlock(); break;
    case PilotTone:
        if (tape.pulseCount-- != 0)
            tape.pulseRemaining = tape.pilotPulse;
        else
            tape.cdtState = tape.afterPilotState;
        break;
    case FirstSync:
        tape.pulseRemaining = tape.sync1Pulse;
        tape.cdtState = SecondSync;
        break;
    case SecondSync:
        tape.bitsLeft = 0;
        tape.pulseRemaining = tape.sync2Pulse;
        tape.cdtState = DataOrPulses;
        break;
    case DataOrPulses:
        if (tape.blockId == 0x10 || tape.blockId == 0x11 || tape.blockId == 0x14) {
            tapeDataPulse();
        } else if (tape.blockId == 0x13 && tape.pulseCount-- != 0) {
            tapeReadU16();
            tape.pulseRemaining = fromTStates(tape.scratch16);
        } else {
            tape.cdtState = NextBlock;
        }
        break;
    case Pause:
        tape.pulseRemaining = uint32_t(tape.pauseMs) * 1000;
        tape.cdtState = tape.afterPauseState;
        break;
    default: // no other state is ever set
        tape.cdtState = NextBlock;
        break;
    }
    return false;
}

} // namespace

bool tapeReadU16() {
    if (!byteLeft()) return false;
    uint8_t first = readByte();
    tape.scratch16 = first;
    if (!byteLeft()) return false;
    tape.scratch16 = uint16_t(readByte() << 8 | first);
    return true;
}

bool tapeReadU24() {
    if (!tapeReadU16()) return false;
    tape.scratch32 = tape.scratch16;
    if (!byteLeft()) return false;
    tape.scratch32 |= uint32_t(readByte()) << 16;
    return true;
}

bool tapeReadU32() {
    if (!tapeReadU24()) return false;
    if (!byteLeft()) return false;
    tape.scratch32 |= uint32_t(readByte()) << 24;
    return true;
}

void tapeDataPulse() {
    if (tape.bitsLeft == 0 && tape.halfBit == 0) {
        // A block longer than what is left of the image ends at the end of the image.
        if (tape.dataBytesLeft != 0 && !byteLeft()) tape.dataBytesLeft = 0;
        if (tape.dataBytesLeft == 0) {
            tape.pulseRemaining = uint32_t(tape.pauseMs) * 1000;
            tape.cdtState = tape.afterPauseState;
            return;
        }
        tape.dataByte = readByte();
        tape.dataBytesLeft--;
        tape.bitsLeft = tape.dataBytesLeft != 0 ? 8 : tape.lastByteBits;
        tape.halfBit = 1;
        tape.pulseRemaining = (tape.dataByte & 0x80) ? tape.onePulse : tape.zeroPulse;
        return;
    }
    // Each bit is two pulses of the same length, most significant bit first.
    tape.halfBit++;
    tape.pulseRemaining = (tape.dataByte & 0x80) ? tape.onePulse : tape.zeroPulse;
    if (tape.halfBit == 2) {
        tape.dataByte <<= 1;
        tape.halfBit = 0;
        tape.bitsLeft--;
    }
}

uint8_t tapeNextPulse() {
    if (tape.pulseRemaining > 0) {
        tape.pulseRemaining--;
        return tape.pulseLevel;
    }
    for (;;) {
        if (tape.cdtEnded) return 0;
        if (runState()) return tape.pulseLevel;
        if (tape.pulseRemaining > 0) {
            tape.pulseRemaining--;
            tape.pulseLevel ^= 1;
            return tape.pulseLevel;
        }
    }
}

void tapeStep() {
    if (tape.mode == Cdt) {
        if (!tape.motor) return;
        if (tape.cdtEnded) {
            tape.mode = NoTape; // the image stays until it is ejected
            return;
        }
        tape.level = tapeNextPulse();
    } else if (tape.mode == Wav) {
        // The rate accumulator runs with the motor off too; only the sampling stops.
        tape.wavAccumulator += tape.wavRate;
        if (tape.wavAccumulator < usPerSecond) return;
        tape.wavAccumulator -= usPerSecond;
        if (!tape.motor || !tape.image) return;
        tape.level = tape.wavLevel;
        uint64_t sampleEnd = uint64_t(tape.wavPosition) + (tape.wav16Bit ? 2 : 1);
        if (uint64_t(tape.wavPosition) + tape.wavFrameBytes > tape.imageEnd || sampleEnd > tape.imageEnd) {
            tape.mode = NoTape;
            releaseImage();
            tape.wavLevel = tape.level != 0;
            return;
        }
        const uint8_t* sample = tape.image + tape.wavPosition;
        if (tape.wav16Bit) {
            int value = int16_t(uint16_t(sample[0] | sample[1] << 8));
            if (value > wav16High)
                tape.level = 1;
            else if (value < wav16Low)
                tape.level = 0;
        } else {
            if (sample[0] > wav8High)
                tape.level = 1;
            else if (sample[0] < wav8Low)
                tape.level = 0;
        }
        tape.wavPosition += tape.wavFrameBytes;
        tape.wavLevel = tape.level != 0;
    }
}

uint8_t tapeInputLevel() { return tape.level; }

// The switch is set by the GUI thread while this thread plays: one relaxed atomic access on
// each side, which costs the per-sample read nothing.
uint8_t tapeSoundLevel() {
    return std::atomic_ref<uint8_t>(tape.soundEnabled).load(std::memory_order_relaxed) ? tape.level : 0;
}

void tapeSetSoundEnabled(bool on) {
    std::atomic_ref<uint8_t>(tape.soundEnabled).store(on ? 1 : 0, std::memory_order_relaxed);
}

void tapeSetMotor(uint8_t on) {
    uint8_t motor = on ? 1 : 0;
    if (tape.motor != motor) std::atomic_ref<uint8_t>(tape.motor).store(motor, std::memory_order_relaxed);
}

void tapeInsertCdt(std::unique_ptr<uint8_t[]> image, uint32_t size) {
    releaseImage();
    tape.image = image.release();
    tape.imageEnd = size;
    startCdt();
    tape.wavPosition = 44;
    tape.mode = Cdt;
}

void tapeInsertWav(std::unique_ptr<uint8_t[]> image, const TapeWavFormat& format) {
    releaseImage();
    tape.image = image.release();
    tape.wavDataStart = format.dataStart;
    tape.wavPosition = format.dataStart;
    tape.imageEnd = format.dataEnd;
    tape.wavAccumulator = 0;
    tape.wavFrameBytes = format.frameBytes ? format.frameBytes : 1;
    tape.wav16Bit = format.sixteenBit;
    tape.wavRate = format.rate < usPerSecond ? format.rate : usPerSecond;
    tape.mode = Wav;
}

void tapeRewind() {
    if (tape.mode == Wav) {
        tape.wavPosition = tape.wavDataStart;
        tape.wavAccumulator = 0;
        tape.wavLevel = 0;
        tape.level = 0;
    } else if (tape.mode == Cdt && tape.image && tape.imageEnd >= 7 && std::memcmp(tape.image, "ZXTape!", 7) == 0) {
        startCdt();
    }
}

void tapeEject() {
    releaseImage();
    tape.mode = NoTape;
}

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }

std::unique_ptr<uint8_t[]> copyOf(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    return copy;
}

// The RIFF chunk walk: "fmt " gives the layout, "data" the samples.
bool parseWav(const uint8_t* data, size_t size, TapeWavFormat& format, std::string& error) {
    uint32_t channels = 1, rate = 50000, bits = 8, formatTag = 1;
    uint32_t subFormat = 0; // WAVE_FORMAT_EXTENSIBLE: the first two bytes of the sub-format GUID
    uint64_t offset = 12;
    for (;;) {
        if (offset + 8 > size) {
            error = "The WAV file has no \"data\" chunk.";
            return false;
        }
        const uint8_t* chunk = data + offset;
        uint32_t length = le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (formatTag != 1 && !(formatTag == 0xFFFE && subFormat == 1)) {
                error = "The WAV file is not PCM; only 8- and 16-bit PCM recordings can be played.";
                return false;
            }
            if (bits != 8 && bits != 16) {
                error = "The WAV file has " + std::to_string(bits) +
                        "-bit samples; only 8- and 16-bit PCM recordings can be played.";
                return false;
            }
            if (channels == 0) {
                error = "The WAV file gives 0 channels.";
                return false;
            }
            if (rate == 0) {
                error = "The WAV file gives a sample rate of 0.";
                return false;
            }
            uint64_t start = offset + 8;
            uint64_t end = start + length <= size ? start + length : size;
            format.dataStart = uint32_t(start);
            format.dataEnd = uint32_t(end);
            format.rate = rate;
            format.frameBytes = channels * (bits / 8);
            format.sixteenBit = bits == 16;
            return true;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && offset + 24 <= size) {
            formatTag = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            subFormat = length >= 40 && offset + 34 <= size ? le16(chunk + 32) : 0;
        }
        if (length > size - offset - 8) {
            error = "The WAV file is truncated.";
            return false;
        }
        offset += 8 + uint64_t(length) + (length & 1);
    }
}

} // namespace

bool tapeInsertFile(const uint8_t* data, size_t size, std::string& error) {
    if (size > UINT32_MAX) {
        error = "The tape image is too large.";
        return false;
    }
    if (size >= 7 && std::memcmp(data, "ZXTape!", 7) == 0) {
        if (size < 10) {
            error = "The CDT image is shorter than its 10-byte header.";
            return false;
        }
        tapeInsertCdt(copyOf(data, size), uint32_t(size));
        return true;
    }
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0) {
        TapeWavFormat format{};
        if (!parseWav(data, size, format, error)) return false;
        tapeInsertWav(copyOf(data, size), format);
        return true;
    }
    error = "Not a tape image: neither a CDT (\"ZXTape!\") nor a WAV recording.";
    return false;
}
