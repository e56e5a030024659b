#pragma once
// The 16 expansion ROM slots: what each holds, and a file to load into it or nothing.
// The paths live in the settings record (rom/slot_N); the images in upperRomSlots.
#include <QDialog>

struct Settings;
class QTableWidget;

class ROMBoxDialog : public QDialog {
    Q_OBJECT
public:
    ROMBoxDialog(Settings* settings, QWidget* parent);

    // The text of a slot's row for the current model.
    static QString slotText(const Settings& settings, int slot);

public slots:
    void loadSlot(int slot);
    void clearSlot(int slot);
    void refreshSlotRow(int row);

private:
    Settings* settings;
    QTableWidget* table;
};
