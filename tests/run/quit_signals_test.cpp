// SIGTERM, SIGHUP and SIGINT reach the event loop as one Quit, not as the default death.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <csignal>

#include "core/run/quit_signals.h"

namespace {

int argc = 1;
char name[] = "quit_signals_test";
char* argv[] = {name, nullptr};
constexpr int stuckMs = 60000; // a loop still running then never quits; a loaded host is slow

TEST(QuitSignals, SignalsThatComeTogetherQuitOnce) {
    QCoreApplication app(argc, argv);
    int quits = 0;
    watchQuitSignals(&app, [&] {
        ++quits;
        QTimer::singleShot(50, &app, &QCoreApplication::quit);
    });
    QTimer::singleShot(0, [] {
        std::raise(SIGTERM);
        std::raise(SIGINT);
    });
    QTimer::singleShot(stuckMs, &app, [&] { app.exit(1); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(quitSignalReceived());
    EXPECT_EQ(quitSignalNumber(), SIGTERM);
}

// The window's quit asks about unsaved discs in a modal question, an event loop of its own: a
// signal while it is open is answered by that question, neither a second quit inside it nor
// one queued after it. Once the quit was cancelled, the next signal starts it again.
TEST(QuitSignals, ASignalAfterACancelledQuitStartsItAgain) {
    QCoreApplication app(argc, argv);
    int quits = 0, nested = 0;
    bool asking = false, raisedAfterCancel = false;
    watchQuitSignals(&app, [&] {
        nested += asking;
        if (++quits > 1) {
            EXPECT_TRUE(raisedAfterCancel) << "a signal from the question's time started the quit again";
            app.quit();
            return;
        }
        asking = true;
        QEventLoop question;
        QTimer::singleShot(0, [] { std::raise(SIGHUP); });
        QTimer::singleShot(100, &question, &QEventLoop::quit); // answered Cancel
        question.exec();
        asking = false;
        QTimer::singleShot(50, [&] {
            raisedAfterCancel = true;
            std::raise(SIGINT);
        });
    });
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    QTimer::singleShot(stuckMs, &app, [&] { app.exit(1); });
    EXPECT_EQ(app.exec(), 0) << "the signal after the cancelled quit was ignored";
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(quitSignalNumber(), SIGTERM); // the first, for the exit status
}

// A quit that shows a note waits on it in an event loop: a signal then reaches the quit's own
// handler for it, inside the quit, once per signal; the quit itself is not started again.
TEST(QuitSignals, ASignalWhileTheQuitRunsReachesItsHandler) {
    QCoreApplication app(argc, argv);
    int quits = 0, during = 0;
    QEventLoop* note = nullptr;
    watchQuitSignals(
        &app,
        [&] {
            ++quits;
            QEventLoop shown;
            note = &shown;
            QTimer::singleShot(0, [] { std::raise(SIGTERM); });
            QTimer::singleShot(stuckMs, &shown, &QEventLoop::quit);
            shown.exec();
            note = nullptr;
            QTimer::singleShot(50, &app, &QCoreApplication::quit);
        },
        [&] {
            ++during;
            if (note) note->quit(); // the note closed
        });
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    QTimer::singleShot(stuckMs, &app, [&] { app.exit(1); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(during, 1);
}

} // namespace
