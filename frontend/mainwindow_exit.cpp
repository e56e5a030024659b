// The process ends under the window without Quit: when the connection to its display breaks
// (the X server ended, an ssh -X connection dropped), Qt's event reader, or Xlib's I/O error
// handler under the screen's GL context, ends it with exit(1), and no event loop runs again.
// An exit handler keeps what a Quit would have kept, and the next start says where.
#include "frontend/mainwindow.h"

#include "core/files/read_file.h"
#include "core/files/write_file_qt.h"
#include "frontend/datafolder.h"
#include "workbench/assemblerwindow.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// The window the handler keeps the work of; none before its constructor ends and from the
// start of its destructor.
MainWindow* guardedWindow = nullptr;

// Where the last such end listed what it kept, for the next start.
QString keptNotePath() { return dataFolderPath() + QStringLiteral("/ended-without-quit.txt"); }

QByteArray readKeptNote() {
    const FileContents note = readWholeFile(QFile::encodeName(keptNotePath()).toStdString(), 1);
    if (!note.ok()) return {};
    return QByteArray(reinterpret_cast<const char*>(note.bytes.data()), qsizetype(note.bytes.size()));
}

QString folderOrDefault(const QString& stored, const char* kindFolder) {
    return stored.isEmpty() ? dataFolderPath() + QLatin1String(kindFolder) : stored;
}

} // namespace

void MainWindow::guardExitWithoutQuit() {
    static const bool registered = std::atexit(&MainWindow::onExitUnderWindow) == 0;
    if (registered) guardedWindow = this;
}

void MainWindow::releaseExitGuard() {
    if (guardedWindow == this) guardedWindow = nullptr;
}

void MainWindow::onExitUnderWindow() {
    if (MainWindow* window = std::exchange(guardedWindow, nullptr)) window->keepWorkWithoutQuit();
}

// The process is ending: nothing may be shown, asked or drawn, for the display may be gone.
// The threads are stopped first, as at Quit, so that the machine holds still while its media
// are written and while the static records go after this handler. A medium that can be
// written neither to its file nor beside it goes to the folder its kind's dialogs start in,
// else to the data folder's own folder of that kind.
void MainWindow::keepWorkWithoutQuit() {
    if (QThread::currentThread() != thread()) return; // only the GUI thread may touch the window
    StopThreads();
    const QString data = dataFolderPath();
    for (const char* kind : {"/DSK", "/CPR"}) QDir().mkpath(data + QLatin1String(kind));
    QStringList kept = mediaController->keepMediaWithoutQuit(
        {folderOrDefault(settings.diskDir, "/DSK"), data + QStringLiteral("/DSK")},
        {folderOrDefault(settings.cartridgeDir, "/CPR"), data + QStringLiteral("/CPR")});
    if (assemblerWindow) kept += assemblerWindow->keepEditedTabs();
    const QString problem = writeSettings();
    kept.prepend(problem.isEmpty() ? QStringLiteral("The settings were written to %1.").arg(settingsFilePath())
                                   : problem);
    const QString list = kept.join(QLatin1Char('\n'));
    std::fprintf(stderr, "Belvora ended without Quit; what it held was kept:\n%s\n", qPrintable(list));
    // Added to what an earlier such end left unread.
    writeWholeFile(keptNotePath(), readKeptNote() + list.toUtf8() + '\n');
}

// Not modal, so that the start goes on; the note is read once.
void MainWindow::showKeptWithoutQuit() {
    const QString list = QString::fromUtf8(readKeptNote());
    if (list.isEmpty()) return;
    QFile::remove(keptNotePath());
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(),
                                tr("The last run ended without Quit (its display was lost); what it held was kept:"),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("keptWithoutQuit"));
    box->setInformativeText(list.trimmed());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    QTimer::singleShot(0, box, &QWidget::show);
}
