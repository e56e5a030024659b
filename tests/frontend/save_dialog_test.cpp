// The shared save dialog: its replace question is about the final name, suffix included, and
// its default answer is No.
#include "frontend/savedialog/savedialog.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Answers each modal widget that opens with the next step, in order; what a message box said
// (its text and the default button's text) is kept.
struct Answers {
    std::vector<std::function<void(QWidget*)>> steps;
    QStringList questions, defaults;
    size_t next = 0;
    QWidget* last = nullptr;
    QTimer timer;

    Answers() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w == last || !w->isVisible() || next == steps.size()) return;
            last = w;
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                questions << box->text();
                defaults << (box->defaultButton() ? box->defaultButton()->text().remove(u'&') : QString());
            }
            // Outside this slot: a step that opens a dialog runs its loop, in which this timer
            // would not fire again.
            QTimer::singleShot(0, w, [this, w, step = steps[next++]] { step(w); });
        });
        timer.start(5);
    }
};

auto type(const QString& name) {
    return [name](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        // As typed: selectFile leaves the name field alone while it has the focus.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(name);
        static_cast<QDialog*>(dialog)->accept(); // the dialog's own accept, as a button press
    };
}
auto press(Qt::Key key) {
    return [key](QWidget* w) { QTest::keyClick(w, key); };
}
auto cancel() {
    return [](QWidget* w) { static_cast<QDialog*>(w)->reject(); };
}

struct Case {
    const char* what;
    const char* existing; // a file there before, "" none; ending in / a folder
    const char* typed;
    std::vector<std::function<void(QWidget*)>> steps;
    const char* result; // the name chosen, "" none
    const char* asked;  // the question's text, "" none
};

TEST(SaveDialog, ReplaceQuestionIsAboutTheNameWithItsSuffix) {
    const Case cases[] = {
        {"Return at the question keeps the file", "keep.dsk", "keep", {type("keep"), press(Qt::Key_Return), cancel()},
         "", "keep.dsk already exists.\nDo you want to replace it?"},
        {"Escape at the question keeps the file", "keep.dsk", "keep", {type("keep"), press(Qt::Key_Escape), cancel()},
         "", "keep.dsk already exists.\nDo you want to replace it?"},
        {"Yes replaces", "keep.dsk", "keep", {type("keep"), press(Qt::Key_Y)}, "keep.dsk",
         "keep.dsk already exists.\nDo you want to replace it?"},
        {"a new name is not asked about", "keep.dsk", "other", {type("other")}, "other.dsk", ""},
        {"the suffix in capitals is kept", "", "NEW.DSK", {type("NEW.DSK")}, "NEW.DSK", ""},
        {"a name as typed that exists, without the suffix, is not the one written", "keep", "keep", {type("keep")},
         "keep.dsk", ""},
        {"a folder at the final name is not asked about (the writer refuses it)", "keep.dsk/", "keep",
         {type("keep")}, "keep.dsk", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString existing = QString::fromUtf8(c.existing);
        if (existing.endsWith(u'/'))
            ASSERT_TRUE(QDir(dir.path()).mkdir(existing.chopped(1)));
        else if (!existing.isEmpty())
            writeFile(dir.filePath(existing), "SAVED");
        Answers answers;
        answers.steps = c.steps;
        const QString chosen = chooseSaveFile(nullptr, "New blank disc", dir.path(), "DSK Files (*.dsk)",
                                              appendSuffix(".dsk"));
        EXPECT_EQ(answers.next, c.steps.size());
        EXPECT_EQ(chosen, *c.result ? dir.filePath(c.result) : QString());
        if (*c.asked) {
            ASSERT_EQ(answers.questions.size(), 1);
            EXPECT_EQ(answers.questions[0], c.asked);
            if (existing.endsWith(u".dsk")) {
                EXPECT_EQ(answers.defaults[0], "No");
            }
        } else {
            EXPECT_TRUE(answers.questions.isEmpty());
        }
        if (!existing.isEmpty() && !existing.endsWith(u'/')) {
            EXPECT_EQ(readFile(dir.filePath(existing)), "SAVED");
        }
    }
}

// A name the caller refuses is judged with its suffix, told before any question about replacing
// it, and the dialog stays open for another.
TEST(SaveDialog, ARefusedNameIsToldAndAnotherCanBeChosen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath("used.dsk"), "IN USE");
    writeFile(dir.filePath("free.dsk"), "OLD");
    QStringList judged;
    const SaveRefusal refusal = [&](const QString& name) {
        judged << QFileInfo(name).fileName();
        return name.endsWith("/used.dsk") ? QStringLiteral("used.dsk is in use.") : QString();
    };
    Answers answers;
    answers.steps = {type("used"), press(Qt::Key_Return), type("free"), press(Qt::Key_Y)};
    const QString chosen =
        chooseSaveFile(nullptr, "Save changes", dir.path(), "DSK Files (*.dsk)", appendSuffix(".dsk"), refusal);
    EXPECT_EQ(answers.next, answers.steps.size());
    EXPECT_EQ(chosen, dir.filePath("free.dsk"));
    EXPECT_EQ(judged, QStringList({"used.dsk", "free.dsk"}));
    EXPECT_EQ(answers.questions,
              QStringList({"used.dsk is in use.", "free.dsk already exists.\nDo you want to replace it?"}));
    EXPECT_EQ(readFile(dir.filePath("used.dsk")), "IN USE");
}

// Return pressed twice quickly: the second reaches the file dialog while the question about
// the name (or its refusal) is open. It is not a second Save: one question at a time, and
// the answer to it is the one that counts.
TEST(SaveDialog, ASecondReturnWhileItAsksAsksNothingMore) {
    const struct {
        const char* what;
        const char* typed;
        const char* asked;
    } cases[] = {
        {"the replace question", "keep", "keep.dsk already exists.\nDo you want to replace it?"},
        {"the refusal", "used", "used.dsk is in use."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"keep.dsk", "used.dsk"}) writeFile(dir.filePath(name), "SAVED");
        const SaveRefusal refusal = [](const QString& name) {
            return name.endsWith("/used.dsk") ? QStringLiteral("used.dsk is in use.") : QString();
        };
        QPointer<QWidget> fileDialog;
        // Return at a question (No, or OK), and the file dialog cancelled when it is back.
        const auto byKind = [](QWidget* w) {
            if (qobject_cast<QMessageBox*>(w))
                QTest::keyClick(w, Qt::Key_Return);
            else
                static_cast<QDialog*>(w)->reject();
        };
        Answers answers;
        answers.steps = {[&](QWidget* w) {
                             fileDialog = w;
                             type(c.typed)(w);
                         },
                         [&](QWidget* box) {
                             QKeyEvent again(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                             QApplication::sendEvent(fileDialog, &again);
                             QTest::keyClick(box, Qt::Key_Return);
                         },
                         byKind, byKind, byKind};
        const QString chosen =
            chooseSaveFile(nullptr, "Save changes", dir.path(), "DSK Files (*.dsk)", appendSuffix(".dsk"), refusal);
        EXPECT_EQ(chosen, QString());
        EXPECT_EQ(answers.questions, QStringList{c.asked});
        for (const char* name : {"keep.dsk", "used.dsk"}) EXPECT_EQ(readFile(dir.filePath(name)), "SAVED");
    }
}

TEST(SaveDialog, StartsAtAFileNameInItsFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Answers answers;
    QString shown;
    answers.steps = {[&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        shown = dialog->selectedFiles().value(0);
        static_cast<QDialog*>(dialog)->accept(); // the dialog's own accept, as a button press
    }};
    const QString chosen = chooseSaveFile(nullptr, "Save changes", dir.filePath("game.dsk"), "DSK Files (*.dsk)",
                                          appendSuffix(".dsk"));
    EXPECT_EQ(shown, dir.filePath("game.dsk"));
    EXPECT_EQ(chosen, dir.filePath("game.dsk"));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
