#pragma once
// Small helpers shared by the assembler tests.

#include "assembler/core.h"

#include <QStringList>

#include <string>

inline AsmResult assemble(const QString& source, const QString& baseDir = {},
                          const AsmMemoryReadCallback& memory = {}) {
    Core core;
    return core.run(source, baseDir, {}, memory);
}

// The bytes of every block in order, as upper-case hex pairs separated by blanks.
inline std::string hexBytes(const AsmResult& r) {
    QStringList out;
    for (const OutputBlock& b : r.blocks)
        for (const char c : b.bytes) out << QStringLiteral("%1").arg(quint8(c), 2, 16, QChar(u'0')).toUpper();
    return out.join(u' ').toStdString();
}

// Each diagnostic as "LINE: error|info: TEXT", one per line.
inline std::string diagnosticsText(const AsmResult& r) {
    QStringList out;
    for (const AsmDiagnostic& d : r.diagnostics)
        out << QStringLiteral("%1: %2: %3").arg(d.line).arg(d.severity ? "error" : "info", d.message);
    return out.join(u'\n').toStdString();
}
