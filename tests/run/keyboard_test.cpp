/*
 * Exercises the path from host key codes and auto-typed text to the ten-row key matrix, where a
 * cleared bit means a key held down. Codes go through mapHostKey, X11 ones after conversion to set
 * 1, and the whole matrix is compared after press and release. Text becomes pairs in
 * autoTypeQueue, which autoTypeStep plays frame by frame, holding keys until their rows are read
 * or a wait runs out. Matrix, queue and joystick settings are globals that the fixture resets
 * around each test. Where both locks are held, autoTypeMutex comes before keyboard.mutex.
 */
#include "core/io/keyboard.h"

#include "core/bus.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using Rows = std::array<uint8_t, 10>;

Rows rows() {
    std::lock_guard lock(keyboard.mutex);
    Rows r;
    for (int i = 0; i < 10; ++i) r[i] = keyboard.rows[i];
    return r;
}

Rows onlyDown(int row, int bit) {
    Rows r;
    r.fill(0xFF);
    r[row] &= uint8_t(~(1u << bit));
    return r;
}

Rows allUp() {
    Rows r;
    r.fill(0xFF);
    return r;
}

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        keyboardReset();
        joystickEmulation = false;
        joystickPreset = 0;
        std::lock_guard lock(autoTypeMutex);
        autoTypeQueue.clear();
        autoTypePos = 0;
        autoTypeState = AutoTypeNext;
        autoTypeDelay = 0;
    }
    // GoogleTest runs this even after a failed expectation, so no held key or half-typed text
    // reaches later tests.
    void TearDown() override { SetUp(); }
};

struct KeyCase {
    const char* name;
    int code;
    int row, bit; // -1: the key changes nothing
};

// The second argument of mapHostKey is 0 for a press and 1 for a release. Comparing all ten rows
// also catches a stray second key, and the release must leave the matrix clear for the next case.
void expectKey(const KeyCase& c) {
    SCOPED_TRACE(c.name);
    mapHostKey(c.code, 0);
    EXPECT_EQ(rows(), c.row < 0 ? allUp() : onlyDown(c.row, c.bit));
    mapHostKey(c.code, 1);
    EXPECT_EQ(rows(), allUp());
}

TEST_F(Keyboard, HostKeysReachTheirRowAndBit) {
    const KeyCase cases[] = {
        {"Enter is RETURN", 0x1C, 2, 2},
        {"keypad Enter is ENTER", 0xE01C, 0, 6},
        {"Backspace is DEL", 0x0E, 9, 7},
        {"right Shift is \\ by default", 0x36, 2, 6},
        {"left Alt is COPY", 0x38, 1, 1},
        {"Space", 0x39, 5, 7},
        {"keypad . is f.", 0x53, 0, 7},
        {"cursor up", 0xE048, 0, 0},
        {"cursor left", 0xE04B, 1, 0},
        {"cursor right", 0xE04D, 0, 1},
        {"cursor down", 0xE050, 0, 2},
        {"Delete is CLR", 0xE053, 2, 0},
        {"Linux code of cursor down", 0x6C, 0, 2},
        {"Linux code of keypad Enter", 0x60, 0, 6},
        {"code 0", 0, -1, 0},
        {"code above 128", 129, -1, 0},
        {"negative code", -5, -1, 0},
        {"key without an entry (keypad *)", 0x37, -1, 0},
        {"extended key without a key (right Ctrl)", 0xE01D, -1, 0},
        {"extended Home", 0xE047, -1, 0},
    };
    for (const auto& c : cases) expectKey(c);
}

TEST_F(Keyboard, RightShiftEntryIsWritable) {
    // The map is indexed by scan code minus one and holds key numbers built as bit * 10 + row, so
    // 52 is row 2, bit 5.
    scanCodeMap[0x36 - 1] = 52;
    expectKey({"right Shift as SHIFT", 0x36, 2, 5});
    // SetUp does not restore scanCodeMap, so the default goes back here: 62 is row 2, bit 6, as
    // HostKeysReachTheirRowAndBit expects.
    scanCodeMap[0x36 - 1] = 62;
}

TEST_F(Keyboard, JoystickPresetsDriveRowNine) {
    struct JoyCase {
        int preset;
        KeyCase key;
    };
    // Row 9 carries up, down, left, right, fire 2 and fire 1 in bits 0 to 5. Keys outside the
    // chosen preset keep their normal place, such as A at row 8, bit 5 under preset 1.
    const JoyCase cases[] = {
        {0, {"preset 0 up", 0xE048, 9, 0}},
        {0, {"preset 0 fire 2 is left Ctrl", 0x1D, 9, 4}},
        {0, {"preset 0 fire 1 is left Shift", 0x2A, 9, 5}},
        {1, {"preset 1 up", 0xE048, 9, 0}},
        {1, {"preset 1 right", 0xE04D, 9, 3}},
        {1, {"preset 1 fire 2 is X", 0x2D, 9, 4}},
        {1, {"preset 1 fire 1 is Z", 0x2C, 9, 5}},
        {1, {"preset 1 leaves A typing A", 0x1E, 8, 5}},
        {1, {"preset 1 leaves Ctrl as CONTROL", 0x1D, 2, 7}},
        {2, {"preset 2 up is W", 0x11, 9, 0}},
        {2, {"preset 2 down is S", 0x1F, 9, 1}},
        {2, {"preset 2 left is A", 0x1E, 9, 2}},
        {2, {"preset 2 right is D", 0x20, 9, 3}},
        {2, {"preset 2 fire 2 is ,", 0x33, 9, 4}},
        {2, {"preset 2 fire 1 is .", 0x34, 9, 5}},
        {2, {"preset 2 leaves the cursor keys", 0xE048, 0, 0}},
        {3, {"preset 3 is taken as 0", 0x1D, 9, 4}},
        {-1, {"preset -1 is taken as 0", 0xE050, 9, 1}},
        {99, {"preset 99 is taken as 0", 0x2A, 9, 5}},
    };
    joystickEmulation = true;
    for (const auto& c : cases) {
        joystickPreset = c.preset;
        expectKey(c.key);
    }
}

TEST_F(Keyboard, X11ScanCodesBecomeSet1Codes) {
    struct Case {
        uint32_t native;
        int set1;
    };
    // X11 codes here are evdev codes plus 8. Up to evdev 88 that code is the result, as 36 - 8 =
    // 28 = 0x1C; extended keys are translated, as 104 - 8 = 96 becomes 0xE01C. Codes without a
    // mapping give 0, which mapHostKey ignores.
    const Case cases[] = {
        {9, 0x01},     // Esc
        {36, 0x1C},    // Return
        {50, 0x2A},    // left Shift
        {91, 0x53},    // keypad .
        {96, 0x58},    // F12, the last key of the original block
        {104, 0xE01C}, // keypad Enter
        {105, 0xE01D}, // right Ctrl
        {108, 0xE038}, // right Alt
        {110, 0xE047}, // Home
        {111, 0xE048}, // Up
        {113, 0xE04B}, // Left
        {114, 0xE04D}, // Right
        {116, 0xE050}, // Down
        {118, 0xE052}, // Insert
        {119, 0xE053}, // Delete
        {0, 0},        // no native code
        {8, 0},        // evdev 0 is no key
        {97, 0},       // evdev 89, a key of Japanese keyboards
        {300, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(x11ScanCodeToSet1(c.native), c.set1) << "native " << c.native;
}

TEST_F(Keyboard, X11CursorKeysWorkAsJoystick) {
    joystickEmulation = true;
    joystickPreset = 0;
    expectKey({"X11 Up", x11ScanCodeToSet1(111), 9, 0});
    joystickEmulation = false;
    expectKey({"X11 keypad Enter", x11ScanCodeToSet1(104), 0, 6});
    expectKey({"X11 Return", x11ScanCodeToSet1(36), 2, 2});
}

TEST_F(Keyboard, SelectedRowReadsAndReset) {
    mapHostKey(0x1C, 0);
    keyboardSelectRow(2);
    EXPECT_EQ(keyboardReadSelectedRow(), 0xFB);
    for (uint8_t row = 10; row < 16; ++row) {
        keyboardSelectRow(row);
        EXPECT_EQ(keyboardReadSelectedRow(), 0xFF) << int(row);
    }
    // Enter is still down here, so the reset has to release it as well as move the selection to
    // 15, which reads as no key.
    keyboardReset();
    EXPECT_EQ(keyboard.rowSelect, 15);
    EXPECT_EQ(rows(), allUp());
}

// The state of SHIFT and two keys after each of a number of auto-type frames.
struct Frame {
    bool shift, first, second;
    bool queueEmpty;
};

// The rows the machine reads in frame n (from 1), as the sound generator's port A does.
using Scan = uint16_t (*)(int frame);
uint16_t everyRow(int) { return 0x3FF; } // the firmware scans the whole keyboard every frame

// Reads come before the step, so those of frame n see the matrix left by step n - 1: a key lowered
// in step 1 is first read in frame 2. Their values are dropped, as auto-typing only needs the
// reads to happen. Bit n of the scan mask stands for row n.
std::vector<Frame> typeFrames(int frames, int firstKey, int secondKey, Scan scan = everyRow) {
    std::vector<Frame> out;
    for (int i = 0; i < frames; ++i) {
        const uint16_t read = scan(i + 1);
        for (uint8_t row = 0; row < 10; ++row) {
            if (!(read >> row & 1)) continue;
            keyboardSelectRow(row);
            keyboardReadSelectedRow();
        }
        std::lock_guard lock(autoTypeMutex);
        autoTypeStep();
        const Rows r = rows();
        // A key number splits into row key % 10 and bit key / 10, so 58 is row 8, bit 5. Numbers
        // from 80 up fall outside the eight bits and count as not down.
        auto down = [&](int key) { return key < 80 && !(r[key % 10] & (1 << (key / 10))); };
        out.push_back({down(52), down(firstKey), down(secondKey), autoTypeQueue.empty()});
    }
    return out;
}

std::string describe(const std::vector<Frame>& frames) {
    std::string s;
    for (const auto& f : frames) {
        s += f.shift ? 'S' : '-';
        s += f.first ? '1' : '-';
        s += f.second ? '2' : '-';
        s += f.queueEmpty ? 'e' : 'q';
        s += ' ';
    }
    return s;
}

// The same, runs of equal frames as "state xN".
std::string describeRuns(const std::vector<Frame>& frames) {
    std::string s;
    for (size_t i = 0; i < frames.size();) {
        size_t n = 1;
        while (i + n < frames.size() && describe({frames[i + n]}) == describe({frames[i]})) ++n;
        if (!s.empty()) s += ", ";
        s += describe({frames[i]}).substr(0, 4) + (n > 1 ? " x" + std::to_string(n) : "");
        i += n;
    }
    return s;
}

// Into a machine that scans the keyboard every frame.
TEST_F(Keyboard, AutoTypeTimingOfShiftedAndPlainKeys) {
    autoTypeText("Ab");
    // Frames 1-12: SHIFT down in 1, A in 2, both up in 4; B down in 7, up in 9; the used-up
    // queue is emptied in 12.
    EXPECT_EQ(describe(typeFrames(12, 58, 66)), "S--q S1-q S1-q ---q ---q ---q --2q --2q ---q ---q ---q ---e ");
}

TEST_F(Keyboard, AutoTypePairWithoutKeyStillTakesItsFrames) {
    {
        std::lock_guard lock(autoTypeMutex);
        // Key numbers 80 and 200 have no place in the matrix. The queue can be filled directly
        // because SetUp left the position at 0 and the state at AutoTypeNext.
        autoTypeQueue = {80, 1, 200, 0, 22, 0};
    }
    // 6 frames with SHIFT alone, 5 with no key, then RETURN goes down.
    EXPECT_EQ(describe(typeFrames(12, 22, 22)), "S--q S--q S--q ---q ---q ---q ---q ---q ---q ---q ---q -12q ");
}

// Each key stays down until the machine has read its row (and SHIFT's) with it down, and up
// until it has read them with it up, however long after its frames; a row never read holds it
// for autoTypeWaitFrames (50) more frames. A (58, row 8) with SHIFT (row 2), b (66, row 6).
TEST_F(Keyboard, AutoTypeWaitsForTheRowsToBeRead) {
    struct Case {
        const char* name;
        const char* text;
        Scan scan;
        int frames;
        const char* expected;
    };
    // In the first case b goes down in step 1 and is next read in frame 7, so it shows down for 6
    // frames. With no reads, 50 frames join the usual 2 down and 3 up, giving 52 and 53. In the
    // last case frame 2 reads SHIFT's row before step 2 lowers A, so that read does not count
    // towards releasing A.
    const Case cases[] = {
        {"no scan in frames 2-6", "b", [](int f) -> uint16_t { return f >= 2 && f <= 6 ? 0 : 0x3FF; }, 11,
         "--2q x6, ---q x3, ---e x2"},
        {"its row alone read now and then", "b", [](int f) -> uint16_t { return f == 9 || f == 13 ? 1 << 6 : 1 << 3; },
         15, "--2q x8, ---q x5, ---e x2"},
        {"never scanned: 2 frames and the 50 of the wait each way", "b", [](int) -> uint16_t { return 0; }, 107,
         "--2q x52, ---q x53, ---e x2"},
        {"SHIFT's row never read, the key's every frame", "A", [](int) -> uint16_t { return 1 << 8; }, 157,
         "S--q x51, S1-q x52, ---q x53, ---e"},
        {"SHIFT's row read in frame 2 only: the key waits for it too", "A",
         [](int f) -> uint16_t { return f == 2 ? 0x3FF : 1 << 8; }, 108, "S--q, S1-q x52, ---q x53, ---e x2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        autoTypeText(c.text);
        EXPECT_EQ(describeRuns(typeFrames(c.frames, 58, 66, c.scan)), c.expected);
        SetUp();
    }
}

TEST_F(Keyboard, AutoTypeTextBecomesKeyPairs) {
    struct Case {
        const char* name;
        QString text;
        std::vector<uint8_t> pairs;
    };
    // Pairs hold the key number, then 1 for SHIFT, so ! is 8, 1. A carriage return with its line
    // feed gives one RETURN (22, 0), as does either alone.
    const Case cases[] = {
        {"Hi!", "Hi!", {45, 1, 34, 0, 8, 1}},
        {"Windows line ends", "a\r\nb", {58, 0, 22, 0, 66, 0}},
        {"bare carriage returns", "a\rb\r", {58, 0, 22, 0, 66, 0, 22, 0}},
        {"symbols", "PRINT 6*7\n", {33, 1, 26, 1, 34, 1, 65, 1, 36, 1, 75, 0, 6, 0, 53, 1, 15, 0, 22, 0}},
        {"pound, bar and grave accent", QString::fromUtf8("\u00A3|`"), {3, 1, 23, 1, 62, 1}},
        {"tab, tilde and accented letters are skipped", QString::fromUtf8("\t~\u00E9x"), {77, 0}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        // No reset runs between cases, so each text has to replace the queue of the one before,
        // and the empty text must leave it empty.
        autoTypeText(c.text);
        std::lock_guard lock(autoTypeMutex);
        EXPECT_EQ(autoTypeQueue, c.pairs) << c.name;
    }
}

TEST_F(Keyboard, NewTextReleasesTheHeldKeyAndStartsOver) {
    autoTypeText("Q");
    typeFrames(2, 0, 0); // SHIFT and Q down
    EXPECT_EQ(rows()[8] & 0x08, 0);
    // The held keys must come up in this call, before another step runs. Then z (78) goes down in
    // the first frame without SHIFT, so typing starts afresh and not in the middle of Q.
    autoTypeText("z");
    EXPECT_EQ(rows(), allUp());
    EXPECT_EQ(describe(typeFrames(3, 78, 78)), "-12q -12q ---q ");
}

} // namespace
