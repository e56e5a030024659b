// The Debugger and the graphics inspector as the main window holds them, with its threads.
#include "core/bus.h"
#include "core/cpu/z80.h"
#include "core/run/machine_lock.h"
#include "core/run/run_control.h"
#include "debugger/debugger.h"
#include "debugger/graphicsinspector.h"
#include "tests/frontend/gui_test_util.h"

#include <QGraphicsPixmapItem>
#include <QRadioButton>

namespace {

using DebugWindows = GuiTest;

constexpr int pauseWaitMs = 60000; // only a safety net: a loaded host stops the machine late

Z80State state() {
    const MachineLock lock;
    Z80State s;
    getZ80State(s);
    return s;
}

TEST_F(DebugWindows, InspectVideoMemoryShowsAndRedrawsTheInspector) {
    open();
    GraphicsInspector* inspector = window->graphicsInspector();
    ASSERT_NE(inspector, nullptr);
    EXPECT_FALSE(inspector->isVisible());
    ui().actionInspect_video_memory->trigger();
    EXPECT_TRUE(inspector->isVisible());
    ASSERT_NE(inspector->picture(), nullptr);
    EXPECT_EQ(inspector->picture()->pixmap().size(), QSize(640, 400)); // R1 40, R6 25
    // False colours give every pen its own colour, whatever inks the firmware has set so far.
    inspector->form()->rbPaletteFalseColor->setChecked(true);
    inspector->render();
    const QImage first = inspector->picture()->pixmap().toImage();
    {
        const MachineLock lock;
        writeMap[3][0] ^= 0xFF; // the screen's first byte
    }
    ui().actionInspect_video_memory->trigger();
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_NE(inspector->picture()->pixmap().toImage().pixel(0, 0), first.pixel(0, 0));
}

TEST_F(DebugWindows, TheDebuggerStartsHiddenAndRefreshesOnlyWhenShown) {
    open();
    Debugger* debugger = window->debugger();
    ASSERT_NE(debugger, nullptr);
    EXPECT_FALSE(debugger->isVisible());
    window->refreshDebugger();
    EXPECT_EQ(debugger->listingModel()->rowCount(), 0);
    debugger->show();
    window->refreshDebugger();
    EXPECT_GT(debugger->listingModel()->rowCount(), 0);
}

// "Debugger..." (F5) stops the machine and opens the window; the Pause toggle (F8) stops it
// without.
TEST_F(DebugWindows, DebuggerOpensOnPausesThatAreNotSilent) {
    open();
    Debugger* debugger = window->debugger();
    ui().actionPause_game->trigger();
    ASSERT_TRUE(waitUntil([] { return emulatorRunning.load() == 0; }, pauseWaitMs));
    waitMs(100);
    EXPECT_FALSE(debugger->isVisible());
    ui().actionPause_game->trigger();
    ASSERT_TRUE(waitUntil([] { return emulatorRunning.load() == 1; }, pauseWaitMs));

    ui().actionPause->trigger();
    ASSERT_TRUE(waitUntil([&] { return debugger->isVisible() && emulatorRunning.load() == 0; }, pauseWaitMs));
    EXPECT_TRUE(debugger->isEnabled());
    EXPECT_GT(debugger->listingModel()->rowCount(), 0);
    EXPECT_EQ(debugger->listingModel()->pcRow, debugger->listingAddresses().indexOf(state().PC));
}

} // namespace

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
