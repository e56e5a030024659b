/*
 * Reads and writes the settings record through one table that pairs each stored key with a member
 * of Settings. For each row std::visit picks the overload of Load or Save that matches the
 * member's type, so both directions use the same keys and formats. Loading keeps numbers as they
 * are found, in range or not; the FromStored functions at the end turn such a number into one that
 * can be used, and loadSettings does not call them.
 */
#include "frontend/settings.h"

#include "frontend/datafolder.h"

#include "core/files/ini_file_qt.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <variant>

namespace {

// Every stored field, in the record's order; load and save both go through this table.
using Field = std::variant<bool Settings::*, int Settings::*, QString Settings::*, QList<int> Settings::*,
                           QMap<int, QString> Settings::*, QString (Settings::*)[16]>;
// A member of a new type needs a new alternative in Field and an overload in both Load and Save,
// or std::visit does not compile.
struct Key {
    const char* name;
    Field field;
};
// Renaming a key here makes the value stored under the old name unread, and the field falls back
// to its default.
const Key keys[] = {
    {"screen/smooth", &Settings::smooth},
    {"screen/monitor_type", &Settings::monitorType},
    {"screen/full_screen", &Settings::fullScreen},
    {"ui/quick_start_shown", &Settings::quickStartShown},
    {"audio/output_mode", &Settings::audioOutputMode},
    {"audio/enabled", &Settings::audioEnabled},
    {"audio/sfx", &Settings::sfxEnabled},
    {"audio/tape", &Settings::tapeSoundEnabled},
    {"audio/latency_frames", &Settings::audioLatencyFrames},
    {"keyboard/right_shift_as_backslash", &Settings::rightShiftAsBackslash},
    {"memory/ram_512k_expansion", &Settings::ram512kExpansion},
    {"debugger/breakpoints_enabled", &Settings::breakpointsEnabled},
    {"input/joystick_emulation", &Settings::joystickEmulation},
    {"input/joystick_preset", &Settings::joystickPreset},
    {"debugger/breakpoints", &Settings::breakpoints},
    {"debugger/breakpoint_conditions", &Settings::breakpointConditions},
    {"screen/phosphor_persistence", &Settings::phosphorPersistence},
    {"screen/v_hold", &Settings::vHold},
    {"screen/h_hold", &Settings::hHold},
    {"machine/system", &Settings::system},
    {"machine/crtc_type", &Settings::crtcType},
    {"media/disk_a", &Settings::diskAPath},
    {"media/disk_b", &Settings::diskBPath},
    {"media/tape", &Settings::tapePath},
    {"media/cartridge", &Settings::cartridgePath},
    {"media/disk_a_entry", &Settings::diskAEntry},
    {"media/disk_b_entry", &Settings::diskBEntry},
    {"media/tape_entry", &Settings::tapeEntry},
    {"media/cartridge_entry", &Settings::cartridgeEntry},
    {"media/tape_dir", &Settings::tapeDir},
    {"media/disk_dir", &Settings::diskDir},
    {"media/cartridge_dir", &Settings::cartridgeDir},
    {"media/snapshot_dir", &Settings::snapshotDir},
    {"rom/slot_%1", &Settings::romSlots}, // slot_0 to slot_15
};

// Read only to choose the default monitor; every save removes it.
constexpr const char* legacyGreenMonitor = "screen/green_monitor";

// Upper-case hexadecimal without prefix or leading zeros, as breakpoint keys are written.
QString hexAddress(int address) { return QString::number(address, 16).toUpper(); }

// Takes hexadecimal from 0 to FFFF: "BB09" gives 47881, while "10000" is refused. On failure
// address is left as it was.
bool parseAddress(const QString& text, int& address) {
    bool ok = false;
    const int value = text.toInt(&ok, 16);
    if (!ok || value < 0 || value > 0xFFFF) return false;
    address = value;
    return true;
}

// A hand-edited, unquoted text holding a comma ("100,BB09") comes back from QSettings as a
// string list, not a string.
QString textOf(const QVariant& value) {
    if (value.userType() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Fills one field of s from the file. For the plain types a missing key gives the same member of
// defaults, which loadSettings may have adjusted beforehand.
struct Load {
    QSettings& ini;
    Settings& s;
    const Settings& defaults;
    QString key;

    void operator()(bool Settings::*f) { s.*f = ini.value(key, defaults.*f).toBool(); }
    // The default stands in only for a missing key; text that is not a number gives 0.
    void operator()(int Settings::*f) { s.*f = ini.value(key, defaults.*f).toInt(); }
    void operator()(QString Settings::*f) { s.*f = textOf(ini.value(key, defaults.*f)); }
    void operator()(QList<int> Settings::*f) {
        (s.*f).clear();
        // Parts that are not addresses are dropped and the rest keep their order: "100,zz,BB09"
        // gives 256 and 47881. A missing key gives an empty list.
        for (const QString& part : textOf(ini.value(key)).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            int address;
            if (parseAddress(part, address)) (s.*f).append(address);
        }
    }
    void operator()(QMap<int, QString> Settings::*f) {
        (s.*f).clear();
        // Inside the group childKeys returns bare addresses. The group must be ended again, or the
        // table's later keys would be looked up beneath it.
        ini.beginGroup(key);
        for (const QString& child : ini.childKeys()) {
            int address;
            if (!parseAddress(child, address)) continue;
            // A condition holding a comma comes back as a string list; join it again.
            const QString text = textOf(ini.value(child));
            if (!text.isEmpty()) (s.*f).insert(address, text);
        }
        ini.endGroup();
    }
    void operator()(QString (Settings::*f)[16]) {
        // The slot number replaces %1 in the key, so slot 7 is read from rom/slot_7; a missing one
        // becomes an empty path.
        for (int slot = 0; slot < 16; ++slot) (s.*f)[slot] = textOf(ini.value(key.arg(slot)));
    }
};

// Writes one field in the form that the Load overload for the same type reads back.
struct Save {
    QSettings& ini;
    const Settings& s;
    QString key;

    void operator()(bool Settings::*f) { ini.setValue(key, s.*f); }
    void operator()(int Settings::*f) { ini.setValue(key, s.*f); }
    void operator()(QString Settings::*f) { ini.setValue(key, s.*f); }
    void operator()(QList<int> Settings::*f) {
        QStringList addresses;
        for (int address : s.*f) addresses.append(hexAddress(address));
        // Addresses 256 and 47881 are stored as "100,BB09". An empty list is stored as empty text,
        // which Load splits into no parts.
        ini.setValue(key, addresses.join(QLatin1Char(',')));
    }
    void operator()(QMap<int, QString> Settings::*f) {
        ini.beginGroup(key);
        // An empty name removes everything in the current group. Without this, conditions deleted
        // since the last save would stay in the file and come back at the next load.
        ini.remove(QString());
        for (auto it = (s.*f).cbegin(); it != (s.*f).cend(); ++it)
            if (!it.value().isEmpty()) ini.setValue(hexAddress(it.key()), it.value());
        ini.endGroup();
    }
    void operator()(QString (Settings::*f)[16]) {
        for (int slot = 0; slot < 16; ++slot) ini.setValue(key.arg(slot), (s.*f)[slot]);
    }
};

// Logs a problem and hands it on unchanged, so callers can return it directly; empty text means
// there was none and logs nothing.
QString reported(const char* what, const QString& problem) {
    if (!problem.isEmpty()) qWarning("%s: %s", what, qPrintable(problem));
    return problem;
}

} // namespace

QString settingsFilePath() { return dataFolderPath() + QStringLiteral("/settings.cfg"); }

QString loadSettings(Settings& s) { return loadSettings(s, settingsFilePath()); }
QString saveSettings(const Settings& s) { return saveSettings(s, settingsFilePath()); }

QString loadSettings(Settings& s, const QString& path) {
    return reported("Settings not read", readIniFile(path, [&s](QSettings& ini) {
                        Settings defaults;
                        // This changes only the default, so a stored screen/monitor_type still
                        // wins over the old key.
                        if (ini.value(legacyGreenMonitor, false).toBool()) defaults.monitorType = 0;
                        for (const Key& key : keys)
                            std::visit(Load{ini, s, defaults, QLatin1String(key.name)}, key.field);
                    }));
}

QString saveSettings(const Settings& s, const QString& path) {
    // The folder has to exist before a file can be written in it; mkpath does nothing when it is
    // already there.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return reported("Settings not saved", changeIniFile(path, [&s](QSettings& ini) {
                        ini.remove(legacyGreenMonitor);
                        for (const Key& key : keys) std::visit(Save{ini, s, QLatin1String(key.name)}, key.field);
                    }));
}

// The comparison is exact, so any other text, an empty one or "cpc464" included, gives 2.
int modelFromSystem(const QString& system) {
    if (system == QLatin1String("CPC464")) return 0;
    if (system == QLatin1String("CPC664")) return 1;
    return 2;
}

// In this group a number outside the known choices is replaced by a fixed one, not by the nearest:
// mode 3 becomes 1, and so does -1.
int outputModeFromStored(int mode) { return mode >= 0 && mode <= 2 ? mode : 1; }
int persistenceLevelFromStored(int level) { return level >= 0 && level <= 5 ? level : 0; }
int monitorChoiceFromStored(int type) { return type >= 0 && type <= 3 ? type : 1; }
int crtcChoiceFromStored(int type) { return type >= 0 && type <= 4 ? type : 0; }
int joystickPresetFromStored(int preset) { return preset >= 0 && preset <= 2 ? preset : 0; }
// Only 128, 256 and 512 come out; 300 or 1024 becomes 256.
int latencyFromStored(int frames) { return frames == 128 || frames == 512 ? frames : 256; }
// The two holds are clamped, as they are amounts and not choices: 100 lines become 85. The limits
// equal those of ScreenAdjustDialog's sliders and must change together with them.
int vHoldFromStored(int lines) { return std::clamp(lines, -45, 85); }
int hHoldFromStored(int divisor) { return std::clamp(divisor, 1, 64); }
