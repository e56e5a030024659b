/*
 * Shows a multi-line editor with OK and Cancel, and hands its content back through text(). The
 * dialog neither checks nor sends the text, and text() returns it whichever button closed the
 * dialog, so the caller must look at the dialog's result first.
 */
#include "frontend/autotypedialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

// The dialog is the editor's parent and deletes it, so text() is valid as long as the dialog
// exists.
AutoTypeDialog::AutoTypeDialog(QWidget* parent) : QDialog(parent), editor(new QPlainTextEdit(this)) {
    setWindowTitle(QStringLiteral("Auto-type"));
    setStyleSheet(
        QStringLiteral("QDialog { background-color: #0b1220; }"
                       "QLabel { color: #e0e8f0; }"
                       "QPlainTextEdit { background-color: #1a2535; color: #e0e8f0;   border: 1px solid #505050; "
                       "border-radius: 3px;   font-family: monospace; }"
                       "QPushButton { background-color: #0b1220; color: #b6b6b6;   border: 1px solid #b6b6b6; "
                       "padding: 6px 16px; border-radius: 4px; }"
                       "QPushButton:hover { background-color: #b6b6b6; color: #0b1220; }"
                       "QPushButton:pressed { background-color: #929292; color: #0b1220; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(new QLabel(QStringLiteral("Text to type into the CPC (Enter = RETURN):"), this));
    editor->setMinimumSize(420, 160);
    layout->addWidget(editor);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The button box only emits signals; these connections are what close the dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Typing can start at once, and Enter then adds a line instead of pressing OK.
    editor->setFocus();
}

QString AutoTypeDialog::text() const { return editor->toPlainText(); }
