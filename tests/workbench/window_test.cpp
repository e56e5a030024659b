// The editor window on the offscreen platform: tabs, titles, files and their watching, the
// file list, the close chain and the output pane's links.
#include "workbench/assemblerwindow.h"

#include "assembler/core.h"
#include "core/files/same_file.h"
#include "core/files/write_file.h"
#include "frontend/helpdialogs.h"
#include "tests/workbench/qt_print.h"
#include "tests/workbench/workbench_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

void settle(int ms = 50) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until done() holds; the limit is only a safety net for a loaded host.
bool settleUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Replaces the editor's text as typing would: undoable, and the document is modified.
void type(QPlainTextEdit* editor, const QString& text) {
    editor->selectAll();
    editor->insertPlainText(text);
}

QByteArray readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

std::string nameOf(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Another program's change at the moment the writer has renamed its temporary over the file.
QString changedAfterRename;
QByteArray changeAfterRename;
void changeRightAfterRename(WriteStage stage, const std::string&) {
    if (stage != WriteStage::Renamed) return;
    QFile f(changedAfterRename);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(changeAfterRename);
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("HOME", home.path().toUtf8());
        host.folder = data.path();
    }
    void TearDown() override {
        if (window) {
            for (QPlainTextEdit* e : window->findChildren<QPlainTextEdit*>()) e->document()->setModified(false);
            delete window;
        }
    }

    AssemblerWindow* open() {
        window = new AssemblerWindow(&host);
        window->show();
        return window;
    }
    QTabWidget* tabs() const { return window->findChild<QTabWidget*>(); }
    QPlainTextEdit* editor(int i = -1) const {
        return qobject_cast<QPlainTextEdit*>(i < 0 ? tabs()->currentWidget() : tabs()->widget(i));
    }
    QPlainTextEdit* output() const {
        for (QPlainTextEdit* e : window->findChildren<QPlainTextEdit*>())
            if (e->isReadOnly()) return e;
        return nullptr;
    }
    QAction* action(const QString& text) const {
        for (QAction* a : window->findChildren<QAction*>())
            if (a->text() == text) return a;
        return nullptr;
    }
    QString file(const QString& name) const { return work.filePath(name); }

    QTemporaryDir home, data, work;
    FakeHost host;
    AssemblerWindow* window = nullptr;
};

TEST_F(Window, StartsWithOneUntitledTab) {
    open();
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Untitled \u2014 Assembler"));
    ASSERT_EQ(tabs()->count(), 1);
    EXPECT_EQ(tabs()->tabText(0), "Untitled");
    EXPECT_TRUE(editor()->placeholderText().startsWith("; Type Z80 assembly here\n; Example:\n;   ORG &8000\n"));
    EXPECT_EQ(output()->placeholderText(), "Assembly output will appear here.");
    EXPECT_EQ(window->statusBar()->currentMessage(), "Ready");
    // The system's fixed-pitch font, judged by what shows: a font such as Noto Sans Mono is not
    // flagged fixed-pitch, though its letters, digits and blanks share one width.
    EXPECT_EQ(editor()->font().pointSize(), 11);
    EXPECT_EQ(editor()->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    const QFontMetrics metrics(editor()->font());
    for (const char* text : {"W", "0", " "})
        EXPECT_EQ(metrics.horizontalAdvance(text), metrics.horizontalAdvance("i"))
            << text << " in " << QFontInfo(editor()->font()).family().toStdString();
    for (const char* text : {"&Undo", "&Redo", "Cu&t", "&Copy"}) EXPECT_FALSE(action(text)->isEnabled()) << text;
    for (const char* text : {"&Paste", "Select &All", "&Assemble", "&New"})
        EXPECT_TRUE(action(text)->isEnabled()) << text;

    // The Edit actions follow the editor.
    type(editor(), "ld a,1");
    editor()->selectAll();
    EXPECT_TRUE(action("&Undo")->isEnabled());
    EXPECT_TRUE(action("&Copy")->isEnabled());
    EXPECT_TRUE(action("Cu&t")->isEnabled());
}

// The shortcut help's assembler group against the window's own actions, whatever keys the
// platform theme offers: each key is a shortcut of one action, and its description shares a
// word with the action's text.
TEST_F(Window, ShortcutHelpNamesTheWindowsActions) {
    open();
    const HelpGroup& group = shortcutGroups[2];
    ASSERT_STREQ(group.title, "Assembler");
    const auto words = [](QString text) {
        text.remove(QLatin1Char('&'));
        return text.toLower().split(QRegularExpression("[^a-z0-9]+"), Qt::SkipEmptyParts);
    };
    const QList<QAction*> actions = window->findChildren<QAction*>();
    for (int i = 0; i < group.count; ++i) {
        const QKeySequence key(QString::fromUtf8(group.rows[i].key));
        SCOPED_TRACE(group.rows[i].key);
        QList<QAction*> matching;
        for (QAction* a : actions)
            if (a->shortcuts().contains(key)) matching << a;
        ASSERT_EQ(matching.size(), 1);
        const QStringList actionWords = words(matching[0]->text());
        const QStringList helpWords = words(QString::fromUtf8(group.rows[i].description));
        EXPECT_TRUE(std::any_of(actionWords.begin(), actionWords.end(),
                                [&](const QString& w) { return helpWords.contains(w); }))
            << group.rows[i].description << " / " << matching[0]->text().toStdString();
    }
    EXPECT_TRUE(action("&Assemble")->shortcuts().isEmpty());
}

TEST_F(Window, TitlesFollowTheFileAndItsModification) {
    writeText(file("prog.asm"), " nop\n");
    open();
    ASSERT_TRUE(window->readSourceFile(editor(), file("prog.asm")));
    window->setTabFile(editor(), file("prog.asm"));
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("prog.asm \u2014 Assembler"));
    EXPECT_EQ(tabs()->tabToolTip(0), file("prog.asm"));
    editor()->insertPlainText("x");
    EXPECT_EQ(tabs()->tabText(0), "*prog.asm");
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("*prog.asm \u2014 Assembler"));
    window->onNew();
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Untitled \u2014 Assembler"));
    EXPECT_EQ(tabs()->tabToolTip(1), "");
}

TEST_F(Window, ClosingTheOnlyTabLeavesAnUntitledOne) {
    writeText(file("a.asm"), " nop\n");
    open();
    window->readSourceFile(editor(), file("a.asm"));
    window->setTabFile(editor(), file("a.asm"));
    QPlainTextEdit* old = editor();
    window->onCloseTab();
    ASSERT_EQ(tabs()->count(), 1);
    EXPECT_NE(editor(), old);
    EXPECT_EQ(tabs()->tabText(0), "Untitled");
}

TEST_F(Window, OpenReusesAnUntouchedTabAndSwitchesToAnOpenFile) {
    writeText(file("a.asm"), " ld a,1\n");
    writeText(file("b.asm"), " ld b,2\n");
    open();
    window->appendDiagnostic("old output", {}, 0);
    answerFileDialog(file("a.asm"));
    window->onOpen();
    ASSERT_EQ(tabs()->count(), 1);
    EXPECT_EQ(editor()->toPlainText(), " ld a,1\n");
    EXPECT_FALSE(action("&Undo")->isEnabled()) << "the file's text is no edit to undo";
    EXPECT_TRUE(output()->toPlainText().isEmpty());
    EXPECT_EQ(QSettings(data.filePath("settings.cfg"), QSettings::IniFormat).value("assembler/dir").toString(),
              work.path());

    answerFileDialog(file("b.asm"));
    window->onOpen();
    ASSERT_EQ(tabs()->count(), 2);
    editor()->insertPlainText("changed");

    tabs()->setCurrentIndex(0);
    answerFileDialog(file("b.asm"));
    window->onOpen();
    EXPECT_EQ(tabs()->count(), 2);
    EXPECT_EQ(tabs()->currentIndex(), 1);
    EXPECT_TRUE(editor()->toPlainText().startsWith("changed")) << "not read again";
}

// A FIFO would block the window and a device or a huge file fill memory: each is refused
// with a message and the tabs stay as they were.
TEST_F(Window, OpeningWhatIsNoSourceFileChangesNothing) {
    writeText(file("a.asm"), " ld a,1\n");
    const QString fifo = file("fifo.asm");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = file("huge.asm");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(17 << 20));
    }
    open();
    answerFileDialog(file("a.asm"));
    window->onOpen();
    for (const auto& [path, warning] :
         {std::pair{fifo, fifo + " is not a regular file"}, std::pair{huge, huge + " is larger than 16 MB"}}) {
        SCOPED_TRACE(path.toStdString());
        QStringList texts;
        answerDialogs({fileDialogAnswer(path), messageBoxAnswer(QMessageBox::Ok, &texts)});
        window->onOpen();
        settle();
        EXPECT_EQ(texts, QStringList{warning});
        ASSERT_EQ(tabs()->count(), 1);
        EXPECT_EQ(editor()->toPlainText(), " ld a,1\n");
        EXPECT_EQ(window->currentFilePath(editor()), file("a.asm"));
    }
}

TEST_F(Window, SavingWritesTheFileOrKeepsTheTabModified) {
    writeText(file("keep.asm"), "old text\n");
    open();
    type(editor(), " ld a,1\n");
    QStringList texts;
    answerMessageBox(QMessageBox::Ok, &texts);
    EXPECT_FALSE(window->writeSourceFile(editor(), file("missing/x.asm")));
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Cannot write %1:\n").arg(file("missing/x.asm"))))
        << texts[0].toStdString();
    EXPECT_TRUE(editor()->document()->isModified());

    // A write cut short by the file size limit keeps the old file and the modified mark.
    type(editor(), QString(5000, QLatin1Char('x')));
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    rlimit small = original;
    small.rlim_cur = 1024;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    answerMessageBox(QMessageBox::Ok, &texts);
    const bool written = window->writeSourceFile(editor(), file("keep.asm"));
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(texts.size(), 2);
    EXPECT_EQ(readText(file("keep.asm")), "old text\n");
    EXPECT_TRUE(editor()->document()->isModified());

    type(editor(), " ld a,2\n");
    ASSERT_TRUE(window->writeSourceFile(editor(), file("keep.asm")));
    EXPECT_EQ(readText(file("keep.asm")), " ld a,2\n");
    EXPECT_FALSE(editor()->document()->isModified());
    EXPECT_EQ(window->statusBar()->currentMessage(), "Saved keep.asm");
}

// Save As, and the Save of an untitled tab when the window closes, never replace a file the
// window holds: the refusal shows under the dialog, which stays open for another name. The
// tab's own file, also through a link, is no refusal (Save As onto it is a Save). Without a
// host, the other tabs' files are refused.
TEST_F(Window, SaveAsNeverReplacesAFileTheWindowHolds) {
    const QByteArray disc = "disc image", own = " nop\n", other = " ret\n";
    writeText(file("disc.dsk"), disc);
    ASSERT_TRUE(QFile::link(file("disc.dsk"), file("disc-link.asm")));
    writeText(file("own.asm"), own);
    ASSERT_TRUE(QFile::link(file("own.asm"), file("own-link.s")));
    writeText(file("other.asm"), other);
    ASSERT_TRUE(QFile::link(file("other.asm"), file("other-link.z80")));
    host.refusal = [&](const QString& path) {
        return sameFile(nameOf(path), nameOf(file("disc.dsk")))
                   ? path + " is the disc in drive A: it is not replaced. Nothing was written."
                   : QString();
    };
    // The disc is reached through a link with a source's suffix: its own name gets ".asm".
    const struct {
        const char* name;
        bool hosted;
        bool atClose; // an untitled tab saved as the window closes; else Save As on own.asm's tab
        QString typed;
        QString refusal; // empty: saved
    } rows[] = {
        {"a link to the disc", true, false, file("disc-link.asm"),
         file("disc-link.asm") + " is the disc in drive A: it is not replaced. Nothing was written."},
        {"a link to the disc, typed without its suffix", true, false, file("disc-link"),
         file("disc-link.asm") + " is the disc in drive A: it is not replaced. Nothing was written."},
        {"a link to the disc at close", true, true, file("disc-link"),
         file("disc-link.asm") + " is the disc in drive A: it is not replaced. Nothing was written."},
        {"its own file through a link", true, false, file("own-link.s"), {}},
        {"another tab's file, no host", false, false, file("other-link.z80"),
         file("other-link.z80") + " is open in another tab: it is not replaced. Nothing was written."},
        {"another tab's file at close, no host", false, true, file("other"),
         file("other.asm") + " is open in another tab: it is not replaced. Nothing was written."},
        {"its own file, no host", false, false, file("own.asm"), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeText(file("own.asm"), own);
        window = new AssemblerWindow(row.hosted ? &host : nullptr);
        window->show();
        window->readSourceFile(editor(), file("other.asm"));
        window->setTabFile(editor(), file("other.asm"));
        if (row.atClose) {
            window->onNew();
        } else {
            window->newTab(QString());
            window->readSourceFile(editor(), file("own.asm"));
            window->setTabFile(editor(), file("own.asm"));
        }
        type(editor(), " ld a,1\n");

        // Every question answered as a user who goes on would, so a save that goes through
        // shows; the dialog's second showing is cancelled.
        QStringList refusals;
        int fileDialogs = 0;
        const auto driver = handleDialogs([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                if (box->objectName() == "refusedName") refusals << box->text();
                for (auto button : {QMessageBox::Save, QMessageBox::Yes, QMessageBox::Ok})
                    if (box->button(button)) return box->button(button)->click();
            } else if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && fileDialogs++ == 0) {
                // Typed into the name field, which holds the tab's own name and has the focus.
                dialog->setDirectory(QFileInfo(row.typed).absolutePath());
                dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QFileInfo(row.typed).fileName());
                static_cast<QDialog*>(dialog)->accept();
            } else if (dialog) {
                dialog->reject();
            }
        });
        if (row.atClose)
            EXPECT_EQ(window->close(), row.refusal.isEmpty());
        else
            window->onSaveAs();
        EXPECT_EQ(refusals, row.refusal.isEmpty() ? QStringList() : QStringList{row.refusal});
        EXPECT_EQ(fileDialogs, row.refusal.isEmpty() ? 1 : 2) << "the dialog stays open for another name";
        EXPECT_EQ(readText(file("disc.dsk")), disc);
        EXPECT_EQ(readText(file("other.asm")), other);
        EXPECT_EQ(readText(file("own.asm")), row.refusal.isEmpty() ? " ld a,1\n" : own);
        for (QPlainTextEdit* e : window->findChildren<QPlainTextEdit*>()) e->document()->setModified(false);
        delete window;
        window = nullptr;
    }
}

// Save As, and the Save of an untitled tab when the window closes, give a name without one
// of the filter's suffixes (.asm, .z80, .s) ".asm", and only then ask about replacing a file
// of that name, with No on Return; the dialog then stays open for another name.
TEST_F(Window, SaveAsAddsTheSuffixBeforeItAsksAboutReplacing) {
    enum class Answer { None, Return, Yes };
    const struct {
        const char* name;
        bool atClose;
        const char* existing; // "" none
        const char* typed;
        Answer answer; // at the replace question
        const char* written; // "" nothing
    } rows[] = {
        {"a bare name gets .asm", false, "", "hello", Answer::None, "hello.asm"},
        {".z80 is kept", false, "", "hello.z80", Answer::None, "hello.z80"},
        {".s is kept", false, "", "hello.s", Answer::None, "hello.s"},
        {"a suffix in capitals is kept", false, "", "HELLO.ASM", Answer::None, "HELLO.ASM"},
        {"another suffix gets .asm after it", false, "", "hello.txt", Answer::None, "hello.txt.asm"},
        {"a file of the name as typed is not the one written", false, "hello", "hello", Answer::None, "hello.asm"},
        {"Return at the question keeps the file", false, "hello.asm", "hello", Answer::Return, ""},
        {"Yes replaces it", false, "hello.asm", "hello", Answer::Yes, "hello.asm"},
        {"at close, a bare name gets .asm", true, "", "hello", Answer::None, "hello.asm"},
        {"at close, Return at the question keeps the file and the window", true, "hello.asm", "hello",
         Answer::Return, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString existing = QString::fromUtf8(row.existing), written = QString::fromUtf8(row.written);
        if (!existing.isEmpty()) writeText(folder.filePath(existing), "OLD");
        open();
        type(editor(), " nop\n");

        QStringList questions, defaults;
        int fileDialogs = 0;
        const auto driver = handleDialogs([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                if (box->objectName() != "replaceQuestion") return box->button(QMessageBox::Save)->click();
                questions << box->text();
                defaults << (box->defaultButton() ? box->defaultButton()->text().remove('&') : QString());
                if (row.answer == Answer::Yes) return box->button(QMessageBox::Yes)->click();
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(box, &press);
            } else if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && fileDialogs++ == 0) {
                dialog->setDirectory(folder.path());
                typeFileName(dialog, QString::fromUtf8(row.typed));
                static_cast<QDialog*>(dialog)->accept();
            } else if (dialog) {
                dialog->reject();
            }
        });
        if (row.atClose)
            EXPECT_EQ(window->close(), !written.isEmpty());
        else
            window->onSaveAs();

        if (row.answer == Answer::None) {
            EXPECT_TRUE(questions.isEmpty());
        } else {
            EXPECT_EQ(questions, QStringList{existing + " already exists.\nDo you want to replace it?"});
            EXPECT_EQ(defaults, QStringList{"No"});
        }
        EXPECT_EQ(fileDialogs, row.answer == Answer::Return ? 2 : 1) << "after No, the dialog stays open";
        QStringList files;
        if (!existing.isEmpty()) files << existing;
        if (!written.isEmpty() && written != existing) files << written;
        files.sort();
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files, QDir::Name), files);
        if (!existing.isEmpty() && existing != written) EXPECT_EQ(readText(folder.filePath(existing)), "OLD");
        if (!written.isEmpty()) {
            EXPECT_EQ(readText(folder.filePath(written)), " nop\n");
        }
        if (!row.atClose) {
            EXPECT_EQ(window->currentFilePath(editor()), written.isEmpty() ? QString() : folder.filePath(written));
        }
        delete window;
        window = nullptr;
    }
}

TEST_F(Window, AnOutsideChangeAsksOnceAndSavingAsksNothing) {
    writeText(file("w.asm"), " nop\n");
    open();
    window->readSourceFile(editor(), file("w.asm"));
    window->setTabFile(editor(), file("w.asm"));

    int questions = 0;
    QStringList texts;
    auto countQuestions = [&] {
        answerDialogs({[&](QWidget* w) {
            ++questions;
            messageBoxAnswer(QMessageBox::Yes, &texts)(w);
        }});
    };
    type(editor(), " saved\n");
    ASSERT_TRUE(window->writeSourceFile(editor(), file("w.asm")));
    settle(300);
    EXPECT_EQ(questions, 0);

    // Replaced as editors do: a new file renamed over the old one.
    countQuestions();
    writeText(file("w.asm.new"), " replaced\n");
    ASSERT_EQ(::rename(file("w.asm.new").toLocal8Bit().constData(), file("w.asm").toLocal8Bit().constData()), 0);
    EXPECT_TRUE(settleUntil([&] { return editor()->toPlainText() == " replaced\n"; }));
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(texts.value(0), "The file \"w.asm\" was modified externally.\nReload it from disk?");
    EXPECT_EQ(editor()->toPlainText(), " replaced\n");
    EXPECT_FALSE(editor()->document()->isModified());

    // Still watched after the replacement.
    countQuestions();
    writeText(file("w.asm"), " again\n");
    EXPECT_TRUE(settleUntil([&] { return editor()->toPlainText() == " again\n"; }));
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(editor()->toPlainText(), " again\n");
}

// Another program changes b.asm while the question about a.asm is open: b is asked about
// after it, not dropped.
TEST_F(Window, AChangeWhileTheQuestionIsOpenIsAskedAfterIt) {
    writeText(file("a.asm"), " ld a,1\n");
    writeText(file("b.asm"), " ld b,1\n");
    open();
    window->readSourceFile(editor(), file("a.asm"));
    window->setTabFile(editor(), file("a.asm"));
    QPlainTextEdit* b = window->newTab(QString());
    window->readSourceFile(b, file("b.asm"));
    window->setTabFile(b, file("b.asm"));
    int noticesOfB = 0;
    QObject::connect(window->findChild<QFileSystemWatcher*>(), &QFileSystemWatcher::fileChanged, window,
                     [&](const QString& path) { noticesOfB += path == file("b.asm"); });

    QStringList texts;
    answerDialogs({[&](QWidget* box) {
                       writeText(file("b.asm"), " ld b,2\n");
                       settleUntil([&] { return noticesOfB > 0; });
                       messageBoxAnswer(QMessageBox::Yes, &texts)(box);
                   },
                   messageBoxAnswer(QMessageBox::Yes, &texts)});
    writeText(file("a.asm"), " ld a,2\n");
    EXPECT_TRUE(settleUntil([&] { return b->toPlainText() == " ld b,2\n"; }));
    EXPECT_EQ(editor(0)->toPlainText(), " ld a,2\n");
    EXPECT_EQ(texts, QStringList({"The file \"a.asm\" was modified externally.\nReload it from disk?",
                                  "The file \"b.asm\" was modified externally.\nReload it from disk?"}));
}

// With unsaved edits the question says so and Return keeps them; a reload is one step that
// Undo takes back.
TEST_F(Window, ReturnAtTheQuestionKeepsUnsavedEdits) {
    writeText(file("w.asm"), " nop\n");
    open();
    window->readSourceFile(editor(), file("w.asm"));
    window->setTabFile(editor(), file("w.asm"));
    type(editor(), " my edits\n");
    auto answered = [&](const QStringList& texts, int n) {
        return settleUntil([&] { return texts.size() == n && !QApplication::activeModalWidget(); });
    };

    QStringList texts;
    answerDialogs({keyAnswer(Qt::Key_Return, &texts)});
    writeText(file("w.asm"), " theirs\n");
    ASSERT_TRUE(answered(texts, 1));
    EXPECT_EQ(texts[0], "The file \"w.asm\" was modified externally.\nThe tab has unsaved changes; Undo brings "
                        "them back after a reload.\nReload it from disk?");
    EXPECT_EQ(editor()->toPlainText(), " my edits\n");
    EXPECT_TRUE(editor()->document()->isModified());

    answerDialogs({messageBoxAnswer(QMessageBox::Yes, &texts)});
    writeText(file("w.asm"), " theirs again\n");
    EXPECT_TRUE(settleUntil([&] { return editor()->toPlainText() == " theirs again\n"; }));
    EXPECT_FALSE(editor()->document()->isModified());
    editor()->undo();
    EXPECT_EQ(editor()->toPlainText(), " my edits\n");
    EXPECT_TRUE(editor()->document()->isModified());
}

// A file removed by another program leaves its tab as the only copy: it counts as unsaved,
// closing asks, and the file made again is watched and asked about.
TEST_F(Window, ADeletedFileCountsAsUnsavedAndIsWatchedWhenBack) {
    writeText(file("w.asm"), " nop\n");
    open();
    window->readSourceFile(editor(), file("w.asm"));
    window->setTabFile(editor(), file("w.asm"));

    QStringList texts;
    answerDialogs({keyAnswer(Qt::Key_Escape, &texts)});
    ASSERT_TRUE(QFile::remove(file("w.asm")));
    ASSERT_TRUE(settleUntil([&] { return texts.size() == 1 && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(texts[0], "The file \"w.asm\" was deleted or moved away by another program.\nIts tab keeps the "
                        "text as unsaved changes.");
    EXPECT_TRUE(editor()->document()->isModified());
    EXPECT_EQ(tabs()->tabText(0), "*w.asm");

    answerDialogs({messageBoxAnswer(QMessageBox::Cancel, &texts)});
    EXPECT_FALSE(window->close());
    EXPECT_EQ(texts.value(1), "The file \"w.asm\" was deleted or moved away.\nDo you want to save the tab's text?");

    answerDialogs({messageBoxAnswer(QMessageBox::Yes, &texts)});
    writeText(file("w.asm"), " back\n");
    EXPECT_TRUE(settleUntil([&] { return editor()->toPlainText() == " back\n"; }));
    EXPECT_EQ(texts.value(2), "The file \"w.asm\" was deleted and made again by another program.\nThe tab has "
                              "unsaved changes; Undo brings them back after a reload.\nReload it from disk?");
    EXPECT_FALSE(editor()->document()->isModified());

    // Watched again: the next change is asked about too.
    answerDialogs({messageBoxAnswer(QMessageBox::Yes, &texts)});
    writeText(file("w.asm"), " changed\n");
    EXPECT_TRUE(settleUntil([&] { return editor()->toPlainText() == " changed\n"; }));
}

// A program that changes the file right after the save's rename (a formatter run on save, a
// sync tool) gives no notice while the watch is put back: the file is compared with what was
// written, and the change asked about as any other.
TEST_F(Window, AChangeRightAfterTheSavesRenameIsAskedAbout) {
    writeText(file("w.asm"), " nop\n");
    open();
    window->readSourceFile(editor(), file("w.asm"));
    window->setTabFile(editor(), file("w.asm"));
    type(editor(), "  ld   a,1\n");
    QStringList texts;
    answerDialogs({messageBoxAnswer(QMessageBox::Yes, &texts)});
    changedAfterRename = file("w.asm");
    changeAfterRename = " ld a,1\n";
    writeStageHook = changeRightAfterRename;
    window->onSave();
    writeStageHook = nullptr;
    EXPECT_TRUE(settleUntil([&] { return editor()->toPlainText() == " ld a,1\n"; }));
    EXPECT_EQ(texts, QStringList{"The file \"w.asm\" was modified externally.\nReload it from disk?"});
    EXPECT_FALSE(editor()->document()->isModified());
}

// rm -rf of the file's folder, mkdir, and the file written again: its return is asked about,
// and so is a later change.
TEST_F(Window, AFolderRemovedAndMadeAgainIsWatchedAgain) {
    ASSERT_TRUE(QDir().mkpath(file("sub/dir")));
    writeText(file("sub/dir/w.asm"), " nop\n");
    open();
    window->readSourceFile(editor(), file("sub/dir/w.asm"));
    window->setTabFile(editor(), file("sub/dir/w.asm"));

    QStringList texts;
    answerDialogs({keyAnswer(Qt::Key_Escape, &texts)});
    ASSERT_TRUE(QDir(file("sub")).removeRecursively());
    ASSERT_TRUE(settleUntil([&] { return texts.size() == 1 && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(texts[0], "The file \"w.asm\" was deleted or moved away by another program.\nIts tab keeps the "
                        "text as unsaved changes.");

    answerDialogs({messageBoxAnswer(QMessageBox::Yes, &texts)});
    ASSERT_TRUE(QDir().mkpath(file("sub/dir")));
    settle(200); // the folders' notices, whichever comes first
    writeText(file("sub/dir/w.asm"), " back\n");
    EXPECT_TRUE(settleUntil([&] { return editor()->toPlainText() == " back\n"; }));
    EXPECT_EQ(texts.value(1), "The file \"w.asm\" was deleted and made again by another program.\nThe tab has "
                              "unsaved changes; Undo brings them back after a reload.\nReload it from disk?");

    answerDialogs({messageBoxAnswer(QMessageBox::Yes, &texts)});
    writeText(file("sub/dir/w.asm"), " later\n");
    EXPECT_TRUE(settleUntil([&] { return editor()->toPlainText() == " later\n"; }));
    EXPECT_EQ(texts.size(), 3);
}

// Changed in place to bytes of the same size, its modification time put back (cp -p,
// rsync --inplace -t, touch -r): the change is asked about, and a later Save asks before it
// replaces the file.
TEST_F(Window, AChangeInPlaceWithItsTimePutBackIsSeen) {
    writeText(file("w.asm"), " ld a,1\n");
    open();
    window->readSourceFile(editor(), file("w.asm"));
    window->setTabFile(editor(), file("w.asm"));
    struct stat before {};
    ASSERT_EQ(::stat(nameOf(file("w.asm")).c_str(), &before), 0);
    const FileStamp stamp = fileStamp(nameOf(file("w.asm")));

    QStringList texts;
    answerDialogs({messageBoxAnswer(QMessageBox::No, &texts)});
    {
        QFile f(file("w.asm"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write(" ld a,2\n");
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, nameOf(file("w.asm")).c_str(), times, 0), 0);
    ASSERT_EQ(fileStamp(nameOf(file("w.asm"))), stamp) << "size and time as they were";
    EXPECT_TRUE(settleUntil([&] { return texts.size() == 1 && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(texts.value(0), "The file \"w.asm\" was modified externally.\nReload it from disk?");

    type(editor(), " ld a,3\n");
    answerDialogs({messageBoxAnswer(QMessageBox::No, &texts)});
    window->onSave();
    EXPECT_EQ(texts.value(1), "The file \"w.asm\" was changed by another program since this tab read or saved "
                              "it.\nReplace it with the tab's text?");
    EXPECT_EQ(readText(file("w.asm")), " ld a,2\n");
    EXPECT_TRUE(editor()->document()->isModified());
}

// A file changed by another program since the tab read it is not replaced by Save unless
// the user says so; Return keeps it.
TEST_F(Window, SaveAsksBeforeReplacingAFileChangedSince) {
    writeText(file("w.asm"), " nop\n");
    open();
    window->readSourceFile(editor(), file("w.asm"));
    window->setTabFile(editor(), file("w.asm"));
    type(editor(), " mine\n");
    QStringList texts;
    answerDialogs({keyAnswer(Qt::Key_Escape, &texts)});
    writeText(file("w.asm"), " theirs\n");
    ASSERT_TRUE(settleUntil([&] { return texts.size() == 1 && !QApplication::activeModalWidget(); }));

    answerDialogs({keyAnswer(Qt::Key_Return, &texts)});
    window->onSave();
    EXPECT_EQ(texts.value(1), "The file \"w.asm\" was changed by another program since this tab read or saved "
                              "it.\nReplace it with the tab's text?");
    EXPECT_EQ(readText(file("w.asm")), " theirs\n");
    EXPECT_TRUE(editor()->document()->isModified());

    answerDialogs({messageBoxAnswer(QMessageBox::Yes, &texts)});
    window->onSave();
    EXPECT_EQ(readText(file("w.asm")), " mine\n");
    EXPECT_FALSE(editor()->document()->isModified());
    // Saved: the next Save asks nothing.
    type(editor(), " mine again\n");
    window->onSave();
    EXPECT_EQ(texts.size(), 3);
    EXPECT_EQ(readText(file("w.asm")), " mine again\n");
}

// Open, type one character at the end, save: every other byte is as it was, in a file that is
// not UTF-8 (Latin-1, any 8-bit byte) and with the line ends it had (CR LF, LF or CR); the text the workbench
// assembles is the one belvora-asm reads from the same file.
TEST_F(Window, SavingKeepsEveryByteThatWasNotEdited) {
    QByteArray raw = "; ";
    for (int b = 0; b < 256; ++b)
        if (b != '\n' && b != '\r') raw += char(b);
    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"latin.asm", "; caf\xe9\r\n defb \"\xa4\xe9\x80\xff\",0\r\n"},
        {"raw.asm", raw + "\n nop\n"},
        {"crlf.asm", "; caf\xc3\xa9, no\xc2\xa0"
                     "break\r\n nop\r\n"},
        {"bom.asm", "\xef\xbb\xbf nop\n"},
        {"cr.asm", " org &4000 ; start\r ld a,1\r ret\r"},
    };
    open();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeText(file(row.name), row.bytes);
        answerFileDialog(file(row.name));
        window->onOpen();
        ASSERT_EQ(window->currentFilePath(editor()), file(row.name));
        const FileContents read = readSourceFile(file(row.name));
        EXPECT_EQ(AssemblerWindow::editorText(editor()), sourceText(read.bytes));
        editor()->moveCursor(QTextCursor::End);
        editor()->insertPlainText("x");
        window->onSave();
        EXPECT_EQ(readText(file(row.name)).toHex(' ').toStdString(), (row.bytes + "x").toHex(' ').toStdString());
        EXPECT_FALSE(editor()->document()->isModified());
    }
}

// Shift+Return puts a line separator into the text, which the editor shows as a line end: it
// is saved, and assembled, as one.
TEST_F(Window, ALineBreakWithinAParagraphIsSavedAsALineEnd) {
    writeText(file("soft.asm"), " nop\n");
    open();
    answerFileDialog(file("soft.asm"));
    window->onOpen();
    editor()->moveCursor(QTextCursor::End);
    editor()->textCursor().insertText(QStringLiteral(" ld a,1") + QChar(QChar::LineSeparator) + " ret");
    EXPECT_EQ(AssemblerWindow::editorText(editor()), " nop\n ld a,1\n ret");
    window->onSave();
    EXPECT_EQ(readText(file("soft.asm")), " nop\n ld a,1\n ret");
}

// What a file cannot get back as it was is not written silently: a character a Latin-1 file
// cannot hold refuses the save with a message; line ends of more than one kind, which come
// back as one, are written only when the user says so.
TEST_F(Window, ASaveThatWouldChangeMoreThanTheEditsAsksOrRefuses) {
    const QByteArray latin = "; caf\xe9\n nop\n", mixed = " nop\r\n nop\n nop\r\n";
    writeText(file("latin.asm"), latin);
    writeText(file("mixed.asm"), mixed);
    open();
    window->readSourceFile(editor(), file("latin.asm"));
    window->setTabFile(editor(), file("latin.asm"));
    editor()->moveCursor(QTextCursor::End);
    editor()->insertPlainText(QString::fromUtf8("; 5 \u20ac\n"));
    QStringList texts;
    answerMessageBox(QMessageBox::Ok, &texts);
    window->onSave();
    EXPECT_EQ(texts, QStringList{QString::fromUtf8("Cannot save %1:\nline 3 holds \"\u20ac\", which a file of single "
                                                   "bytes (Latin-1) cannot hold. Nothing was written.")
                                     .arg(file("latin.asm"))});
    EXPECT_EQ(readText(file("latin.asm")), latin);
    EXPECT_TRUE(editor()->document()->isModified());

    QPlainTextEdit* tab = window->newTab(QString());
    window->readSourceFile(tab, file("mixed.asm"));
    window->setTabFile(tab, file("mixed.asm"));
    editor()->moveCursor(QTextCursor::End);
    editor()->insertPlainText("x");
    answerDialogs({keyAnswer(Qt::Key_Return, &texts)});
    window->onSave();
    EXPECT_EQ(texts.value(1), "Saving \"mixed.asm\" changes more than your edits: its line ends were of more than "
                              "one kind, and are all written as CR LF.\nSave it anyway?");
    EXPECT_EQ(readText(file("mixed.asm")), mixed);
    EXPECT_TRUE(editor()->document()->isModified());
    answerMessageBox(QMessageBox::Yes);
    window->onSave();
    EXPECT_EQ(readText(file("mixed.asm")), " nop\r\n nop\r\n nop\r\nx");
}

// A tab that holds a line of more than 4096 characters wraps its lines at any character
// while it holds one (Qt wraps a long line without a break at word boundaries in time that
// grows with the square of its length), and shows that line plain; the other lines keep
// their colours, and a save writes back every byte.
TEST_F(Window, AVeryLongLineWrapsAnywhereStaysPlainAndIsSavedExactly) {
    const QByteArray line = " db " + QByteArray(5000, '\xe5'); // a formatted disc's filler, in Latin-1
    writeText(file("data.asm"), " ld a,1\r\n" + line + "\r\n ret\r\n");
    open();
    const QTextOption::WrapMode usual = editor()->wordWrapMode();
    EXPECT_EQ(usual, QTextOption::WrapAtWordBoundaryOrAnywhere);
    answerFileDialog(file("data.asm"));
    window->onOpen();
    ASSERT_EQ(window->currentFilePath(editor()), file("data.asm"));
    EXPECT_EQ(editor()->wordWrapMode(), QTextOption::WrapAnywhere);
    QTextDocument* document = editor()->document();
    EXPECT_FALSE(document->findBlockByNumber(0).layout()->formats().isEmpty());
    EXPECT_TRUE(document->findBlockByNumber(1).layout()->formats().isEmpty());
    EXPECT_FALSE(document->findBlockByNumber(2).layout()->formats().isEmpty());

    QTextCursor cursor(document->findBlockByNumber(1));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText("x");
    window->onSave();
    EXPECT_EQ(readText(file("data.asm")), " ld a,1\r\n" + line + "x\r\n ret\r\n");

    // Until the line is short enough, split or gone; typed or pasted into another tab, too.
    cursor.setPosition(document->findBlockByNumber(1).position() + 100);
    cursor.insertText("\n");
    EXPECT_EQ(editor()->wordWrapMode(), QTextOption::WrapAnywhere) << "the second part is still long";
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    EXPECT_EQ(editor()->wordWrapMode(), usual);
    editor()->undo();
    EXPECT_EQ(editor()->wordWrapMode(), QTextOption::WrapAnywhere);
    window->onNew();
    EXPECT_EQ(editor()->wordWrapMode(), usual);
    editor()->insertPlainText(QString(5000, QLatin1Char('x')));
    EXPECT_EQ(editor()->wordWrapMode(), QTextOption::WrapAnywhere);
}

TEST_F(Window, ClosingAsksForEveryModifiedTab) {
    open();
    type(editor(), "first");
    window->onNew();
    type(editor(), "second");
    QStringList texts;
    answerDialogs({messageBoxAnswer(QMessageBox::Discard, &texts), messageBoxAnswer(QMessageBox::Cancel, &texts)});
    EXPECT_FALSE(window->close());
    EXPECT_EQ(texts.size(), 2);
    EXPECT_EQ(texts.value(0), "The file \"Untitled\" has been modified.\nDo you want to save your changes?");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(tabs()->currentIndex(), 1);
    EXPECT_FALSE(editor(0)->document()->isModified());
    EXPECT_TRUE(editor(1)->document()->isModified());

    // Save on an untitled tab asks for a name; a cancelled dialog cancels the close.
    answerDialogs({messageBoxAnswer(QMessageBox::Save), fileDialogAnswer({})});
    EXPECT_FALSE(window->close());
    answerDialogs({messageBoxAnswer(QMessageBox::Save), fileDialogAnswer(file("second.asm"))});
    EXPECT_TRUE(window->close());
    EXPECT_EQ(readText(file("second.asm")), "second");
}

TEST_F(Window, TheFileListReopensWhatIsLeft) {
    writeText(file("two.asm"), "two");
    writeText(file("three.asm"), "three");
    QDir().mkpath(home.filePath(".config/belvora"));
    {
        QSettings list(AssemblerWindow::fileListPath(), QSettings::IniFormat);
        list.setValue("assembler/open_files", QStringList{file("gone.asm"), file("two.asm"), file("three.asm")});
        list.setValue("assembler/current_index", 2);
    }
    open();
    ASSERT_EQ(tabs()->count(), 2);
    EXPECT_EQ(editor()->toPlainText(), "three");
    EXPECT_EQ(tabs()->tabText(0), "two.asm");

    // An untitled current tab is stored as -1; the next start shows the last reopened one.
    tabs()->setCurrentIndex(0);
    window->onNew();
    EXPECT_TRUE(window->close());
    delete window;
    QSettings list(AssemblerWindow::fileListPath(), QSettings::IniFormat);
    EXPECT_EQ(list.value("assembler/open_files").toStringList(), QStringList({file("two.asm"), file("three.asm")}));
    EXPECT_EQ(list.value("assembler/current_index").toInt(), -1);
    open();
    EXPECT_EQ(editor()->toPlainText(), "three");
}

TEST_F(Window, DoubleClickOnADiagnosticJumpsToItsLine) {
    QByteArray text;
    for (int i = 1; i <= 20; ++i) text += "line" + QByteArray::number(i) + "\n";
    writeText(file("sprites.asm"), text);
    open();
    window->resize(900, 700);
    window->appendDiagnostic("no link", {}, 0);
    window->appendDiagnostic("(sprites.asm:12) error: x", file("sprites.asm"), 12);
    window->appendDiagnostic("(sprites.asm:99) error: y", file("sprites.asm"), 99);
    settle();

    auto doubleClick = [&](int paragraph) { doubleClickParagraph(output(), paragraph); };
    doubleClick(1);
    ASSERT_EQ(tabs()->count(), 1) << "loaded into the untouched tab";
    EXPECT_EQ(window->currentFilePath(editor()), file("sprites.asm"));
    EXPECT_EQ(editor()->textCursor().block().text(), "line12");

    window->newTab(QString()); // New would clear the output
    doubleClick(2);
    EXPECT_EQ(tabs()->count(), 2) << "switched to the open file";
    EXPECT_EQ(tabs()->currentIndex(), 0);
    EXPECT_EQ(editor()->textCursor().blockNumber(), editor()->document()->blockCount() - 1);

    tabs()->setCurrentIndex(1);
    doubleClick(0);
    EXPECT_EQ(tabs()->currentIndex(), 1);
}

// Timed against the wall clock (label realtime): a line of a megabyte, as in a generated data
// file or a disc image opened by mistake, opens within seconds, and a key typed on it and a
// save each take a fraction of a second. The bounds leave room for a slow, loaded machine; the
// fault they catch costs minutes.
class WindowTimed : public Window {};

TEST_F(WindowTimed, AMegabyteLineOpensTakesKeysAndIsSaved) {
    QByteArray data = " db ";
    for (int i = 0; data.size() < (1 << 20); ++i) data += QByteArray::number(i & 0xFF) + ',';
    QByteArray disc(1 << 20, '\xe5');
    const QByteArray program("\x21\x00\x40\xcd\x5a\xbb ;\x7f\x00\xff", 11);
    for (int i = 0; i < disc.size(); i += 4096) // a sector of code in every 4 KB of the filler
        for (int j = 0; j < 512; ++j) disc[i + j] = program[j % program.size()];
    const struct {
        const char* name;
        QByteArray line;
    } rows[] = {{"data.asm", data}, {"disc.dsk", disc}};
    open();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray rest = "\n ld a,1 ; one\n ret\n";
        writeText(file(row.name), row.line + rest);
        QElapsedTimer timer;
        timer.start();
        answerFileDialog(file(row.name));
        window->onOpen();
        ASSERT_EQ(window->currentFilePath(editor()), file(row.name));
        editor()->viewport()->repaint();
        EXPECT_LT(timer.restart(), 10000) << "opened and shown";
        const auto key = [this, &timer](Qt::Key code, const QString& text, const char* what) {
            QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
            QCoreApplication::sendEvent(editor(), &press);
            QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
            QCoreApplication::sendEvent(editor(), &release);
            editor()->viewport()->repaint();
            EXPECT_LT(timer.restart(), 2500) << what;
        };
        key(Qt::Key_X, "x", "a key at the line's start");
        key(Qt::Key_X, "x", "a second key there");
        QTextCursor end = editor()->textCursor();
        end.movePosition(QTextCursor::EndOfBlock);
        editor()->setTextCursor(end);
        key(Qt::Key_Y, "y", "a key at the line's end");
        key(Qt::Key_Backspace, {}, "a backspace there");
        key(Qt::Key_Z, "z", "another key there");
        action("&Save")->trigger();
        EXPECT_LT(timer.restart(), 4000) << "saved";
        EXPECT_TRUE(readText(file(row.name)) == "xx" + row.line + "z" + rest) << "the bytes written back";
        window->onCloseTab();
    }
}

// A long last line without a line end (a generated table cut short, a binary) opens as fast as
// one with its line end, whichever way the file comes into a tab: the editor must not lay it out
// the slow way before the wrap at any character is set.
TEST_F(WindowTimed, ALongLastLineOpensEveryWayWithOrWithoutItsLineEnd) {
    QByteArray line = " db ";
    for (int i = 0; line.size() < (1 << 20); ++i) line += QByteArray::number(i & 0xFF) + ',';
    const QByteArray start = " ld a,1\n ret\n";
    enum class Way { Open, OpenBesideATab, FileList, Reload, DiagnosticLink };
    const struct {
        const char* name;
        Way way;
    } rows[] = {
        {"Open into the untouched tab", Way::Open},
        {"Open beside a tab with text", Way::OpenBesideATab},
        {"the file list at the start", Way::FileList},
        {"a reload of a change made outside", Way::Reload},
        {"a diagnostic's link", Way::DiagnosticLink},
    };
    const QString path = file("table.asm");
    for (const auto& row : rows) {
        for (const QByteArray& end : {QByteArray("\n"), QByteArray()}) {
            SCOPED_TRACE(std::string(row.name) + (end.isEmpty() ? ", no line end" : ", with its line end"));
            writeText(path, row.way == Way::Reload ? start : start + line + end);
            if (row.way == Way::FileList) {
                QDir().mkpath(home.filePath(".config/belvora"));
                QSettings list(AssemblerWindow::fileListPath(), QSettings::IniFormat);
                list.setValue("assembler/open_files", QStringList{path});
            }
            QElapsedTimer timer;
            if (row.way == Way::FileList) timer.start();
            open();
            if (row.way == Way::OpenBesideATab) type(editor(), " nop\n");
            if (row.way == Way::Reload) {
                answerFileDialog(path);
                window->onOpen();
                settle();
                writeText(path, start + line + end);
            }
            if (row.way == Way::DiagnosticLink) {
                window->appendDiagnostic("(table.asm:3) error: x", path, 3);
                editor()->viewport()->repaint();
            }
            if (row.way != Way::FileList) timer.start();
            switch (row.way) {
            case Way::Open:
            case Way::OpenBesideATab:
                answerFileDialog(path);
                window->onOpen();
                break;
            case Way::Reload:
                answerMessageBox(QMessageBox::Yes);
                window->onFileChangedExternally(path);
                break;
            case Way::DiagnosticLink: doubleClickParagraph(output(), 0); break;
            case Way::FileList: break;
            }
            ASSERT_EQ(window->currentFilePath(editor()), path);
            editor()->viewport()->repaint();
            EXPECT_LT(timer.elapsed(), 10000) << "opened and shown";
            EXPECT_EQ(editor()->wordWrapMode(), QTextOption::WrapAnywhere);
            EXPECT_TRUE(editor()->toPlainText() == QString::fromLatin1(start + line + end)) << "the text as read";
            delete window;
            window = nullptr;
            QFile::remove(AssemblerWindow::fileListPath());
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
