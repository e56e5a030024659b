#pragma once
// The item models behind the Debugger's listing and memory table. Both keep the data of the
// last refresh and format a row only when a view asks for it, so a refresh of 65,536 listing
// rows or 4,096 memory rows costs no more than the copy.
#include "debugger/disasm.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QSet>

#include <cstdint>
#include <string>
#include <vector>

// One row per instruction; the PC row and the breakpoint rows are coloured.
class DisassemblyModel : public QAbstractListModel {
public:
    enum Marker : uint8_t { NoBreakpoint, Breakpoint, ConditionalBreakpoint };

    // Replaces the rows; markers has one entry per row.
    void setRows(std::vector<ListingRow> rows, std::vector<uint8_t> markers, int pcRow);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int pcRow = -1;
    QSet<int> breakpointRows;

private:
    std::vector<ListingRow> rows;
    std::vector<uint8_t> markers;
};

// Sixteen bytes a row after an address column, or a single cell with a message. An edited
// cell is reported through cellEdited and shows what the Debugger then stores with setByte.
class MemoryTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Bytes shown from address base on.
    void setBytes(std::vector<uint8_t> bytes, int base);
    void setMessage(const QString& message);
    void setByte(int address, uint8_t value);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    static constexpr int addressRole = Qt::UserRole + 1;

signals:
    void cellEdited(unsigned address, const QString& text);

private:
    std::vector<uint8_t> bytes;
    int base = 0;
    QString message;
};
