// The graphics inspector over a RAM-only machine: what it reads, how it decodes, its size.
#include "debugger/graphicsinspector.h"

#include "core/video/crtc.h"
#include "tests/debugger/ram_machine.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Lets gtest print both colours as component numbers when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Takes the first three bytes as red, green and blue, so c must point to at least three readable
// bytes, such as a palette entry.
Rgb rgb(const uint8_t* c) { return {c[0], c[1], c[2]}; }

class Inspector : public ::testing::Test {
protected:
    // The RAM, CRTC and inks are set up before the inspector is constructed. Pen n gets ink n + 4,
    // for example pen 1 ink 5, so a picture that used the pen number directly as a palette index
    // would show the wrong colour.
    void SetUp() override {
        buildRamMachine();
        selectCrtcType(0);
        currentCrtc->reset();
        setMonitorType(1);
        for (int pen = 0; pen < 16; ++pen) gateArray.inks[pen] = uint8_t(pen + 4);
        inspector = std::make_unique<GraphicsInspector>();
    }
    // The inspector goes before the RAM banks it draws from. The monitor type is global and one
    // test changes it, so it is put back for the tests that follow.
    void TearDown() override {
        inspector.reset();
        freeMachineMemory();
        setMonitorType(1);
    }

    Ui_GraphicsInspector& ui() { return *inspector->form(); }
    // Converting to RGB888 drops alpha and gives one known format. Each call converts the whole
    // picture again, and so does each pixel().
    QImage picture() const { return inspector->picture()->pixmap().toImage().convertToFormat(QImage::Format_RGB888); }
    Rgb pixel(int x, int y) const {
        const QColor c = picture().pixelColor(x, y);
        return {c.red(), c.green(), c.blue()};
    }
    // Fills the fields as text, so a test can also pass input that is not a valid number. The
    // address is hexadecimal, width and height are decimal. render() runs once all three are set.
    void draw(const char* address, const char* width, const char* height = "1") {
        ui().inputAddress->setText(address);
        ui().inputWidth->setText(width);
        ui().inputHeight->setText(height);
        inspector->render();
    }

    std::unique_ptr<GraphicsInspector> inspector;
};

TEST_F(Inspector, TheFormsFirstValuesDrawTheScreenPage) {
    ramBanks[3][0] = 0x80;     // mode 3: the first pixel pair is pen 1
    ramBanks[3][0x800] = 0x08; // the second scan line of the first cell: pen 2
    inspector->render();
    ASSERT_NE(inspector->picture(), nullptr);
    // 40 cells of 16 pixels by 25 cells of 16 lines, a cell being two bytes wide and eight scan
    // lines high, each line drawn twice.
    EXPECT_EQ(picture().size(), QSize(640, 400));
    const Rgb pen1 = rgb(colourMonitorPalette[gateArray.inks[1]]);
    const Rgb pen2 = rgb(colourMonitorPalette[gateArray.inks[2]]);
    EXPECT_EQ(pixel(0, 0), pen1);
    EXPECT_EQ(pixel(3, 1), pen1); // each scan line twice
    EXPECT_EQ(pixel(4, 0), rgb(colourMonitorPalette[gateArray.inks[0]]));
    EXPECT_EQ(pixel(0, 2), pen2);
}

TEST_F(Inspector, WidthHeightAndAddressInputs) {
    // The two pages start with different bytes, so the picture tells which one was read: 80 lights
    // pixel 0 of its byte in mode 2, 08 lights pixel 4.
    ramBanks[0][0] = 0x80;
    ramBanks[3][0x3FFF] = 0x80;
    ramBanks[3][0] = 0x08;
    ui().rbPaletteFalseColor->setChecked(true);
    ui().rbMode2->setChecked(true);
    const Rgb pen0{0, 0, 0}, pen1{0, 0, 64};
    struct Case {
        const char* address;
        const char* width;
        const char* height;
        QSize size;
        Rgb first;  // pixel (0, 0)
        Rgb second; // pixel (12, 0): the fifth pixel of the second byte
    };
    // Width and height are held to at least 1, and width to at most 256: 300 gives 256 * 16 = 4096
    // pixels. In the last case the second byte is 08 from C000, which lights pixel 8 + 4 = 12;
    // reading on into bank 0 would give 80 and leave that pixel dark.
    const Case cases[] = {
        {"0", "0", "0", {16, 16}, pen1, pen0},         {"0", "-5", "1", {16, 16}, pen1, pen0},
        {"0", "abc", "abc", {16, 16}, pen1, pen0},     {"0", "300", "2", {4096, 32}, pen1, pen0},
        {"10000", "1", "1", {16, 16}, pen1, pen0},     // bit 16 is dropped: bank 0
        {"FFFFFFFFF", "1", "1", {16, 16}, pen1, pen0}, // above 32 bits: 0
        {"FFFF", "1", "1", {16, 16}, pen1, pen1},      // offset 3FFF, then 0000 of the same page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.width + " " + c.height);
        draw(c.address, c.width, c.height);
        EXPECT_EQ(picture().size(), c.size);
        EXPECT_EQ(pixel(0, 0), c.first);
        EXPECT_EQ(pixel(12, 0), c.second);
    }
}

TEST_F(Inspector, PixelsOfEachMode) {
    ramBanks[1][0] = 0xA2; // bits 7, 5 and 1
    ui().rbPaletteFalseColor->setChecked(true);
    // A2 is 10100010. Mode 0 builds the first pen from bits 7, 3, 5 and 1, lowest first: 1 + 0 + 4
    // + 8 = 13. Mode 1 takes bits 7 and 3 for pen 1, then bits 5 and 1 for pen 3 in the third pair
    // of pixels. Mode 3 uses only bits 7 and 3 for its first pen, so it shows 1 where mode 0 shows
    // 13.
    const std::pair<QRadioButton*, std::array<int, 8>> cases[] = {
        {ui().rbMode0, {13, 13, 13, 13, 0, 0, 0, 0}},
        {ui().rbMode1, {1, 1, 0, 0, 3, 3, 0, 0}},
        {ui().rbMode2, {1, 0, 1, 0, 0, 0, 1, 0}},
        {ui().rbMode3, {1, 1, 1, 1, 0, 0, 0, 0}},
    };
    for (const auto& [button, pens] : cases) {
        SCOPED_TRACE(button->objectName().toStdString());
        button->setChecked(true);
        draw("4000", "1");
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(pixel(i, 0), rgb(falseColourPalette[pens[size_t(i)]])) << i;
            EXPECT_EQ(pixel(i, 1), rgb(falseColourPalette[pens[size_t(i)]])) << i;
        }
    }
    // Pens 12 and 15 of the false colours are both white.
    EXPECT_EQ(rgb(falseColourPalette[12]), rgb(falseColourPalette[15]));
}

TEST_F(Inspector, ShowingTakesTheCrtcSizeTheModeAndTheColourMonitorInks) {
    currentCrtc->r1 = 20;
    currentCrtc->r6 = 10;
    gateArray.screenMode = 1;
    setMonitorType(0); // green screen: the inspector still shows colours
    // Bits 7 and 3 give pen 3 at the left edge in mode 1.
    ramBanks[3][0] = 0x88;
    // Chosen before show(), so the later check proves that showing switches back to the original
    // palette.
    ui().rbPaletteFalseColor->setChecked(true);
    inspector->show();
    EXPECT_EQ(ui().inputWidth->text(), "20");
    EXPECT_EQ(ui().inputHeight->text(), "10");
    EXPECT_TRUE(ui().rbMode1->isChecked());
    EXPECT_TRUE(ui().rbPaletteOriginal->isChecked());
    // 20 * 16 by 10 * 16. The test never calls render() itself, so this picture comes from showing
    // the window.
    EXPECT_EQ(picture().size(), QSize(320, 160));
    EXPECT_EQ(pixel(0, 0), rgb(colourMonitorPalette[gateArray.inks[3]]));
}

TEST_F(Inspector, SizeHoldsEveryGroupAndFitsTheScreen) {
    inspector->show();
    draw("C000", "1");
    // Kept as a copy from the 16 by 16 picture, before the wide one below can change the window.
    const QSize small = inspector->size();
    EXPECT_GE(small.width(), 561);
    for (const QWidget* group : {static_cast<QWidget*>(ui().groupBox), static_cast<QWidget*>(ui().groupBoxPalette),
                                 static_cast<QWidget*>(ui().groupBoxModeSelection)})
        EXPECT_TRUE(QRect(QPoint(0, 0), small).contains(group->geometry())) << group->objectName().toStdString();

    draw("C000", "256", "25");
    const QSize screen = inspector->screen()->availableGeometry().size();
    EXPECT_LE(inspector->width(), screen.width());
    EXPECT_LE(inspector->height(), screen.height());
    // A maximum above 0 means the 4096 pixel wide picture scrolls inside the view instead of
    // stretching the window to its own width.
    EXPECT_GT(ui().graphicsView->horizontalScrollBar()->maximum(), 0);
}

} // namespace
