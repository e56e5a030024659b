// bench-unlocked: the 6128 at the BASIC prompt on the emulator thread with the speed unlocked,
// as the application runs it: frames per wall second through the whole run loop (beam,
// breakpoint and step tests, auto-type, signals), to set beside bench-machine's bare ticks.
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/run/emulator_thread.h"
#include "core/run/run_control.h"
#include "tests/support/screen_reader.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string folder = argc > 1 ? argv[1] : testFirmwareDir();
  std::string error;
  if (folder.empty() || !bootMachine(2, folder, error)) {
    std::fprintf(stderr, "cannot boot the 6128: %s\n", folder.empty() ? "no firmware folder" : error.c_str());
    return 1;
  }
  constexpr int bootFrames = 150;
  constexpr int frames = 1000;  // 20 s of emulated time
  EmulatorThread thread;
  int seen = 0;
  QElapsedTimer clock;
  double seconds = 0;
  bool ready = false;
  QObject::connect(&thread, &EmulatorThread::OnFinishedFrame, &app, [&] {
    if (++seen == bootFrames) {
      // The prompt is checked with the machine paused, then timing starts.
      thread.Pause();
    } else if (seen == bootFrames + frames + 1) {
      seconds = clock.nsecsElapsed() / 1e9;
      app.quit();
    }
  });
  QObject::connect(&thread, &EmulatorThread::OnPause, &app, [&] {
    for (const auto& row : readScreenText()) ready |= row == "Ready";
    if (!ready) {
      app.quit();
      return;
    }
    clock.start();
    thread.Run();
  });
  speedUnlocked = true;
  skipResetOnStart = 1;
  thread.start();
  app.exec();
  emulatorStopRequested = 1;
  thread.wait();
  if (!ready) {
    std::fprintf(stderr, "the 6128 did not reach the BASIC prompt\n");
    return 1;
  }
  double framesPerSecond = frames / seconds;
  std::printf("frames per wall second: %.1f\n", framesPerSecond);
  std::printf("unlocked: %.2fx realtime\n", framesPerSecond / 50.0);
  return 0;
}
