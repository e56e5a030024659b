// Feeds arbitrary bytes as source text to the assembler engine, with both callbacks set so
// memory() and the progress path run too. Budgets are lowered so runaway inputs end quickly;
// the mechanism is the same as with the defaults.

#include "assembler/core.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString source = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    Core core;
    core.budget.tokens = 50000;
    core.budget.statements = 200000;
    const AsmResult result = core.run(
        source, QString(), [](int, int, const QString&) {},
        [](int address, int lower, int upper, int bank) { return address ^ lower ^ upper ^ bank; });
    // Touch the result so nothing is optimised away.
    volatile qsizetype sink = result.diagnostics.size() + result.blocks.size() + result.symbols.size();
    (void)sink;
    return 0;
}
