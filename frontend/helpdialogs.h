#pragma once
// The Help menu's four read-only dialogs: breakpoint conditions, the assembler's directives,
// the quick start (also shown once on the first run) and the keyboard shortcuts.
#include <QDialog>
#include <QKeySequence>
#include <QString>

class QGroupBox;

// One row of a help table: the key in bold, its description as plain text.
struct HelpRow {
    const char* key;
    const char* description;
    bool wrap = false; // the description wraps, at least 360 pixels wide
    // A key the platform chooses: its other keys there are shown after key.
    QKeySequence::StandardKey standardKey = QKeySequence::UnknownKey;
};

// The row's keys as shown: its key, then the platform's other keys for its standard key.
QString helpRowKeys(const HelpRow& row);

struct HelpGroup {
    const char* title;
    const HelpRow* rows;
    int count;
};

inline constexpr int breakpointHelpGroupCount = 5;
extern const HelpGroup breakpointHelpGroups[breakpointHelpGroupCount];
extern const char breakpointHelpNote[];
inline constexpr int shortcutGroupCount = 3; // main window, Debugger, assembler
extern const HelpGroup shortcutGroups[shortcutGroupCount];

// The two HTML texts; relative output files are named with the data folder's "BIN".
QString assemblerDirectivesHtml();
QString quickStartHtml();

// A group box with a two-column grid: key labels in rich text, descriptions in plain text
// (selectable with the mouse unless selectable is false).
QGroupBox* createHelpGroup(const QString& title, const HelpRow* rows, int count, QWidget* parent,
                           bool selectable = true);

class BreakpointsHelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit BreakpointsHelpDialog(QWidget* parent);
};

class AssemblerDirectivesDialog : public QDialog {
    Q_OBJECT
public:
    explicit AssemblerDirectivesDialog(QWidget* parent);
};

class QuickStartDialog : public QDialog {
    Q_OBJECT
public:
    explicit QuickStartDialog(QWidget* parent);
};

class ShortcutsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ShortcutsDialog(QWidget* parent);
};
