#include "frontend/placement/placement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Menus, tooltips and splash screens are placed by Qt; a window that fills the screen on
// purpose is left as it is.
bool placedHere(const QWidget* window) {
    switch (window->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop: return false;
    default: break;
    }
    return !window->testAttribute(Qt::WA_DontShowOnScreen) &&
           !(window->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
}

// The screen under the window's middle, else the one its parent is on.
QScreen* screenOf(const QWidget* window) {
    if (QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center())) return screen;
    const QWidget* anchor = window->parentWidget() ? window->parentWidget()->window() : window;
    if (QScreen* screen = QGuiApplication::screenAt(anchor->frameGeometry().center())) return screen;
    return anchor->screen();
}

FrameMarginsSource& frameMarginsSource() {
    static FrameMarginsSource source;
    return source;
}

QMargins ownFrame(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    if (!handle) return {};
    return frameMarginsSource() ? frameMarginsSource()(handle) : handle->frameMargins();
}

bool frameKnown(const QWidget* window) {
    return (window->windowFlags() & Qt::FramelessWindowHint) || !ownFrame(window).isNull();
}

// The window's own frame once the window manager has drawn it; before that the frame of its
// parent or of another shown window, which the same window manager draws alike.
QMargins frameOf(const QWidget* window) {
    if (window->windowFlags() & Qt::FramelessWindowHint) return {};
    if (const QMargins own = ownFrame(window); !own.isNull()) return own;
    if (const QWidget* parent = window->parentWidget())
        if (const QMargins frame = ownFrame(parent->window()); !frame.isNull()) return frame;
    for (const QWidget* other : QApplication::topLevelWidgets())
        if (other != window && other->isVisible() && placedHere(other))
            if (const QMargins frame = ownFrame(other); !frame.isNull()) return frame;
    return {};
}

// The window's new client geometry: geometry moved and shrunk so that it and frame lie inside
// area, but never below minimum; unchanged when it already lies inside. A window whose minimum
// is too large for the area keeps its frame's top left corner inside it.
QRect fittedGeometry(const QRect& geometry, const QMargins& frame, const QSize& minimum, const QRect& area) {
    const QSize size = geometry.size().boundedTo(area.size().shrunkBy(frame)).expandedTo(minimum);
    const QRect outer(geometry.topLeft() - QPoint(frame.left(), frame.top()), size.grownBy(frame));
    // Pushed back from the right and bottom edges first, so that the top left corner, with the
    // title bar, stays on the screen when the window cannot fit whole.
    const int x = std::max(area.left(), std::min(outer.left(), area.left() + area.width() - outer.width()));
    const int y = std::max(area.top(), std::min(outer.top(), area.top() + area.height() - outer.height()));
    return QRect(QPoint(x + frame.left(), y + frame.top()), size);
}

// Before its first exposure a window's position is its frame's top left corner, where Qt puts
// the frame once it is drawn. Once exposed, the window is placed by its client's geometry:
// pos() is then the client's corner too until Qt has been told the frame's size, which comes
// with the window's next move or resize. One that lies inside the free area of a screen, any
// screen, is left where it is.
void fit(QWidget* window, bool exposed) {
    const QMargins frame = frameOf(window);
    const QRect now = exposed ? window->windowHandle()->geometry()
                              : QRect(window->pos() + QPoint(frame.left(), frame.top()), window->size());
    const QRect outer = now.marginsAdded(frame);
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (std::any_of(screens.cbegin(), screens.cend(),
                    [&](const QScreen* s) { return s->availableGeometry().contains(outer); }))
        return;
    const QScreen* screen = screenOf(window);
    if (!screen) return;
    const QRect fitted = fittedGeometry(now, frame, window->minimumSize(), screen->availableGeometry());
    if (fitted == now) return;
    // Not a move of the user's: a dialog Qt centres over its parent is centred again next time.
    const bool moved = window->testAttribute(Qt::WA_Moved);
    if (exposed) {
        window->setGeometry(fitted);
    } else {
        if (fitted.size() != window->size()) window->resize(fitted.size());
        const QPoint corner = fitted.topLeft() - QPoint(frame.left(), frame.top());
        if (corner != window->pos()) window->move(corner);
    }
    window->setAttribute(Qt::WA_Moved, moved);
}

QWidget* widgetOf(const QWindow* handle) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->windowHandle() == handle) return widget;
    return nullptr;
}

// The window's own show event comes after the widget's, which places a dialog over its parent
// and gives the window its final size, and before the window is mapped. At its first exposure
// the window manager has framed it, and it is fitted again; when its frame's size is not known
// yet then, it is fitted by another window's frame, and once more by its own at the first move
// or resize that comes after it is known.
class WindowPlacement final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Expose && type != QEvent::Move && type != QEvent::Resize)
            return false;
        auto* handle = qobject_cast<QWindow*>(watched);
        if (!handle || !handle->isTopLevel()) return false;
        if (type == QEvent::Show) {
            QWidget* window = widgetOf(handle);
            if (!window || !placedHere(window)) return false;
            fit(window, false);
            unframed.removeAll(window);
            framing.removeAll(window);
            unframed.append(window);
        } else if (handle->isExposed()) {
            unframed.removeAll(nullptr);
            framing.removeAll(nullptr);
            const auto of = [handle](const QPointer<QWidget>& w) { return w && w->windowHandle() == handle; };
            if (const auto it = std::find_if(unframed.cbegin(), unframed.cend(), of);
                it != unframed.cend() && type == QEvent::Expose) {
                QWidget* window = *it;
                unframed.erase(it);
                if (!placedHere(window)) return false;
                fit(window, true);
                if (!frameKnown(window)) framing.append(window);
            } else if (const auto at = std::find_if(framing.cbegin(), framing.cend(), of);
                       at != framing.cend() && frameKnown(*at)) {
                // After the event: the widget takes the window's new geometry from it.
                QTimer::singleShot(0, *at, [window = *at] {
                    if (window->isVisible() && placedHere(window)) fit(window, true);
                });
                framing.erase(at);
            }
        }
        return false;
    }

private:
    QList<QPointer<QWidget>> unframed; // shown, not yet exposed
    QList<QPointer<QWidget>> framing;  // exposed before their own frame was known
};

} // namespace

void keepWindowsOnScreen() {
    static QPointer<WindowPlacement> placement;
    if (placement || !qApp) return;
    placement = new WindowPlacement(qApp);
    qApp->installEventFilter(placement);
}

void keepOnScreen(QWidget* window) {
    if (window->isWindow() && placedHere(window))
        fit(window, window->windowHandle() && window->windowHandle()->isExposed());
}

void setFrameMarginsSource(FrameMarginsSource source) { frameMarginsSource() = std::move(source); }

QSize roomOnScreen(const QWidget* window) {
    const QScreen* screen = screenOf(window);
    if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return screen->availableGeometry().size().shrunkBy(frameOf(window));
}
