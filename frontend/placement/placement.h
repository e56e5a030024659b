#pragma once
// Every window and dialog opens inside the free area of a screen (the screen's available
// geometry, which leaves out panels), the window manager's frame included. A window that fits
// keeps its size and place; one that does not is moved inside and, where it is larger than the
// area, made smaller, down to its minimum size. The screen is the one under the window's
// middle, else the one its parent is on.
#include <QMargins>
#include <QSize>

#include <functional>

class QWidget;
class QWindow;

// Installs, once for the application, the filter that fits each window as it is shown and
// again once the window manager has framed it, when the frame's true size is known.
void keepWindowsOnScreen();

// Fits a shown window that has changed its own size, as one shown is fitted.
void keepOnScreen(QWidget* window);

// The largest size window can take with its frame inside the free area of its screen.
QSize roomOnScreen(const QWidget* window);

// Where the frame the window manager has drawn around a window is read: null before it has
// drawn one. Empty, as it starts: the window's own frame margins. A test puts a stand-in for
// a window manager here, one that tells a window's frame late.
using FrameMarginsSource = std::function<QMargins(const QWindow* handle)>;
void setFrameMarginsSource(FrameMarginsSource source);
