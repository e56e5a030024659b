/*
 * Builds the debugger window and fills it with snapshots of the emulated machine. A full refresh
 * copies the machine state once under MachineLock, then lets go of the lock and works out the
 * disassembly rows, memory table, register panels and stack list from that copy, so they all show
 * the same instant. rowAddresses ties each disassembly row to its address and must stay in step
 * with the rows given to disasmModel, because selection and scrolling are carried across a refresh
 * by address. The constructor sets up widgets, models and combos before it connects the combo and
 * edit handlers, and the destructor silences the edits before it frees anything.
 */
#include "debugger/debugger.h"

#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/io/ppi.h"
#include "core/memory/memory.h"
#include "core/run/breakpoints.h"
#include "core/run/machine_lock.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "core/video/monitor.h"
#include "debugger/debugger_copy.h"
#include "debugger/disasm.h"
#include "debugger/enterbytesdialog.h"
#include "debugger/ui_debugger.h"

#include <QAction>
#include <QBrush>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>

#include <algorithm>
#include <cstring>

// The three models are created without a parent, so Qt does not free them with the window; the
// destructor deletes them.
Debugger::Debugger(QWidget* parent)
    : QDialog(parent), ui(new Ui_Debugger), disasmModel(new DisassemblyModel), stackModel(new QStringListModel),
      memoryModel(new MemoryTableModel) {
    ui->setupUi(this);
    formTitle = windowTitle();
    ui->listDisassembly->setModel(disasmModel);

    ui->listMemory->setModel(memoryModel);
    ui->listMemory->horizontalHeader()->hide();
    ui->listMemory->verticalHeader()->hide();
    ui->listMemory->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->listMemory->verticalHeader()->setMinimumSectionSize(1);
    ui->listMemory->verticalHeader()->setDefaultSectionSize(15);
    ui->listMemory->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->listMemory->horizontalHeader()->setMinimumSectionSize(20);
    // Two digits of the form's font fit 20 pixels; DejaVu's take 22.
    ui->listMemory->horizontalHeader()->setDefaultSectionSize(22);
    ui->listMemory->setTextElideMode(Qt::ElideNone);
    ui->listMemory->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                    QAbstractItemView::AnyKeyPressed);
    connect(memoryModel, &MemoryTableModel::cellEdited, this, &Debugger::onMemoryItemChanged);

    ui->listStack->setModel(stackModel);
    connect(ui->listStack, &QListView::clicked, this, &Debugger::onStackClicked);

    // The two ROM boxes choose the mapping only in the custom view, so they are greyed out in the
    // CPU view. The listing is rebuilt at once because the bytes it decodes may come from other
    // memory.
    const auto switchView = [this] {
        ui->chkDisLoRom->setEnabled(ui->rbDisCustom->isChecked());
        ui->chkDisHiRom->setEnabled(ui->rbDisCustom->isChecked());
        refreshKeepingSelection();
    };
    connect(ui->rbDisCpu, &QRadioButton::toggled, this, switchView);
    connect(ui->rbDisCustom, &QRadioButton::toggled, this, switchView);
    connect(ui->chkDisLoRom, &QCheckBox::toggled, this, &Debugger::refreshKeepingSelection);
    connect(ui->chkDisHiRom, &QCheckBox::toggled, this, &Debugger::refreshKeepingSelection);

    {
        const QSignalBlocker block(ui->cmbMemorySource);
        ui->cmbMemorySource->clear();
        const char* const sources[] = {"CPU view",  "RAM (current map)", "RAM bank",
                                       "Lower ROM", "Upper ROM slot",    "Cartridge"};
        // Each entry carries its position, 0 to 5, as item data, so the order of the names fixes
        // the numbers; inserting a name in the middle would renumber those after it.
        for (int value = 0; value < 6; ++value) ui->cmbMemorySource->addItem(tr(sources[value]), value);
        ui->cmbMemorySource->setCurrentIndex(0);
    }
    // Filled before the two connections below, so that setting up the combos does not run their
    // change handlers on a half-built window.
    fillMemoryDetailCombo();
    connect(ui->cmbMemorySource, &QComboBox::currentIndexChanged, this, &Debugger::onMemorySourceChanged);
    connect(ui->cmbMemoryDetail, &QComboBox::currentIndexChanged, this, &Debugger::onMemoryDetailChanged);

    // editingFinished comes from Return or from the focus leaving the field, not from setText, so
    // the panels can be refilled by the program without the values being taken for user edits.
    for (QLineEdit* edit : z80Fields()) connect(edit, &QLineEdit::editingFinished, this, &Debugger::onZ80FieldEdited);
    for (QLineEdit* edit : crtcFields()) connect(edit, &QLineEdit::editingFinished, this, &Debugger::onCRTCFieldEdited);

    // These fields only display state. A child disabled explicitly stays disabled when the whole
    // window is enabled again, so the setEnabled(true) at the end of refreshAll does not open them
    // for editing.
    for (QWidget* w : {static_cast<QWidget*>(ui->txtPen), static_cast<QWidget*>(ui->txtMode),
                       static_cast<QWidget*>(ui->txtVideoAddr), static_cast<QWidget*>(ui->txtR52),
                       static_cast<QWidget*>(ui->txtPPI), static_cast<QWidget*>(ui->chkLoR),
                       static_cast<QWidget*>(ui->chkHiR), static_cast<QWidget*>(ui->chkCartridge)})
        w->setEnabled(false);

    buildMenus();
    // findChildren searches the whole tree below the window. As buildMenus has already created the
    // EnterBytesDialog as a child, any line edit inside that dialog gets the filter too; a line
    // edit added after this loop would not.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->installEventFilter(this);
}

Debugger::~Debugger() {
    // A pending edit would otherwise finish into a half-destroyed window.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        edit->removeEventFilter(this);
        edit->blockSignals(true);
    }
    delete memoryModel;
    delete stackModel;
    delete disasmModel;
    delete ui;
}

// Creates the menu bar and both menus from tables of entries. The actions are children of the
// window, so Qt frees them with it, and their object names let them be looked up with findChild.
void Debugger::buildMenus() {
    menuBar = new QMenuBar(this);
    menuBar->setObjectName("menuBar");
    menuBar->setGeometry(0, 0, width(), 24);
    struct Entry {
        const char* name;
        const char* text;
        QKeySequence key;
        void (Debugger::*slot)();
    };
    const auto fill = [this](QMenu* menu, std::initializer_list<Entry> entries) {
        for (const Entry& e : entries) {
            // An entry with a null name stands for a separator; its other members are not read.
            if (!e.name) {
                menu->addSeparator();
                continue;
            }
            auto* action = new QAction(tr(e.text), this);
            action->setObjectName(QLatin1String(e.name));
            action->setShortcut(e.key);
            // The slots take no argument, so Qt drops the checked flag that triggered carries.
            connect(action, &QAction::triggered, this, e.slot);
            menu->addAction(action);
        }
    };
    menuDebug = menuBar->addMenu(tr("&Debug"));
    menuDebug->setObjectName("menuDebug");
    fill(menuDebug, {
                        {"actionRun", "Run", QKeySequence(Qt::Key_F5), &Debugger::onRunClicked},
                        {"actionStepIn", "Step In", QKeySequence(Qt::Key_F7), &Debugger::onStepInClicked},
                        {"actionStepOver", "Step Over", QKeySequence(Qt::Key_F8), &Debugger::onStepOverClicked},
                        {"actionStepOut", "Step Out", QKeySequence(Qt::Key_F6), &Debugger::onStepOutClicked},
                        {"actionRunTo", "Run To", QKeySequence(Qt::Key_F4), &Debugger::onRunToClicked},
                        {"actionToggleBreakpoint", "Toggle Breakpoint", QKeySequence(Qt::Key_F9),
                         &Debugger::onToggleBreakpointClicked},
                        {"actionEditCondition", "Edit Condition...", QKeySequence(Qt::SHIFT | Qt::Key_F9),
                         &Debugger::onEditBreakpointConditionClicked},
                        {"actionGoTo", "Go To...", QKeySequence(Qt::Key_F3), &Debugger::onGoToClicked},
                        {"actionResetNops", "Reset NOPS", QKeySequence(Qt::Key_F12), &Debugger::onResetNopsClicked},
                    });
    enterBytesDialog = new EnterBytesDialog(this);
    menuMemory = menuBar->addMenu(tr("&Memory"));
    menuMemory->setObjectName("menuMemory");
    fill(menuMemory,
         {
             {"actionEnterBytes", "Enter bytes...", QKeySequence(), &Debugger::onMenuMemoryEnterBytes},
             {"actionLoadBinary", "Load binary...", QKeySequence(), &Debugger::onMenuMemoryLoadBinaryFile},
             {"actionSaveBinary", "Save binary...", QKeySequence(), &Debugger::onMenuMemorySaveBinaryFile},
             {nullptr, nullptr, QKeySequence(), nullptr},
             {"actionMemoryGoTo", "Go to...", QKeySequence(), &Debugger::onMenuMemoryGoTo},
             {"actionFindBytes", "Find bytes...", QKeySequence(QKeySequence::Find), &Debugger::onMenuMemoryFindBytes},
             {"actionFindNext", "Find next", QKeySequence(Qt::CTRL | Qt::Key_G), &Debugger::onMenuMemoryFindNext},
         });
}

// The fields whose edits go to onZ80FieldEdited. txtNOPS is left out: showZ80Panel fills it, but
// an edit there is not passed on.
QList<QLineEdit*> Debugger::z80Fields() const {
    return {ui->txtAF, ui->txtBC, ui->txtDE, ui->txtHL, ui->txtAF_, ui->txtBC_, ui->txtDE_, ui->txtHL_,  ui->txtIX,
            ui->txtIY, ui->txtPC, ui->txtSP, ui->txtI,  ui->txtR,   ui->txtIM,  ui->txtIRQ, ui->txtIFF1, ui->txtIFF2};
}

// The fields whose edits go to onCRTCFieldEdited. The beam position, txtHPos and txtVPos, is shown
// by showCrtcPanel but is not in this list.
QList<QLineEdit*> Debugger::crtcFields() const {
    return {ui->txtHT,  ui->txtHCC, ui->txtHD,  ui->txtHSP, ui->txtHSW, ui->txtHSC, ui->txtVSW,  ui->txtVSC, ui->txtVT,
            ui->txtVCC, ui->txtVD,  ui->txtVSP, ui->txtMRA, ui->txtRA,  ui->txtVTA, ui->txtVTAC, ui->txtDSA, ui->txtMA};
}

// Redraws everything from one new copy, keeps the selected address where it still has a row, and
// centres the listing on PC.
void Debugger::refreshAll() {
    const QModelIndex current = ui->listDisassembly->currentIndex();
    // The row is checked against rowAddresses as well, since that list is empty before the first
    // refresh; -1 means there is nothing to restore.
    const int rememberedRow = current.isValid() && current.row() < rowAddresses.size() ? current.row() : -1;
    const int remembered = rememberedRow >= 0 ? rowAddresses[rememberedRow] : -1;

    // On the heap because the copy holds tables covering the full 64 KB address space, which are
    // large for a stack frame.
    auto copy = std::make_unique<MachineCopy>();
    {
        // Held for the copy alone, so the slow work of disassembling and filling widgets does not
        // keep the lock from others.
        const MachineLock lock;
        captureMachine(*copy, ui->rbDisCustom->isChecked(), ui->chkDisLoRom->isChecked(), ui->chkDisHiRom->isChecked(),
                       memorySource, memoryDetail);
    }

    // Z80 instructions differ in length, so decoding from the wrong byte can step over an address:
    // with 3E 21 at #4000, one two-byte instruction covers #4001 and no row starts there. The
    // anchors, PC and the breakpoints are therefore handed to buildListing. The list is unsorted
    // and may hold duplicates, such as a breakpoint at PC.
    std::vector<uint32_t> syncPoints(disasmAnchors.begin(), disasmAnchors.end());
    syncPoints.push_back(copy->z80.PC);
    for (uint32_t address = 0; address < 0x10000; ++address)
        if (copy->breakpointFlags[address]) syncPoints.push_back(address);
    std::vector<ListingRow> rows = buildListing(copy->listingView(), std::move(syncPoints));

    // The elements start as 0, which is what a row without a breakpoint keeps.
    std::vector<uint8_t> markers(rows.size());
    rowAddresses.clear();
    rowAddresses.reserve(int(rows.size()));
    int pcRow = -1;
    for (size_t r = 0; r < rows.size(); ++r) {
        const uint16_t address = rows[r].address;
        if (copy->breakpointFlags[address])
            markers[r] = breakpointConditions[address].empty() ? DisassemblyModel::Breakpoint
                                                               : DisassemblyModel::ConditionalBreakpoint;
        rowAddresses.append(address);
        // Takes the first row at or after PC, so a row is still marked when none starts exactly
        // there. With rows at #4000 and #4003 and PC at #4001, the second is taken. It stays -1 if
        // all rows lie below PC.
        if (pcRow < 0 && address >= copy->z80.PC) pcRow = int(r);
    }
    // rows and markers are moved away here and must not be read afterwards; later lookups go
    // through rowAddresses.
    disasmModel->setRows(std::move(rows), std::move(markers), pcRow);

    // The old row number means nothing in the new listing, so the selection is found again by
    // address. If that address no longer starts a row, the PC row is selected.
    const int selected =
        remembered >= 0 && firstRowOf(uint16_t(remembered)) >= 0 ? firstRowOf(uint16_t(remembered)) : pcRow;
    ui->listDisassembly->setCurrentIndex(disasmModel->index(selected));
    ui->listDisassembly->scrollTo(disasmModel->index(pcRow), QAbstractItemView::PositionAtCenter);

    rebuildMemoryTable(*copy);
    showZ80Panel(copy->z80);
    showCrtcPanel(copy->crtc);
    fillGateArrayPanel(*copy);

    QStringList stack;
    stack.reserve(256);
    // Lists 256 words upwards from SP, and the 16-bit cast wraps at the top of memory: with SP at
    // #FFFE, the first entry reads #FFFE and #FFFF and the second starts at #0000.
    for (int k = 0; k < 256; ++k) {
        const uint16_t a = uint16_t(copy->z80.SP + 2 * k);
        // The low byte comes first. The address of the high byte is wrapped separately, so a word
        // at #FFFF takes its high byte from #0000 and not from past the end of the array.
        const uint16_t word = uint16_t(copy->cpu[a] | copy->cpu[uint16_t(a + 1)] << 8);
        stack.append(QString::asprintf("%04X:%04X", a, word));
    }
    stackModel->setStringList(stack);
    ui->lblDisHiRomSel->setText(QStringLiteral("Selected: #%1").arg(QString::asprintf("%02X", copy->upperRomNumber)));
    // A refresh ends a pending wait for the machine to stop, so the form's own title is put back.
    if (waitingForStop) {
        waitingForStop = false;
        setWindowTitle(formTitle);
    }
    setEnabled(true);
}

// Binary search, so rowAddresses must be in ascending order. Returns -1 when no row starts exactly
// at the address, even if an instruction covers it.
int Debugger::firstRowOf(uint16_t address) const {
    const auto it = std::lower_bound(rowAddresses.cbegin(), rowAddresses.cend(), address);
    return it != rowAddresses.cend() && *it == address ? int(it - rowAddresses.cbegin()) : -1;
}

// Shows either the bytes of the chosen source or the message that stands in for them. The bytes
// are moved out of the copy, so copy.source must not be used after this call.
void Debugger::rebuildMemoryTable(MachineCopy& copy) {
    const int scroll = ui->listMemory->verticalScrollBar()->value();
    ui->label->setText(QStringLiteral("MEM   0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F"));
    if (!copy.sourceMessage.isEmpty()) {
        memoryModel->setMessage(copy.sourceMessage);
    } else {
        memoryModel->setBytes(std::move(copy.source), copy.sourceBase);
        ui->listMemory->setColumnWidth(0, 40);
    }
    // Lays the table out now rather than at the next event, so that the scroll bar has its new
    // range before the old position is restored; setValue clamps to the range in force.
    ui->listMemory->doItemsLayout();
    ui->listMemory->verticalScrollBar()->setValue(scroll);
}

// Refreshes this panel alone, without rebuilding the listing or the memory table. As in
// refreshAll, the lock covers only the copying.
void Debugger::updateZ80Panel() {
    Z80State state;
    {
        const MachineLock lock;
        getZ80State(state);
    }
    showZ80Panel(state);
}

void Debugger::showZ80Panel(const Z80State& s) {
    const auto hex = [](QLineEdit* edit, unsigned value, int width) {
        // The width is a minimum padded with zeros: 0x3F becomes 003F at width 4 and 3F at width
        // 2.
        edit->setText(QString::asprintf("%0*X", width, value));
    };
    const std::pair<QLineEdit*, uint16_t> pairs[] = {
        {ui->txtAF, s.AF},   {ui->txtBC, s.BC},   {ui->txtDE, s.DE},   {ui->txtHL, s.HL},
        {ui->txtIX, s.IX},   {ui->txtIY, s.IY},   {ui->txtPC, s.PC},   {ui->txtSP, s.SP},
        {ui->txtAF_, s.AF_}, {ui->txtBC_, s.BC_}, {ui->txtDE_, s.DE_}, {ui->txtHL_, s.HL_},
    };
    for (const auto& [edit, value] : pairs) hex(edit, value, 4);
    hex(ui->txtI, s.I, 2);
    hex(ui->txtR, s.R, 2);
    const std::pair<QCheckBox*, uint8_t> flags[] = {
        {ui->chkFlagS, s.S}, {ui->chkFlagZ, s.Z},  {ui->chkFlag5, s.Y}, {ui->chkFlagH, s.H},
        {ui->chkFlag3, s.X}, {ui->chkFlagP, s.PV}, {ui->chkFlagN, s.N}, {ui->chkFlagC, s.C},
    };
    for (const auto& [box, value] : flags) box->setChecked(value != 0);
    ui->txtIM->setText(QString::number(s.IM));
    ui->txtIRQ->setText(s.intLine ? QStringLiteral("1") : QStringLiteral("0"));
    ui->txtIFF1->setText(s.IFF1 ? QStringLiteral("1") : QStringLiteral("0"));
    ui->txtIFF2->setText(s.IFF2 ? QStringLiteral("1") : QStringLiteral("0"));
    ui->txtNOPS->setText(QString::number(s.microseconds));
}

// The counterpart of updateZ80Panel for the CRT controller: copy under the lock, then draw without
// it.
void Debugger::updateCrtcPanel() {
    CrtcCopy crtc;
    {
        const MachineLock lock;
        captureCrtc(crtc);
    }
    showCrtcPanel(crtc);
}

void Debugger::showCrtcPanel(const CrtcCopy& c) {
    const std::pair<QLineEdit*, int> decimals[] = {
        {ui->txtHT, c.r0},
        {ui->txtHD, c.r1},
        {ui->txtHSP, c.r2},
        {ui->txtHSW, c.hsyncWidth},
        {ui->txtVSW, c.vsyncWidth},
        {ui->txtVT, c.r4},
        {ui->txtVTA, c.r5},
        {ui->txtVD, c.r6},
        {ui->txtVSP, c.r7},
        {ui->txtMRA, c.r9},
        {ui->txtHCC, c.c0},
        {ui->txtVCC, c.c4},
        {ui->txtRA, c.c9},
        {ui->txtHSC, c.hsyncCounter},
        {ui->txtVSC, c.vsyncCounter},
        {ui->txtVTAC, c.adjustCounter},
        {ui->txtHPos, c.beamColumn},
        {ui->txtVPos, c.lineCount},
    };
    for (const auto& [edit, value] : decimals) edit->setText(QString::number(value));
    ui->txtDSA->setText(QString::asprintf("%04X", c.startAddress));
    ui->txtMA->setText(QString::asprintf("%04X", c.ma));
    ui->chkHDISP->setChecked(c.hDisplay != 0);
    ui->chkVDISP->setChecked(c.vDisplay != 0);
    ui->chkHSYNC->setChecked(c.hsync != 0);
    ui->chkVSYNC->setChecked(c.vsync != 0);

    // The register the next data write goes to, compared as stored (all eight bits).
    const std::pair<QLineEdit*, int> marks[] = {
        {ui->txtHT, 0},  {ui->txtHD, 1}, {ui->txtHSP, 2}, {ui->txtHSW, 3}, {ui->txtVSW, 3},  {ui->txtVT, 4},
        {ui->txtVTA, 5}, {ui->txtVD, 6}, {ui->txtVSP, 7}, {ui->txtMRA, 9}, {ui->txtDSA, 12},
    };
    for (const auto& [edit, reg] : marks) {
        // The start address spans registers 12 and 13 but has one field, so either selection marks
        // it. Register 3 holds both sync widths and marks two fields. A selection with no entry in
        // the table, such as 8, marks nothing.
        const bool marked = c.selectedRegister == reg || (reg == 12 && c.selectedRegister == 13);
        // An empty style sheet removes the mark left by an earlier selection.
        edit->setStyleSheet(marked ? QStringLiteral("background-color: #505010; color: white;") : QString());
    }
}

void Debugger::fillGateArrayPanel(const MachineCopy& copy) {
    const GateArrayCopy& ga = copy.gateArray;
    ui->txtPen->setText(QString::number(ga.selectedPen));
    ui->txtMode->setText(QString::number(ga.screenMode));
    ui->txtVideoAddr->setText(QString::asprintf("%04X", ga.videoAddress));
    ui->txtR52->setText(QString::number(ga.rasterCounter));
    const auto ink = [](QLabel* cell, uint8_t colour) {
        // The mask keeps the index within the 32 palette rows. The cells use the colour palette
        // whatever monitor type is set.
        const uint8_t* rgb = colourMonitorPalette[colour & 31];
        // Weighted brightness times 1000, so the limit is 128 on a scale of 0 to 255. Pure blue
        // gives 114 * 255 = 29070 and gets white text; pure green gives 587 * 255 = 149685 and
        // gets black.
        const bool dark = 299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] < 128000;
        // Shown with 0x40 added, so hardware colour 20 appears as 54.
        cell->setText(QString::asprintf("%02X", colour + 0x40));
        cell->setStyleSheet(QStringLiteral("background-color: rgb(%1, %2, %3); color: %4; border: 1px solid #808080; "
                                           "font-family: \"%5\"; font-size: 9pt;")
                                .arg(rgb[0])
                                .arg(rgb[1])
                                .arg(rgb[2])
                                .arg(dark ? QStringLiteral("white") : QStringLiteral("black"),
                                     QString::fromLatin1(debuggerMonoFamily)));
    };
    ink(ui->txtBorder, ga.borderInk);
    for (int pen = 0; pen < 16; ++pen) ink(ui->txtInk[pen], ga.inks[pen]);
    ui->chkLoR->setChecked(ga.lowerRomEnabled != 0);
    ui->chkHiR->setChecked(ga.upperRomEnabled != 0);
    ui->chkCartridge->setChecked(copy.cartridgeMode);
    QString bits;
    // Highest bit first, so 0x82 is shown as 10000010.
    for (int bit = 7; bit >= 0; --bit) bits += (copy.ppiControl >> bit) & 1 ? QLatin1Char('1') : QLatin1Char('0');
    ui->txtPPI->setText(bits);
}

// Rebuilds the second combo for the current memorySource. Signals are blocked because clearing and
// refilling would otherwise run onMemoryDetailChanged for each change of index. memoryDetail is
// only read here, not written.
void Debugger::fillMemoryDetailCombo() {
    const QSignalBlocker block(ui->cmbMemoryDetail);
    QComboBox* combo = ui->cmbMemoryDetail;
    combo->clear();
    if (memorySource == int(MemorySource::UpperRomSlot)) {
        bool present[upperRomSlotCount];
        {
            const MachineLock lock;
            // Only the null checks need the lock, so the combo is filled from these flags after it
            // is released.
            for (int i = 0; i < upperRomSlotCount; ++i) present[i] = upperRomSlots[i] != nullptr;
        }
        for (int i = 0; i < upperRomSlotCount; ++i)
            combo->addItem(QStringLiteral("Slot %1%2").arg(i).arg(present[i] ? QString() : QStringLiteral(" (empty)")),
                           i);
    } else if (memorySource == int(MemorySource::Cartridge)) {
        // The label counts from 128 while the item data counts from 0: Bank #80 carries 0 and Bank
        // #81 carries 1.
        for (int i = 128; i < 128 + cartridgePageCount; ++i)
            combo->addItem(QStringLiteral("Bank #%1").arg(QString::asprintf("%02X", i)), i - 128);
    } else if (memorySource == int(MemorySource::RamBank)) {
        const int banks = machineModel == 2 ? 8 : 4;
        for (int i = 0; i < banks; ++i) combo->addItem(QStringLiteral("Bank %1").arg(i), i);
    }
    // The sources without a branch above leave the combo empty, and it is then disabled.
    combo->setEnabled(combo->count() > 0);
    // Item numbers and positions agree in each branch, so memoryDetail serves as the index. A
    // value beyond the new list, such as 6 with four banks, shows the first entry.
    if (memoryDetail >= 0 && memoryDetail < combo->count())
        combo->setCurrentIndex(memoryDetail);
    else if (combo->count() > 0)
        combo->setCurrentIndex(0);
}

// Runs refreshAll, which scrolls to PC, and then brings the address that was at the top of the
// listing back to the top.
void Debugger::refreshKeepingSelection() {
    const QModelIndex top = ui->listDisassembly->indexAt(QPoint(0, 0));
    const uint16_t address = top.isValid() && top.row() < rowAddresses.size() ? rowAddresses[top.row()] : 0;
    refreshAll();
    // If the address no longer starts a row, for instance because the view now decodes other
    // bytes, the listing stays centred on PC.
    const int row = firstRowOf(address);
    if (row >= 0) ui->listDisassembly->scrollTo(disasmModel->index(row), QAbstractItemView::PositionAtTop);
}
