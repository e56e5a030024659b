// Windows kept on the screen when the window manager tells a window's frame late: a fake
// window manager tells the placement each window's frame from a moment each row chooses, on
// a screen of 1280 x 720 where Qt itself draws and knows no frame, as Qt's widget knows none
// until the window's next move or resize.
#include "frontend/placement/placement.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMoveEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

namespace {

// The window manager's frames, as openbox draws them: the main window's, and the tested
// window's, whose bottom edge is thicker.
const QMargins mainFrame(1, 20, 1, 1), ownFrame(1, 20, 1, 5);

// Delivers what the window system has sent, and what the placement left for after it.
void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

bool exposedAfterSettling(QWidget& window) {
    for (int i = 0; i < 1000 && !window.windowHandle()->isExposed(); ++i) QCoreApplication::processEvents();
    settle();
    return window.windowHandle()->isExposed();
}

QString shown(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

TEST(Placement, AWindowIsFittedByItsOwnFrameOnceTheWindowManagerTellsIt) {
    enum class Told { AtExposure, AfterExposure };
    const struct {
        const char* name;
        Told told;
        QRect geometry; // as the program places it, the frame's corner and the client's size
        QRect placed;   // the client's, by its own frame
    } rows[] = {
        {"told as it is first exposed, before Qt knows it", Told::AtExposure, {355, 146, 900, 700},
         {355, 20, 900, 695}},
        {"told only after its first exposure, at the window manager's next configure", Told::AfterExposure,
         {355, 146, 900, 700}, {355, 20, 900, 695}},
        {"one that fits keeps its place and size", Told::AtExposure, {300, 200, 400, 300}, {300, 200, 400, 300}},
    };
    keepWindowsOnScreen();
    QWidget main;
    main.setGeometry(255, 66, 768, 626);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        bool told = false;
        setFrameMarginsSource([&](const QWindow* handle) {
            if (handle != window.windowHandle()) return mainFrame;
            return told || (row.told == Told::AtExposure && handle->isExposed()) ? ownFrame : QMargins();
        });
        main.show();
        ASSERT_TRUE(exposedAfterSettling(main));
        window.resize(row.geometry.size());
        window.move(row.geometry.topLeft());
        window.show();
        ASSERT_TRUE(exposedAfterSettling(window));
        if (row.told == Told::AfterExposure) {
            told = true;
            QMoveEvent configured(window.windowHandle()->position(), window.windowHandle()->position());
            QCoreApplication::sendEvent(window.windowHandle(), &configured);
            settle();
        }
        const QRect area = window.screen()->availableGeometry();
        EXPECT_TRUE(area.contains(window.geometry().marginsAdded(ownFrame)))
            << shown(window.geometry().marginsAdded(ownFrame)).toStdString() << " outside " << shown(area).toStdString();
        EXPECT_EQ(shown(window.geometry()), shown(row.placed));
        window.hide();
        main.hide();
    }
    setFrameMarginsSource({});
}

} // namespace

// A screen of 1280 x 720 on which Qt draws no frames.
int main(int argc, char** argv) {
    QTemporaryDir dir;
    QFile config(dir.filePath("offscreen.json"));
    if (!config.open(QIODevice::WriteOnly)) return 1;
    config.write(R"({"windowFrameMargins": false,
                    "screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 720,
                                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
