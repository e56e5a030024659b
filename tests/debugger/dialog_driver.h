#pragma once
// Answers the modal dialogs a command opens, one action per dialog in the order they come,
// and keeps each dialog's title and text for the test to look at.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>

class DialogDriver {
public:
    using Action = std::function<void(QWidget*)>;

    DialogDriver() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w == last || actions.empty()) return;
            last = w;
            titles << w->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(w))
                texts << box->text();
            else
                texts << QString();
            Action act = actions.front();
            actions.pop_front();
            act(w);
        });
        timer.start();
    }

    DialogDriver& then(Action act) {
        actions.push_back(std::move(act));
        return *this;
    }
    bool done() const { return actions.empty(); }

    // Fills the dialog's line edits in order (or an input dialog's text) and presses Ok.
    static Action type(QStringList values) {
        return [values](QWidget* w) {
            if (auto* input = qobject_cast<QInputDialog*>(w)) {
                input->setTextValue(values.value(0));
                input->accept();
                return;
            }
            const QList<QLineEdit*> edits = w->findChildren<QLineEdit*>();
            for (int i = 0; i < values.size() && i < edits.size(); ++i) edits[i]->setText(values[i]);
            static_cast<QDialog*>(w)->accept();
        };
    }
    // The whole path typed into the name field, as a user may: selectFile leaves that field
    // alone while it has the focus.
    static Action file(QString path) {
        return [path](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
            static_cast<QDialog*>(dialog)->accept();
        };
    }
    static Action cancel() {
        return [](QWidget* w) { static_cast<QDialog*>(w)->reject(); };
    }
    static Action ok() {
        return [](QWidget* w) { static_cast<QDialog*>(w)->accept(); };
    }

    QStringList titles, texts;

private:
    std::deque<Action> actions;
    QPointer<QWidget> last;
    QTimer timer;
};
