#pragma once
// The persistent options: one INI file, "settings.cfg", in the per-user data folder.
// The record is the working copy while the program runs; it is read once at start-up
// and written back on exit (and once on the very first run).
#include <QList>
#include <QMap>
#include <QString>

struct Settings {
    bool smooth = true;
    int monitorType = 1; // 0 green, 1 CTM644, 2 CM14, 3 white
    bool fullScreen = false;
    bool quickStartShown = false;
    int audioOutputMode = 1; // 0 mono, 1 stereo, 2 stereo (hard)
    bool audioEnabled = true;
    bool sfxEnabled = true;
    bool tapeSoundEnabled = true;
    int audioLatencyFrames = 256;
    bool rightShiftAsBackslash = true;
    bool ram512kExpansion = false;
    bool breakpointsEnabled = true;
    bool joystickEmulation = false;
    int joystickPreset = 0;
    QList<int> breakpoints; // addresses 0 to 0xFFFF
    QMap<int, QString> breakpointConditions;
    int phosphorPersistence = 0; // level 0 to 5
    int vHold = 40;              // lines
    int hHold = 16;              // phase-correction divisor
    QString system = QStringLiteral("CPC6128");
    int crtcType = 0;
    QString diskAPath, diskBPath, tapePath, cartridgePath;
    QString diskAEntry, diskBEntry, tapeEntry, cartridgeEntry;
    QString tapeDir, diskDir, cartridgeDir;
    QString snapshotDir;
    QString romSlots[16];

    bool operator==(const Settings&) const = default;
};

// The data folder's "settings.cfg".
QString settingsFilePath();

// Never fail: a missing key gives the record's default, a present one Qt's conversion of
// its text. Values are not range-checked here; the main window decides how to use them.
// The file is read through the whole-file reader and replaced through the file writer: one
// that is no regular file (a FIFO, a device, also behind a link) or cannot be read is
// neither read nor replaced. What went wrong is returned (empty when nothing did) and
// written to standard error.
QString loadSettings(Settings& settings);
QString saveSettings(const Settings& settings);
QString loadSettings(Settings& settings, const QString& path);
QString saveSettings(const Settings& settings, const QString& path);

// How the main window applies stored values that may be out of range.
int modelFromSystem(const QString& system); // exact "CPC464" 0, "CPC664" 1, else 2
int outputModeFromStored(int mode);         // 0..2, else 1
int persistenceLevelFromStored(int level);  // 0..5, else 0
int monitorChoiceFromStored(int type);      // the checked monitor entry: 0..3, else 1
int crtcChoiceFromStored(int type);         // the checked CRTC entry: 0..4, else 0
int joystickPresetFromStored(int preset);   // 0..2, else 0
int latencyFromStored(int frames);          // 128 or 512 as stored, anything else 256
int vHoldFromStored(int lines);             // limited to -45..85
int hHoldFromStored(int divisor);           // limited to 1..64 (it divides the phase error)
