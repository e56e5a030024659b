/*
 * Refills the disassembler's shared label table in sorted name order, since QHash gives its keys
 * in an order that can vary.
 */
#include "debugger/label_symbols.h"

#include <QStringList>

#include "debugger/disasm.h"

void setLabelSymbols(const QHash<QString, int>& symbols) {
    labelSymbols.clear();
    QStringList names = symbols.keys();
    names.sort();
    for (const QString& name : names) {
        const int value = symbols.value(name);
        if (value >= 0 && value <= 0xFFFF) labelSymbols[uint16_t(value)] = name.toStdString();
    }
}
