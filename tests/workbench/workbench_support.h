#pragma once
// Widget-test helpers for the workbench: a host standing in for the main window, and
// answers to the modal dialogs the window opens.
#include "tests/support/file_dialog_name.h"
#include "workbench/host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class FakeHost : public WorkbenchHost {
public:
    void requestSilentPause() override {
        ++silentPauses;
        if (onSilentPause) onSilentPause();
    }
    void refreshDebugger() override { ++refreshes; }
    QString dataFolder() const override { return folder; }
    QString outputRefusal(const QString& path) const override { return refusal ? refusal(path) : QString(); }

    QString folder;
    std::function<QString(const QString&)> refusal; // the window's held files; none when unset
    std::function<void()> onSilentPause; // runs as the workbench asks the machine to pause
    int silentPauses = 0;
    int refreshes = 0;
};

// Runs the answers, in order, on the modal dialogs as they are shown (polled from the event
// loop that each dialog runs). An answer closes its dialog, which is then hidden.
inline void answerDialogs(std::vector<std::function<void(QWidget*)>> answers) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    auto queue = std::make_shared<std::vector<std::function<void(QWidget*)>>>(std::move(answers));
    QObject::connect(timer, &QTimer::timeout, [timer, queue] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible()) return;
        const auto answer = queue->front();
        queue->erase(queue->begin());
        if (queue->empty()) {
            timer->stop();
            timer->deleteLater();
        }
        answer(dialog);
    });
    timer->start();
}

// An answer for a message box: clicks button, noting the box's text.
inline std::function<void(QWidget*)> messageBoxAnswer(QMessageBox::StandardButton button,
                                                      QStringList* texts = nullptr) {
    return [button, texts](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return;
        if (texts) texts->append(box->text());
        box->button(button)->click();
    };
}

// An answer for a message box: the key pressed on it, as a user would (Return takes the
// default button, Escape the one that cancels), noting the box's text.
inline std::function<void(QWidget*)> keyAnswer(Qt::Key key, QStringList* texts = nullptr) {
    return [key, texts](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return;
        if (texts) texts->append(box->text());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &press);
    };
}

// An answer for a file dialog: chooses path; an empty path cancels it.
inline std::function<void(QWidget*)> fileDialogAnswer(const QString& path) {
    return [path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) return;
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        typeFileName(dialog, path);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, which checks the name
    };
}

// Hands each modal dialog to handler as it comes to the top (again, when one it opened has
// closed), from a call of its own, so that an answer may open the next dialog inside it. Until
// the returned timer is deleted.
inline std::unique_ptr<QTimer> handleDialogs(std::function<void(QWidget*)> handler) {
    auto timer = std::make_unique<QTimer>();
    auto last = std::make_shared<QPointer<QWidget>>();
    QObject::connect(timer.get(), &QTimer::timeout, [last, handler] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible() || dialog == *last) return;
        *last = dialog;
        QTimer::singleShot(0, dialog, [dialog, handler] { handler(dialog); });
    });
    timer->start(10);
    return timer;
}

inline void answerMessageBox(QMessageBox::StandardButton button, QStringList* texts = nullptr) {
    answerDialogs({messageBoxAnswer(button, texts)});
}

inline void answerFileDialog(const QString& path) { answerDialogs({fileDialogAnswer(path)}); }

// A double-click on a paragraph of a text pane, as the mouse makes it.
inline void doubleClickParagraph(QPlainTextEdit* pane, int paragraph) {
    pane->setTextCursor(QTextCursor(pane->document()->findBlockByNumber(paragraph)));
    pane->ensureCursorVisible(); // only shown paragraphs are laid out
    const QPoint at = pane->cursorRect().center();
    QMouseEvent e(QEvent::MouseButtonDblClick, at, pane->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(pane->viewport(), &e);
}
