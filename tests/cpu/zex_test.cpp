// zexdoc and zexall, Frank Cringle's instruction exercisers, under the CP/M harness with the
// CPC's waits in place.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/cpu/cpm.h"

namespace {

struct ExerciserLine {
    std::string group;
    bool ok;
};

// The result lines: "<group>....  OK" or "<group>....  ERROR **** crc expected:... found:...".
std::vector<ExerciserLine> resultLines(const std::string& output) {
    std::vector<ExerciserLine> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::erase(line, '\r');
        const auto dots = line.find("....");
        if (dots == std::string::npos) continue;
        lines.push_back({line.substr(0, dots),
                         line.find("OK", dots) != std::string::npos && line.find("ERROR") == std::string::npos});
    }
    return lines;
}

// Runs an exerciser and returns the groups that failed.
std::set<std::string> failedGroups(const char* name, size_t& groups) {
    const auto program = readBinaryFile(std::string(BELVORA_TESTDATA_DIR) + "/z80/zex/" + name);
    if (program.empty()) ADD_FAILURE() << "missing " << BELVORA_TESTDATA_DIR << "/z80/zex/" << name;
    const CpmRun run = runCpmProgram(program, 200'000'000'000ULL, true);
    std::cout << "\n(" << run.tStates << " T-states)\n";
    EXPECT_TRUE(run.exited) << "did not return to CP/M";
    EXPECT_NE(run.output.find("Tests complete"), std::string::npos);
    std::set<std::string> failed;
    const auto lines = resultLines(run.output);
    for (const auto& line : lines)
        if (!line.ok) failed.insert(line.group);
    groups = lines.size();
    return failed;
}

TEST(Exercisers, ZexdocPassesEveryGroup) {
    size_t groups = 0;
    EXPECT_EQ(failedGroups("zexdoc.com", groups), std::set<std::string>{});
    EXPECT_EQ(groups, 65u);
}

TEST(Exercisers, ZexallFailsOnlyWhereTheUndocumentedBitRulesDiffer) {
    size_t groups = 0;
    // Groups whose undocumented bits follow rules built here that differ from the NMOS part
    // (SCF / CCF X/Y from A alone, BIT b,(HL) X/Y from H). None: the exerciser's checksums
    // for "<daa,cpl,scf,ccf>" and "bit n,<b,c,d,e,h,l,(hl),a>" agree with those rules, as
    // measured on this CPU; any group that fails is a fault.
    const std::set<std::string> expected = {};
    EXPECT_EQ(failedGroups("zexall.com", groups), expected);
    EXPECT_EQ(groups, 65u);
}

} // namespace
