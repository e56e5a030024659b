// bench-unlocked: the 6128 at the BASIC prompt on the emulator thread with the speed unlocked,
// as the application runs it: frames per wall and per CPU second through the whole run loop
// (beam, breakpoint and step tests, auto-type, signals), to set beside bench-machine's bare
// ticks. The same run times the prompt twice: with breakpoints switched off, then with them on
// and one set where the prompt never goes.
#include <cstdio>
#include <ctime>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/cpu/z80.h"
#include "core/run/breakpoints.h"
#include "core/run/emulator_thread.h"
#include "core/run/run_control.h"
#include "tests/support/screen_reader.h"

namespace {

double processCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// An address in the second 16 KB of RAM, which the idle prompt does not execute.
constexpr uint16_t unusedBreakpoint = 0x6000;

struct Timing {
    double wall = 0, cpu = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string folder = argc > 1 ? argv[1] : testFirmwareDir();
    std::string error;
    if (folder.empty() || !bootMachine(2, folder, error)) {
        std::fprintf(stderr, "cannot boot the 6128: %s\n", folder.empty() ? "no firmware folder" : error.c_str());
        return 1;
    }
    constexpr int bootFrames = 150;
    constexpr int frames = 1000; // 20 s of emulated time per case
    EmulatorThread thread;
    int seen = 0;
    QElapsedTimer clock;
    double cpuStart = 0;
    Timing off, on;
    bool ready = false, stoppedWhileTimed = false;
    auto stopTiming = [&](Timing& t) {
        t.wall = clock.nsecsElapsed() / 1e9;
        t.cpu = processCpuSeconds() - cpuStart;
    };
    QObject::connect(&thread, &EmulatorThread::OnFinishedFrame, &app, [&] {
        if (++seen == bootFrames) {
            // The prompt is checked with the machine paused, then timing starts.
            thread.Pause();
        } else if (seen == bootFrames + frames + 1) {
            stopTiming(off);
            breakpointFlags[unusedBreakpoint].store(1);
            breakpointsEnabled.store(true);
            clock.start();
            cpuStart = processCpuSeconds();
        } else if (seen == bootFrames + 2 * frames + 1) {
            stopTiming(on);
            app.quit();
        }
    });
    QObject::connect(&thread, &EmulatorThread::OnPause, &app, [&] {
        if (ready) { // only the breakpoint could stop it now
            stoppedWhileTimed = true;
            app.quit();
            return;
        }
        for (const auto& row : readScreenText()) ready |= row == "Ready";
        if (!ready) {
            app.quit();
            return;
        }
        clock.start();
        cpuStart = processCpuSeconds();
        thread.Run();
    });
    speedUnlocked = true;
    skipResetOnStart = 1;
    breakpointsEnabled.store(false);
    thread.start();
    app.exec();
    emulatorStopRequested = 1;
    thread.wait();
    if (!ready) {
        std::fprintf(stderr, "the 6128 did not reach the BASIC prompt\n");
        return 1;
    }
    if (stoppedWhileTimed) {
        std::fprintf(stderr, "the machine stopped at PC %04X while timed\n", unsigned(z80.pc));
        return 1;
    }
    std::printf("breakpoints off: %.2fx realtime per CPU second, %.2fx per wall second\n", frames / off.cpu / 50.0,
                frames / off.wall / 50.0);
    std::printf("breakpoint set: %.2fx realtime per CPU second, %.2fx per wall second\n", frames / on.cpu / 50.0,
                frames / on.wall / 50.0);
    std::printf("unlocked: %.2fx realtime (breakpoints off, per wall second)\n", frames / off.wall / 50.0);
    return 0;
}
