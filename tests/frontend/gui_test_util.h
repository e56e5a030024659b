#pragma once
// Helpers for tests that drive the main window in process: a data folder of its own, waits
// that keep the event loop running, and work done on the next modal dialog that opens.
#include "core/run/sound.h"
#include "frontend/datafolder.h"
#include "frontend/mainwindow.h"
#include "frontend/settings.h"
#include "frontend/ui_mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Keeps the event loop going until done() holds or ms pass; returns done().
inline bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

inline void waitMs(int ms) {
    waitUntil([] { return false; }, ms);
}

// Runs work on the next modal widget of type T once it is shown (polling from inside its
// exec loop); gives up after ms, by default only a safety net for a loaded host. The pointer
// flag tells whether it was found.
template <class T>
std::shared_ptr<bool> whenModal(std::function<void(T*)> work, int ms = 60000) {
    auto found = std::make_shared<bool>(false);
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        T* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        if (widget && widget->isVisible()) {
            timer->stop();
            timer->deleteLater();
            *found = true;
            work(widget);
        } else if (started->elapsed() > ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    return found;
}

// Until the window's sound output is there or told missing, its news taken in.
inline void settleSoundOutput(const MainWindow& window) {
    waitUntil([&] { return window.soundOutput()->outputSettled(); }, 30000);
    QCoreApplication::processEvents();
}

// While it lives, the JACK server the test script starts is out of reach, as on a host without
// sound; a host with a sound device of its own still has sound.
class NoSoundServer {
public:
    NoSoundServer() {
        for (const auto& [name, value] : hidden) {
            saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
            qputenv(name, value);
        }
    }
    ~NoSoundServer() {
        for (size_t i = 0; i < std::size(hidden); ++i)
            saved[i] ? qputenv(hidden[i].first, *saved[i]) : qunsetenv(hidden[i].first);
    }
    NoSoundServer(const NoSoundServer&) = delete;
    NoSoundServer& operator=(const NoSoundServer&) = delete;

private:
    static constexpr std::pair<const char*, const char*> hidden[] = {
        {"JACK_DEFAULT_SERVER", "belvora-no-such-server"},
        {"JACK_NO_START_SERVER", "1"},
    };
    std::vector<std::optional<QByteArray>> saved;
};

// A data folder of its own for each test, filled as at a real start, and the main window.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
        prepareDataFolder(dataFolderPath(), home.filePath("no-legacy"));
    }
    void TearDown() override { window.reset(); }
    void writeSettings(const QByteArray& text) {
        QFile f(settingsFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Not the first run: no quick start. Returns once the sound output is there or told
    // missing (a few seconds at most), so that what the status bar shows is settled.
    void open(const char* settingsText = "[ui]\nquick_start_shown=true\n") {
        if (settingsText) writeSettings(settingsText);
        window = std::make_unique<MainWindow>();
        window->show();
        settleSoundOutput(*window);
    }
    Ui_MainWindow& ui() { return *window->form(); }

    QTemporaryDir home;
    std::unique_ptr<MainWindow> window;
};

// The main of a GUI test program: the application named as the real one; listing the tests
// (at build time) needs no display.
inline int runGuiTests(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // a test killed at its timeout still shows its failures
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    qputenv("LP_NUM_THREADS", "1"); // as the application sets it for Mesa's software renderer
    QApplication app(argc, argv);
    QApplication::setApplicationName("Belvora");
    QApplication::setApplicationVersion("2.1");
    return RUN_ALL_TESTS();
}
