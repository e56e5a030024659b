/*
 * Turns host key codes and queued text into key-down bits that the emulated machine reads one row
 * at a time. Both sources end in setKey, which changes the shared matrix under keyboard.mutex;
 * keyboardReadSelectedRow reads it and marks the row as seen. Auto-type runs as a state machine
 * over the queue, and its waits depend on those marks, so typing keeps pace with the machine's own
 * scanning. Where both locks are held, autoTypeMutex is taken first and keyboard.mutex inside it.
 */
#include "core/io/keyboard.h"

#include "core/bus.h"

#include <QList>
#include <QStringList>

#include <algorithm>

KeyboardMatrix keyboard;

namespace {

constexpr int keySpace = 75;
constexpr uint8_t shiftRow = 2, shiftBit = 5; // key 52
// Fails the key < 80 test in setKeyNumber, so a code without a key changes nothing in the matrix.
constexpr uint8_t noKey = 255;

struct CodeKey {
    uint8_t code;
    uint8_t key;
};

// PC set-1 codes 0x01-0x53, and the Linux input codes of keypad Enter, the cursor keys and
// Delete (0x60-0x6F).
constexpr CodeKey defaultScanCodes[] = {
    {0x01, 28}, {0x02, 8},        {0x03, 18}, {0x04, 17}, {0x05, 7},  {0x06, 16}, {0x07, 6},  {0x08, 15}, {0x09, 5},
    {0x0A, 14}, {0x0B, 4},        {0x0C, 13}, {0x0D, 3},  {0x0E, 79}, {0x0F, 48}, {0x10, 38}, {0x11, 37}, {0x12, 27},
    {0x13, 26}, {0x14, 36},       {0x15, 35}, {0x16, 25}, {0x17, 34}, {0x18, 24}, {0x19, 33}, {0x1A, 23}, {0x1B, 12},
    {0x1C, 22}, {0x1D, 72},       {0x1E, 58}, {0x1F, 47}, {0x20, 57}, {0x21, 56}, {0x22, 46}, {0x23, 45}, {0x24, 55},
    {0x25, 54}, {0x26, 44},       {0x27, 53}, {0x28, 43}, {0x29, 62}, {0x2A, 52}, {0x2B, 32}, {0x2C, 78}, {0x2D, 77},
    {0x2E, 67}, {0x2F, 76},       {0x30, 66}, {0x31, 65}, {0x32, 64}, {0x33, 74}, {0x34, 73}, {0x35, 63}, {0x36, 62},
    {0x38, 11}, {0x39, keySpace}, {0x3A, 68}, {0x47, 21}, {0x48, 31}, {0x49, 30}, {0x4B, 42}, {0x4C, 41}, {0x4D, 40},
    {0x4F, 51}, {0x50, 61},       {0x51, 50}, {0x52, 71}, {0x53, 70}, {0x60, 60}, {0x67, 0},  {0x69, 1},  {0x6A, 10},
    {0x6C, 20}, {0x6F, 2},
};

struct ScanCodeTable {
    uint8_t map[128];
    constexpr ScanCodeTable() : map{} {
        for (auto& m : map) m = noKey;
        for (const auto& e : defaultScanCodes) map[e.code - 1] = e.key;
    }
};

// Extended keys have fixed keys: keypad Enter, the cursor keys and Delete (CLR).
int extendedKey(int code) {
    // Only the low byte is compared, so the caller must have checked that the code is extended; a
    // plain 0x48 would otherwise come out as key 0 instead of 31.
    switch (code & 0xFF) {
    case 0x1C: return 60;
    case 0x48: return 0;
    case 0x4B: return 1;
    case 0x4D: return 10;
    case 0x50: return 20;
    case 0x53: return 2;
    default: return -1;
    }
}

// Eight keys share a byte, so the change is a read-modify-write that needs the lock. std::mutex is
// not recursive: do not call this with keyboard.mutex held.
void setKey(uint8_t row, uint8_t bit, bool up) {
    std::lock_guard lock(keyboard.mutex);
    if (up)
        keyboard.rows[row] |= uint8_t(1u << bit);
    else
        keyboard.rows[row] &= uint8_t(~(1u << bit));
}

void setKeyNumber(int key, bool up) {
    if (key < 80) setKey(uint8_t(key % 10), uint8_t(key / 10), up);
}

} // namespace

uint8_t scanCodeMap[128] = {};
// Zero is a real key number, so the array has to be filled before the first lookup; this
// initialiser does it during static initialisation, and the bool is there to make it run.
static const bool scanCodeMapFilled = [] {
    constexpr ScanCodeTable table;
    for (int i = 0; i < 128; ++i) scanCodeMap[i] = table.map[i];
    return true;
}();

const int32_t joystickKeySets[3][6] = {
    {0xE048, 0xE050, 0xE04B, 0xE04D, 0x1D, 0x2A}, // "Cursors + Ctrl + Shift"
    {0xE048, 0xE050, 0xE04B, 0xE04D, 0x2D, 0x2C}, // "Cursors + X + Z"
    {0x11, 0x1F, 0x1E, 0x20, 0x33, 0x34},         // "WASD + , + ."
};
std::atomic<bool> joystickEmulation{false};
std::atomic<int> joystickPreset{0};

void mapHostKey(int code, int release) {
    int key;
    if (code & 0xFF00) {
        key = extendedKey(code);
        if (key < 0) return;
    } else {
        if (code <= 0 || code > 128) return;
        key = scanCodeMap[code - 1];
    }
    if (joystickEmulation.load(std::memory_order_relaxed)) {
        int preset = joystickPreset.load(std::memory_order_relaxed);
        if (preset < 0 || preset > 2) preset = 0;
        for (int bit = 0; bit < 6; ++bit) {
            if (joystickKeySets[preset][bit] == code) {
                // The column is the bit in row 9: with preset 2, code 0x20 sits in column 3 and
                // moves bit 3. Returning here keeps the same key from also being typed.
                setKey(9, uint8_t(bit), release != 0);
                return;
            }
        }
    }
    setKeyNumber(key, release != 0);
}

void releaseAllKeys() {
    std::lock_guard lock(keyboard.mutex);
    for (auto& row : keyboard.rows) row = 0xFF;
}

void keyboardSelectRow(uint8_t row) { keyboard.rowSelect = row & 0x0F; }

uint8_t keyboardReadSelectedRow() {
    const uint8_t row = keyboard.rowSelect;
    // Selections 10-15 have no row behind them: they read as no key down and leave rowsRead
    // unmarked.
    if (row > 9) return 0xFF;
    std::lock_guard lock(keyboard.mutex);
    keyboard.rowsRead |= uint16_t(1u << row); // for auto-type: the machine has seen this row
    return keyboard.rows[row];
}

void keyboardReset() {
    keyboard.rowSelect = 15;
    releaseAllKeys();
}

int x11ScanCodeToSet1(uint32_t nativeScanCode) {
    if (nativeScanCode < 8) return 0;
    const uint32_t evdev = nativeScanCode - 8;
    // The keys of the original PC keyboard keep their set-1 codes as evdev codes.
    if (evdev >= 1 && evdev <= 88) return int(evdev);
    // Past 88 the two numberings part: native 111 is evdev 103, which becomes 0xE048. Some
    // results, such as 0xE01D, have no case in extendedKey and are dropped by mapHostKey.
    switch (evdev) {
    case 96: return 0xE01C;  // keypad Enter
    case 97: return 0xE01D;  // right Ctrl
    case 98: return 0xE035;  // keypad /
    case 99: return 0xE037;  // Print Screen
    case 100: return 0xE038; // right Alt
    case 102: return 0xE047; // Home
    case 103: return 0xE048; // Up
    case 104: return 0xE049; // Page Up
    case 105: return 0xE04B; // Left
    case 106: return 0xE04D; // Right
    case 107: return 0xE04F; // End
    case 108: return 0xE050; // Down
    case 109: return 0xE051; // Page Down
    case 110: return 0xE052; // Insert
    case 111: return 0xE053; // Delete
    case 113: return 0xE020; // Mute
    case 114: return 0xE02E; // Volume Down
    case 115: return 0xE030; // Volume Up
    case 125: return 0xE05B; // left Meta
    case 126: return 0xE05C; // right Meta
    case 127: return 0xE05D; // Menu
    default: return 0;
    }
}

std::mutex autoTypeMutex;
std::vector<uint8_t> autoTypeQueue;
int autoTypePos = 0;
int autoTypeState = AutoTypeNext;
int autoTypeDelay = 0;
uint16_t autoTypeRows = 0;
int autoTypeWaited = 0;

namespace {

int pairCount() { return int(autoTypeQueue.size() / 2); }

// Valid only while autoTypePos < pairCount(); autoTypeStep checks that in AutoTypeNext, and the
// position stays on the pair until its key is released.
uint8_t currentKey() { return autoTypeQueue[size_t(autoTypePos) * 2]; }

bool currentShift() { return autoTypeQueue[size_t(autoTypePos) * 2 + 1] != 0; }

uint16_t rowBit(int key) { return key < 80 ? uint16_t(1u << (key % 10)) : 0; }

// The rows of the current pair's key and, with its shift flag, SHIFT's.
uint16_t currentRows() { return uint16_t(rowBit(currentKey()) | (currentShift() ? 1u << shiftRow : 0u)); }

// Enters a state of frames frames that lasts until rows have been read from now on.
void enterState(int state, int frames, uint16_t rows) {
    autoTypeState = state;
    autoTypeDelay = frames;
    autoTypeRows = rows;
    autoTypeWaited = 0;
    std::lock_guard lock(keyboard.mutex);
    // Comes after the key change in each caller, so a scan made before the press or release cannot
    // count as having seen it.
    keyboard.rowsRead = 0;
}

// One frame of the state; true when it is over: its frames have passed and the machine has
// read its rows since it began, or has not for autoTypeWaitFrames frames past them.
bool stateOver() {
    // With 2 frames the first call leaves 1 and returns false, the second reaches 0 and goes on to
    // the row test. Later calls find 0 and go straight there.
    if (autoTypeDelay > 0 && --autoTypeDelay > 0) return false;
    uint16_t read;
    {
        std::lock_guard lock(keyboard.mutex);
        read = keyboard.rowsRead;
    }
    // The wait count grows only on a failed test and ends the state on the 51st, so a two-frame
    // state lasts at most 52 steps.
    return (read & autoTypeRows) == autoTypeRows || ++autoTypeWaited > autoTypeWaitFrames;
}

} // namespace

void releaseAutoTypeKey() {
    // The other states hold nothing: in AutoTypeGap the position has already moved to the next
    // pair.
    if (autoTypeState != AutoTypeShiftDown && autoTypeState != AutoTypeKeyDown) return;
    if (autoTypePos >= pairCount()) return;
    setKeyNumber(currentKey(), true);
    // SHIFT goes up last; the other way round, a scan in between could see the bare key and type
    // the unshifted character.
    if (currentShift()) setKey(shiftRow, shiftBit, true);
}

// Typing 'A' (key 58 with SHIFT) clears row 2 bit 5 and, once that state is over, row 8 bit 5. It
// then waits for rows 2 and 8 (mask 0x104), first with the keys down and again after they go up.
void autoTypeStep() {
    switch (autoTypeState) {
    case AutoTypeNext:
        if (autoTypePos < pairCount()) {
            if (currentShift()) {
                setKey(shiftRow, shiftBit, false);
                enterState(AutoTypeShiftDown, 1, uint16_t(1u << shiftRow));
            } else {
                setKeyNumber(currentKey(), false);
                enterState(AutoTypeKeyDown, 2, currentRows());
            }
        } else if (!autoTypeQueue.empty()) {
            autoTypeQueue.clear();
            autoTypePos = 0;
        }
        break;
    case AutoTypeShiftDown:
        if (stateOver()) {
            setKeyNumber(currentKey(), false);
            enterState(AutoTypeKeyDown, 2, currentRows());
        }
        break;
    case AutoTypeKeyDown:
        if (stateOver()) {
            releaseAutoTypeKey();
            // Taken before the position moves on, because currentRows looks at the current pair.
            // The gap then waits for these rows to be read with the keys up; without it a doubled
            // letter could look like one long press.
            const uint16_t rows = currentRows();
            ++autoTypePos;
            enterState(AutoTypeGap, 2, rows);
        }
        break;
    case AutoTypeGap:
        if (stateOver()) autoTypeState = AutoTypeNext;
        break;
    default: autoTypeState = AutoTypeNext; break;
    }
}

// After a failure shift is 0 but key is left unwritten, so the caller must not use key when this
// returns false.
bool autoTypeKeyFor(char32_t c, uint8_t& key, uint8_t& shift) {
    static constexpr uint8_t letters[26] = {58, 66, 67, 57, 27, 56, 46, 45, 34, 55, 54, 44, 64,
                                            65, 24, 33, 38, 26, 47, 36, 25, 76, 37, 77, 35, 78};
    static constexpr uint8_t digits[10] = {4, 8, 18, 17, 7, 16, 6, 15, 5, 14};
    shift = 0;
    if (c >= 'a' && c <= 'z') {
        key = letters[c - 'a'];
        return true;
    }
    if (c >= 'A' && c <= 'Z') {
        key = letters[c - 'A'];
        shift = 1;
        return true;
    }
    if (c >= '0' && c <= '9') {
        key = digits[c - '0'];
        return true;
    }
    struct Symbol {
        char32_t character;
        uint8_t key, shift;
    };
    static constexpr Symbol symbols[] = {
        {'\n', 22, 0}, {' ', 75, 0}, {',', 74, 0}, {'-', 13, 0},  {'.', 73, 0}, {'/', 63, 0},      {':', 53, 0},
        {';', 43, 0},  {'@', 23, 0}, {'[', 12, 0}, {'\\', 62, 0}, {']', 32, 0}, {'^', 3, 0},       {'!', 8, 1},
        {'"', 18, 1},  {'#', 17, 1}, {'$', 7, 1},  {'%', 16, 1},  {'&', 6, 1},  {'\'', 15, 1},     {'(', 5, 1},
        {')', 14, 1},  {'*', 53, 1}, {'+', 43, 1}, {'<', 74, 1},  {'=', 13, 1}, {'>', 73, 1},      {'?', 63, 1},
        {'_', 4, 1},   {'`', 62, 1}, {'{', 12, 1}, {'|', 23, 1},  {'}', 32, 1}, {U'\u00A3', 3, 1},
    };
    for (const auto& s : symbols) {
        if (s.character == c) {
            key = s.key;
            shift = s.shift;
            return true;
        }
    }
    return false;
}

namespace {

// The characters auto-type goes through: \r\n and \r as the line end \n.
QList<uint> typedCharacters(const QString& text) {
    QString normalised = text;
    // Must run before the single \r is replaced, or "a\r\nb" would turn into two line ends.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QChar('\r'), QChar('\n'));
    return normalised.toUcs4();
}

} // namespace

std::vector<char32_t> autoTypeUntypable(const QString& text) {
    std::vector<char32_t> untypable;
    for (char32_t c : typedCharacters(text)) {
        uint8_t key, shift;
        if (!autoTypeKeyFor(c, key, shift) && std::find(untypable.begin(), untypable.end(), c) == untypable.end())
            untypable.push_back(c);
    }
    return untypable;
}

QString characterNames(const std::vector<char32_t>& characters) {
    QStringList names;
    for (const char32_t c : characters)
        names << (QChar::isPrint(c) ? u'"' + QString::fromUcs4(&c, 1) + u'"'
                                    : QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper());
    return names.join(QStringLiteral(", "));
}

void autoTypeText(const QString& text) {
    std::vector<uint8_t> pairs;
    for (char32_t c : typedCharacters(text)) {
        uint8_t key, shift;
        if (autoTypeKeyFor(c, key, shift)) {
            pairs.push_back(key);
            pairs.push_back(shift);
        }
    }
    std::lock_guard lock(autoTypeMutex);
    // Has to read the old queue, so it runs before the replacement; otherwise the held key would
    // stay down with nothing left to release it.
    releaseAutoTypeKey();
    autoTypeQueue = std::move(pairs);
    autoTypePos = 0;
    autoTypeState = AutoTypeNext;
}
