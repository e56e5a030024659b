#include "frontend/oglwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Every frame pixel tells where it came from: red = column % 256, green = 60 per 256
// columns, blue = line.
std::vector<uint8_t> markedFrame()
{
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

void waitFor(bool& flag)
{
    QElapsedTimer t;
    t.start();
    while (!flag && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(OGLWidget, ShowsTheMonitorModelsVisibleArea)
{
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
    struct Case { int monitor; int leftColumn; };
    for (const Case c : {Case{1, 224}, Case{2, 208}, Case{3, 208}, Case{0, 224}}) {
        widget.setMonitorType(c.monitor);
        widget.presentFrame(frame.data());
        const QImage shot = widget.grabFramebuffer();
        ASSERT_EQ(shot.size(), QSize(768, 544));
        // Each widget column is one frame column, each frame line two widget rows.
        const std::pair<QPoint, std::pair<int, int>> probes[] = {
            {{0, 0}, {c.leftColumn, 28}}, {{767, 0}, {c.leftColumn + 767, 28}},
            {{0, 543}, {c.leftColumn, 299}}, {{400, 201}, {c.leftColumn + 400, 128}}};
        for (const auto& [at, source] : probes) {
            const QRgb p = shot.pixel(at);
            EXPECT_EQ(qRed(p), source.first % 256) << "monitor " << c.monitor << " at " << at.x() << "," << at.y();
            EXPECT_EQ(qGreen(p), source.first / 256 * 60) << "monitor " << c.monitor << " at " << at.x();
            EXPECT_EQ(qBlue(p), source.second % 256) << "monitor " << c.monitor << " at " << at.y();
        }
    }
}

TEST(OGLWidget, PersistenceKeepsAFadingImage)
{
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
    widget.setPersistenceLevel(0);   // off: straight from the frame, and the history cleared
    widget.presentFrame(black.data());
    EXPECT_EQ(qRed(widget.grabFramebuffer().pixel(10, 10)), 0);
    widget.setPersistenceLevel(5);
    widget.presentFrame(black.data());
    EXPECT_EQ(qRed(widget.grabFramebuffer().pixel(10, 10)), 0);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))   // at build time, without a display
        return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
