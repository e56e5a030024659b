#pragma once
// The text the machine is to type, as if on its keyboard: a BASIC listing, a command.
#include <QDialog>

class QPlainTextEdit;

class AutoTypeDialog : public QDialog {
    Q_OBJECT
public:
    explicit AutoTypeDialog(QWidget* parent);

    QString text() const;

private:
    QPlainTextEdit* editor;
};
