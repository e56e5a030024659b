#pragma once
// Filling the disassembler's label table from an assembler symbol table.
#include <QHash>
#include <QString>

// Clears labelSymbols and stores every symbol whose value is an address (0-0xFFFF) under that
// address, as UTF-8. The names are taken in sorted order and a later one replaces an earlier
// one at the same address, so the name kept for a shared address is the same in every run.
void setLabelSymbols(const QHash<QString, int>& symbols);
