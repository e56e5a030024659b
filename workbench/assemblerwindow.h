#pragma once
// The assembler workbench: tabbed Z80 source editors over their files, an output pane whose
// diagnostics jump to their line, and Build > Assemble, which assembles the current tab and
// places the result into the running machine.
#include <QFont>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMetaObject>
#include <QString>

#include <QElapsedTimer>
#include <QStringList>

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
    QPlainTextEdit* newTab(const QString& path);
    void setTabFile(QPlainTextEdit* editor, const QString& path);
    void updateTabTitle(QPlainTextEdit* editor);
    void updateWindowTitle();
    void updateEditActions(QPlainTextEdit* editor);
    void watchFile(const QString& path);
    void unwatchFileIfUnused(const QString& path);
    bool readSourceFile(QPlainTextEdit* editor, const QString& path);
    bool writeSourceFile(QPlainTextEdit* editor, const QString& path);
    bool maybeSave(QPlainTextEdit* editor); // false: cancel
    void saveFileList();
    void appendDiagnostic(const QString& text, const QString& file, int line);
    void clearOutput();

    // The workbench's own file list ("assembler/open_files", "assembler/current_index").
    static QString fileListPath();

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

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createActions();
    void reopenFiles();
    QPlainTextEdit* currentEditor() const;
    QPlainTextEdit* editorAt(int index) const;
    QPlainTextEdit* editorForFile(const QString& path) const;
    QPlainTextEdit* reusableOrNewTab(); // the current tab when untitled, unmodified and empty
    QString settingsFilePath() const;
    QString lastFolder() const;
    void rememberFolder(const QString& chosenFile);
    QString askSavePath(QPlainTextEdit* editor);
    bool pauseEmulator();
    void applyRun(int runAddress, int breakAddress);

    WorkbenchHost* host;
    QTabWidget* tabs = nullptr;
    QFileSystemWatcher* watcher = nullptr;
    bool reloadPromptActive = false;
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
