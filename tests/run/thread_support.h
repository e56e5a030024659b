#pragma once
// Drives the emulator thread as the GUI does: its signals arrive queued on this (the main)
// thread's event loop, and requests go through its slots.
#include "core/run/emulator_thread.h"
#include "core/run/run_control.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <string>

class SignalLog : public QObject {
public:
    explicit SignalLog(EmulatorThread& thread) {
        connect(&thread, &EmulatorThread::OnPause, this, [this] {
            events += 'P';
            ++pauses;
        });
        connect(&thread, &EmulatorThread::OnResume, this, [this] { events += 'R'; });
        connect(&thread, &EmulatorThread::OnFinishedFrame, this, [this] {
            events += 'F';
            ++frames;
        });
    }
    std::string events; // P pause, R resume, F finished frame
    int pauses = 0;
    int frames = 0;
};

// Runs the event loop until done() holds or timeoutMs passed.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::usleep(200);
    }
    return true;
}

// Ends the thread as the main window does and clears the request for the next start.
inline bool stopThread(EmulatorThread& thread, int timeoutMs = 5000) {
    emulatorStopRequested.store(1);
    const bool ended = thread.wait(timeoutMs);
    thread.finishedRuns.load(std::memory_order_acquire);
    emulatorStopRequested.store(0);
    QCoreApplication::processEvents();
    return ended;
}
