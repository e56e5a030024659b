/*
 * Keeps the help tables as constant data and builds the help dialogs from them. group() wraps each
 * row array with its title and length, and the results fill the two exported group lists. The
 * breakpoint and shortcut dialogs loop over those lists and let createHelpGroup make a box of
 * labels for each, with the key text from helpRowKeys. The directives and quick start dialogs
 * instead pass an HTML text to fillHtmlDialog. Widgets get Qt parents, which delete them.
 */
#include "frontend/helpdialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// The signs are not ASCII, so the texts of a row have to be read with fromUtf8, as createHelpGroup
// and helpRowKeys do.
const HelpRow iconRows[] = {
    {"●", "Unconditional — breaks on every visit."},
    {"◆", "Conditional — breaks only when the expression is true."},
};
const HelpRow keyboardRows[] = {
    {"F9", "Toggle breakpoint at cursor (clears any condition)."},
    {"Shift+F9", "Edit condition at cursor (empty input removes the condition)."},
};
const HelpRow operandRows[] = {
    {"8-bit registers", "A B C D E F H L IXH IXL IYH IYL R I"},
    {"16-bit registers", "AF BC DE HL IX IY PC SP"},
    {"Shadow registers", "AF' BC' DE' HL'"},
    {"Flags (0/1)", "FZ FC FS FN FH FP"},
    {"Memory byte read", "[addr]   — e.g. [&4000]"},
    {"Number bases", "decimal: 123 · hex: &FF, $FF, #FF, 0xFF, 12H · binary: &X1010"},
    {"Grouping", "( ... )"},
};
// The order of the rows carries meaning: the group's title promises high to low precedence, so a
// new operator belongs at its rank, not at the end.
const HelpRow operatorRows[] = {
    {"Unary", "-x   ~x   !x"},
    {"Multiplicative", "*   /   %"},
    {"Additive", "+   -"},
    {"Shift", "<<   >>"},
    {"Relational", "<   <=   >   >="},
    {"Equality", "==   !="},
    {"Bitwise", "&   ^   |"},
    {"Logical", "&&   ||"},
};
const HelpRow exampleRows[] = {
    {"A == &7F", "Break when A equals 0x7F."},
    {"HL >= &C000 && HL < &D000", "Break when HL is in [&C000, &D000)."},
    {"[&4000] != 0", "Break when the byte at &4000 is non-zero."},
    {"FZ", "Break when the Zero flag is set."},
    {"BC > 100 && (A & &80)", "Break when BC > 100 AND bit 7 of A is set."},
    {"PC == &1234 && B != 0", "Break at &1234 only if B is non-zero."},
};

const HelpRow mainWindowRows[] = {
    {"F1", "Insert tape..."},
    {"Shift+F1", "Rewind tape"},
    {"Ctrl+F1", "Remove tape"},
    {"F2", "Insert disc into Drive A..."},
    {"Ctrl+F2", "Remove disc from Drive A"},
    {"F3", "Insert cartridge..."},
    {"Ctrl+F3", "Remove cartridge"},
    {"F4", "Load snapshot..."},
    {"Shift+F4", "Save snapshot..."},
    {"F5", "Show Debugger"},
    {"F6", "Show Assembler"},
    {"F8", "Pause / resume"},
    {"F9", "Toggle Unlock speed"},
    {"F10", "Toggle Joystick emulation"},
    {"F11", "Toggle Full screen"},
    {"Ctrl+F11", "Toggle Smooth scaling"},
    {"F12", "Reset emulator"},
    {"Ctrl+0..5", "Phosphor persistence (Off..5 frames)"},
    {"Ctrl+Q", "Quit"},
};
const HelpRow debuggerRows[] = {
    {"F3", "Go to address..."},
    {"F4", "Run to cursor"},
    {"F5", "Run; break while greyed out"},
    {"F6", "Step out"},
    {"F7", "Step in"},
    {"F8", "Step over"},
    {"F9", "Toggle breakpoint at cursor"},
    {"Shift+F9", "Edit breakpoint condition at cursor"},
    {"F12", "Reset NOPS counter"},
    {"Ctrl+F", "Find bytes (in MEM view)"},
    {"Ctrl+G", "Find next"},
    {"Esc", "Cancel current edit"},
};
// The workbench takes the platform's standard keys for these, and always the keys shown first.
const HelpRow assemblerRows[] = {
    {"Ctrl+N", "New file", false, QKeySequence::New},
    {"Ctrl+O", "Open file...", false, QKeySequence::Open},
    {"Ctrl+S", "Save", false, QKeySequence::Save},
    {"Ctrl+Shift+S", "Save as...", false, QKeySequence::SaveAs},
    {"Ctrl+W", "Close tab", false, QKeySequence::Close},
    {"Ctrl+Z", "Undo", false, QKeySequence::Undo},
    {"Ctrl+Shift+Z", "Redo", false, QKeySequence::Redo},
    {"Ctrl+X", "Cut", false, QKeySequence::Cut},
    {"Ctrl+C", "Copy", false, QKeySequence::Copy},
    {"Ctrl+V", "Paste", false, QKeySequence::Paste},
    {"Ctrl+A", "Select all", false, QKeySequence::SelectAll},
};

// N comes from the array type, so the count follows the table: iconRows gives 2. Only a pointer to
// the rows is stored, so they must be arrays that live as long as the group.
template <size_t N>
constexpr HelpGroup group(const char* title, const HelpRow (&rows)[N]) {
    return {title, rows, int(N)};
}

// Close (and Escape, and the window's close button) rejects.
QDialogButtonBox* closeButton(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // A Close button has the reject role, so a click arrives as rejected, not as accepted.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// A text browser with the document that never leaves it, and a Close button below; 720 x 720.
QDialogButtonBox* fillHtmlDialog(QDialog* dialog, const QString& title, const QString& html) {
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* browser = new QTextBrowser(dialog);
    browser->setOpenExternalLinks(false);
    // Without this a click on a link would make the browser load the target in place of the text.
    browser->setOpenLinks(false);
    browser->setHtml(html);
    layout->addWidget(browser);
    QDialogButtonBox* buttons = closeButton(dialog);
    layout->addWidget(buttons);
    dialog->resize(720, 720);
    return buttons;
}

} // namespace

// The dialog shows the groups in this order. The size is fixed in the header: a sixth entry needs
// the constant raised, and with fewer than five the last group would have a null title and no
// rows.
const HelpGroup breakpointHelpGroups[breakpointHelpGroupCount] = {
    group("Icons in the disassembly view", iconRows),
    group("Keyboard", keyboardRows),
    group("Operands", operandRows),
    group("Operators (high to low precedence)", operatorRows),
    group("Examples", exampleRows),
};

const char breakpointHelpNote[] = "Conditions are evaluated only when execution reaches the address, so they have no "
                                  "impact on emulation speed when not hit. Identifiers are case-insensitive.";

const HelpGroup shortcutGroups[shortcutGroupCount] = {
    group("Main window", mainWindowRows),
    group("Debugger", debuggerRows),
    group("Assembler", assemblerRows),
};

QString helpRowKeys(const HelpRow& row) {
    QString keys = QString::fromUtf8(row.key);
    // Parsed so that keys are compared as sequences and not as spelling. If the platform binds
    // Redo to Ctrl+Y and Ctrl+Shift+Z, the row "Ctrl+Shift+Z" skips its own key and becomes
    // "Ctrl+Shift+Z, Ctrl+Y".
    const QKeySequence first(keys, QKeySequence::PortableText);
    // Rows without a standard key hold UnknownKey, which has no bindings, so their text comes back
    // unchanged, even where it is no key at all, such as "A == &7F".
    for (const QKeySequence& other : QKeySequence::keyBindings(row.standardKey))
        if (other != first) keys += QStringLiteral(", ") + other.toString(QKeySequence::PortableText);
    return keys;
}

QGroupBox* createHelpGroup(const QString& title, const HelpRow* rows, int count, QWidget* parent, bool selectable) {
    auto* box = new QGroupBox(title, parent);
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(0, 0);
    // Spare width goes to the descriptions; the key column stays as wide as its longest key.
    grid->setColumnStretch(1, 1);
    for (int i = 0; i < count; ++i) {
        // Escaped because the label is rich text: in "HL >= &C000 && HL < &D000" the < and & would
        // otherwise be read as markup.
        auto* key = new QLabel(QStringLiteral("<b>%1</b>").arg(helpRowKeys(rows[i]).toHtmlEscaped()), box);
        key->setTextFormat(Qt::RichText);
        auto* description = new QLabel(QString::fromUtf8(rows[i].description), box);
        description->setTextFormat(Qt::PlainText);
        if (selectable) description->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (rows[i].wrap) {
            // A wrapping label can be squeezed into a very narrow column, so it gets a minimum
            // width as well.
            description->setWordWrap(true);
            description->setMinimumWidth(360);
        }
        // Top alignment keeps the key level with the first line when its description takes
        // several.
        grid->addWidget(key, i, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(description, i, 1, Qt::AlignLeft | Qt::AlignTop);
    }
    return box;
}

BreakpointsHelpDialog::BreakpointsHelpDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Breakpoints"));
    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the scroll area, so the note below wraps again when the
    // dialog is resized.
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    for (const HelpGroup& g : breakpointHelpGroups)
        column->addWidget(createHelpGroup(QString::fromUtf8(g.title), g.rows, g.count, content));
    auto* note = new QLabel(QString::fromUtf8(breakpointHelpNote), content);
    note->setWordWrap(true);
    column->addWidget(note);
    // Takes up the spare height, so the groups stay together at the top.
    column->addStretch();
    // Called after the content has its layout, as QScrollArea requires; the scroll area owns the
    // content from here on.
    scroll->setWidget(content);
    layout->addWidget(scroll);
    layout->addWidget(closeButton(this));
    resize(720, 720);
}

AssemblerDirectivesDialog::AssemblerDirectivesDialog(QWidget* parent) : QDialog(parent) {
    QDialogButtonBox* buttons = fillHtmlDialog(this, QStringLiteral("Assembler directives"), assemblerDirectivesHtml());
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

QuickStartDialog::QuickStartDialog(QWidget* parent) : QDialog(parent) {
    fillHtmlDialog(this, QStringLiteral("Quick start"), quickStartHtml());
}

ShortcutsDialog::ShortcutsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Keyboard shortcuts"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    for (const HelpGroup& g : shortcutGroups)
        row->addWidget(createHelpGroup(QString::fromUtf8(g.title), g.rows, g.count, this, false), 0, Qt::AlignTop);
    // The row was created without a parent; this call hands it to the dialog's layout.
    layout->addLayout(row);
    layout->addWidget(closeButton(this));
}
