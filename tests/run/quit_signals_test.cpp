// SIGTERM, SIGHUP and SIGINT reach the event loop as one Quit, not as the default death.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <csignal>

#include "core/run/quit_signals.h"

namespace {

TEST(QuitSignals, TheFirstSignalQuitsThroughTheEventLoopOnce) {
    int argc = 1;
    char name[] = "quit_signals_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int quits = 0;
    watchQuitSignals(&app, [&] {
        ++quits;
        QTimer::singleShot(50, &app, &QCoreApplication::quit); // a second signal meanwhile is ignored
    });
    QTimer::singleShot(0, [] {
        std::raise(SIGTERM);
        std::raise(SIGINT);
    });
    QTimer::singleShot(5000, &app, [&] { app.exit(1); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(quitSignalReceived());
    EXPECT_EQ(quitSignalNumber(), SIGTERM);
}

} // namespace
