#include "frontend/settings.h"

#include "frontend/datafolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <algorithm>

namespace {

constexpr const char* conditionGroup = "debugger/breakpoint_conditions";

// Upper-case hexadecimal without prefix or leading zeros, as breakpoint keys are written.
QString hexAddress(int address) { return QString::number(address, 16).toUpper(); }

bool parseAddress(const QString& text, int& address)
{
    bool ok = false;
    const int value = text.toInt(&ok, 16);
    if (!ok || value < 0 || value > 0xFFFF)
        return false;
    address = value;
    return true;
}

// A hand-edited, unquoted "100,BB09" comes back from QSettings as a string list, not a string.
QString breakpointListText(const QVariant& value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

} // namespace

QString settingsFilePath() { return dataFolderPath() + QStringLiteral("/settings.cfg"); }

void loadSettings(Settings& s) { loadSettings(s, settingsFilePath()); }
void saveSettings(const Settings& s) { saveSettings(s, settingsFilePath()); }

void loadSettings(Settings& s, const QString& path)
{
    QSettings ini(path, QSettings::IniFormat);
    s.smooth = ini.value("screen/smooth", true).toBool();
    const bool green = ini.value("screen/green_monitor", false).toBool();
    s.monitorType = ini.value("screen/monitor_type", green ? 0 : 1).toInt();
    s.fullScreen = ini.value("screen/full_screen", false).toBool();
    s.quickStartShown = ini.value("ui/quick_start_shown", false).toBool();
    s.audioOutputMode = ini.value("audio/output_mode", 1).toInt();
    s.audioEnabled = ini.value("audio/enabled", true).toBool();
    s.sfxEnabled = ini.value("audio/sfx", true).toBool();
    s.tapeSoundEnabled = ini.value("audio/tape", true).toBool();
    s.audioLatencyFrames = ini.value("audio/latency_frames", 256).toInt();
    s.rightShiftAsBackslash = ini.value("keyboard/right_shift_as_backslash", true).toBool();
    s.ram512kExpansion = ini.value("memory/ram_512k_expansion", false).toBool();
    s.breakpointsEnabled = ini.value("debugger/breakpoints_enabled", true).toBool();
    s.joystickEmulation = ini.value("input/joystick_emulation", false).toBool();
    s.joystickPreset = ini.value("input/joystick_preset", 0).toInt();

    s.breakpoints.clear();
    const QString list = breakpointListText(ini.value("debugger/breakpoints", QString()));
    for (const QString& part : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        int address;
        if (parseAddress(part, address))
            s.breakpoints.append(address);
    }

    s.breakpointConditions.clear();
    ini.beginGroup(conditionGroup);
    for (const QString& key : ini.childKeys()) {
        int address;
        if (!parseAddress(key, address))
            continue;
        // A condition holding a comma comes back as a string list; join it again.
        const QString text = breakpointListText(ini.value(key));
        if (!text.isEmpty())
            s.breakpointConditions.insert(address, text);
    }
    ini.endGroup();

    s.phosphorPersistence = ini.value("screen/phosphor_persistence", 0).toInt();
    s.vHold = ini.value("screen/v_hold", 40).toInt();
    s.hHold = ini.value("screen/h_hold", 16).toInt();
    s.system = ini.value("machine/system", QStringLiteral("CPC6128")).toString();
    s.crtcType = ini.value("machine/crtc_type", 0).toInt();

    s.diskAPath = ini.value("media/disk_a").toString();
    s.diskBPath = ini.value("media/disk_b").toString();
    s.tapePath = ini.value("media/tape").toString();
    s.cartridgePath = ini.value("media/cartridge").toString();
    s.diskAEntry = ini.value("media/disk_a_entry").toString();
    s.diskBEntry = ini.value("media/disk_b_entry").toString();
    s.tapeEntry = ini.value("media/tape_entry").toString();
    s.cartridgeEntry = ini.value("media/cartridge_entry").toString();
    s.tapeDir = ini.value("media/tape_dir").toString();
    s.diskDir = ini.value("media/disk_dir").toString();
    s.cartridgeDir = ini.value("media/cartridge_dir").toString();
    s.snapshotDir = ini.value("media/snapshot_dir").toString();
    for (int slot = 0; slot < 16; ++slot)
        s.romSlots[slot] = ini.value(QStringLiteral("rom/slot_%1").arg(slot)).toString();
}

void saveSettings(const Settings& s, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue("screen/smooth", s.smooth);
    ini.remove("screen/green_monitor");
    ini.setValue("screen/monitor_type", s.monitorType);
    ini.setValue("screen/full_screen", s.fullScreen);
    ini.setValue("ui/quick_start_shown", s.quickStartShown);
    ini.setValue("audio/output_mode", s.audioOutputMode);
    ini.setValue("audio/enabled", s.audioEnabled);
    ini.setValue("audio/sfx", s.sfxEnabled);
    ini.setValue("audio/tape", s.tapeSoundEnabled);
    ini.setValue("audio/latency_frames", s.audioLatencyFrames);
    ini.setValue("keyboard/right_shift_as_backslash", s.rightShiftAsBackslash);
    ini.setValue("memory/ram_512k_expansion", s.ram512kExpansion);
    ini.setValue("debugger/breakpoints_enabled", s.breakpointsEnabled);
    ini.setValue("input/joystick_emulation", s.joystickEmulation);
    ini.setValue("input/joystick_preset", s.joystickPreset);

    QStringList addresses;
    for (int address : s.breakpoints)
        addresses.append(hexAddress(address));
    ini.setValue("debugger/breakpoints", addresses.join(QLatin1Char(',')));

    ini.beginGroup(conditionGroup);
    ini.remove(QString());
    for (auto it = s.breakpointConditions.cbegin(); it != s.breakpointConditions.cend(); ++it)
        if (!it.value().isEmpty())
            ini.setValue(hexAddress(it.key()), it.value());
    ini.endGroup();

    ini.setValue("screen/phosphor_persistence", s.phosphorPersistence);
    ini.setValue("screen/v_hold", s.vHold);
    ini.setValue("screen/h_hold", s.hHold);
    ini.setValue("machine/system", s.system);
    ini.setValue("machine/crtc_type", s.crtcType);
    ini.setValue("media/disk_a", s.diskAPath);
    ini.setValue("media/disk_b", s.diskBPath);
    ini.setValue("media/tape", s.tapePath);
    ini.setValue("media/cartridge", s.cartridgePath);
    ini.setValue("media/disk_a_entry", s.diskAEntry);
    ini.setValue("media/disk_b_entry", s.diskBEntry);
    ini.setValue("media/tape_entry", s.tapeEntry);
    ini.setValue("media/cartridge_entry", s.cartridgeEntry);
    ini.setValue("media/tape_dir", s.tapeDir);
    ini.setValue("media/disk_dir", s.diskDir);
    ini.setValue("media/cartridge_dir", s.cartridgeDir);
    ini.setValue("media/snapshot_dir", s.snapshotDir);
    for (int slot = 0; slot < 16; ++slot)
        ini.setValue(QStringLiteral("rom/slot_%1").arg(slot), s.romSlots[slot]);
    ini.sync();
}

int modelFromSystem(const QString& system)
{
    if (system == QLatin1String("CPC464"))
        return 0;
    if (system == QLatin1String("CPC664"))
        return 1;
    return 2;
}

int outputModeFromStored(int mode) { return mode >= 0 && mode <= 2 ? mode : 1; }
int persistenceLevelFromStored(int level) { return level >= 0 && level <= 5 ? level : 0; }
int monitorChoiceFromStored(int type) { return type >= 0 && type <= 3 ? type : 1; }
int crtcChoiceFromStored(int type) { return type >= 0 && type <= 4 ? type : 0; }
int joystickPresetFromStored(int preset) { return preset >= 0 && preset <= 2 ? preset : 0; }
int latencyFromStored(int frames) { return frames == 128 || frames == 512 ? frames : 256; }
int vHoldFromStored(int lines) { return std::clamp(lines, -45, 85); }
int hHoldFromStored(int divisor) { return std::clamp(divisor, 1, 64); }
