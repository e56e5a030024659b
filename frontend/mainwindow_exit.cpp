// The process ends under the window without Quit: when the connection to its display breaks
// (the X server ended, an ssh -X connection dropped), Qt's event reader, or Xlib's I/O error
// handler under the screen's GL context, ends it with exit(1), and no event loop runs again.
// An exit handler keeps what a Quit would have kept, and the next start says where.
#include "frontend/mainwindow.h"

#include "core/files/read_file.h"
#include "core/files/write_file_qt.h"
#include "frontend/datafolder.h"
#include "workbench/assemblerwindow.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <unistd.h>

namespace {

// The window the handler keeps the work of; none before its constructor ends and from the
// start of its destructor.
MainWindow* guardedWindow = nullptr;

// Each run that ends so lists what it kept in a file of its own, never written again, so that
// two windows that end together write no one file; the next start reads them all. An older
// version kept one list, "ended-without-quit.txt", which is read as the first of them.
constexpr QLatin1StringView keptListStem("ended-without-quit");

QStringList keptListFiles() {
    const QDir data(dataFolderPath());
    const QString older = keptListStem + QStringLiteral(".txt");
    QStringList names = data.entryList({keptListStem + QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    if (names.removeOne(older)) names.prepend(older);
    QStringList files;
    for (const QString& name : names) files << data.filePath(name);
    return files;
}

QByteArray readKeptList(const QString& path) {
    const FileContents list = readWholeFile(QFile::encodeName(path).toStdString(), 1);
    if (!list.ok()) return {};
    return QByteArray(reinterpret_cast<const char*>(list.bytes.data()), qsizetype(list.bytes.size()));
}

// A new file named by the time and the process, in that order, so that the names sort as the
// runs ended.
void writeKeptList(const QByteArray& list) {
    const QString stem = QStringLiteral("%1/%2-%3-%4")
                             .arg(dataFolderPath(), keptListStem)
                             .arg(QDateTime::currentMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
                             .arg(::getpid());
    FileWriteOptions options;
    options.replace = false;
    constexpr int names = 100;
    for (int n = 1; n <= names; ++n) {
        const QString path = n == 1 ? stem + QStringLiteral(".txt") : stem + QStringLiteral("-%1.txt").arg(n);
        const FileWriteResult written = writeWholeFile(path, list, options);
        if (written.status == FileWriteStatus::NameTaken) continue;
        if (!written.ok())
            std::fprintf(stderr, "The list for the next start was not written: %s\n", written.message.c_str());
        return;
    }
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
    // What the window's notes (the quit's among them) said and nobody has read yet.
    for (const QMessageBox* note : findChildren<QMessageBox*>(QStringLiteral("mediaNote")))
        if (note->isVisible()) kept << note->text();
    const QString problem = writeSettings();
    kept.prepend(problem.isEmpty() ? QStringLiteral("The settings were written to %1.").arg(settingsFilePath())
                                   : problem);
    const QString list = kept.join(QLatin1Char('\n'));
    std::fprintf(stderr, "Belvora ended without Quit; what it held was kept:\n%s\n", qPrintable(list));
    writeKeptList(list.toUtf8() + '\n');
}

// Not modal, so that the start goes on. The lists are removed once the note has been closed:
// until then a run that ends so again, or is killed, leaves them to the start after.
void MainWindow::showKeptWithoutQuit() {
    const QStringList files = keptListFiles();
    QString list;
    for (const QString& file : files) list += QString::fromUtf8(readKeptList(file));
    if (list.trimmed().isEmpty()) return;
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(),
                                tr("The last run ended without Quit (its display was lost); what it held was kept:"),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("keptWithoutQuit"));
    box->setInformativeText(list.trimmed());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    connect(box, &QDialog::finished, box, [files] {
        for (const QString& file : files) QFile::remove(file);
    });
    QTimer::singleShot(0, box, &QWidget::show);
}
