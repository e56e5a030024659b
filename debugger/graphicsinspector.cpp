/*
 * Builds the inspector window and draws emulated RAM as a picture. Opening the window fills in the
 * size and mode from the machine; edits and button changes then call render, which copies one 16
 * KB page and the inks under the machine lock, decodes them into the rgb buffer and hands the
 * scene a new pixmap. fitToPicture ends the path by sizing view and dialog. The signals are
 * connected after setupUi, so the initial form values draw nothing.
 */
#include "debugger/graphicsinspector.h"

#include "core/bus.h"
#include "core/memory/memory.h"
#include "core/run/machine_lock.h"
#include "core/video/crtc.h"
#include "core/video/gate_array.h"
#include "frontend/placement/placement.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <array>
#include <cstring>

const uint8_t falseColourPalette[16][3] = {
    {0, 0, 0},       {0, 0, 64},    {0, 64, 0},      {64, 0, 0},      {64, 64, 64}, {0, 0, 128},
    {0, 128, 0},     {128, 0, 0},   {128, 128, 128}, {0, 0, 255},     {0, 255, 0},  {255, 0, 0},
    {255, 255, 255}, {0, 255, 255}, {255, 255, 0},   {255, 255, 255},
};

namespace {

template <class Widget>
Widget* place(QWidget* parent, const char* name, QRect geometry) {
    auto* w = new Widget(parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(geometry);
    return w;
}

template <class Widget>
Widget* placeWithText(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* w = place<Widget>(parent, name, geometry);
    w->setText(QString::fromLatin1(text));
    return w;
}

QGroupBox* group(QWidget* parent, const char* name, const char* title, QRect geometry) {
    auto* g = place<QGroupBox>(parent, name, geometry);
    g->setTitle(QString::fromLatin1(title));
    return g;
}

// Text that is no decimal number counts as 0 and the clamp lifts it to 1, so the picture has at
// least one cell a side; 300 becomes 256.
int cellsFrom(const QLineEdit* edit) {
    bool ok = false;
    const int value = edit->text().toInt(&ok, 10);
    return std::clamp(ok ? value : 0, 1, 256);
}

// QRect::right() is x + width - 1 for historical reasons; this and bottomEdge give the edge just
// past the rectangle.
int rightEdge(const QRect& r) { return r.x() + r.width(); }
int bottomEdge(const QRect& r) { return r.y() + r.height(); }

} // namespace

void Ui_GraphicsInspector::setupUi(QDialog* dialog) {
    dialog->setObjectName("GraphicsInspector");
    dialog->setWindowTitle(QStringLiteral("Graphics Inspector"));
    dialog->resize(1066, 796);
    groupBox = group(dialog, "groupBox", "Address (hex)", {10, 10, 175, 80});
    inputAddress = placeWithText<QLineEdit>(groupBox, "inputAddress", "C000", {10, 40, 155, 24});
    groupBoxSize = group(dialog, "groupBoxSize", "Size", {290, 10, 150, 80});
    label_2 = placeWithText<QLabel>(groupBoxSize, "label_2", "Width:", {10, 30, 50, 18});
    inputWidth = placeWithText<QLineEdit>(groupBoxSize, "inputWidth", "40", {65, 27, 70, 24});
    label_3 = placeWithText<QLabel>(groupBoxSize, "label_3", "Height:", {10, 56, 50, 18});
    inputHeight = placeWithText<QLineEdit>(groupBoxSize, "inputHeight", "25", {65, 53, 70, 24});
    graphicsView = place<QGraphicsView>(dialog, "graphicsView", {10, 100, 1046, 686});
    // Scroll bars come when the picture is larger than the screen leaves room for.
    graphicsView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    graphicsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    graphicsView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    groupBoxModeSelection = group(dialog, "groupBoxModeSelection", "Mode", {190, 10, 91, 80});
    rbMode0 = placeWithText<QRadioButton>(groupBoxModeSelection, "rbMode0", "0", {10, 30, 31, 24});
    rbMode1 = placeWithText<QRadioButton>(groupBoxModeSelection, "rbMode1", "1", {10, 50, 31, 24});
    rbMode2 = placeWithText<QRadioButton>(groupBoxModeSelection, "rbMode2", "2", {50, 30, 31, 24});
    rbMode3 = placeWithText<QRadioButton>(groupBoxModeSelection, "rbMode3", "3", {50, 50, 31, 24});
    rbMode3->setChecked(true);
    groupBoxPalette = group(dialog, "groupBoxPalette", "Palette", {450, 10, 101, 80});
    rbPaletteOriginal = placeWithText<QRadioButton>(groupBoxPalette, "rbPaletteOriginal", "Original", {10, 30, 81, 24});
    rbPaletteFalseColor =
        placeWithText<QRadioButton>(groupBoxPalette, "rbPaletteFalseColor", "Debug", {10, 50, 81, 24});
}

GraphicsInspector::GraphicsInspector(QWidget* parent) : QDialog(parent), ui(new Ui_GraphicsInspector) {
    ui->setupUi(this);
    scene = new QGraphicsScene(this);
    scene->setSceneRect(0, 0, 640, 400);
    ui->graphicsView->setScene(scene);
    // editingFinished comes on Return or loss of focus and not from setText, so showEvent can fill
    // in the fields without drawing.
    for (QLineEdit* edit : {ui->inputWidth, ui->inputHeight, ui->inputAddress})
        connect(edit, &QLineEdit::editingFinished, this, &GraphicsInspector::render);
    for (QRadioButton* button :
         {ui->rbMode0, ui->rbMode1, ui->rbMode2, ui->rbMode3, ui->rbPaletteOriginal, ui->rbPaletteFalseColor})
        connect(button, &QRadioButton::toggled, this, &GraphicsInspector::render);
}

GraphicsInspector::~GraphicsInspector() { delete ui; }

void GraphicsInspector::showEvent(QShowEvent* event) {
    uint8_t columns, rows, mode;
    {
        const MachineLock lock;
        columns = currentCrtc->r1;
        rows = currentCrtc->r6;
        mode = gateArray.screenMode;
    }
    ui->inputWidth->setText(QString::number(columns));
    ui->inputHeight->setText(QString::number(rows));
    QRadioButton* const modes[] = {ui->rbMode0, ui->rbMode1, ui->rbMode2, ui->rbMode3};
    // Run after the lock is released, because a changed button calls render at once and render
    // takes the lock itself. The test keeps the index inside the array.
    if (mode < 4) modes[mode]->setChecked(true);
    // setupUi checks neither palette button, so on the first show this one changes and draws the
    // picture with the size and mode set above.
    ui->rbPaletteOriginal->setChecked(true);
    QDialog::showEvent(event);
}

void GraphicsInspector::render() {
    const int width = cellsFrom(ui->inputWidth);
    const int height = cellsFrom(ui->inputHeight);
    bool ok = false;
    qulonglong address = ui->inputAddress->text().toULongLong(&ok, 16);
    if (!ok || address > 0xFFFFFFFFu) address = 0;
    // Address bits 14 and 15 pick the page and the low 14 bits the start in it: D000 gives bank 3,
    // start 1000. Higher bits are accepted and ignored.
    const int bank = int(address >> 14) & 3;
    const int start = int(address & 0x3FFF);

    // The page and the inks are copied under the lock, the picture is drawn outside it.
    std::array<uint8_t, pageBytes> page;
    uint8_t inks[16];
    int mode = -1;
    QRadioButton* const modes[] = {ui->rbMode0, ui->rbMode1, ui->rbMode2, ui->rbMode3};
    for (int m = 0; m < 4 && mode < 0; ++m)
        if (modes[m]->isChecked()) mode = m;
    {
        const MachineLock lock;
        std::memcpy(page.data(), writeMap[bank], pageBytes);
        std::memcpy(inks, gateArray.inks, sizeof inks);
        if (mode < 0) mode = gateArray.screenMode;
    }
    uint8_t palette[16][3];
    for (int pen = 0; pen < 16; ++pen)
        std::memcpy(
            palette[pen],
            ui->rbPaletteFalseColor->isChecked() ? falseColourPalette[pen] : colourMonitorPalette[inks[pen] & 31], 3);

    const int pixelsWide = 16 * width, pixelsHigh = 16 * height;
    // 16 x 16 pixels of 3 bytes make 768 bytes a cell; 40 x 25 cells take 768000 bytes.
    rgb.resize(size_t(width) * height * 768);
    for (int x = 0; x < 2 * width; ++x)
        for (int r = 0; r < height; ++r)
            for (int l = 0; l < 8; ++l) {
                // Rows of cells are 2 * width bytes apart and the offset wraps within the page, as
                // only that page was copied. With width 40 and start 0, x = 3, r = 1, l = 2 reads
                // 3 + 80 + 4096, which is 1053 in hexadecimal.
                const uint8_t b = page[(start + x + r * 2 * width + l * 0x800) & 0x3FFF];
                for (int i = 0; i < 8; ++i) {
                    const uint8_t* colour = palette[pixelPen(mode, b, i)];
                    // Draws the scan line twice, so 8 lines fill the 16 pixel rows of a cell; r =
                    // 1, l = 2 covers rows 20 and 21.
                    for (int y = 16 * r + 2 * l; y < 16 * r + 2 * l + 2; ++y)
                        std::memcpy(&rgb[(size_t(y) * pixelsWide + 8 * x + i) * 3], colour, 3);
                }
            }

    if (pixmapItem) {
        // removeItem hands the item back to the caller, so it must be deleted here.
        scene->removeItem(pixmapItem);
        delete pixmapItem;
    }
    // The image only borrows rgb, without a copy; fromImage gives the pixmap its own pixels, so
    // the next render may resize the buffer.
    const QImage image(rgb.data(), pixelsWide, pixelsHigh, pixelsWide * 3, QImage::Format_RGB888);
    pixmapItem = scene->addPixmap(QPixmap::fromImage(image));
    pixmapItem->setPos(0, 0);
    scene->setSceneRect(0, 0, pixelsWide, pixelsHigh);
    fitToPicture(QSize(pixelsWide, pixelsHigh));
}

// Every group and the whole picture when the screen has room, else as much as fits, with
// the view scrolling over the rest.
void GraphicsInspector::fitToPicture(QSize pictureSize) {
    const int frame = 2 * ui->graphicsView->frameWidth();
    const QPoint viewPos = ui->graphicsView->pos();
    QRect wanted(viewPos, pictureSize + QSize(frame, frame));
    for (const QWidget* g :
         {static_cast<QWidget*>(ui->groupBox), static_cast<QWidget*>(ui->groupBoxSize),
          static_cast<QWidget*>(ui->groupBoxModeSelection), static_cast<QWidget*>(ui->groupBoxPalette)})
        wanted = wanted.united(g->geometry());
    // The united rectangle covers the picture view and the group boxes, so a tiny picture still
    // leaves the controls whole: the Palette group ends at x = 551 and, with the margin of 10,
    // asks for a dialog 561 wide.
    QSize dialogSize(rightEdge(wanted) + 10, bottomEdge(wanted) + 10);

    dialogSize = dialogSize.boundedTo(roomOnScreen(this));
    const QSize room(dialogSize.width() - viewPos.x() - 10, dialogSize.height() - viewPos.y() - 10);
    ui->graphicsView->setFixedSize((pictureSize + QSize(frame, frame)).boundedTo(room));
    setFixedSize(dialogSize);
    if (isVisible()) keepOnScreen(this); // grown past the screen's edge
}
