#pragma once
// Feeds host key presses and releases to the emulated keyboard while the main window is
// the active window; installed on the application object.
#include <QObject>

class KeyPressFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~KeyPressFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
