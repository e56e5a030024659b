// belvora-disasm FILE [--org ADDR]: the listing of a binary file loaded at ADDR (hexadecimal,
// default 0000), one row per instruction as the Debugger lists it without symbols: address,
// the bytes, the text. The end of the file is a synchronisation point, so an instruction cut
// off by it shows as DB rows.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/read_file.h"
#include "core/files/standard_descriptors.h"
#include "debugger/disasm.h"
#include "tools/common/standard_output.h"

namespace {

const char usageText[] = "usage: belvora-disasm FILE [--org ADDR]\n"
                         "  FILE        the binary file, at most 64 KB from ADDR on\n"
                         "  --org ADDR  its load address in hexadecimal, 0000 to FFFF (default 0000),\n"
                         "              written 8000, &8000, #8000, 0x8000 or 8000h\n";

int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

// Hexadecimal, bare or marked as the CPC and its assemblers write it: &8000, #8000, 0x8000, 8000h.
bool parseAddress(std::string_view text, uint32_t& address) {
    if (text.starts_with('&') || text.starts_with('#'))
        text.remove_prefix(1);
    else if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    else if (text.ends_with('h') || text.ends_with('H'))
        text.remove_suffix(1);
    if (text.empty()) return false;
    address = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return false;
        address = address * 16 + uint32_t(digit);
        if (address > 0xFFFF) return false;
    }
    return true;
}

} // namespace

// FILE is opened byte for byte as given, whatever its encoding.
int main(int argc, char** argv) {
    if (!openClosedStandardDescriptors()) return 1; // before anything is opened
    // A listing that nobody reads to its end (| head) is cut off; the exit code stays the run's,
    // while one that could not be written (a full disc) ends it with 1.
    std::signal(SIGPIPE, SIG_IGN);
    std::string path;
    uint32_t org = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            ResultOutput out("belvora-disasm", "the usage");
            out.put(usageText);
            return out.finish(0);
        }
        if (a == "--org" && i + 1 < argc) {
            if (!parseAddress(argv[++i], org)) {
                std::fprintf(stderr, "--org takes a hexadecimal address from 0000 to FFFF, not \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (path.empty() && !a.empty() && a[0] != '-') {
            path = a;
        } else {
            return usage();
        }
    }
    if (path.empty()) return usage();

    const FileContents file = readWholeFile(path, 1);
    if (!file.ok()) {
        std::fprintf(stderr, "%s\n", file.message.c_str());
        return 1;
    }
    const size_t size = file.bytes.size();
    if (size > 0x10000 - org) {
        std::fprintf(stderr, "%s: %zu bytes do not fit between &%04X and &FFFF\n", path.c_str(), size, unsigned(org));
        return 1;
    }
    std::vector<uint8_t> memory(0x10000, 0);
    std::copy(file.bytes.begin(), file.bytes.end(), memory.begin() + org);

    DisasmView view;
    for (int bank = 0; bank < 4; ++bank) view.pages[bank] = memory.data() + bank * 0x4000;
    ResultOutput out("belvora-disasm", "the listing");
    for (const ListingRow& row : buildListing(view, {}, org, uint32_t(org + size), false))
        out.print("%04X %s%s\n", row.address, row.hex.c_str(), row.mnemonic.c_str());
    return out.finish(0);
}
