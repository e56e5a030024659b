#pragma once
// The Debugger: the Z80, CRTC and Gate Array state, a disassembly of the whole address space
// with labels and breakpoints, a memory table over six sources and the stack, with run, step
// and run-to commands and memory tools. Machine state is copied under the machine lock and
// formatted outside it; every write to the machine is made under the lock.
#include <QDialog>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QStringListModel>

#include "debugger/debugger_models.h"
#include "frontend/savedialog/savedialog.h"

#include <cstdint>
#include <set>

class EnterBytesDialog;
struct CrtcCopy;
struct MachineCopy;
struct Z80State;
class QAction;
class QLineEdit;
class QMenu;
class QMenuBar;
class Ui_Debugger;

enum class MemorySource : int {
    CpuView = 0,       // 0000-FFFF through readMap
    RamCurrentMap = 1, // 0000-FFFF through writeMap
    RamBank = 2,       // one RAM bank, 0000-3FFF
    LowerRom = 3,      // 0000-3FFF
    UpperRomSlot = 4,  // one slot, shown at C000-FFFF
    Cartridge = 5,     // one cartridge page, shown at C000-FFFF
};

class Debugger : public QDialog {
    Q_OBJECT
public:
    explicit Debugger(QWidget* parent = nullptr);
    ~Debugger() override;

    // Rebuilds every view from the machine state, then enables the window.
    void refreshAll();
    void updateZ80Panel();
    void updateCrtcPanel();
    void fillMemoryDetailCombo();
    // refreshAll, keeping the listing's first visible address at the top.
    void refreshKeepingSelection();

    Ui_Debugger* form() const { return ui; }
    const QList<uint16_t>& listingAddresses() const { return rowAddresses; }
    DisassemblyModel* listingModel() const { return disasmModel; }
    MemoryTableModel* memoryTable() const { return memoryModel; }

    // Why Save binary may not write a file (one the machine's media still need); unset: none.
    SaveRefusal outputRefusal;

public slots:
    void onRunClicked();
    void onStepInClicked();
    void onStepOverClicked();
    void onStepOutClicked();
    void onRunToClicked();
    void onResetNopsClicked();
    void onToggleBreakpointClicked();
    void onEditBreakpointConditionClicked();
    void onGoToClicked();
    void onMemorySourceChanged(int index);
    void onMemoryDetailChanged(int index);
    void onZ80FieldEdited();
    void onCRTCFieldEdited();
    void onStackClicked(const QModelIndex& index);
    void onMemoryItemChanged(unsigned address, const QString& text);
    void onMenuMemoryEnterBytes();
    void onMenuMemoryLoadBinaryFile();
    void onMenuMemorySaveBinaryFile();
    void onMenuMemoryFindBytes();
    void onMenuMemoryFindNext();
    void onMenuMemoryGoTo();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void buildMenus();
    // Disables the window until the next refresh; what it waits for, when not empty, goes
    // into the title. F5 still breaks meanwhile.
    void waitForStop(const QString& target);
    void rebuildMemoryTable(MachineCopy& copy);
    void fillGateArrayPanel(const MachineCopy& copy);
    void showZ80Panel(const Z80State& state);
    void showCrtcPanel(const CrtcCopy& crtc);
    bool askAddress(int& address);
    // Finishes the edit of the focused panel field before a command reads the machine.
    void commitFocusedEdit();
    int currentRow() const; // of the listing, -1 for none
    void selectRow(int row);
    int firstRowOf(uint16_t address) const;
    void showMemoryCell(int offset);
    bool memorySourceRange(int& base, int& size) const;
    QList<QLineEdit*> z80Fields() const;
    QList<QLineEdit*> crtcFields() const;

    Ui_Debugger* ui;
    QList<uint16_t> rowAddresses;
    std::set<uint16_t> disasmAnchors; // only grows
    DisassemblyModel* disasmModel;
    QStringListModel* stackModel;
    EnterBytesDialog* enterBytesDialog = nullptr;
    QString findPattern;
    int findPosition = 0;
    MemoryTableModel* memoryModel;
    int memorySource = 0;
    int memoryDetail = 0;

    // Set by Step Over, Step Out and Run To until the refresh that follows the stop.
    bool waitingForStop = false;
    QString formTitle;

    QMenuBar* menuBar = nullptr;
    QMenu* menuDebug = nullptr;
    QMenu* menuMemory = nullptr;
};
