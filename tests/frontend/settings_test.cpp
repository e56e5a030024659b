/*
 * Checks how the settings record travels to and from its INI file, and how stored numbers become
 * usable ones. Loading and saving are tested on real files in a temporary folder: each load starts
 * from a record that was changed on purpose, and the result is compared with a default record plus
 * the expected differences. Loading keeps numbers that are out of range as they are; the separate
 * ...FromStored rules, tested at the end, bring them into range. Both loadSettings and
 * saveSettings return a message, empty on success.
 */
#include "frontend/settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

struct LoadCase {
    const char* name;
    const char* file;                      // null: no file at all
    // Makes only the changes that the file should cause, so a field that a case does not mention
    // is expected to keep its default.
    std::function<void(Settings&)> expect; // applied to a default record
};

// Every test gets its own temporary folder, removed with the fixture. The settings file does not
// exist until a test writes or saves it.
class SettingsFile : public ::testing::Test {
protected:
    QString path() const { return dir.filePath("settings.cfg"); }
    void write(const char* text) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Looks the key up directly in the file, so a test can check the stored form without relying
    // on loadSettings.
    QVariant stored(const char* key) { return QSettings(path(), QSettings::IniFormat).value(key); }
    QTemporaryDir dir;
};

// In an INI file QSettings writes a subgroup with a backslash: breakpoint_conditions\C000 below is
// the key debugger/breakpoint_conditions/C000. Addresses are hexadecimal without a prefix.
const char* const everyKey = R"([screen]
smooth=false
monitor_type=3
full_screen=true
phosphor_persistence=4
v_hold=-20
h_hold=7
[ui]
quick_start_shown=true
[audio]
output_mode=2
enabled=false
sfx=false
tape=false
latency_frames=512
[keyboard]
right_shift_as_backslash=false
[memory]
ram_512k_expansion=true
[debugger]
breakpoints_enabled=false
breakpoints=BB06
breakpoint_conditions\C000="A=3"
[input]
joystick_emulation=true
joystick_preset=2
[machine]
system=CPC464
crtc_type=3
[media]
disk_a=/d/a.dsk
disk_b=/d/b.zip
tape=/t/t.cdt
cartridge=/c/c.cpr
disk_a_entry=ea
disk_b_entry=eb.dsk
tape_entry=et
cartridge_entry=ec
tape_dir=/t
disk_dir=/d
cartridge_dir=/c
snapshot_dir=/s
[rom]
slot_0=/r/0.rom
slot_7=/r/7.rom
slot_15=/r/15.rom
)";

const LoadCase loadCases[] = {
    {"NoFileGivesDefaults", nullptr, [](Settings&) {}},
    {"EmptyFileGivesDefaults", "", [](Settings&) {}},
    {"EveryKeyRead", everyKey,
     [](Settings& s) {
         s.smooth = false;
         s.monitorType = 3;
         s.fullScreen = true;
         s.phosphorPersistence = 4;
         s.vHold = -20;
         s.hHold = 7;
         s.quickStartShown = true;
         s.audioOutputMode = 2;
         s.audioEnabled = false;
         s.sfxEnabled = false;
         s.tapeSoundEnabled = false;
         s.audioLatencyFrames = 512;
         s.rightShiftAsBackslash = false;
         s.ram512kExpansion = true;
         s.breakpointsEnabled = false;
         s.breakpoints = {0xBB06};
         // The condition at C000 is loaded although the breakpoint list holds only BB06: the two
         // are read independently.
         s.breakpointConditions = {{0xC000, "A=3"}};
         s.joystickEmulation = true;
         s.joystickPreset = 2;
         s.system = "CPC464";
         s.crtcType = 3;
         s.diskAPath = "/d/a.dsk";
         s.diskBPath = "/d/b.zip";
         s.tapePath = "/t/t.cdt";
         s.cartridgePath = "/c/c.cpr";
         s.diskAEntry = "ea";
         s.diskBEntry = "eb.dsk";
         s.tapeEntry = "et";
         s.cartridgeEntry = "ec";
         s.tapeDir = "/t";
         s.diskDir = "/d";
         s.cartridgeDir = "/c";
         s.snapshotDir = "/s";
         // The number in the key slot_N is the index; slots without a key keep their default.
         s.romSlots[0] = "/r/0.rom";
         s.romSlots[7] = "/r/7.rom";
         s.romSlots[15] = "/r/15.rom";
     }},
    {"GreenLegacyFlagPicksGreenMonitor", "[screen]\ngreen_monitor=true\n", [](Settings& s) { s.monitorType = 0; }},
    {"StoredMonitorTypeBeatsGreenFlag", "[screen]\ngreen_monitor=true\nmonitor_type=2\n",
     [](Settings& s) { s.monitorType = 2; }},
    {"QuotedBreakpointListDropsBadParts", "[debugger]\nbreakpoints=\"100,,bb09,zz,10000,-5\"\n",
     [](Settings& s) {
         // Read as hexadecimal, in the order of the file. The empty part, zz (no number), 10000
         // (beyond 16 bits) and -5 are dropped without losing the good parts around them.
         s.breakpoints = {0x100, 0xBB09};
     }},
    {"UnquotedBreakpointListReadAsStringList", "[debugger]\nbreakpoints=100,,bb09,zz,10000,-5\n",
     [](Settings& s) {
         // Without quotes QSettings splits the value at its commas and returns a string list; the
         // result must be the same as for the quoted form.
         s.breakpoints = {0x100, 0xBB09};
     }},
    {"DuplicateBreakpointsKept", "[debugger]\nbreakpoints=\"10,10\"\n",
     [](Settings& s) {
         s.breakpoints = {0x10, 0x10};
     }},
    {"ConditionKeys",
     "[debugger]\nbreakpoint_conditions\\c000=\nbreakpoint_conditions\\c001=\"HL=&4000\"\n"
     "breakpoint_conditions\\zz=\"A=1\"\nbreakpoint_conditions\\10000=\"A=2\"\n",
     [](Settings& s) {
         // Only c001 survives, its lower-case key accepted: c000 has an empty condition, zz is no
         // address and 10000 lies beyond FFFF.
         s.breakpointConditions = {{0xC001, "HL=&4000"}};
     }},
    {"UnquotedConditionWithCommaJoined", "[debugger]\nbreakpoint_conditions\\8000=A=1,B=2\n",
     [](Settings& s) {
         // QSettings splits this value at the comma too, but here the comma belongs to the
         // condition, so the parts have to be joined again.
         s.breakpointConditions = {{0x8000, "A=1,B=2"}};
     }},
    {"NonNumericIntegerGivesZero", "[screen]\nv_hold=abc\n", [](Settings& s) { s.vHold = 0; }},
    {"OutOfRangeValuesKeptAsStored",
     "[screen]\nh_hold=0\nphosphor_persistence=9\nmonitor_type=7\n[audio]\nlatency_frames=300\n",
     [](Settings& s) {
         // The loader does not correct these. The rules tested further down do so when a value is
         // applied: hold 0 becomes 1, persistence 9 becomes 0, monitor 7 becomes 1, latency 300
         // becomes 256.
         s.hHold = 0;
         s.phosphorPersistence = 9;
         s.monitorType = 7;
         s.audioLatencyFrames = 300;
     }},
};

class SettingsLoad : public SettingsFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, ReadsFile) {
    // A null text leaves the file missing, while "" creates an empty one; these are two separate
    // cases.
    if (GetParam().file) write(GetParam().file);
    Settings expected;
    GetParam().expect(expected);
    Settings loaded;
    loaded.smooth = !loaded.smooth; // loading must overwrite, not merge
    loaded.breakpoints = {1, 2, 3};
    loaded.breakpointConditions = {{5, "x"}};
    loadSettings(loaded, path());
    EXPECT_TRUE(loaded == expected);
    // The comparison of whole records only reports true or false; these three print the differing
    // values.
    EXPECT_EQ(loaded.breakpoints, expected.breakpoints);
    EXPECT_EQ(loaded.breakpointConditions, expected.breakpointConditions);
    EXPECT_EQ(loaded.monitorType, expected.monitorType);
}

// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsLoad, ::testing::ValuesIn(loadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, RoundTripKeepsEveryField) {
    write(everyKey);
    Settings original;
    loadSettings(original, path());
    // The lowest and highest 16-bit addresses, and conditions with a comma, a space, brackets and
    // #, which the INI format could split or misread if they were not quoted or escaped.
    original.breakpoints = {0x0, 0x100, 0xFFFF};
    original.breakpointConditions = {{0x0, "PC=0"}, {0xBB09, "A=1, B=2"}, {0xFFFF, "(HL)<>#FF"}};
    // Without the old file, a key that saveSettings forgets cannot be supplied by what was there
    // before.
    QFile::remove(path());
    saveSettings(original, path());
    Settings reloaded;
    loadSettings(reloaded, path());
    EXPECT_TRUE(reloaded == original);
    EXPECT_EQ(reloaded.breakpointConditions, original.breakpointConditions);
    // Capital hexadecimal digits without leading zeros. It also shows that the list is stored as
    // one string: a list of three parts would give an empty toString.
    EXPECT_EQ(stored("debugger/breakpoints").toString(), "0,100,FFFF");
    EXPECT_EQ(stored("debugger/breakpoint_conditions/BB09").toString(), "A=1, B=2");
}

TEST_F(SettingsFile, SaveRewritesLegacyAndStaleKeysButKeepsForeignOnes) {
    write("[screen]\ngreen_monitor=true\n[assembler]\ndir=/src\n"
          "[debugger]\nbreakpoint_conditions\\1234=\"A=1\"\n");
    Settings s;
    loadSettings(s, path());
    // Clearing the map must also remove the key for 1234 from the file, or the condition would
    // come back at the next load.
    s.breakpointConditions.clear();
    saveSettings(s, path());
    QSettings ini(path(), QSettings::IniFormat);
    // The old flag was turned into monitor type 0 on loading; saving writes that type and drops
    // the flag.
    EXPECT_FALSE(ini.contains("screen/green_monitor"));
    EXPECT_EQ(ini.value("screen/monitor_type").toInt(), 0);
    // A group that the settings record does not know belongs to someone else and has to survive
    // the save.
    EXPECT_EQ(ini.value("assembler/dir").toString(), "/src");
    // An empty breakpoint list is written as an empty value; the key itself stays.
    EXPECT_TRUE(ini.contains("debugger/breakpoints"));
    EXPECT_EQ(ini.value("debugger/breakpoints").toString(), "");
    ini.beginGroup("debugger/breakpoint_conditions");
    EXPECT_TRUE(ini.childKeys().isEmpty());
}

TEST_F(SettingsFile, SaveCreatesMissingFolders) {
    // Neither a nor a/b exists yet, so saving has to create both levels.
    const QString nested = dir.filePath("a/b/settings.cfg");
    saveSettings(Settings{}, nested);
    EXPECT_TRUE(QFile::exists(nested));
    Settings reloaded;
    reloaded.vHold = 1;
    loadSettings(reloaded, nested);
    EXPECT_TRUE(reloaded == Settings{});
}

// A settings file that is no regular file (a FIFO would keep the window from ever showing,
// a device would be replaced by a regular file) is neither read nor replaced: the defaults
// apply and a message says why. One that is read keeps its bytes when nothing changed.
TEST_F(SettingsFile, WhatIsNoRegularFileIsSkippedAndLeftAlone) {
    const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // The links check that the type of the target decides, not that of the link.
    ASSERT_TRUE(QFile::link(dir.filePath("fifo"), dir.filePath("fifo.link")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), dir.filePath("null.link")));
    QStringList targets = {dir.filePath("fifo"), dir.filePath("fifo.link"), dir.filePath("null.link"), dir.path()};
    // Creating a device node needs root, so this target is added only then. On Linux 1, 3 is the
    // number of /dev/null.
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(QFile::encodeName(dir.filePath("device")).constData(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
        targets << dir.filePath("device");
    }
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        Settings loaded;
        loaded.vHold = 1;
        EXPECT_EQ(loadSettings(loaded, target), target + " is not a regular file");
        // Being refused still resets the record: the changed vHold must not remain.
        EXPECT_TRUE(loaded == Settings{});
        EXPECT_EQ(saveSettings(Settings{}, target), target + " is not a regular file");
    }
    struct stat info;
    // stat follows links and so shows that the targets kept their type; isSymLink looks at the
    // links themselves, which a save could have replaced by regular files.
    EXPECT_TRUE(::stat(fifo.constData(), &info) == 0 && S_ISFIFO(info.st_mode));
    EXPECT_TRUE(::stat("/dev/null", &info) == 0 && S_ISCHR(info.st_mode));
    EXPECT_TRUE(QFileInfo(dir.filePath("fifo.link")).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.filePath("null.link")).isSymLink());

    // Saved again as it stands: the file is not rewritten.
    write(everyKey);
    Settings s;
    EXPECT_EQ(loadSettings(s, path()), "");
    EXPECT_EQ(saveSettings(s, path()), "");
    const QByteArray name = QFile::encodeName(path());
    struct stat before, after;
    // Taken after the first save, so that only the second one, with nothing changed, is measured.
    // A new file put in place under the same name would normally have another inode number.
    ASSERT_EQ(::stat(name.constData(), &before), 0);
    EXPECT_EQ(saveSettings(s, path()), "");
    ASSERT_EQ(::stat(name.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
}

struct RuleCase {
    const char* name;
    std::function<int(int)> rule;
    int stored, applied;
};

// Two kinds of rule. A choice out of range falls back to a fixed value: output mode 5 gives 1,
// CRTC 5 gives 0, a latency other than 128 or 512 gives 256. A hold is moved to the nearest limit
// instead: horizontal 1 to 64, so 100 gives 64, and vertical -45 to 85, so -100 gives -45.
const RuleCase ruleCases[] = {
    {"OutputInRange", outputModeFromStored, 2, 2},
    {"OutputAboveRangeIsStereo", outputModeFromStored, 5, 1},
    {"OutputNegativeIsStereo", outputModeFromStored, -1, 1},
    {"PersistenceInRange", persistenceLevelFromStored, 5, 5},
    {"PersistenceAboveRangeIsOff", persistenceLevelFromStored, 9, 0},
    {"MonitorAboveRangeChecksColour", monitorChoiceFromStored, 7, 1},
    {"MonitorInRange", monitorChoiceFromStored, 3, 3},
    {"CrtcAboveRangeChecksType0", crtcChoiceFromStored, 5, 0},
    {"CrtcInRange", crtcChoiceFromStored, 4, 4},
    {"JoystickPresetAboveRange", joystickPresetFromStored, 3, 0},
    {"Latency128", latencyFromStored, 128, 128},
    {"Latency512", latencyFromStored, 512, 512},
    {"LatencyOtherIsNormal", latencyFromStored, 300, 256},
    {"LatencyZeroIsNormal", latencyFromStored, 0, 256},
    {"HorizontalHoldZeroWouldDivideByZero", hHoldFromStored, 0, 1},
    {"HorizontalHoldNegative", hHoldFromStored, -8, 1},
    {"HorizontalHoldAboveRange", hHoldFromStored, 100, 64},
    {"HorizontalHoldInRange", hHoldFromStored, 16, 16},
    {"VerticalHoldBelowRange", vHoldFromStored, -100, -45},
    {"VerticalHoldAboveRange", vHoldFromStored, 200, 85},
    {"VerticalHoldNotANumber", vHoldFromStored, 0, 0},
};

class StoredValueRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(StoredValueRule, Applies) { EXPECT_EQ(GetParam().rule(GetParam().stored), GetParam().applied); }

INSTANTIATE_TEST_SUITE_P(Cases, StoredValueRule, ::testing::ValuesIn(ruleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The comparison is exact: lower case or a trailing space is enough to miss. Whatever does not
// match, the empty name included, gives model 2, the same as CPC6128.
TEST(ModelFromSystem, OnlyExactNamesPickOlderModels) {
    const std::pair<const char*, int> cases[] = {{"CPC464", 0}, {"CPC664", 1},  {"CPC6128", 2}, {"cpc464", 2},
                                                 {"", 2},       {"CPC464 ", 2}, {"ZX81", 2}};
    for (const auto& [system, model] : cases) EXPECT_EQ(modelFromSystem(system), model) << system;
}

} // namespace
