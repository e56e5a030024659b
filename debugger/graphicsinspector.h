#pragma once
// Draws a stretch of emulated RAM as the Gate Array would show it: width x height character
// cells of 2 bytes by 8 scan lines, the lines of a cell 0x800 bytes apart, decoded in a
// chosen screen mode with the machine's inks or a fixed false-colour palette.
#include <QDialog>

#include <cstdint>
#include <vector>

class QGraphicsPixmapItem;
class QGraphicsScene;
class QGraphicsView;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// The "Debug" palette, RGB by pen.
extern const uint8_t falseColourPalette[16][3];

struct Ui_GraphicsInspector {
    QGroupBox* groupBox;
    QLineEdit* inputAddress;
    QGroupBox* groupBoxSize;
    QLabel* label_2;
    QLineEdit* inputWidth;
    QLabel* label_3;
    QLineEdit* inputHeight;
    QGraphicsView* graphicsView;
    QGroupBox* groupBoxModeSelection;
    QRadioButton *rbMode0, *rbMode1, *rbMode2, *rbMode3;
    QGroupBox* groupBoxPalette;
    QRadioButton *rbPaletteOriginal, *rbPaletteFalseColor;

    void setupUi(QDialog* dialog);
};

class GraphicsInspector : public QDialog {
    Q_OBJECT
public:
    explicit GraphicsInspector(QWidget* parent = nullptr);
    ~GraphicsInspector() override;

    // Reads the form, decodes memory and replaces the picture.
    void render();

    Ui_GraphicsInspector* form() const { return ui; }
    // The picture last drawn (null before the first).
    const QGraphicsPixmapItem* picture() const { return pixmapItem; }

protected:
    // Takes the size from the CRTC (R1, R6), the mode from the Gate Array, the ink palette.
    void showEvent(QShowEvent* event) override;

private:
    void fitToPicture(QSize pictureSize);

    Ui_GraphicsInspector* ui;
    QGraphicsScene* scene;
    QGraphicsPixmapItem* pixmapItem = nullptr;
    std::vector<uint8_t> rgb; // 3 bytes a pixel, 16 x width by 16 x height
};
