#include "core/run/quit_signals.h"

#include "core/files/same_file.h"

#include <QPointer>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

std::atomic<int> receivedSignal{0};
int pipeEnds[2] = {-1, -1};

void onSignal(int number) {
    int expected = 0;
    receivedSignal.compare_exchange_strong(expected, number);
    stopFileChecks(); // a same-file check on a large folder does not hold the quit up
    const int saved = errno;
    const char byte = 1;
    if (pipeEnds[1] >= 0) (void)::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

void drainPipe() {
    char bytes[16];
    while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
    }
}

} // namespace

bool quitSignalReceived() { return receivedSignal.load() != 0; }

int quitSignalNumber() { return receivedSignal.load(); }

void installQuitSignalHandlers() {
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) pipeEnds[0] = pipeEnds[1] = -1;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(number, &action, nullptr);
}

QObject* watchQuitSignals(QObject* parent, std::function<void()> onQuit, std::function<void()> whileQuitting) {
    installQuitSignalHandlers();
    if (pipeEnds[0] < 0) return nullptr;
    auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, parent);
    auto quitting = std::make_shared<bool>(false);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, quitting, onQuit = std::move(onQuit), whileQuitting = std::move(whileQuitting)] {
                         drainPipe();
                         // A quit that asks a question runs an event loop: a signal meanwhile is
                         // not a second quit inside it, and is dropped when it returns.
                         if (*quitting) {
                             if (whileQuitting) whileQuitting();
                             return;
                         }
                         const QPointer<QSocketNotifier> alive(notifier);
                         *quitting = true;
                         onQuit();
                         *quitting = false;
                         if (alive) drainPipe();
                     });
    // A signal that came before the notifier existed is still in the pipe and wakes it.
    return notifier;
}
