#pragma once
// Keyboard matrix of the CPC: ten active-low rows of eight keys, selected through PPI port C
// and read through register 14 of the sound generator. Host keys reach it through
// mapHostKey (PC set-1 scan codes, 0xE0 in bits 8-15 for extended keys); auto-type feeds it
// from the emulator thread, one step per emulated frame, holding each key until the machine
// has read its row.
//
// A key number n (0-79) stands for row n % 10, bit n / 10; 80 and above is no key.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <QString>

struct KeyboardMatrix {
    uint8_t rowSelect = 0; // row chosen by PPI port C bits 0-3; emulator thread only
    uint8_t rows[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; // 0 = key down
    uint16_t rowsRead = 0; // bit r: the CPU read row r since auto-type last pressed or released a key
    std::mutex mutex;      // the keyboard mutex, guards rows and rowsRead
};
extern KeyboardMatrix keyboard;

// Key number for host code c at index c - 1 (codes 1-128); 255 = no key. Writable: the
// right Shift entry (code 0x36) is 62 (\) or 52 (SHIFT) as the settings choose.
extern uint8_t scanCodeMap[128];

// Host codes of up, down, left, right, fire 2, fire 1 for each joystick preset.
extern const int32_t joystickKeySets[3][6];
extern std::atomic<bool> joystickEmulation;
extern std::atomic<int> joystickPreset; // any value outside 0-2 is taken as 0

// A press (release 0) clears, a release (release 1) sets the key's bit, under the mutex.
void mapHostKey(int code, int release);

// Every key up, row select kept (the main window losing activation).
void releaseAllKeys();

// Qt's native scan code on X11 and XWayland is the evdev code + 8; this gives the PC set-1
// code mapHostKey expects (0 for a key without one).
int x11ScanCodeToSet1(uint32_t nativeScanCode);

// Auto-type, guarded by autoTypeMutex. The queue holds (key number, shift flag) pairs.
// SHIFT goes down a frame before its key, keys stay down two frames and up two frames; each
// of these states also lasts until the machine has read the rows of the keys it pressed or
// released (SHIFT's included), or until autoTypeWaitFrames more frames have passed.
enum AutoTypeState : int { AutoTypeNext = 0, AutoTypeShiftDown = 1, AutoTypeKeyDown = 2, AutoTypeGap = 3 };
// A second: the 6128 firmware went up to 21 frames without a keyboard scan while it loaded a
// 20 KB file from disc (17 in a SAVE, 11 in a LOAD of a short program, 10 in a CAT).
constexpr int autoTypeWaitFrames = 50;
extern std::mutex autoTypeMutex;
extern std::vector<uint8_t> autoTypeQueue;
extern int autoTypePos;       // index of the current pair
extern int autoTypeState;     // AutoTypeState
extern int autoTypeDelay;     // frames left in the shift-down, key-down and gap states
extern uint16_t autoTypeRows; // rows of the keys the state pressed or released, bit r for row r
extern int autoTypeWaited;    // frames the state has waited for them to be read

// One step, once per emulated frame; the caller holds autoTypeMutex.
void autoTypeStep();
// Releases the current pair's key (and SHIFT) while one is held; the caller holds autoTypeMutex.
void releaseAutoTypeKey();

// The (key number, shift) pair that types one character; false for a character the
// keyboard cannot type (tab, tilde, accented letters ...).
bool autoTypeKeyFor(char32_t character, uint8_t& key, uint8_t& shift);
// Replaces whatever is still waiting with the pairs of text (\r\n and \r count as one line
// end); releases a key held by the text typed before. Takes autoTypeMutex.
void autoTypeText(const QString& text);
// The characters of text that autoTypeText drops because no key types them, each once, in the
// order they first appear.
std::vector<char32_t> autoTypeUntypable(const QString& text);
// Characters as a message names them: each in double quotes, one that does not show by its
// code point (U+0009), separated by ", ".
QString characterNames(const std::vector<char32_t>& characters);
