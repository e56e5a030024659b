// belvora-disasm: its listing of a file and its refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/disasm/scratch.h"

namespace {

struct Result {
    int exitCode;
    std::string output; // standard output and error
};

// A shell command, its standard output and error read together.
Result runCommand(const std::string& command) {
    Result r{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    const int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Result runTool(const std::string& arguments) {
    return runCommand(std::string(BELVORA_DISASM_TOOL) + " " + arguments + " 2>&1");
}

std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = scratchFolder() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return "'" + path + "'";
}

TEST(DisasmTool, Listing) {
    // The end of the file cuts the CALL: its bytes show as data.
    const std::string code = writeFile("code.bin", {0xC3, 0x34, 0x12, 0xDD, 0xCB, 0x05, 0x46, 0xCD, 0x5A});
    EXPECT_EQ(runTool(code + " --org 8000").output, "8000 C3 34 12 JP &1234\n"
                                                    "8003 DD CB 05 46 BIT 0,(IX+&05)\n"
                                                    "8007 CD DB &CD\n"
                                                    "8008 5A LD E,D\n");
    EXPECT_EQ(runTool("--org c000 " + code).output.substr(0, 23), "C000 C3 34 12 JP &1234\n");
    EXPECT_EQ(runTool(code).output.substr(0, 23), "0000 C3 34 12 JP &1234\n");

    // A whole address space: the last row is at FFFF and nothing wraps.
    std::vector<uint8_t> full(0x10000, 0);
    full[0xFFFE] = 0xC3;
    const Result r = runTool(writeFile("full.bin", full));
    const std::string end = "FFFD 00 NOP\nFFFE C3 DB &C3\nFFFF 00 NOP\n";
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_GT(r.output.size(), end.size());
    EXPECT_EQ(r.output.substr(r.output.size() - end.size()), end);

    const Result empty = runTool(writeFile("empty.bin", {}) + " --org FFFF");
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.output, "");
}

// Every way the CPC and its assemblers write a hexadecimal address gives the bare form's listing;
// the JR target shows the address was taken.
TEST(DisasmTool, OrgForms) {
    const std::string code = writeFile("org.bin", {0x18, 0xFE, 0xC3, 0x34, 0x12});
    const struct {
        const char* form;
        const char* bare;
    } cases[] = {
        {"'&8000'", "8000"}, {"'#8000'", "8000"}, {"0x8000", "8000"},  {"8000h", "8000"},
        {"'&c0de'", "C0DE"}, {"'#C0DE'", "c0de"}, {"0XC0DE", "C0DE"},  {"c0deH", "C0DE"},
        {"'&0'", "0000"},    {"0h", "0"},         {"'&FFFB'", "FFFB"}, {"0x00008000", "8000"},
    };
    for (const auto& c : cases) {
        const Result bare = runTool(code + " --org " + c.bare);
        const Result marked = runTool(code + " --org " + c.form);
        EXPECT_EQ(marked.exitCode, 0) << c.form << ": " << marked.output;
        EXPECT_EQ(marked.output, bare.output) << c.form;
    }
    EXPECT_EQ(runTool(code + " --org '&8000'").output, "8000 18 FE JR &8000\n8002 C3 34 12 JP &1234\n");
}

TEST(DisasmTool, Refusals) {
    const std::string twoBytes = writeFile("two.bin", {0x00, 0x00});
    const struct {
        std::string arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {"", 2, "usage: belvora-disasm FILE [--org ADDR]"},
        {twoBytes + " --org", 2, "usage:"},
        {twoBytes + " --org 10000", 2, "--org takes a hexadecimal address from 0000 to FFFF, not \"10000\""},
        {twoBytes + " --org 4G00", 2, "not \"4G00\""},
        {twoBytes + " --org '&10000'", 2, "not \"&10000\""},
        {twoBytes + " --org 0x10000", 2, "not \"0x10000\""},
        {twoBytes + " --org '&'", 2, "not \"&\""},
        {twoBytes + " --org h", 2, "not \"h\""},
        {twoBytes + " --org 8000hh", 2, "not \"8000hh\""},
        {twoBytes + " --org '&0x8000'", 2, "not \"&0x8000\""},
        {twoBytes + " --org ''", 2, "not \"\""},
        {twoBytes + " --org FFFF", 1, "2 bytes do not fit between &FFFF and &FFFF"},
        {"'" + scratchFolder() + "/missing.bin'", 1, "Cannot open " + scratchFolder() + "/missing.bin"},
        {"'" + scratchFolder() + "'", 1, "is not a regular file"},
        {"/dev/zero", 1, "/dev/zero is not a regular file"},
        {twoBytes + " " + twoBytes, 2, "usage:"},
    };
    for (const auto& c : cases) {
        const Result r = runTool(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << ": " << r.output;
    }
}

// A listing that does not reach its file whole ends the tool with 1 and the system's reason: a
// device that takes nothing, and a small file system of the test's own (a tmpfs mounted in a
// mount namespace of its own) that fills up part way through a write.
TEST(DisasmTool, AListingThatCannotBeWrittenWholeFails) {
    const std::string code = writeFile("zeros.bin", std::vector<uint8_t>(0x10000, 0)); // 768 KB listed
    const std::string tool = BELVORA_DISASM_TOOL;
    const std::string mountPoint = scratchFolder() + "/small";
    std::filesystem::create_directory(mountPoint);
    const std::string said = "belvora-disasm: cannot write the listing: No space left on device\n";
    // 100 KB: the second 64 KB write is cut short, and the rest of it fails. Exit 77: no
    // namespace or no mount here.
    const std::string intoSmallTmpfs = "mount -t tmpfs -o size=100k tmpfs \"$0\" 2>/dev/null || exit 77; "
                                       "\"$1\" \"$2\" 2>&1 >\"$0/listing\"";
    const struct {
        const char* name;
        std::string command;
    } cases[] = {
        {"/dev/full", tool + " " + code + " 2>&1 >/dev/full"},
        {"a full tmpfs", "unshare --mount true 2>/dev/null || exit 77; unshare --mount sh -c '" + intoSmallTmpfs +
                             "' '" + mountPoint + "' " + tool + " " + code + " 2>&1"},
    };
    for (const auto& c : cases) {
        const Result r = runCommand(c.command);
        if (r.exitCode == 77) {
            std::printf("skipped \"%s\": no tmpfs of the test's own here (unshare and mount need root)\n", c.name);
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.output;
        EXPECT_EQ(r.output, said) << c.name;
    }
    // Read whole, the same listing is no failure.
    EXPECT_EQ(runCommand(tool + " " + code + " >/dev/null").exitCode, 0);
}

} // namespace
