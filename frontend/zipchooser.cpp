/*
 * Settles which member of an archive to load, asking the user only when several fit. Every outcome
 * without a choice returns an empty string, so callers need a single test.
 */
#include "frontend/zipchooser.h"

#include "frontend/ziparchive.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QMessageBox>

QString chooseZipEntry(QWidget* parent, const QString& archivePath, const QStringList& types) {
    QString error;
    const QStringList entries = zipMediaEntries(archivePath, types, &error);
    if (entries.isEmpty()) {
        // An archive that cannot be read is told as that alone: it may hold the member.
        QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("MainWindow", "Load from ZIP"),
                        !error.isEmpty() ? error
                                         : QCoreApplication::translate("MainWindow", "The archive contains no %1 file.")
                                               .arg(types.join(u'/').toUpper()),
                        QMessageBox::Ok, parent);
        box.exec();
        return {};
    }
    if (entries.size() == 1) return entries.first();
    bool ok = false;
    // The list is not editable, so the answer is one of the entries.
    const QString entry = QInputDialog::getItem(
        parent, QCoreApplication::translate("MainWindow", "Choose file from ZIP"),
        QCoreApplication::translate("MainWindow", "This archive contains several files. Pick one:"), entries, 0, false,
        &ok);
    // After a cancel getItem can still return the preselected entry, so ok decides.
    return ok ? entry : QString();
}
