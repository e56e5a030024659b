#pragma once
// SIGTERM, SIGHUP and SIGINT taken as Quit: the handler only notes the signal and writes a byte
// to a pipe; a QSocketNotifier on that pipe calls the quit action on its own thread, where the
// orderly shutdown (disc write-back included) runs as after the Quit command.
#include <QObject>
#include <functional>

// Installs the handlers.
void installQuitSignalHandlers();

// Installs the handlers and returns a notifier (owned by parent) that calls onQuit on the
// parent's thread when a signal arrived. A signal while onQuit runs (a question it asks) calls
// whileQuitting from inside it, and is dropped when there is none; one after it returned (the
// quit cancelled) calls onQuit again. Needs a running event loop.
QObject* watchQuitSignals(QObject* parent, std::function<void()> onQuit, std::function<void()> whileQuitting = {});

// True once one of the signals arrived, for loops that run without an event loop.
bool quitSignalReceived();

// The first signal that arrived, 0 when none.
int quitSignalNumber();
