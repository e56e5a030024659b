// What the Debugger does when the user acts on it: run control, breakpoints, navigation,
// panel and memory edits, and the memory tools.
#include "debugger/debugger.h"

#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/files/read_file.h"
#include "core/files/write_file_qt.h"
#include "core/memory/memory.h"
#include "core/run/breakpoints.h"
#include "core/run/condition.h"
#include "core/run/machine_lock.h"
#include "core/run/run_control.h"
#include "core/video/crtc.h"
#include "debugger/debugger_copy.h"
#include "debugger/enterbytesdialog.h"
#include "frontend/savedialog/savedialog.h"
#include "debugger/step_over.h"
#include "debugger/ui_debugger.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>

#include <array>
#include <cstring>

namespace {

// Held as qint64 so that the sums on file sizes and save lengths below are done in 64 bits.
constexpr qint64 addressSpaceBytes = 0x10000;
// Largest file "Load binary" reads; far more than the machine's memory.
constexpr int maxBinaryFileMb = 16;

QString binaryFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/BIN");
}

const QString binaryFilter = QStringLiteral("Binary Files (*.bin)");

// Bare hexadecimal 0000-FFFF, or nothing.
std::optional<uint16_t> parseAddress(const QString& text) {
    bool ok = false;
    // Empty text fails the conversion and gives nothing, just as 10000 does by being above FFFF.
    const uint value = text.trimmed().toUInt(&ok, 16);
    if (!ok || value > 0xFFFF) return std::nullopt;
    return uint16_t(value);
}

void warnNotAnAddress(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, QStringLiteral("\"%1\" is not an address (0000 to FFFF).").arg(text.trimmed()));
}

// Bare hexadecimal 1-7FFFFFFF; past 10000 the address space follows itself again.
std::optional<int> parseLength(const QString& text) {
    bool ok = false;
    // A signed conversion is what sets the upper limit: 80000000 does not fit an int, so it fails
    // here, while zero and negative values are caught by the check that follows.
    const int value = text.trimmed().toInt(&ok, 16);
    if (!ok || value <= 0) return std::nullopt;
    return value;
}

void warnNotALength(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title,
                         QStringLiteral("\"%1\" is not a length (1 to 7FFFFFFF).").arg(text.trimmed()));
}

// A page that holds memory of its own: a RAM bank, the lower ROM, an upper ROM slot or a
// cartridge page, as opposed to the shared zero page of an empty slot or the page that
// writes without RAM go to. Under the machine lock.
bool ownedPage(const uint8_t* page, bool& inCartridge) {
    // The cartridge is tested first and by range, so a page inside it sets inCartridge even if it
    // is also mapped as the lower ROM or as a slot. The caller uses that flag to mark the
    // cartridge as modified.
    inCartridge = cartridgeRom && page >= cartridgeRom && page < cartridgeRom + cartridgeBytes;
    if (inCartridge || (page && page == lowerRom)) return true;
    for (const uint8_t* bank : ramBanks)
        if (bank && bank == page) return true;
    for (const uint8_t* slot : upperRomSlots)
        if (slot && slot == page) return true;
    return false;
}

// The word at address as the Z80 reads it, the high byte wrapping to 0000. Under the lock.
uint16_t readWord(uint16_t address) {
    // Each byte goes through the map on its own because a word may straddle two pages: at 3FFF the
    // low byte is the last of page 0 and the high byte the first of page 1. At FFFF the cast makes
    // the high address 0000.
    const uint16_t high = uint16_t(address + 1);
    return uint16_t(readMap[address >> 14][address & 0x3FFF] | readMap[high >> 14][high & 0x3FFF] << 8);
}

// Narrower than ownedPage: ROM and cartridge pages fail here, and so does the page that takes
// writes where no RAM is mapped.
bool isRamBank(const uint8_t* page) {
    for (const uint8_t* bank : ramBanks)
        if (bank && bank == page) return true;
    return false;
}

// What a run to address is waiting for, as the title says it: "running to &4000".
QString towards(const char* what, uint16_t address) {
    return QStringLiteral("%1 to &%2").arg(QLatin1String(what), QString::asprintf("%04X", address));
}

} // namespace

// Commands call this first so that they act on what the user sees in the panels, for example a PC
// typed but not yet confirmed. With no line edit in focus it does nothing.
void Debugger::commitFocusedEdit() {
    auto* edit = qobject_cast<QLineEdit*>(focusWidget());
    if (!edit) return;
    if (edit->isModified()) {
        // An edit that was not typed into is left alone, and so is a line edit that belongs to
        // neither panel.
        if (z80Fields().contains(edit))
            onZ80FieldEdited();
        else if (crtcFields().contains(edit))
            onCRTCFieldEdited();
    }
    // The handlers above have refilled the panel by now, which clears the modified mark, so losing
    // the focus has nothing left to write a second time.
    edit->clearFocus();
}

// A disabled window takes no shortcuts, so F5 reaches a waiting one as a plain key press,
// here ahead of QWidget::event, which drops it.
bool Debugger::event(QEvent* event) {
    if (waitingForStop && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // F5 with a modifier, like other keys, goes on to the base class. Outside a wait this
        // branch is skipped altogether, and F5 is left to the normal shortcut handling.
        if (key->key() == Qt::Key_F5 && key->modifiers() == Qt::NoModifier) {
            requestPause();
            return true;
        }
    }
    return QDialog::event(event);
}

bool Debugger::eventFilter(QObject* watched, QEvent* event) {
    // Shortcuts and clicks on another widget can start a command without moving the focus first,
    // so the pending edit is written before the event is delivered. A click inside the focused
    // field itself must not end its edit.
    if (event->type() == QEvent::Shortcut || (event->type() == QEvent::MouseButtonPress && watched != focusWidget()))
        commitFocusedEdit();
    return QDialog::eventFilter(watched, event);
}

void Debugger::onRunClicked() {
    // This has to come before requestRun, as onZ80FieldEdited writes registers only while the
    // machine is stopped.
    commitFocusedEdit();
    hide();
    requestRun();
}

void Debugger::onStepInClicked() {
    commitFocusedEdit();
    requestStep();
}

// Call this before making the run request: the test of emulatorRunning tells a machine that was
// already running from one this command is about to start. The refresh after the stop enables the
// window again.
void Debugger::waitForStop(const QString& target) {
    // A machine that runs already ignores the request, so there is no target to name.
    if (!target.isEmpty() && !emulatorRunning.load())
        setWindowTitle(QStringLiteral("%1 (F5 breaks) \u2014 %2").arg(target, formTitle));
    // With this flag set, event() still accepts F5 although the window is disabled.
    waitingForStop = true;
    setEnabled(false);
}

void Debugger::onStepOverClicked() {
    commitFocusedEdit();
    StepOverPlan plan;
    {
        const MachineLock lock;
        // The plan is made from the PC and the memory map under one lock, after the pending edit,
        // so a PC just typed counts. It yields either a single step or an address to run to.
        plan = planStepOver(readMap, z80.pc, z80.iff1 != 0);
    }
    // A single step ends at once: nothing to name.
    waitForStop(plan.singleStep ? QString() : towards("stepping over", plan.target));
    if (plan.singleStep)
        requestStep();
    else
        requestRunTo(plan.target);
}

void Debugger::onStepOutClicked() {
    commitFocusedEdit();
    uint16_t target;
    {
        const MachineLock lock;
        // The target is the word at SP, which is the return address only while nothing pushed
        // since the call is still on the stack.
        target = readWord(z80.sp);
    }
    waitForStop(towards("stepping out", target));
    requestRunTo(target);
}

void Debugger::onRunToClicked() {
    commitFocusedEdit();
    const int row = currentRow();
    // Without a selected row the command ends here, before waitForStop disables the window for a
    // stop that would not come.
    if (row < 0) return;
    waitForStop(towards("running", rowAddresses[row]));
    requestRunTo(rowAddresses[row]);
}

void Debugger::onResetNopsClicked() {
    commitFocusedEdit();
    {
        const MachineLock lock;
        // The lock covers only the write; refreshAll comes after the block because it takes the
        // lock itself to copy the machine state.
        z80.tStates = 0;
    }
    refreshAll();
}

void Debugger::showEvent(QShowEvent* event) {
    // The base class does the centring, and skips it once WA_Moved is set, so it has to run before
    // the attribute is set below.
    QDialog::showEvent(event);
    // Centred over the main window the first time; later pauses show it where it was left.
    setAttribute(Qt::WA_Moved);
}

void Debugger::closeEvent(QCloseEvent* event) {
    commitFocusedEdit();
    // Closing the window means the same as Run: the machine goes on. The event is ignored because
    // the dialog is only hidden and stays available for the next pause.
    requestRun();
    hide();
    event->ignore();
}

void Debugger::reject() {
    // Escape drops what was typed into a panel field: the shown values come back, so the
    // focus change that follows commits nothing.
    auto* edit = qobject_cast<QLineEdit*>(focusWidget());
    // QDialog::reject is not called on either path, so Escape leaves the Debugger open, whether or
    // not a field has the focus.
    if (!edit) return;
    updateZ80Panel();
    updateCrtcPanel();
    edit->clearFocus();
}

int Debugger::currentRow() const {
    const int row = ui->listDisassembly->currentIndex().row();
    // The view's index may be invalid, which gives row -1, or point past the end of the current
    // listing; both come back as -1, so callers may index rowAddresses with any row that is not
    // negative.
    return row >= 0 && row < rowAddresses.size() ? row : -1;
}

void Debugger::selectRow(int row) {
    // Rows out of range are ignored, so the result of firstRowOf can be passed in directly even
    // when it found nothing.
    if (row < 0 || row >= rowAddresses.size()) return;
    const QModelIndex index = disasmModel->index(row);
    ui->listDisassembly->setCurrentIndex(index);
    ui->listDisassembly->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void Debugger::onToggleBreakpointClicked() {
    commitFocusedEdit();
    const int row = currentRow();
    if (row < 0) return;
    const uint16_t address = rowAddresses[row];
    {
        const MachineLock lock;
        const uint8_t old = breakpointFlags[address];
        // Only bit 0 flips. The condition is dropped when the flag was exactly 1, that is when the
        // toggle leaves 0, so a breakpoint set here again later starts without the old expression.
        breakpointFlags[address] = old ^ 1;
        if (old == 1) breakpointConditions[address].clear();
    }
    refreshAll();
    selectRow(row);
}

void Debugger::onEditBreakpointConditionClicked() {
    commitFocusedEdit();
    const int row = currentRow();
    if (row < 0) return;
    const uint16_t address = rowAddresses[row];

    QInputDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Breakpoint condition @ &%1").arg(QString::asprintf("%04X", address)));
    dialog.setLabelText(QStringLiteral("Expression:"));
    dialog.setTextValue(QString::fromStdString(breakpointConditions[address]));
    dialog.resize(2 * dialog.sizeHint().width(), dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted) return;
    const QString text = dialog.textValue().trimmed();
    // Empty text skips the check and clears the condition below, leaving the breakpoint flag as it
    // is.
    if (!text.isEmpty()) {
        // Only the syntax is checked here: the inputs are zeros.
        static uint8_t zeroPage[pageBytes];
        static uint8_t* const zeroMap[4] = {zeroPage, zeroPage, zeroPage, zeroPage};
        const ConditionInputs inputs{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, zeroMap};
        // The parser's cursor points into this buffer and is still read after parsing, so the
        // bytes are kept in a named variable rather than a temporary.
        const QByteArray utf8 = text.toUtf8();
        ConditionParser parser(utf8.constData(), inputs);
        parser.parseLogicalOr();
        // The parser stops at the first character it cannot use. Trailing blanks are skipped so
        // that only real leftover text counts as an error.
        parser.skipSpace();
        QString message;
        if (parser.error)
            message = QString::fromStdString(parser.message);
        else if (*parser.cursor)
            message = QStringLiteral("trailing garbage near '%1'").arg(QString::fromUtf8(parser.cursor).left(1));
        if (!message.isEmpty()) {
            QMessageBox::warning(this, QStringLiteral("Invalid expression"), message);
            return;
        }
    }
    {
        const MachineLock lock;
        breakpointConditions[address] = text.toStdString();
        // Giving a condition also sets the breakpoint, so the expression takes effect on an
        // address that had none.
        if (!text.isEmpty()) breakpointFlags[address] = 1;
    }
    refreshAll();
    selectRow(row);
}

bool Debugger::askAddress(int& address) {
    bool accepted = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("Go to address"), QStringLiteral("Address (hex):"),
                                               QLineEdit::Normal, QString(), &accepted);
    // Cancelled, blank and invalid input all return false without a message and leave address
    // untouched.
    if (!accepted || text.trimmed().isEmpty()) return false;
    const std::optional<uint16_t> value = parseAddress(text);
    if (!value) return false;
    address = *value;
    return true;
}

void Debugger::onGoToClicked() {
    commitFocusedEdit();
    int address = 0;
    if (!askAddress(address)) return;
    // The anchor must be in the set before refreshAll rebuilds the listing, so that the
    // disassembly can begin a row at this very address instead of running over it inside an
    // instruction.
    disasmAnchors.insert(uint16_t(address));
    refreshAll();
    selectRow(firstRowOf(uint16_t(address)));
}

void Debugger::onStackClicked(const QModelIndex& index) {
    commitFocusedEdit();
    uint16_t word;
    {
        const MachineLock lock;
        // Row n of the stack view is the word at SP + 2n, wrapped to 16 bits: with SP at BFF8, row
        // 3 reads BFFE. SP is read afresh at the click.
        word = readWord(uint16_t(z80.sp + 2 * index.row()));
    }
    // The listing is rebuilt only when no row starts at the word yet; otherwise selecting the
    // existing row is enough.
    if (firstRowOf(word) < 0) {
        disasmAnchors.insert(word);
        refreshAll();
    }
    selectRow(firstRowOf(word));
}

// The memory table's addresses: base and size of the current source's range.
bool Debugger::memorySourceRange(int& base, int& size) const {
    switch (memorySource) {
    case 0:
    case 1:
        base = 0;
        size = 0x10000;
        return true;
    case 2:
    case 3:
        base = 0;
        size = 0x4000;
        return true;
    case 4:
    case 5:
        base = 0xC000;
        size = 0x4000;
        return true;
    default:
        // An unknown source still gets a size of 1, never 0, so callers that ignore the result can
        // divide by it.
        base = 0;
        size = 1;
        return false;
    }
}

// offset counts from the start of the source's range, not from address 0. A row holds 16 bytes and
// column 0 is not one of them: offset 0123 is row 18, column 4.
void Debugger::showMemoryCell(int offset) {
    const int row = offset / 16;
    ui->listMemory->scrollTo(memoryModel->index(row, 0), QAbstractItemView::PositionAtCenter);
    ui->listMemory->horizontalScrollBar()->setValue(0);
    ui->listMemory->setCurrentIndex(memoryModel->index(row, offset % 16 + 1));
}

void Debugger::onMenuMemoryGoTo() {
    commitFocusedEdit();
    int address = 0;
    int base = 0, size = 0;
    if (!askAddress(address) || !memorySourceRange(base, size)) return;
    // Addresses outside the shown range are ignored. For a source shown at C000, address C010
    // passes and becomes offset 0010, the first byte of the second row.
    if (address < base || address >= base + size) return;
    showMemoryCell(address - base);
}

void Debugger::onMemorySourceChanged(int index) {
    // A combo box reports index -1 when it has no current item, for instance while it is being
    // cleared.
    if (index < 0) return;
    memorySource = ui->cmbMemorySource->itemData(index).toInt();
    // The old detail numbered a bank, slot or page of the previous source, so it is reset before
    // the detail combo is refilled for the new one.
    memoryDetail = 0;
    fillMemoryDetailCombo();
    refreshAll();
}

void Debugger::onMemoryDetailChanged(int index) {
    if (index < 0) return;
    memoryDetail = ui->cmbMemoryDetail->itemData(index).toInt();
    refreshAll();
}

// Only the fields typed into since the panel was last filled are written: the others hold
// values from the last refresh, which the machine may have left since.
void Debugger::onZ80FieldEdited() {
    {
        const MachineLock lock;
        // A write while the machine runs would land in a half-done instruction: the panel
        // shows the machine's values again instead.
        if (!emulatorRunning.load()) {
            // The whole state is read, changed field by field and written back under one lock, so
            // registers that were not typed into return with their current values.
            Z80State s;
            getZ80State(s);
            const auto take = [](QLineEdit* edit, int base, auto& target, auto rule) {
                if (!edit->isModified()) return;
                bool ok = false;
                const uint value = edit->text().toUInt(&ok, base);
                if (ok) rule(target, value);
            };
            // Values too large for the register lose their upper digits: 12345 typed into HL
            // becomes 2345.
            const auto low16 = [](uint16_t& t, uint v) { t = uint16_t(v); };
            const auto low8 = [](uint8_t& t, uint v) { t = uint8_t(v); };
            const auto flag = [](uint8_t& t, uint v) { t = v ? 1 : 0; };
            const std::pair<QLineEdit*, uint16_t*> pairs[] = {
                {ui->txtAF, &s.AF},   {ui->txtBC, &s.BC},   {ui->txtDE, &s.DE},   {ui->txtHL, &s.HL},
                {ui->txtAF_, &s.AF_}, {ui->txtBC_, &s.BC_}, {ui->txtDE_, &s.DE_}, {ui->txtHL_, &s.HL_},
                {ui->txtIX, &s.IX},   {ui->txtIY, &s.IY},   {ui->txtPC, &s.PC},   {ui->txtSP, &s.SP},
            };
            for (const auto& [edit, target] : pairs) take(edit, 16, *target, low16);
            take(ui->txtI, 16, s.I, low8);
            take(ui->txtR, 16, s.R, low8);
            take(ui->txtIM, 10, s.IM, [](uint8_t& t, uint v) {
                // Z80 interrupt modes are 0, 1 and 2; other numbers leave the mode unchanged, and
                // the panel shows it again.
                if (v <= 2) t = uint8_t(v);
            });
            take(ui->txtIRQ, 10, s.intLine, flag);
            take(ui->txtIFF1, 10, s.IFF1, flag);
            take(ui->txtIFF2, 10, s.IFF2, flag);
            setZ80State(s);
        }
    }
    updateZ80Panel();
}

// As for the Z80 panel, only typed fields are written; the CRTC takes them also while the
// machine runs.
void Debugger::onCRTCFieldEdited() {
    {
        const MachineLock lock;
        CRTC& c = *currentCrtc;
        const auto take = [](QLineEdit* edit, int base, auto store) {
            if (!edit->isModified()) return;
            bool ok = false;
            const uint value = edit->text().toUInt(&ok, base);
            if (ok) store(value);
        };
        const std::pair<QLineEdit*, uint8_t*> bytes[] = {
            {ui->txtHT, &c.r0},
            {ui->txtHD, &c.r1},
            {ui->txtHSP, &c.r2},
            {ui->txtHSW, &c.hsyncWidth},
            {ui->txtVSW, &c.vsyncWidth},
            {ui->txtVT, &c.r4},
            {ui->txtVTA, &c.r5},
            {ui->txtVD, &c.r6},
            {ui->txtVSP, &c.r7},
            {ui->txtMRA, &c.r9},
            {ui->txtHCC, &c.c0},
            {ui->txtVCC, &c.c4},
            {ui->txtRA, &c.c9},
            {ui->txtHSC, &c.hsyncCounter},
            {ui->txtVSC, &c.vsyncCounter},
            {ui->txtVTAC, &c.adjustCounter},
        };
        // These fields are decimal and keep the low 8 bits, so 300 is stored as 44. Text that is
        // not a number leaves the register alone.
        for (const auto& [edit, target] : bytes) take(edit, 10, [field = target](uint v) { *field = uint8_t(v); });
        // The start address is one hexadecimal field over two registers: 3000 puts 30 in r12 and
        // 00 in r13.
        take(ui->txtDSA, 16, [&c](uint v) {
            c.r12 = uint8_t(v >> 8);
            c.r13 = uint8_t(v);
        });
        take(ui->txtMA, 16, [&c](uint v) { c.ma = uint16_t(v); });
    }
    updateCrtcPanel();
}

// Whatever happens to the typed text, the cell ends up showing the byte read back from memory, so
// rejected input such as 1FF simply restores the old value.
void Debugger::onMemoryItemChanged(unsigned address, const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    bool shown = false;
    uint8_t byte = 0;
    {
        const MachineLock lock;
        uint8_t* cell = nullptr;
        bool writable = true;
        bool inCartridge = memorySource == int(MemorySource::Cartridge);
        if (memorySource == int(MemorySource::CpuView)) {
            // The top two address bits choose the page and the lower 14 the byte in it: 7ABC is
            // page 1, offset 3ABC. Going through readMap means an edit where ROM is visible
            // changes the ROM, not the RAM under it.
            uint8_t* page = readMap[address >> 14];
            cell = page + (address & 0x3FFF);
            writable = ownedPage(page, inCartridge);
        } else if (memorySource == int(MemorySource::RamCurrentMap)) {
            uint8_t* page = writeMap[address >> 14];
            cell = page + (address & 0x3FFF);
            writable = isRamBank(page);
        } else if (uint8_t* page = memorySourcePage(memorySource, memoryDetail)) {
            // The mask also removes the C000 base of slots and cartridge pages, so C123 is byte
            // 0123 of the page.
            cell = page + (address & 0x3FFF);
        }
        if (cell) {
            if (ok && value < 256 && writable) {
                *cell = uint8_t(value);
                // Recorded only when a byte was really stored in cartridge memory, either from the
                // Cartridge source or through a cartridge page seen by the CPU.
                if (inCartridge) cartridgeModified = true;
            }
            byte = *cell;
            shown = true;
        }
    }
    // A source whose buffer went away since the refresh keeps the cell as it was.
    if (shown) memoryModel->setByte(int(address), byte);
}

void Debugger::onMenuMemoryEnterBytes() {
    commitFocusedEdit();
    enterBytesDialog->show();
}

void Debugger::onMenuMemoryFindBytes() {
    commitFocusedEdit();
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Find bytes"));
    auto* form = new QFormLayout(&dialog);
    auto* pattern = new QLineEdit(findPattern, &dialog);
    form->addRow(QStringLiteral("Bytes (hex separated by space):"), pattern);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    findPattern = pattern->text().trimmed();
    // A new search starts at the beginning of the range; onMenuMemoryFindNext then moves this
    // position on after each hit.
    findPosition = 0;
    onMenuMemoryFindNext();
}

void Debugger::onMenuMemoryFindNext() {
    commitFocusedEdit();
    if (findPattern.isEmpty()) return;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    std::vector<uint8_t> pattern;
    for (const QString& part : findPattern.split(blanks, Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        // One part that is not a byte ends the search without a message, rather than looking for a
        // shortened pattern.
        if (!ok || value > 0xFF) return;
        pattern.push_back(uint8_t(value));
    }
    if (pattern.empty()) return;

    int base = 0, size = 1;
    memorySourceRange(base, size);
    std::vector<uint8_t> bytes;
    {
        // The bytes are copied under the lock and searched after its release, so a long search
        // does not hold up the machine.
        const MachineLock lock;
        if (memorySource == 0 || memorySource == 1) {
            uint8_t* const* map = memorySource == 0 ? readMap : writeMap;
            bytes.resize(0x10000);
            for (int bank = 0; bank < 4; ++bank) std::memcpy(&bytes[bank * pageBytes], map[bank], pageBytes);
        } else if (const uint8_t* page = memorySourcePage(memorySource, memoryDetail)) {
            bytes.assign(page, page + pageBytes);
        }
    }
    // The copy stays empty when the source has no page at the moment, and the search ends here.
    if (bytes.size() < size_t(size)) return;
    for (int i = 0; i < size; ++i) {
        // The search goes once round the range from findPosition. The remainder also handles a
        // position left from a larger source: 5000 in a range of 4000 starts at 1000.
        const int c = int((i + int64_t(findPosition)) % size);
        // A match must fit before the end of the range; it does not continue at the start, so two
        // bytes at FFFF and 0000 are not found.
        if (c + int(pattern.size()) > size) continue;
        if (std::equal(pattern.begin(), pattern.end(), bytes.begin() + c)) {
            showMemoryCell(c);
            // Moving on by one byte, not by the pattern's length, lets the next search find
            // overlapping matches. A hit on the last byte wraps to 0.
            findPosition = (c + 1) % size;
            return;
        }
    }
}

void Debugger::onMenuMemoryLoadBinaryFile() {
    commitFocusedEdit();
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load binary"), binaryFolder(), binaryFilter,
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    const FileContents file = readWholeFile(QFile::encodeName(path).toStdString(), maxBinaryFileMb);
    if (!file.ok()) {
        QMessageBox::warning(this, QStringLiteral("Load binary"), QString::fromStdString(file.message));
        return;
    }
    // Every byte lands at (address + offset) & FFFF, so the last 64 KB alone decide the result.
    const qint64 size = qint64(file.bytes.size());
    // For a file of 10010 bytes (hex) the first 10 are skipped. With address 4000 the rest begins
    // at 4010 and wraps round to end at 400F, as if the whole file had been written.
    const qint64 skipped = size > addressSpaceBytes ? size - addressSpaceBytes : 0;
    const QByteArray bytes(reinterpret_cast<const char*>(file.bytes.data()) + skipped, size - skipped);

    bool accepted = false;
    const QString text =
        QInputDialog::getText(this, QStringLiteral("Target address"), QStringLiteral("Target address (hex):"),
                              QLineEdit::Normal, QStringLiteral("4000"), &accepted);
    if (!accepted) return;
    const std::optional<uint16_t> address = parseAddress(text);
    if (!address) {
        warnNotAnAddress(this, QStringLiteral("Load binary"), text);
        return;
    }
    // Held for the whole copy, so a running machine does not execute between two bytes of the file
    // and the map stays the same throughout.
    const MachineLock lock;
    for (qint64 i = 0; i < bytes.size(); ++i) {
        const uint16_t target = uint16_t(*address + skipped + i);
        // The bytes go through writeMap, so where ROM is visible they land in the RAM the Z80
        // would write to.
        writeMap[target >> 14][target & 0x3FFF] = uint8_t(bytes[i]);
    }
}

void Debugger::onMenuMemorySaveBinaryFile() {
    commitFocusedEdit();
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Save binary"));
    auto* form = new QFormLayout(&dialog);
    auto* source = new QLineEdit(QStringLiteral("0000"), &dialog);
    auto* length = new QLineEdit(QStringLiteral("4000"), &dialog);
    form->addRow(QStringLiteral("Source address (hex):"), source);
    form->addRow(QStringLiteral("Length (hex):"), length);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    // Both fields are checked before the file dialog opens, so a typing error does not cost the
    // user a choice of file.
    const std::optional<uint16_t> start = parseAddress(source->text());
    if (!start) {
        warnNotAnAddress(this, QStringLiteral("Save binary"), source->text());
        return;
    }
    const std::optional<int> bytes = parseLength(length->text());
    if (!bytes) {
        warnNotALength(this, QStringLiteral("Save binary"), length->text());
        return;
    }

    const QString path =
        chooseSaveFile(this, QStringLiteral("Save binary"), binaryFolder(), binaryFilter, {}, outputRefusal);
    if (path.isEmpty()) return;
    // The address space from the start address on, wrapping at FFFF.
    QByteArray space(int(addressSpaceBytes), Qt::Uninitialized);
    {
        const MachineLock lock;
        // All 64 KB are copied whatever the length, starting at the source address, so each repeat
        // of the address space can use the same buffer.
        for (int i = 0; i < addressSpaceBytes; ++i) {
            const uint16_t a = uint16_t(*start + i);
            space[i] = char(readMap[a >> 14][a & 0x3FFF]);
        }
    }
    // Through the file writer: a FIFO, a device or a file that may not be written is refused,
    // and a write cut short leaves the old file whole.
    std::vector<ByteRange> pieces;
    // The pieces point into space instead of holding copies: a length of 18000 gives one of 10000
    // bytes and one of 8000, both from the buffer's start. The buffer must therefore live,
    // unchanged, until writeWholeFile returns.
    for (qint64 done = 0; done < *bytes; done += addressSpaceBytes)
        pieces.push_back({space.constData(), size_t(std::min<qint64>(*bytes - done, addressSpaceBytes))});
    const FileWriteResult written = writeWholeFile(QFile::encodeName(path).toStdString(), pieces);
    if (!written.ok()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Save binary"),
                        QStringLiteral("Could not write %1").arg(QDir::toNativeSeparators(path)), QMessageBox::Ok,
                        this);
        box.setInformativeText(writeMessage(written));
        box.exec();
    }
}
