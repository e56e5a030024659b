#pragma once
// The assembler workbench: tabbed Z80 source editors over their files, an output pane whose
// diagnostics jump to their line, and Build > Assemble, which assembles the current tab and
// places the result into the running machine.
#include "assembler/core.h"
#include "core/files/read_file.h"

#include <QByteArray>
#include <QFont>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QString>

#include <QElapsedTimer>
#include <QStringList>

#include <functional>

class QAction;
class QFileSystemWatcher;
class QPlainTextEdit;
class QProgressBar;
class QStatusBar;
class QTabWidget;
class WorkbenchHost;

// The status bar's progress bar of one assembly, fed by the engine's progress callback; it
// lets the window repaint at its first report and then at most every 30 ms, without user input.
class AssemblyProgress {
public:
    explicit AssemblyProgress(QStatusBar* statusBar);
    ~AssemblyProgress(); // removes the bar
    void reportAssemblyProgress(int stage, int percent, const QString& message);
    QProgressBar* bar() const { return progressBar; }

private:
    QStatusBar* statusBar;
    QProgressBar* progressBar;
    QStringList stages;
    QElapsedTimer timer; // invalid until the first report
};

struct DiagnosticLink {
    QString file;
    int line = 0; // 1-based
};

class AssemblerWindow : public QMainWindow {
    Q_OBJECT
public:
    // host may be null (no debugger to refresh, no silent pause); then the data folder is
    // Qt's application data location.
    explicit AssemblerWindow(WorkbenchHost* host, QWidget* parent = nullptr);
    ~AssemblerWindow() override;

    QString currentFilePath(QPlainTextEdit* editor) const;
    // The files of the tabs, for the window's set of the files it holds.
    QStringList openFiles() const;
    QPlainTextEdit* newTab(const QString& path);
    void setTabFile(QPlainTextEdit* editor, const QString& path);
    void updateTabTitle(QPlainTextEdit* editor);
    void updateWindowTitle();
    void updateEditActions(QPlainTextEdit* editor);
    void watchFile(const QString& path); // a file that is not there: its folder, until it is
    void unwatchFileIfUnused(const QString& path);
    // undoable: the text replaces the editor's in one step of its history, so Undo brings
    // back what it had.
    bool readSourceFile(QPlainTextEdit* editor, const QString& path, bool undoable = false);
    bool writeSourceFile(QPlainTextEdit* editor, const QString& path);
    bool maybeSave(QPlainTextEdit* editor); // false: cancel
    // The editor's text, line ends (Shift+Return's among them) as "\n", every other
    // character as it stands (the document's plain text turns a no-break space into a blank).
    static QString editorText(const QPlainTextEdit* editor);
    void saveFileList();
    void appendDiagnostic(const QString& text, const QString& file, int line);
    void clearOutput();

    // The process ends without Quit (its display lost): the list of open files is saved, and
    // the text of each tab with changes not saved goes to a new file in the data folder's
    // "Recovered" folder (in the data folder itself when that cannot be made or written),
    // named after the tab ("w.asm" gives "w.belvora.asm", the next free one of such names),
    // never over anything. Nothing is shown. One line per tab: where its text went, or why it
    // could not be kept.
    QStringList keepEditedTabs();

    // The workbench's own file list ("assembler/open_files", "assembler/current_index").
    static QString fileListPath();

    // True while a question, a dialog or an assembly of the window runs an event loop inside
    // one of its methods: the window must not be closed then, for it is deleted on close.
    bool runsEventLoop() const { return eventLoops > 0; }
    // For a quit: ends those event loops, each popup, drag, question and dialog as if
    // cancelled (an assembly runs to its end), opens no reload question meanwhile, and then calls then
    // from the event loop below them.
    void endEventLoops(std::function<void()> then);

public slots:
    void onNew();
    void onOpen();
    void onSave();
    void onSaveAs();
    void onAssemble();
    void onCloseTab();
    void onTabCloseRequested(int index);
    void onTabChanged(int index);
    void onFileChangedExternally(const QString& path);
    void onFolderChangedExternally(const QString& folder);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The file on disk as a tab compares it: its stamp and its bytes' digest (empty when it
    // cannot be read).
    struct DiskFile {
        FileStamp stamp;
        QByteArray digest;
        bool operator==(const DiskFile&) const = default;
    };
    // A tab's file as the tab last read or wrote it, and how its text is written back.
    struct TabFile {
        FileStamp stamp; // size -1: none
        QByteArray digest;
        SourceEncoding encoding = SourceEncoding::Utf8;
        QString lineEnd = QStringLiteral("\n"); // the file's most common: "\n", "\r\n" or "\r"
        bool exact = true; // the text written back gives the bytes read
        bool gone = false; // deleted or moved away since, and told so
        DiskFile declined; // the file as it was when a reload was declined
    };

    // Held around each question, dialog and assembly that runs an event loop.
    class EventLoopScope {
    public:
        explicit EventLoopScope(AssemblerWindow* window);
        ~EventLoopScope();
        EventLoopScope(const EventLoopScope&) = delete;
        EventLoopScope& operator=(const EventLoopScope&) = delete;

    private:
        AssemblerWindow* window;
    };

    void callAfterEventLoops();
    void createActions();
    void reopenFiles();
    QPlainTextEdit* currentEditor() const;
    QPlainTextEdit* editorAt(int index) const;
    QPlainTextEdit* editorForFile(const QString& path) const;
    QPlainTextEdit* reusableOrNewTab(); // the current tab when untitled, unmodified and empty
    QString settingsFilePath() const;
    QString dataFolder() const;
    QString lastFolder() const;
    void rememberFolder(const QString& chosenFile);
    QString saveRefusal(QPlainTextEdit* editor, const QString& path) const; // empty: may be saved there
    QString askSavePath(QPlainTextEdit* editor);
    bool askYesNo(const QString& text); // No is the default
    bool pauseEmulator();
    void askPendingNotices();
    void askAboutChange(const QString& path);
    bool changedOnDisk(QPlainTextEdit* editor, const QString& path); // since the tab read or wrote it
    bool changedOnDisk(QPlainTextEdit* editor, const DiskFile& now);
    static DiskFile diskFile(const QString& path);
    // The folder watched for a tab's file that is not there: its own, or the nearest above it.
    bool folderNeeded(const QString& folder) const;
    void dropUnneededFolders();
    QByteArray encodedText(QPlainTextEdit* editor, QString& problem) const;
    void applyRun(int runAddress, int breakAddress);

    WorkbenchHost* host;
    QTabWidget* tabs = nullptr;
    QFileSystemWatcher* watcher = nullptr;
    bool reloadPromptActive = false;       // a change question is open
    int eventLoops = 0;                    // EventLoopScopes on the stack
    bool endingLoops = false;              // from endEventLoops until its call
    std::function<void()> afterEventLoops; // endEventLoops' call, until the loops are over
    QStringList pendingNotices;            // files changed meanwhile, asked about after it
    QHash<QPlainTextEdit*, TabFile> tabFiles;
    QPlainTextEdit* output = nullptr;
    QAction* newAction = nullptr;
    QAction* openAction = nullptr;
    QAction* saveAction = nullptr;
    QAction* saveAsAction = nullptr;
    QAction* closeTabAction = nullptr;
    QAction* undoAction = nullptr;
    QAction* redoAction = nullptr;
    QAction* cutAction = nullptr;
    QAction* copyAction = nullptr;
    QAction* pasteAction = nullptr;
    QAction* selectAllAction = nullptr;
    QAction* assembleAction = nullptr;
    QList<QMetaObject::Connection> editorConnections;
    QFont editorFont;
    QHash<int, DiagnosticLink> diagnosticLinks; // output paragraph to source location
};
