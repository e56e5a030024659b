// Independently generated per-instruction vectors: registers, flags, I, R, IFF1/IFF2, IM,
// memory and port accesses after one instruction, from a given start state. WZ and the
// bus-cycle list are not compared: WZ is only scratch here, and this machine's bus cycles
// differ by design.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/cpu/test_bus.h"

namespace {

// Where the rules built here differ from the real chip that the vectors follow: the opcodes,
// the one field that may differ, and why. A vector of these opcodes that differs in any
// other field still fails.
struct Deviation {
    // File stems of the vector files, in lower case with a space between bytes; the match is
    // exact, so "dd 37" needs its own entry next to "37".
    std::vector<std::string> opcodes;
    const char* field;
    bool onlyWhenRepeating; // only a block instruction's repeating step
    const char* reason;
};

const Deviation deviations[] = {
    {{"37", "3f", "dd 37", "dd 3f", "fd 37", "fd 3f"},
     "f",
     false,
     "SCF and CCF take X/Y from A alone; the NMOS part also ORs in F's bits"},
    {{"cb 46", "cb 4e", "cb 56", "cb 5e", "cb 66", "cb 6e", "cb 76", "cb 7e"},
     "f",
     false,
     "BIT b,(HL) takes X/Y from H; the real part takes them from its internal WZ"},
    {{"76", "dd 76", "fd 76"},
     "pc",
     false,
     "HALT keeps PC on its own opcode and fetches NOPs there; the vectors count PC past it"},
    {{"ed b0", "ed b1", "ed b2", "ed b3", "ed b8", "ed b9", "ed ba", "ed bb"},
     "f",
     true,
     "a repeating block step keeps the flags of its single form; the real part takes X/Y from "
     "PC's high byte there (and, for the I/O forms, changes H and PV as well)"},
};

// Null means that no difference at all is excused. The pointer leads into the static table, so it
// stays valid and can serve as the key under which runFolder counts.
const Deviation* deviationFor(const std::string& opcode) {
    for (const auto& d : deviations)
        if (std::find(d.opcodes.begin(), d.opcodes.end(), opcode) != d.opcodes.end()) return &d;
    return nullptr;
}

// A key that is absent reads as 0, in a start state as in an expected one, since toInt falls back
// to 0.
uint8_t byteOf(const QJsonObject& o, const char* key) { return uint8_t(o.value(key).toInt()); }
uint16_t wordOf(const QJsonObject& o, const char* key) { return uint16_t(o.value(key).toInt()); }

void setPair(uint8_t& high, uint8_t& low, uint16_t v) {
    high = uint8_t(v >> 8);
    low = uint8_t(v);
}

void loadState(const QJsonObject& s) {
    z80.A = byteOf(s, "a");
    z80.F = byteOf(s, "f");
    // The CPU works on flags held apart from F, so they have to be spread out once F is loaded;
    // otherwise the instruction would start from the zeros that reset left.
    unpackFlags();
    z80.B = byteOf(s, "b");
    z80.C = byteOf(s, "c");
    z80.D = byteOf(s, "d");
    z80.E = byteOf(s, "e");
    z80.H = byteOf(s, "h");
    z80.L = byteOf(s, "l");
    z80.I = byteOf(s, "i");
    z80.R = byteOf(s, "r");
    setPair(z80.A_, z80.F_, wordOf(s, "af_"));
    setPair(z80.B_, z80.C_, wordOf(s, "bc_"));
    setPair(z80.D_, z80.E_, wordOf(s, "de_"));
    setPair(z80.H_, z80.L_, wordOf(s, "hl_"));
    setPair(z80.IXh, z80.IXl, wordOf(s, "ix"));
    setPair(z80.IYh, z80.IYl, wordOf(s, "iy"));
    setPair(z80.W, z80.Z, wordOf(s, "wz"));
    z80.pc = wordOf(s, "pc");
    z80.sp = wordOf(s, "sp");
    z80.iff1 = byteOf(s, "iff1");
    z80.iff2 = byteOf(s, "iff2");
    z80.interruptMode = byteOf(s, "im");
    // Each cell is an [address, value] pair. Only the named cells are written; the rest stay at
    // the zeros of the reset in runVector, which must therefore come first.
    for (const auto& cell : s.value("ram").toArray()) {
        const QJsonArray pair = cell.toArray();
        testbus::memory[pair[0].toInt()] = uint8_t(pair[1].toInt());
    }
}

struct Differences {
    std::set<std::string> fields;
    std::string text;
};

// The differences between the CPU and the expected final state.
void compareState(const QJsonObject& s, Differences& differences) {
    // F is stale after an instruction until it is put together from the separate flags.
    packFlags();
    // Notes a mismatch twice: the name goes into the set that runFolder compares with a deviation,
    // the numbers into the text for the failure message.
    const auto check = [&](const char* name, int actual, int expected) {
        if (actual == expected) return;
        differences.fields.insert(name);
        differences.text +=
            std::string(" ") + name + "=" + std::to_string(actual) + " (expected " + std::to_string(expected) + ")";
    };
    const auto pair = [](uint8_t high, uint8_t low) { return high << 8 | low; };
    check("a", z80.A, byteOf(s, "a"));
    check("f", z80.F, byteOf(s, "f"));
    check("b", z80.B, byteOf(s, "b"));
    check("c", z80.C, byteOf(s, "c"));
    check("d", z80.D, byteOf(s, "d"));
    check("e", z80.E, byteOf(s, "e"));
    check("h", z80.H, byteOf(s, "h"));
    check("l", z80.L, byteOf(s, "l"));
    check("i", z80.I, byteOf(s, "i"));
    check("r", z80.R, byteOf(s, "r"));
    check("af_", pair(z80.A_, z80.F_), wordOf(s, "af_"));
    check("bc_", pair(z80.B_, z80.C_), wordOf(s, "bc_"));
    check("de_", pair(z80.D_, z80.E_), wordOf(s, "de_"));
    check("hl_", pair(z80.H_, z80.L_), wordOf(s, "hl_"));
    check("ix", pair(z80.IXh, z80.IXl), wordOf(s, "ix"));
    check("iy", pair(z80.IYh, z80.IYl), wordOf(s, "iy"));
    check("pc", z80.pc, wordOf(s, "pc"));
    check("sp", z80.sp, wordOf(s, "sp"));
    check("iff1", z80.iff1, byteOf(s, "iff1"));
    check("iff2", z80.iff2, byteOf(s, "iff2"));
    check("im", z80.interruptMode, byteOf(s, "im"));
    for (const auto& cell : s.value("ram").toArray()) {
        const QJsonArray p = cell.toArray();
        // The address is part of the name, in decimal: a wrong byte at 1234h is the field
        // "ram[4660]", which matches no deviation.
        const std::string name = "ram[" + std::to_string(p[0].toInt()) + "]";
        check(name.c_str(), testbus::memory[p[0].toInt()], p[1].toInt());
    }
}

// Runs one vector and collects its differences.
Differences runVector(const QJsonObject& vector) {
    // Vectors share one global CPU and memory, so without this a vector would see the bytes of the
    // one before.
    testbus::reset();
    const QJsonArray ports = vector.value("ports").toArray();
    // The bus answers every port read with one value, which has to be in place before the run.
    // With no "r" entry it stays FFh; with several the last would count.
    for (const auto& port : ports)
        if (port.toArray()[2].toString() == "r") testbus::ioReadValue = uint8_t(port.toArray()[1].toInt());
    loadState(vector.value("initial").toObject());
    uint32_t tStates = 0;
    // Ready is given on every T-state, so no waits occur. The loop tests instructionBoundary only
    // after a step and gives up after 100 T-states, so an instruction that never ends is compared
    // as it stands and does not hang the test.
    do {
        z80TStateBegin(1);
        z80TStateEnd();
    } while (!z80.instructionBoundary && ++tStates < 100);
    Differences differences;
    compareState(vector.value("final").toObject(), differences);
    // Port accesses: address, value, direction.
    if (testbus::ioLog.size() != size_t(ports.size())) {
        differences.fields.insert("ports");
        differences.text += " ports: " + std::to_string(testbus::ioLog.size()) + " accesses (expected " +
                            std::to_string(ports.size()) + ")";
    } else {
        for (qsizetype i = 0; i < ports.size(); ++i) {
            const QJsonArray p = ports[i].toArray();
            const IoAccess& a = testbus::ioLog[size_t(i)];
            if (a.port != p[0].toInt() || a.value != p[1].toInt() || a.write != (p[2].toString() == "w")) {
                differences.fields.insert("ports");
                differences.text += " port access " + std::to_string(i) + " differs";
            }
        }
    }
    return differences;
}

// Totals over both folders. Each vector raises exactly one of matched, deviating and unexplained,
// so these three add up to vectors.
struct Tally {
    int vectors = 0;
    int matched = 0;
    int deviating = 0;
    std::map<const Deviation*, int> deviatingByKind;
    std::vector<std::string> failures; // first few unexplained differences
    std::map<std::string, int> unexplainedByOpcode;
    int unexplained = 0;
};

// The vectors of one file share the opcode in its name, so the deviation is looked up once per
// file. The folder has to exist, as directory_iterator throws otherwise.
void runFolder(const std::filesystem::path& folder, Tally& tally) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the recorded failures in the same order from
    // run to run.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        QFile file(QString::fromStdString(path.string()));
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << path;
            continue;
        }
        const std::string opcode = path.stem().string();
        const Deviation* deviation = deviationFor(opcode);
        const QJsonArray vectors = QJsonDocument::fromJson(file.readAll()).array();
        for (const auto& value : vectors) {
            const QJsonObject vector = value.toObject();
            ++tally.vectors;
            const Differences differences = runVector(vector);
            // A repeating block step sets PC back to its own first byte: ED B0 at 1000h expects
            // 1000h again, while the last step expects 1002h. Both values come from the vector, so
            // what the CPU did cannot turn a final step into an excused one.
            const bool repeating = vector["initial"]["pc"] == vector["final"]["pc"];
            if (differences.fields.empty()) {
                ++tally.matched;
            } else if (deviation && differences.fields == std::set<std::string>{deviation->field} &&
                       (!deviation->onlyWhenRepeating || repeating)) {
                // Reached only if the named field is the sole difference: {"f"} passes for SCF,
                // {"f", "pc"} does not.
                ++tally.deviating;
                ++tally.deviatingByKind[deviation];
            } else {
                ++tally.unexplained;
                ++tally.unexplainedByOpcode[opcode];
                if (tally.failures.size() < 40)
                    tally.failures.push_back(vector.value("name").toString().toStdString() + ":" + differences.text);
            }
        }
    }
}

TEST(SingleStepVectors, EveryVectorMatchesExceptTheNamedDeviations) {
    const std::filesystem::path root = std::filesystem::path(BELVORA_TESTDATA_DIR) / "z80/singlestep";
    ASSERT_TRUE(std::filesystem::is_directory(root / "v1-first25")) << "missing " << root;
    Tally tally;
    runFolder(root / "v1-first25", tally);
    runFolder(root / "v1-full", tally);

    std::printf("singlestep: %d of %d vectors match; %d differ in the named deviations\n", tally.matched, tally.vectors,
                tally.deviating);
    for (const auto& [deviation, count] : tally.deviatingByKind) std::printf("  %5d in %s\n", count, deviation->reason);
    // One failure per opcode gives the full count; the texts below stop at 40.
    for (const auto& [opcode, count] : tally.unexplainedByOpcode)
        ADD_FAILURE() << opcode << ": " << count << " vectors differ";
    for (const auto& failure : tally.failures) ADD_FAILURE() << failure;
    EXPECT_EQ(tally.unexplained, 0);
    // Without any vectors unexplained would be 0 as well, so a minimum number is required.
    EXPECT_GT(tally.vectors, 60000);
}

} // namespace
