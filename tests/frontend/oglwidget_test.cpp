#include "frontend/oglwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Every frame pixel tells where it came from: red = column % 256, green = 60 per 256
// columns, blue = line.
std::vector<uint8_t> markedFrame() {
    std::vector<uint8_t> frame(frameBytes);
    for (int line = 0; line < frameHeightLines; ++line)
        for (int column = 0; column < frameWidthPixels; ++column) {
            uint8_t* p = &frame[(size_t(line) * frameWidthPixels + column) * 3];
            p[0] = uint8_t(column % 256);
            p[1] = uint8_t(column / 256 * 60);
            p[2] = uint8_t(line % 256);
        }
    return frame;
}

constexpr int paintWaitMs = 60000; // only a safety net: a loaded host paints late

void waitFor(bool& flag) {
    QElapsedTimer t;
    t.start();
    while (!flag && t.elapsed() < paintWaitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(OGLWidget, ShowsTheMonitorModelsVisibleArea) {
    OGLWidget widget;
    widget.setFixedSize(768, 544);
    widget.setSmooth(false);
    bool swapped = false;
    QObject::connect(&widget, &QOpenGLWidget::frameSwapped, [&] { swapped = true; });
    widget.show();
    waitFor(swapped);
    ASSERT_NE(widget.texture(), 0u);
    EXPECT_TRUE(glInfoText.startsWith("OpenGL: ")) << glInfoText.toStdString();

    const std::vector<uint8_t> frame = markedFrame();
    struct Case {
        int monitor;
        int leftColumn;
    };
    for (const Case c : {Case{1, 224}, Case{2, 208}, Case{3, 208}, Case{0, 224}}) {
        widget.setMonitorType(c.monitor);
        widget.presentFrame(frame.data());
        const QImage shot = widget.grabFramebuffer();
        ASSERT_EQ(shot.size(), QSize(768, 544));
        // Each widget column is one frame column, each frame line two widget rows.
        const std::pair<QPoint, std::pair<int, int>> probes[] = {{{0, 0}, {c.leftColumn, 28}},
                                                                 {{767, 0}, {c.leftColumn + 767, 28}},
                                                                 {{0, 543}, {c.leftColumn, 299}},
                                                                 {{400, 201}, {c.leftColumn + 400, 128}}};
        for (const auto& [at, source] : probes) {
            const QRgb p = shot.pixel(at);
            EXPECT_EQ(qRed(p), source.first % 256) << "monitor " << c.monitor << " at " << at.x() << "," << at.y();
            EXPECT_EQ(qGreen(p), source.first / 256 * 60) << "monitor " << c.monitor << " at " << at.x();
            EXPECT_EQ(qBlue(p), source.second % 256) << "monitor " << c.monitor << " at " << at.y();
        }
    }
}

TEST(OGLWidget, PersistenceKeepsAFadingImage) {
    OGLWidget widget;
    widget.setFixedSize(768, 544);
    widget.setSmooth(false);
    bool swapped = false;
    QObject::connect(&widget, &QOpenGLWidget::frameSwapped, [&] { swapped = true; });
    widget.show();
    waitFor(swapped);
    std::vector<uint8_t> white(frameBytes, 255), black(frameBytes, 0);
    widget.setPersistenceLevel(5);
    widget.presentFrame(white.data());
    widget.grabFramebuffer();
    widget.presentFrame(black.data());
    EXPECT_EQ(qRed(widget.grabFramebuffer().pixel(10, 10)), 224);
    widget.setPersistenceLevel(0); // off: straight from the frame, and the history cleared
    widget.presentFrame(black.data());
    EXPECT_EQ(qRed(widget.grabFramebuffer().pixel(10, 10)), 0);
    widget.setPersistenceLevel(5);
    widget.presentFrame(black.data());
    EXPECT_EQ(qRed(widget.grabFramebuffer().pixel(10, 10)), 0);
}

// What reaches the screen: a frame equal to the one shown is not drawn again, and with
// persistence the fading image is drawn until it has settled, then no more.
TEST(OGLWidget, DrawsOnlyFramesThatChangeThePicture) {
    OGLWidget widget;
    widget.setFixedSize(768, 544);
    widget.setSmooth(false);
    int drawn = 0;
    QObject::connect(&widget, &QOpenGLWidget::frameSwapped, [&] { ++drawn; });
    widget.show();
    QElapsedTimer t;
    t.start();
    while (drawn == 0 && t.elapsed() < paintWaitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_GT(drawn, 0);
    auto settle = [] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    settle(); // the paints that showing the window asks for
    const int drawnAtShow = widget.framesDrawn();
    // Presents a frame, waits for the paint it asks for (a loaded host may take long), and
    // returns how many changed frames were drawn. Repaints the window system asks for (late
    // exposes on a loaded host) redraw the same picture and are not counted.
    auto present = [&](const std::vector<uint8_t>& frame) {
        const int before = widget.framesDrawn(), changedBefore = widget.framesChanged();
        widget.presentFrame(frame.data());
        QElapsedTimer wait;
        wait.start();
        while (widget.framesChanged() != changedBefore && widget.framesDrawn() == before &&
               wait.elapsed() < paintWaitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        settle();
        return widget.framesDrawn() - before;
    };
    const std::vector<uint8_t> white(frameBytes, 255), black(frameBytes, 0), marked = markedFrame();
    EXPECT_EQ(present(marked), 1);
    EXPECT_EQ(present(marked), 0);
    EXPECT_EQ(present(white), 1);
    EXPECT_EQ(qRed(widget.grabFramebuffer().pixel(10, 10)), 255);

    widget.setPersistenceLevel(1);
    EXPECT_EQ(present(white), 0); // blends to the white shown
    int fading = 0;
    for (int i = 0; i < 12; ++i) fading += present(black);
    // 255 kept at 30 % a frame: 76, 22, 6, 1, then 0 and no change.
    EXPECT_EQ(fading, 5);
    EXPECT_EQ(qRed(widget.grabFramebuffer().pixel(10, 10)), 0);
    EXPECT_EQ(widget.framesPresented(), 16);
    EXPECT_EQ(widget.framesChanged(), 7);
    EXPECT_EQ(widget.framesDrawn() - drawnAtShow, 7);
    EXPECT_GE(drawn, widget.framesDrawn());
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) // at build time, without a display
        return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
