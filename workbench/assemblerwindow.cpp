#include "workbench/assemblerwindow.h"

#include "assembler/core.h"
#include "core/disc/dsk.h"
#include "core/files/ini_file_qt.h"
#include "core/files/same_file.h"
#include "core/files/write_file_qt.h"
#include "frontend/modalloops/modalloops.h"
#include "frontend/savedialog/savedialog.h"
#include "workbench/highlighter.h"
#include "workbench/host.h"
#include "workbench/longlines.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

const char* const currentFileProperty = "asm_currentFile";

QString lineEndName(const QString& end) {
    return end == QLatin1String("\r\n") ? QStringLiteral("CR LF")
           : end == QLatin1String("\r")  ? QStringLiteral("CR")
                                          : QStringLiteral("LF");
}
const QString sourceFilter = QStringLiteral("Assembly files (*.asm *.z80 *.s);;All files (*)");

QString title() { return AssemblerWindow::tr("Assembler"); }

// A settings file that is no regular file or cannot be read is skipped, and said so here.
void warnIni(const QString& problem) {
    if (!problem.isEmpty()) qWarning("Workbench settings: %s", qPrintable(problem));
}

QByteArray digestOf(QByteArrayView bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

QByteArrayView viewOf(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())};
}

FileStamp stampOf(const QString& path) { return fileStamp(QFile::encodeName(path).toStdString()); }

bool isSameFile(const QString& a, const QString& b) {
    return sameFile(QFile::encodeName(a).toStdString(), QFile::encodeName(b).toStdString());
}

// The folder that stands for a file that is not there: its own, or, when that is gone too,
// the nearest one above it, watched until the file's own folder is made again.
QString nearestFolder(const QString& path) {
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder) return {};
        folder = up;
    }
    return folder;
}

bool isUnder(const QString& path, const QString& folder) {
    return QFileInfo(path).absoluteFilePath().startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + '/');
}

} // namespace

AssemblerWindow::EventLoopScope::EventLoopScope(AssemblerWindow* window) : window(window) { ++window->eventLoops; }

AssemblerWindow::EventLoopScope::~EventLoopScope() {
    if (--window->eventLoops == 0 && window->afterEventLoops) window->callAfterEventLoops();
}

// From the loop that gets control back, not from the method that ran the last one.
void AssemblerWindow::callAfterEventLoops() {
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [window = QPointer<AssemblerWindow>(this), then = std::exchange(afterEventLoops, {})] {
                           if (window) window->endingLoops = false;
                           then();
                           // The quit was cancelled: the changes that came meanwhile are asked about.
                           if (window && window->isVisible()) window->askPendingNotices();
                       });
}

void AssemblerWindow::endEventLoops(std::function<void()> then) {
    afterEventLoops = std::move(then);
    endingLoops = true;
    endModalDialogs([this](const QDialog* dialog) {
        for (QWidget* up = dialog->parentWidget(); up; up = up->parentWidget())
            if (up == this) return true;
        return false;
    });
    if (eventLoops == 0) callAfterEventLoops();
}

bool AssemblerWindow::askYesNo(const QString& text) {
    const EventLoopScope loop(this);
    return QMessageBox::question(this, title(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

AssemblerWindow::AssemblerWindow(WorkbenchHost* host, QWidget* parent) : QMainWindow(parent), host(host) {
    setWindowTitle(title());
    resize(900, 700);
    editorFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    editorFont.setPointSize(11);

    tabs = new QTabWidget(this);
    tabs->setDocumentMode(true);
    tabs->setTabsClosable(true);
    tabs->setMovable(true);
    connect(tabs, &QTabWidget::tabCloseRequested, this, &AssemblerWindow::onTabCloseRequested);
    connect(tabs, &QTabWidget::currentChanged, this, &AssemblerWindow::onTabChanged);
    watcher = new QFileSystemWatcher(this);
    connect(watcher, &QFileSystemWatcher::fileChanged, this, &AssemblerWindow::onFileChangedExternally);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &AssemblerWindow::onFolderChangedExternally);

    output = new QPlainTextEdit(this);
    output->setFont(editorFont);
    output->setReadOnly(true);
    output->setPlaceholderText(tr("Assembly output will appear here."));
    output->viewport()->installEventFilter(this);
    output->viewport()->setCursor(Qt::IBeamCursor);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(tabs);
    splitter->addWidget(output);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    createActions();
    reopenFiles();
    if (tabs->count() == 0) newTab(QString());
    statusBar()->showMessage(tr("Ready"));
    updateWindowTitle();
}

AssemblerWindow::~AssemblerWindow() {
    for (const QMetaObject::Connection& c : editorConnections) disconnect(c);
}

// The standard keys of a platform theme can be empty (a bare X server has none for Save As,
// Close and the second Redo); the keys the shortcut help lists are always there.
void AssemblerWindow::createActions() {
    auto make = [this](const QString& text, QKeySequence::StandardKey standard, const QKeySequence& always,
                       void (AssemblerWindow::*slot)()) {
        auto* action = new QAction(text, this);
        QList<QKeySequence> keys = QKeySequence::keyBindings(standard);
        if (!always.isEmpty() && !keys.contains(always)) keys.prepend(always);
        action->setShortcuts(keys);
        if (slot) connect(action, &QAction::triggered, this, slot);
        return action;
    };
    auto onEditor = [this](QAction* action, void (QPlainTextEdit::*call)()) {
        connect(action, &QAction::triggered, this, [this, call] {
            if (QPlainTextEdit* editor = currentEditor()) (editor->*call)();
        });
    };
    using K = QKeySequence;
    newAction = make(tr("&New"), K::New, {}, &AssemblerWindow::onNew);
    openAction = make(tr("&Open..."), K::Open, {}, &AssemblerWindow::onOpen);
    saveAction = make(tr("&Save"), K::Save, {}, &AssemblerWindow::onSave);
    saveAsAction = make(tr("Save &As..."), K::SaveAs, K(Qt::CTRL | Qt::SHIFT | Qt::Key_S), &AssemblerWindow::onSaveAs);
    closeTabAction = make(tr("&Close Tab"), K::Close, K(Qt::CTRL | Qt::Key_W), &AssemblerWindow::onCloseTab);
    undoAction = make(tr("&Undo"), K::Undo, {}, nullptr);
    redoAction = make(tr("&Redo"), K::Redo, K(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), nullptr);
    cutAction = make(tr("Cu&t"), K::Cut, {}, nullptr);
    copyAction = make(tr("&Copy"), K::Copy, {}, nullptr);
    pasteAction = make(tr("&Paste"), K::Paste, {}, nullptr);
    selectAllAction = make(tr("Select &All"), K::SelectAll, {}, nullptr);
    assembleAction = new QAction(tr("&Assemble"), this);
    connect(assembleAction, &QAction::triggered, this, &AssemblerWindow::onAssemble);
    onEditor(undoAction, &QPlainTextEdit::undo);
    onEditor(redoAction, &QPlainTextEdit::redo);
    onEditor(cutAction, &QPlainTextEdit::cut);
    onEditor(copyAction, &QPlainTextEdit::copy);
    onEditor(pasteAction, &QPlainTextEdit::paste);
    onEditor(selectAllAction, &QPlainTextEdit::selectAll);
    for (QAction* a : {undoAction, redoAction, cutAction, copyAction}) a->setEnabled(false);

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(newAction);
    file->addAction(openAction);
    file->addSeparator();
    file->addAction(saveAction);
    file->addAction(saveAsAction);
    file->addSeparator();
    file->addAction(closeTabAction);
    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    edit->addAction(undoAction);
    edit->addAction(redoAction);
    edit->addSeparator();
    edit->addAction(cutAction);
    edit->addAction(copyAction);
    edit->addAction(pasteAction);
    edit->addSeparator();
    edit->addAction(selectAllAction);
    menuBar()->addMenu(tr("&Build"))->addAction(assembleAction);
}

QString AssemblerWindow::fileListPath() { return QDir::homePath() + QStringLiteral("/.config/belvora/settings.cfg"); }

void AssemblerWindow::reopenFiles() {
    QStringList paths;
    int current = -1;
    warnIni(readIniFile(fileListPath(), [&](QSettings& list) {
        paths = list.value(QStringLiteral("assembler/open_files")).toStringList();
        current = list.value(QStringLiteral("assembler/current_index"), -1).toInt();
    }));
    QPlainTextEdit* currentTab = nullptr;
    for (int i = 0; i < paths.size(); ++i) {
        if (!QFileInfo::exists(paths[i])) continue;
        QPlainTextEdit* editor = newTab(QString());
        if (!readSourceFile(editor, paths[i])) {
            tabs->removeTab(tabs->indexOf(editor));
            editor->deleteLater();
            continue;
        }
        setTabFile(editor, paths[i]);
        if (i == current) currentTab = editor;
    }
    if (currentTab) tabs->setCurrentWidget(currentTab);
}

QString AssemblerWindow::currentFilePath(QPlainTextEdit* editor) const {
    return editor ? editor->property(currentFileProperty).toString() : QString();
}

QStringList AssemblerWindow::openFiles() const {
    QStringList files;
    for (int i = 0; i < tabs->count(); ++i)
        if (const QString path = currentFilePath(editorAt(i)); !path.isEmpty()) files << path;
    return files;
}

QPlainTextEdit* AssemblerWindow::editorAt(int index) const {
    return qobject_cast<QPlainTextEdit*>(tabs->widget(index));
}

QPlainTextEdit* AssemblerWindow::currentEditor() const { return qobject_cast<QPlainTextEdit*>(tabs->currentWidget()); }

QPlainTextEdit* AssemblerWindow::editorForFile(const QString& path) const {
    for (int i = 0; i < tabs->count(); ++i)
        if (QPlainTextEdit* editor = editorAt(i); editor && currentFilePath(editor) == path) return editor;
    return nullptr;
}

QPlainTextEdit* AssemblerWindow::reusableOrNewTab() {
    QPlainTextEdit* editor = currentEditor();
    if (editor && currentFilePath(editor).isEmpty() && !editor->document()->isModified() &&
        editor->document()->isEmpty())
        return editor;
    return newTab(QString());
}

QPlainTextEdit* AssemblerWindow::newTab(const QString& path) {
    auto* editor = new QPlainTextEdit;
    editor->setFont(editorFont);
    editor->setTabStopDistance(8 * QFontMetricsF(editorFont).horizontalAdvance(QLatin1Char(' ')));
    editor->setPlaceholderText(tr("; Type Z80 assembly here\n; Example:\n;   ORG &8000\n;   LD A,42\n;   RET\n"));
    editor->setProperty(currentFileProperty, path);
    tabFiles.insert(editor, TabFile{}); // an editor at the address of a closed one starts afresh
    new AsmHighlighter(editor->document());
    wrapAnywhereWhileLinesAreLong(editor);
    connect(editor->document(), &QTextDocument::modificationChanged, this, [this, editor] {
        updateTabTitle(editor);
        if (editor == currentEditor()) updateWindowTitle();
    });
    tabs->addTab(editor, QString());
    updateTabTitle(editor);
    tabs->setCurrentWidget(editor);
    editor->setFocus();
    return editor;
}

void AssemblerWindow::setTabFile(QPlainTextEdit* editor, const QString& path) {
    const QString old = currentFilePath(editor);
    editor->setProperty(currentFileProperty, path);
    editor->document()->setModified(false);
    if (old != path) unwatchFileIfUnused(old);
    watchFile(path);
    updateTabTitle(editor);
    if (editor == currentEditor()) updateWindowTitle();
}

void AssemblerWindow::watchFile(const QString& path) {
    if (path.isEmpty()) return;
    if (!QFileInfo::exists(path)) {
        const QString folder = nearestFolder(path);
        if (!folder.isEmpty() && !watcher->directories().contains(folder)) watcher->addPath(folder);
    }
    // Also when it was made since the check above.
    if (QFileInfo::exists(path) && !watcher->files().contains(path)) watcher->addPath(path);
    dropUnneededFolders();
}

bool AssemblerWindow::folderNeeded(const QString& folder) const {
    const QStringList watched = watcher->files();
    for (int i = 0; i < tabs->count(); ++i) {
        const QString path = currentFilePath(editorAt(i));
        if (!path.isEmpty() && !watched.contains(path) && nearestFolder(path) == folder) return true;
    }
    return false;
}

void AssemblerWindow::dropUnneededFolders() {
    for (const QString& folder : watcher->directories())
        if (!folderNeeded(folder)) watcher->removePath(folder);
}

void AssemblerWindow::unwatchFileIfUnused(const QString& path) {
    if (path.isEmpty() || editorForFile(path)) return;
    watcher->removePath(path);
    dropUnneededFolders();
}

void AssemblerWindow::updateTabTitle(QPlainTextEdit* editor) {
    const int index = tabs->indexOf(editor);
    if (index < 0) return;
    const QString path = currentFilePath(editor);
    const QString name = path.isEmpty() ? tr("Untitled") : QFileInfo(path).fileName();
    tabs->setTabText(index, editor->document()->isModified() ? QLatin1Char('*') + name : name);
    tabs->setTabToolTip(index, path);
}

void AssemblerWindow::updateWindowTitle() {
    QPlainTextEdit* editor = currentEditor();
    const QString path = currentFilePath(editor);
    const QString modified = editor && editor->document()->isModified() ? QStringLiteral("*") : QString();
    const QString name = path.isEmpty() ? tr("Untitled") : QFileInfo(path).fileName();
    setWindowTitle(QStringLiteral("%1%2 \u2014 %3").arg(modified, name, title()));
}

void AssemblerWindow::updateEditActions(QPlainTextEdit* editor) {
    for (const QMetaObject::Connection& c : editorConnections) disconnect(c);
    editorConnections.clear();
    if (!editor) {
        for (QAction* a : {undoAction, redoAction, cutAction, copyAction}) a->setEnabled(false);
        return;
    }
    editorConnections << connect(editor, &QPlainTextEdit::undoAvailable, undoAction, &QAction::setEnabled)
                      << connect(editor, &QPlainTextEdit::redoAvailable, redoAction, &QAction::setEnabled)
                      << connect(editor, &QPlainTextEdit::copyAvailable, cutAction, &QAction::setEnabled)
                      << connect(editor, &QPlainTextEdit::copyAvailable, copyAction, &QAction::setEnabled);
    undoAction->setEnabled(editor->document()->isUndoAvailable());
    redoAction->setEnabled(editor->document()->isRedoAvailable());
    const bool selection = editor->textCursor().hasSelection();
    cutAction->setEnabled(selection);
    copyAction->setEnabled(selection);
}

QString AssemblerWindow::editorText(const QPlainTextEdit* editor) {
    QString text = editor->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n')); // Shift+Return
    return text;
}

// The editor's text in its file's encoding and line ends; problem names a character the
// encoding cannot hold, and then nothing is returned.
QByteArray AssemblerWindow::encodedText(QPlainTextEdit* editor, QString& problem) const {
    const TabFile format = tabFiles.value(editor);
    QString text = editorText(editor);
    if (format.encoding == SourceEncoding::Latin1) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].unicode() <= 0xFF) continue;
            const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            problem = tr("line %1 holds \"%2\", which a file of single bytes (Latin-1) cannot hold")
                          .arg(text.left(i).count(QLatin1Char('\n')) + 1)
                          .arg(text.mid(i, length));
            return {};
        }
    }
    if (format.lineEnd != QLatin1String("\n")) text.replace(QLatin1String("\n"), format.lineEnd);
    switch (format.encoding) {
    case SourceEncoding::Latin1: return text.toLatin1();
    case SourceEncoding::Utf8WithBom: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case SourceEncoding::Utf8: break;
    }
    return text.toUtf8();
}

// Regular files only, of at most the assembler's source size: a FIFO or a device is refused
// at once instead of blocking the window or filling memory. The text is what the assembler
// reads from the file; the tab keeps the file's encoding and line ends to write it back.
bool AssemblerWindow::readSourceFile(QPlainTextEdit* editor, const QString& path, bool undoable) {
    const FileContents file = ::readSourceFile(path);
    if (!file.ok()) {
        // No warning opens while a quit ends the loops (a start that reopens more than one
        // file it cannot read): its text goes where the notes the quit closes go.
        if (endingLoops) {
            qWarning("%s", file.message.c_str());
            return false;
        }
        const EventLoopScope loop(this);
        QMessageBox::warning(this, title(), QString::fromStdString(file.message));
        return false;
    }
    // In one edit block, in which nothing is laid out: setPlainText lays out the new last
    // line before the document tells of the change, and so before a long line there makes
    // the editor wrap at any character (longlines.h).
    QTextCursor cursor(editor->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(sourceText(file.bytes));
    cursor.endEditBlock();
    if (!undoable) {
        editor->document()->clearUndoRedoStacks();
        editor->moveCursor(QTextCursor::Start);
    }
    const QByteArrayView bytes = viewOf(file.bytes);
    const qsizetype crlfs = bytes.count("\r\n"), lfs = bytes.count('\n') - crlfs, crs = bytes.count('\r') - crlfs;
    TabFile tab;
    tab.stamp = file.stamp;
    tab.digest = digestOf(bytes);
    tab.encoding = sourceEncoding(file.bytes);
    // A file of CR line ends, as older hosts write them, is written back with them.
    tab.lineEnd = crs > std::max(crlfs, lfs) ? QStringLiteral("\r") : crlfs > lfs ? QStringLiteral("\r\n") : QStringLiteral("\n");
    tabFiles.insert(editor, tab);
    // Line ends of both kinds, a lone "\r" or a separator the editor takes for a line end
    // do not come back as they were.
    QString unused;
    tabFiles[editor].exact = encodedText(editor, unused) == bytes;
    editor->document()->setModified(false);
    return true;
}

// Through the file writer: the old file stays whole when the new one cannot be written
// completely, and a FIFO, a device or a file that may not be written is refused. Nothing is
// written in place of a character the file's encoding cannot hold.
bool AssemblerWindow::writeSourceFile(QPlainTextEdit* editor, const QString& path) {
    QString problem;
    const QByteArray bytes = encodedText(editor, problem);
    if (!problem.isEmpty()) {
        const EventLoopScope loop(this);
        QMessageBox::warning(this, title(), tr("Cannot save %1:\n%2. Nothing was written.").arg(path, problem));
        return false;
    }
    const QString name = QFileInfo(path).fileName();
    if (!tabFiles.value(editor).exact &&
        !askYesNo(tr("Saving \"%1\" changes more than your edits: its line ends were of more than one kind, "
                     "and are all written as %2.\nSave it anyway?")
                      .arg(name, lineEndName(tabFiles.value(editor).lineEnd))))
        return false;
    if (path == currentFilePath(editor) && changedOnDisk(editor, path) &&
        !askYesNo(tr("The file \"%1\" was changed by another program since this tab read or saved it.\n"
                     "Replace it with the tab's text?")
                      .arg(name)))
        return false;
    watcher->removePath(path);
    const FileWriteResult written = writeWholeFile(path, bytes);
    if (!written.ok()) {
        watchFile(path);
        const EventLoopScope loop(this);
        QMessageBox::warning(this, title(),
                             tr("Cannot write %1:\n%2").arg(path, QString::fromStdString(written.reason)));
        return false;
    }
    TabFile& tab = tabFiles[editor];
    tab.stamp = written.stamp;
    tab.digest = digestOf(bytes);
    tab.exact = true;
    tab.gone = false;
    editor->document()->setModified(false);
    updateTabTitle(editor);
    watchFile(path);
    statusBar()->showMessage(tr("Saved %1").arg(name), 3000);
    // A change made between the rename and the new watch (a formatter run on save, a sync
    // tool) gave no notice: the file is compared with what was written, and a difference is
    // asked about once the tab has its name (Save As sets it after this).
    if (stampOf(path).size < 0 || changedOnDisk(editor, path))
        QTimer::singleShot(0, this, [this, path] { onFileChangedExternally(path); });
    return true;
}

AssemblerWindow::DiskFile AssemblerWindow::diskFile(const QString& path) {
    const FileContents file = ::readSourceFile(path);
    if (!file.ok()) return {stampOf(path), {}};
    return {file.stamp, digestOf(viewOf(file.bytes))};
}

bool AssemblerWindow::changedOnDisk(QPlainTextEdit* editor, const QString& path) {
    return changedOnDisk(editor, diskFile(path));
}

// By the bytes: a change in place of the same size with its time put back (cp -p, touch -r)
// leaves the stamp as it was. Written again with the same bytes (a checkout of the same text,
// a touch) is no change. A file that cannot be read is judged by its stamp.
bool AssemblerWindow::changedOnDisk(QPlainTextEdit* editor, const DiskFile& now) {
    TabFile& tab = tabFiles[editor];
    if (now.stamp.size < 0) return false;
    if (now.digest.isEmpty()) return now.stamp != tab.stamp;
    if (now.digest != tab.digest) return true;
    tab.stamp = now.stamp;
    return false;
}

QString AssemblerWindow::dataFolder() const {
    return host ? host->dataFolder() : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString AssemblerWindow::settingsFilePath() const { return dataFolder() + QStringLiteral("/settings.cfg"); }

QString AssemblerWindow::lastFolder() const {
    QString folder;
    warnIni(readIniFile(settingsFilePath(), [&folder](QSettings& settings) {
        folder = settings.value(QStringLiteral("assembler/dir")).toString();
    }));
    return folder;
}

void AssemblerWindow::rememberFolder(const QString& chosenFile) {
    warnIni(changeIniFile(settingsFilePath(), [&chosenFile](QSettings& settings) {
        settings.setValue(QStringLiteral("assembler/dir"), QFileInfo(chosenFile).absolutePath());
    }));
}

void AssemblerWindow::onNew() {
    newTab(QString());
    clearOutput();
}

void AssemblerWindow::onOpen() {
    QString path;
    {
        const EventLoopScope loop(this);
        path = QFileDialog::getOpenFileName(this, tr("Open Source"), lastFolder(), sourceFilter, nullptr,
                                            QFileDialog::DontUseNativeDialog);
    }
    if (path.isEmpty()) return;
    rememberFolder(path);
    if (QPlainTextEdit* open = editorForFile(path)) {
        tabs->setCurrentWidget(open);
        return;
    }
    QPlainTextEdit* before = currentEditor();
    QPlainTextEdit* editor = reusableOrNewTab();
    if (readSourceFile(editor, path)) {
        setTabFile(editor, path);
        clearOutput();
    } else if (editor != before) {
        tabs->removeTab(tabs->indexOf(editor));
        editor->deleteLater();
    }
}

void AssemblerWindow::onSave() {
    QPlainTextEdit* editor = currentEditor();
    if (!editor) return;
    const QString path = currentFilePath(editor);
    if (path.isEmpty())
        onSaveAs();
    else
        writeSourceFile(editor, path);
}

// The tab's own file may be chosen (Save As onto it is a Save); the others of the window's
// held files, the other tabs' among them, are refused.
QString AssemblerWindow::saveRefusal(QPlainTextEdit* editor, const QString& path) const {
    const QString own = currentFilePath(editor);
    if (!own.isEmpty() && isSameFile(path, own)) return {};
    if (host) return host->outputRefusal(path);
    for (const QString& open : openFiles())
        if (isSameFile(path, open))
            return tr("%1 is open in another tab: it is not replaced. Nothing was written.")
                .arg(QDir::toNativeSeparators(path));
    return {};
}

// The save dialog of Save As and of an untitled tab's Save; empty when cancelled.
QString AssemblerWindow::askSavePath(QPlainTextEdit* editor) {
    QString start = currentFilePath(editor);
    if (start.isEmpty()) start = lastFolder();
    QString path;
    {
        const EventLoopScope loop(this);
        // A name without one of the filter's suffixes gets ".asm".
        path = chooseSaveFile(this, tr("Save Source"), start, sourceFilter,
                              appendSuffix(QStringLiteral(".asm"), {QStringLiteral(".z80"), QStringLiteral(".s")}),
                              [this, editor](const QString& name) { return saveRefusal(editor, name); });
    }
    if (!path.isEmpty()) rememberFolder(path);
    return path;
}

void AssemblerWindow::onSaveAs() {
    QPlainTextEdit* editor = currentEditor();
    if (!editor) return;
    const QString path = askSavePath(editor);
    if (!path.isEmpty() && writeSourceFile(editor, path)) setTabFile(editor, path);
}

// A tab whose file is gone holds the only copy of its text: it counts as modified.
bool AssemblerWindow::maybeSave(QPlainTextEdit* editor) {
    const QString path = currentFilePath(editor);
    const bool gone = !path.isEmpty() && stampOf(path).size < 0;
    if (!editor->document()->isModified() && !gone) return true;
    const QString name = path.isEmpty() ? tr("Untitled") : QFileInfo(path).fileName();
    const QString text =
        gone ? tr("The file \"%1\" was deleted or moved away.\nDo you want to save the tab's text?").arg(name)
             : tr("The file \"%1\" has been modified.\nDo you want to save your changes?").arg(name);
    QMessageBox::StandardButton answer;
    {
        const EventLoopScope loop(this);
        answer =
            QMessageBox::warning(this, title(), text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    }
    if (answer == QMessageBox::Discard) {
        editor->document()->setModified(false);
        return true;
    }
    if (answer != QMessageBox::Save) return false;
    const QString target = path.isEmpty() ? askSavePath(editor) : path;
    if (target.isEmpty() || !writeSourceFile(editor, target)) return false;
    setTabFile(editor, target);
    return true;
}

void AssemblerWindow::onCloseTab() {
    if (tabs->currentIndex() >= 0) onTabCloseRequested(tabs->currentIndex());
}

void AssemblerWindow::onTabCloseRequested(int index) {
    QPlainTextEdit* editor = editorAt(index);
    if (!editor) return;
    tabs->setCurrentIndex(index);
    if (!maybeSave(editor)) return;
    const QString path = currentFilePath(editor);
    tabs->removeTab(tabs->indexOf(editor));
    tabFiles.remove(editor);
    editor->deleteLater();
    unwatchFileIfUnused(path);
    if (tabs->count() == 0) newTab(QString());
}

void AssemblerWindow::onTabChanged(int) {
    updateEditActions(currentEditor());
    updateWindowTitle();
}

void AssemblerWindow::onFileChangedExternally(const QString& path) {
    // A program that replaces the file makes the watcher drop it; one that removes it, too.
    if (editorForFile(path)) watchFile(path);
    if (!pendingNotices.contains(path)) pendingNotices << path;
    askPendingNotices();
}

// One question at a time: a notice that comes while one is open (its box runs the event
// loop) waits for its turn, and none is dropped. While a quit ends the event loops they wait
// too: the quit asks about unsaved tabs itself.
void AssemblerWindow::askPendingNotices() {
    if (reloadPromptActive || endingLoops) return;
    reloadPromptActive = true;
    while (!pendingNotices.isEmpty() && !endingLoops) askAboutChange(pendingNotices.takeFirst());
    reloadPromptActive = false;
}

// The folder watched for a tab's file that was not there: the file is watched again once it
// is back, and asked about. A folder made again under it is watched in its turn, and one
// removed gives way to the folder above it.
void AssemblerWindow::onFolderChangedExternally(const QString& folder) {
    QStringList back;
    for (int i = 0; i < tabs->count(); ++i) {
        const QString path = currentFilePath(editorAt(i));
        if (path.isEmpty() || back.contains(path) || watcher->files().contains(path) || !isUnder(path, folder))
            continue;
        watchFile(path);
        if (watcher->files().contains(path)) back << path;
    }
    dropUnneededFolders();
    for (const QString& path : back) onFileChangedExternally(path);
}

void AssemblerWindow::askAboutChange(const QString& path) {
    const QPointer<QPlainTextEdit> editor = editorForFile(path);
    if (!editor) return;
    const QString name = QFileInfo(path).fileName();
    if (stampOf(path).size < 0) {
        if (tabFiles[editor].gone) return;
        tabFiles[editor].gone = true;
        editor->document()->setModified(true);
        const EventLoopScope loop(this);
        QMessageBox::warning(this, title(),
                             tr("The file \"%1\" was deleted or moved away by another program.\n"
                                "Its tab keeps the text as unsaved changes.")
                                 .arg(name));
        return;
    }
    const bool wasGone = tabFiles[editor].gone;
    tabFiles[editor].gone = false;
    // The notices of one change (a truncation, then the write) are one question.
    const DiskFile now = diskFile(path);
    if (!wasGone && (now == tabFiles[editor].declined || !changedOnDisk(editor, now))) return;
    const bool modified = editor->document()->isModified();
    QString text = wasGone ? tr("The file \"%1\" was deleted and made again by another program.").arg(name)
                           : tr("The file \"%1\" was modified externally.").arg(name);
    if (modified) text += QLatin1Char('\n') + tr("The tab has unsaved changes; Undo brings them back after a reload.");
    text += QLatin1Char('\n') + tr("Reload it from disk?");
    QMessageBox::StandardButton answer;
    {
        const EventLoopScope loop(this);
        answer = QMessageBox::question(this, title(), text, QMessageBox::Yes | QMessageBox::No,
                                       modified ? QMessageBox::No : QMessageBox::Yes);
    }
    if (!editor || editorForFile(path) != editor) return;
    if (answer == QMessageBox::Yes)
        readSourceFile(editor, path, true);
    else
        tabFiles[editor].declined = diskFile(path);
}

void AssemblerWindow::clearOutput() {
    output->clear();
    diagnosticLinks.clear();
}

void AssemblerWindow::appendDiagnostic(const QString& text, const QString& file, int line) {
    output->appendPlainText(text);
    if (!file.isEmpty() && line > 0) diagnosticLinks.insert(output->document()->blockCount() - 1, {file, line});
}

bool AssemblerWindow::eventFilter(QObject* object, QEvent* event) {
    if (object != output->viewport() || event->type() != QEvent::MouseButtonDblClick)
        return QMainWindow::eventFilter(object, event);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const int paragraph = output->cursorForPosition(mouse->position().toPoint()).blockNumber();
    const auto link = diagnosticLinks.constFind(paragraph);
    if (link == diagnosticLinks.constEnd()) return QMainWindow::eventFilter(object, event);

    QPlainTextEdit* editor = editorForFile(link->file);
    if (editor) {
        tabs->setCurrentWidget(editor);
    } else {
        editor = reusableOrNewTab();
        if (!readSourceFile(editor, link->file)) return true;
        setTabFile(editor, link->file);
    }
    QTextDocument* document = editor->document();
    QTextBlock block = document->findBlockByNumber(link->line - 1);
    if (!block.isValid()) block = document->lastBlock();
    editor->setTextCursor(QTextCursor(block));
    editor->centerCursor();
    editor->setFocus();
    return true;
}

void AssemblerWindow::saveFileList() {
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.config/belvora"));
    QStringList paths;
    for (int i = 0; i < tabs->count(); ++i)
        if (const QString path = currentFilePath(editorAt(i)); !path.isEmpty()) paths << path;
    const QString current = currentFilePath(currentEditor());
    warnIni(changeIniFile(fileListPath(), [&](QSettings& list) {
        list.setValue(QStringLiteral("assembler/open_files"), paths);
        list.setValue(QStringLiteral("assembler/current_index"), current.isEmpty() ? -1 : int(paths.indexOf(current)));
    }));
}

// In the file's own encoding and line ends; in UTF-8 when that encoding cannot hold the text.
// Where Recovered cannot be made or written, in the data folder itself.
QStringList AssemblerWindow::keepEditedTabs() {
    saveFileList();
    const QString folder = dataFolder() + QStringLiteral("/Recovered");
    QStringList kept;
    for (int i = 0; i < tabs->count(); ++i) {
        QPlainTextEdit* editor = editorAt(i);
        if (!editor || !editor->document()->isModified()) continue;
        const QString path = currentFilePath(editor);
        const QString tab = path.isEmpty() ? tr("Untitled") : path;
        QString problem;
        QByteArray bytes = encodedText(editor, problem);
        if (!problem.isEmpty()) bytes = editorText(editor).toUtf8();
        QDir().mkpath(folder);
        const QString name = path.isEmpty() ? QStringLiteral("Untitled.asm") : QFileInfo(path).fileName();
        std::vector<std::string> failures;
        const std::string copy = writeCopyInFirstOf(
            {QFile::encodeName(folder).toStdString(), QFile::encodeName(dataFolder()).toStdString()},
            QFile::encodeName(name).toStdString(), bytes.constData(), size_t(bytes.size()), failures);
        QStringList reasons;
        for (const std::string& reason : failures) reasons << QString::fromStdString(reason);
        kept << (!copy.empty()
                     ? tr("The workbench's tab %1 was kept as %2.").arg(tab, QFile::decodeName(copy.c_str()))
                     : tr("The workbench's tab %1 could not be kept: %2").arg(tab, reasons.join(QStringLiteral("; "))));
    }
    return kept;
}

void AssemblerWindow::closeEvent(QCloseEvent* event) {
    for (int i = 0; i < tabs->count(); ++i) {
        QPlainTextEdit* editor = editorAt(i);
        if (!editor) continue;
        tabs->setCurrentIndex(i);
        if (!maybeSave(editor)) {
            event->ignore();
            return;
        }
    }
    saveFileList();
    event->accept();
}
