/*
 * Serves the disassembly listing and the memory table to Qt views from data the caller hands over
 * whole. The bulk setters replace it between beginResetModel and endResetModel, after which the
 * views ask for rows and cells again. setByte is the narrow path that changes one byte and
 * announces one cell. Edits travel the other way: setData emits cellEdited with the address and
 * the typed text and leaves the stored bytes alone.
 */
#include "debugger/debugger_models.h"

#include <QBrush>
#include <QColor>

void DisassemblyModel::setRows(std::vector<ListingRow> newRows, std::vector<uint8_t> newMarkers, int newPcRow) {
    beginResetModel();
    rows = std::move(newRows);
    markers = std::move(newMarkers);
    pcRow = newPcRow;
    breakpointRows.clear();
    // The set is derived from the markers, so it is rebuilt with them; data() uses it to colour
    // rows.
    for (size_t r = 0; r < markers.size(); ++r)
        if (markers[r] != NoBreakpoint) breakpointRows.insert(int(r));
    endResetModel();
}

int DisassemblyModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows.size()); }

QVariant DisassemblyModel::data(const QModelIndex& index, int role) const {
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= int(rows.size())) return {};
    if (role == Qt::DisplayRole) {
        // The marker value is the index: 0 gives blanks, 1 a circle, 2 a diamond. Each text is two
        // characters wide, which keeps the columns aligned.
        static const std::string texts[] = {"  ", "\u25CF ", "\u25C6 "};
        return QString::fromStdString(listingRowText(rows[size_t(row)], texts[markers[size_t(row)]]));
    }
    // The PC row's colours win over a breakpoint on the same row.
    if (row == pcRow) {
        if (role == Qt::BackgroundRole) return QBrush(QColor(255, 240, 180));
        if (role == Qt::ForegroundRole) return QBrush(Qt::black);
    } else if (role == Qt::ForegroundRole && breakpointRows.contains(row)) {
        return QBrush(QColor(220, 50, 50));
    }
    return {};
}

void MemoryTableModel::setBytes(std::vector<uint8_t> newBytes, int newBase) {
    beginResetModel();
    bytes = std::move(newBytes);
    base = newBase;
    // A message left in place would keep the table in its single-cell form and hide the bytes.
    message.clear();
    endResetModel();
}

void MemoryTableModel::setMessage(const QString& text) {
    beginResetModel();
    bytes.clear();
    // An empty text leaves neither message nor bytes, so the table then has no rows.
    message = text;
    endResetModel();
}

void MemoryTableModel::setByte(int address, uint8_t value) {
    const int offset = address - base;
    // Addresses outside the shown range are ignored, as is every address while a message is shown,
    // because bytes is then empty.
    if (offset < 0 || offset >= int(bytes.size())) return;
    bytes[size_t(offset)] = value;
    // Column 0 holds the address, hence the + 1. With base 0xC000, address 0xC012 has offset 18
    // and lands in row 1, column 3.
    const QModelIndex cell = index(offset / 16, offset % 16 + 1);
    emit dataChanged(cell, cell);
}

int MemoryTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // The division drops a last row of fewer than 16 bytes.
    return message.isEmpty() ? int(bytes.size() / 16) : 1;
}

int MemoryTableModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return message.isEmpty() ? 17 : 1;
}

QVariant MemoryTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (!message.isEmpty()) return role == Qt::DisplayRole ? QVariant(message) : QVariant();
    const int rowAddress = base + 16 * index.row();
    if (index.column() == 0) {
        if (role == Qt::DisplayRole) return QString::asprintf("%04X", rowAddress);
        if (role == Qt::ForegroundRole) return QBrush(QColor(150, 150, 150));
        return {};
    }
    // The inverse of the mapping in setByte: row 1, column 3 gives 16 + 3 - 1 = 18.
    const int offset = 16 * index.row() + index.column() - 1;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return QString::asprintf("%02X", bytes[size_t(offset)]);
    case Qt::TextAlignmentRole: return int(Qt::AlignCenter);
    case addressRole: return unsigned(base + offset);
    default: return {};
    }
}

Qt::ItemFlags MemoryTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (!message.isEmpty() || index.column() == 0) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool MemoryTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Testing the flags keeps the address column and the message cell, which have no byte behind
    // them, from reporting an edit.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    emit cellEdited(data(index, addressRole).toUInt(), value.toString());
    return true;
}
