#pragma once
// SIGTERM, SIGHUP and SIGINT taken as Quit: the handler only notes the signal and writes a byte
// to a pipe; a QSocketNotifier on that pipe calls the quit action on its own thread, where the
// orderly shutdown (disc write-back included) runs as after the Quit command.
#include <QObject>
#include <functional>

// Installs the handlers. Only the first signal counts; later ones are ignored while the
// shutdown runs.
void installQuitSignalHandlers();

// Installs the handlers and returns a notifier (owned by parent) that calls onQuit on the
// parent's thread once the first signal arrived. Needs a running event loop.
QObject* watchQuitSignals(QObject* parent, std::function<void()> onQuit);

// True once one of the signals arrived, for loops that run without an event loop.
bool quitSignalReceived();

// The signal that arrived, 0 when none.
int quitSignalNumber();
