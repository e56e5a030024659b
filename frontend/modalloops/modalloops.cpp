/*
 * Ends nested event loops from outside by closing the widget behind each one. The two functions
 * for dialogs and note boxes first gather their targets from the top-level widgets as QPointers
 * and act only afterwards, since closing one can run code that deletes another. A property set on
 * a box by markNoteWritten tells closeNoteBoxes not to write its text a second time.
 */
#include "frontend/modalloops/modalloops.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDrag>
#include <QList>
#include <QMessageBox>
#include <QPointer>

namespace {

const char* const writtenProperty = "belvora_noteWritten";
constexpr int popupLimit = 32; // popups closed at most: one that does not close is left

} // namespace

// A popup's exec and a drag's exec each return once it is closed or cancelled.
void endPopupsAndDrags() {
    QDrag::cancel();
    QWidget* last = nullptr;
    for (int i = 0; i < popupLimit; ++i) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup) break;
        // The same popup still active on the next pass means close() did not take it down. last is
        // only compared, so a popup deleted meanwhile does no harm.
        if (popup == last)
            popup->hide(); // its close was refused
        else
            popup->close();
        last = popup;
    }
}

void endModalDialogs(const std::function<bool(const QDialog* dialog)>& ours) {
    endPopupsAndDrags();
    QList<QPointer<QDialog>> open;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->isModal() && ours(dialog)) open << dialog;
    }
    for (const QPointer<QDialog>& dialog : open)
        if (dialog) dialog->reject();
}

bool closeNoteBoxes() {
    QList<QPointer<QMessageBox>> notes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible()) continue;
        const QList<QAbstractButton*> buttons = box->buttons();
        if (buttons.size() == 1 && box->standardButton(buttons.first()) == QMessageBox::Ok) notes << box;
    }
    for (const QPointer<QMessageBox>& box : notes) {
        if (!box) continue;
        if (!box->property(writtenProperty).toBool()) {
            QString text = box->text();
            if (!box->informativeText().isEmpty()) text += QLatin1Char('\n') + box->informativeText();
            qWarning("%s", qPrintable(text));
        }
        // A click rather than close(), so code waiting on the box sees OK as its answer.
        box->button(QMessageBox::Ok)->click();
    }
    return !notes.isEmpty();
}

void markNoteWritten(QDialog* box) { box->setProperty(writtenProperty, true); }
