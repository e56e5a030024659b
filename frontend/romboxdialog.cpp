/*
 * Shows a table with one row for each upper ROM slot and carries out the Load and Clear buttons in
 * it. The row number is also the slot number, so each button's lambda passes it straight to
 * loadSlot or clearSlot. Those two change the machine's slot under a MachineLock and the stored
 * path in settings, then have the row rewritten. A row's text is worked out afresh from the path,
 * upperRomSlots and machineModel, so it goes stale until refreshSlotRow is called after a change.
 */
#include "frontend/romboxdialog.h"

#include "core/memory/memory.h"
#include "core/run/machine_lock.h"
#include "frontend/datafolder.h"
#include "frontend/settings.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
constexpr int slotColumn = 0, romColumn = 1, loadColumn = 2, clearColumn = 3;
}

ROMBoxDialog::ROMBoxDialog(Settings* settings, QWidget* parent)
    : QDialog(parent), settings(settings), table(new QTableWidget(upperRomSlotCount, 4, this)) {
    setWindowTitle(QStringLiteral("ROM Box"));
    resize(560, 480);
    table->setHorizontalHeaderLabels({QStringLiteral("Slot"), QStringLiteral("ROM"), QString(), QString()});
    table->verticalHeader()->hide();
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFocusPolicy(Qt::NoFocus);
    QHeaderView* header = table->horizontalHeader();
    for (int column : {slotColumn, loadColumn, clearColumn})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(romColumn, QHeaderView::Stretch);
    for (int row = 0; row < upperRomSlotCount; ++row) {
        auto* number = new QTableWidgetItem(QString::number(row));
        number->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, slotColumn, number);
        table->setItem(row, romColumn, new QTableWidgetItem);
        auto* load = new QPushButton(QStringLiteral("Load..."), table);
        connect(load, &QPushButton::clicked, this, [this, row] { loadSlot(row); });
        table->setCellWidget(row, loadColumn, load);
        auto* clear = new QPushButton(QStringLiteral("Clear"), table);
        connect(clear, &QPushButton::clicked, this, [this, row] { clearSlot(row); });
        table->setCellWidget(row, clearColumn, clear);
        // Comes after the items are set, because refreshSlotRow writes into the item in romColumn.
        refreshSlotRow(row);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addWidget(buttons);
}

// A stored path wins over everything else. Without one, the name depends on the model: slot 7
// holding an image reads AMSDOS for models 1 and 2, but <empty> for model 0.
QString ROMBoxDialog::slotText(const Settings& settings, int slot) {
    const QString& path = settings.romSlots[slot];
    if (!path.isEmpty()) return QFileInfo(path).fileName() + QStringLiteral("  [") + path + u']';
    // A built-in image that Clear released stays away until the model's ROMs are loaded again.
    if (!upperRomSlots[slot]) return QStringLiteral("<empty>");
    static const char* const basicNames[] = {"(built-in) BASIC 464", "(built-in) BASIC 664", "(built-in) BASIC 6128"};
    if (slot == 0 && machineModel >= 0 && machineModel <= 2) return QLatin1String(basicNames[machineModel]);
    if (slot == 7 && (machineModel == 1 || machineModel == 2)) return QStringLiteral("(built-in) AMSDOS");
    return QStringLiteral("<empty>");
}

void ROMBoxDialog::refreshSlotRow(int row) { table->item(row, romColumn)->setText(slotText(*settings, row)); }

void ROMBoxDialog::loadSlot(int slot) {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Load ROM into slot %1").arg(slot), dataFolderPath() + QStringLiteral("/ROM"),
        QStringLiteral("ROM Files (*.bin *.rom *.BIN *.ROM)"), nullptr, QFileDialog::DontUseNativeDialog);
    // Cancelling the file dialog gives an empty path, and the slot keeps what it had.
    if (path.isEmpty()) return;
    bool loaded;
    {
        // The inner braces release the lock before a message box can open and wait for the user.
        MachineLock lock;
        loaded = loadRomImage(path.toStdString(), slot);
    }
    // A failed load returns before the settings change, so the slot's earlier path stays stored.
    if (!loaded) {
        QMessageBox::warning(this, QStringLiteral("Load ROM"), QString::fromStdString(memoryError));
        return;
    }
    settings->romSlots[slot] = path;
    refreshSlotRow(slot);
    // A warning does not undo the load: the path is stored and the row rewritten by now.
    if (!memoryWarning.empty())
        QMessageBox::warning(this, QStringLiteral("Load ROM"), QString::fromStdString(memoryWarning));
}

void ROMBoxDialog::clearSlot(int slot) {
    settings->romSlots[slot].clear();
    {
        MachineLock lock;
        clearRomSlot(slot);
    }
    // Refreshed last, when both the path and the slot have been cleared, since slotText looks at
    // both.
    refreshSlotRow(slot);
}
