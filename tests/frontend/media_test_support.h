#pragma once
// Helpers of the media tests: files as bytes, and modal dialogs answered as a user would.
#include "tests/support/file_dialog_name.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

inline QByteArray bytesOf(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray md5(const QString& path) {
    return QCryptographicHash::hash(readFile(path), QCryptographicHash::Md5).toHex();
}

// Points TMPDIR, and with it QDir::tempPath(), at a folder of the test's own while it lives:
// what the program does in the temporary folder never reaches the real one.
class PrivateTempFolder {
public:
    PrivateTempFolder() { qputenv("TMPDIR", QFile::encodeName(folder.path())); }
    ~PrivateTempFolder() { wasSet ? qputenv("TMPDIR", saved) : qunsetenv("TMPDIR"); }
    QString path() const { return folder.path(); }
    QString filePath(const QString& name) const { return folder.filePath(name); }

private:
    QTemporaryDir folder; // made in the real one, before TMPDIR points at it
    bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    QByteArray saved = qgetenv("TMPDIR");
};

using DialogHandler = std::function<void(QWidget*)>;

// Handles the next modal dialogs in order, each from inside its own event loop (a handler
// may open the next one). A dialog is taken once, even while it is still closing.
inline void onDialogs(std::vector<DialogHandler> handlers, QPointer<QWidget> previous = nullptr) {
    if (handlers.empty()) return;
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, handlers, previous] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible() || dialog == previous) return;
        timer->stop();
        timer->deleteLater();
        onDialogs(std::vector<DialogHandler>(handlers.begin() + 1, handlers.end()), dialog);
        handlers.front()(dialog);
    });
    timer->start();
}

// A file dialog that picks path.
inline DialogHandler pick(const QString& path) {
    return [path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        typeFileName(dialog, path);
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

// A save dialog given path as a user types it: the folder, then the name in the name field
// (selectFile leaves that field alone while it has the focus), then Save.
inline DialogHandler typeName(const QString& path) {
    return [path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        dialog->setDirectory(QFileInfo(path).absolutePath());
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(QFileInfo(path).fileName());
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

// Return pressed in a dialog, which answers with its default button.
inline void pressReturn(QWidget* dialog) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dialog, &press);
}

inline void clickButton(QWidget* dialog, const QString& text) {
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
        if (b->text().remove(u'&') == text) {
            b->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString() << " in " << dialog->windowTitle().toStdString();
}

// A message box answered with the button of that text; seen gets "title|text".
inline DialogHandler answer(const QString& button, QString* seen = nullptr) {
    return [button, seen](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr) << w->metaObject()->className();
        if (seen) *seen = box->windowTitle() + u'|' + box->text();
        clickButton(box, button);
    };
}

// Any dialog: seen gets its title, and it is rejected.
inline DialogHandler dismiss(QString* seen = nullptr) {
    return [seen](QWidget* w) {
        if (seen) *seen = w->windowTitle();
        QMetaObject::invokeMethod(w, "reject");
    };
}
