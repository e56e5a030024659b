#pragma once
// A file chosen in Qt's own file dialog as a user types it whole into the name field.
// QFileDialog::selectFile leaves that field alone while it has the focus, and when the window
// gets the focus first the dialog then stays open with nothing chosen.
#include <QFileDialog>
#include <QLineEdit>

inline void typeFileName(QFileDialog* dialog, const QString& path) {
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
}
