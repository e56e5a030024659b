// Every window and dialog of the program on a screen of 1280 x 720, as many laptops have: each
// one's frame lies inside the free area of the screen (the whole screen on a bare X server,
// the screen less a panel's room under a window manager, its frames included), and each keeps
// its own size where that fits. Run on an X server of its own, bare and with a window manager.
#include "tests/frontend/gui_test_util.h"

#include "debugger/debugger.h"
#include "debugger/enterbytesdialog.h"
#include "debugger/graphicsinspector.h"
#include "workbench/assemblerwindow.h"

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QScreen>
#include <QWindow>

namespace {

constexpr int safetyMs = 30000; // only a safety net for a loaded host
constexpr int settleMs = 5000;  // the same, for a window the window manager still moves

QString shown(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool onScreen(const QWidget* window) {
    return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

QRect freeArea(const QWidget* window) { return window->screen()->availableGeometry(); }

// Once the window is on the screen (framed, under a window manager), its frame lies inside
// the free area; a window whose own size fits there has it still.
void expectInside(const QWidget* window, const QString& name, QSize ownSize = {}) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(waitUntil([&] { return onScreen(window); }, safetyMs));
    const QRect area = freeArea(window);
    waitUntil([&] { return area.contains(window->frameGeometry()); }, settleMs);
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << shown(window->frameGeometry()).toStdString() << " outside " << shown(area).toStdString();
    if (ownSize.isEmpty()) return;
    const QSize frame = window->frameGeometry().size() - window->size();
    if (area.width() >= ownSize.width() + frame.width() && area.height() >= ownSize.height() + frame.height()) {
        EXPECT_EQ(window->size(), ownSize);
    }
}

// A modal dialog opened by its action, checked, then closed.
void expectDialogInside(QAction* action, QSize ownSize = {}) {
    QString name = action->text();
    bool seen = false;
    whenModal<QDialog>([&](QDialog* d) {
        seen = true;
        name += " / " + d->windowTitle();
        expectInside(d, name, ownSize);
        d->reject();
    });
    action->trigger();
    EXPECT_TRUE(seen) << action->text().toStdString();
}

QAction* debuggerAction(Debugger* debugger, const char* name) { return debugger->findChild<QAction*>(name); }

class SmallScreen : public GuiTest {
protected:
    Debugger* showDebugger() {
        ui().actionPause->trigger(); // the pause shows it
        Debugger* debugger = window->debugger();
        waitUntil([&] { return debugger->isVisible(); }, safetyMs);
        return debugger;
    }
    void hideDebugger(Debugger* debugger) {
        debugger->close(); // runs the machine on
        waitUntil([&] { return !debugger->isVisible(); }, safetyMs);
    }
};

TEST_F(SmallScreen, EveryWindowAndDialogOpensInsideTheFreeArea) {
    open();
    ASSERT_LE(freeArea(window.get()).height(), 720);
    expectInside(window.get(), "Main window");

    const struct {
        QAction* action;
        QSize ownSize;
    } dialogs[] = {
        {ui().actionQuick_start, {720, 720}},
        {ui().actionShortcuts, {}},
        {ui().actionBreakpoints_help, {720, 720}},
        {ui().actionAssembler_directives_help, {720, 720}},
        {ui().actionAbout, {}},
        {ui().actionROM_Box, {560, 480}},
        {ui().actionScreen_adjust, {}},
        {ui().actionAuto_type, {}},
        {ui().actionInsert_disk, {}},
        {ui().actionNew_blank_disk, {}},
        {ui().actionExport_BASIC, {}},
    };
    for (const auto& d : dialogs) expectDialogInside(d.action, d.ownSize);

    GraphicsInspector* inspector = window->graphicsInspector();
    ui().actionInspect_video_memory->trigger();
    expectInside(inspector, "Graphics inspector");
    inspector->findChild<QLineEdit*>("inputWidth")->setText("256"); // wider and higher than the screen
    inspector->findChild<QLineEdit*>("inputHeight")->setText("50");
    inspector->render();
    expectInside(inspector, "Graphics inspector, a large picture");
    inspector->hide();

    ui().actionAssembler->trigger();
    ASSERT_NE(window->assembler(), nullptr);
    expectInside(window->assembler(), "Assembler", {900, 700});
    for (QAction* a : window->assembler()->findChildren<QAction*>())
        if (a->text() == "&Open...") expectDialogInside(a);
    window->assembler()->hide();

    Debugger* debugger = showDebugger();
    expectInside(debugger, "Debugger", {841, 564});
    expectDialogInside(debuggerAction(debugger, "actionGoTo"));
    debuggerAction(debugger, "actionEnterBytes")->trigger();
    auto* enterBytes = debugger->findChild<EnterBytesDialog*>();
    expectInside(enterBytes, "Enter bytes", {400, 228});
    enterBytes->hide();
    hideDebugger(debugger);
}

// The Debugger is shown again where it was left; a place that no longer fits (as after a move
// to a smaller screen) is brought back inside, one that fits is kept.
TEST_F(SmallScreen, TheDebuggersPlaceIsKeptWhereItFits) {
    open();
    Debugger* debugger = showDebugger();
    ASSERT_TRUE(waitUntil([&] { return onScreen(debugger); }, safetyMs));
    hideDebugger(debugger);
    const QRect area = freeArea(window.get());

    debugger->move(area.right() - 300, area.bottom() - 200);
    showDebugger();
    expectInside(debugger, "Debugger moved off", {841, 564});
    hideDebugger(debugger);

    const QPoint kept = area.topLeft() + QPoint(40, 30);
    debugger->move(kept);
    showDebugger();
    ASSERT_TRUE(waitUntil([&] { return onScreen(debugger); }, safetyMs));
    EXPECT_EQ(debugger->pos(), kept);
    EXPECT_EQ(debugger->size(), QSize(841, 564));
    hideDebugger(debugger);
}

} // namespace

int main(int argc, char** argv) { return runGuiTests(argc, argv); }
