/*
 * Passes key presses and releases to mapHostKey while a MainWindow is the active window and
 * swallows them; other events take the base class's path.
 */
#include "frontend/keypressfilter.h"

#include "core/io/keyboard.h"
#include "frontend/mainwindow.h"

#include <QApplication>
#include <QKeyEvent>

KeyPressFilter::~KeyPressFilter() = default;

bool KeyPressFilter::eventFilter(QObject* watched, QEvent* event) {
    const bool press = event->type() == QEvent::KeyPress;
    if ((press || event->type() == QEvent::KeyRelease) && qobject_cast<MainWindow*>(QApplication::activeWindow())) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Repeats are swallowed too, so a held key counts as one press.
        if (!key->isAutoRepeat()) {
            // X11 reports evdev codes + 8; the keyboard wants PC set-1 codes.
            const int code = x11ScanCodeToSet1(key->nativeScanCode());
            if (code != 0) mapHostKey(code, press ? 0 : 1);
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}
