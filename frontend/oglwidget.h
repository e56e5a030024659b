#pragma once
// The main window's screen: each finished frame is uploaded into a 1024 x 512 RGB texture
// and drawn as one textured quad through the fixed-function pipeline (compatibility
// context), showing the part of the frame that the chosen monitor model shows.
#include "frontend/screenmath.h"

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QString>

#include <memory>

class QOpenGLFunctions_1_1;

// "OpenGL: renderer — version", for the About box.
extern QString glInfoText;

class OGLWidget : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    explicit OGLWidget(QWidget* parent = nullptr);
    ~OGLWidget() override;

    // Applies persistence to a finished frame (frameBytes RGB bytes) and schedules what it
    // shows for upload at the next paint, unless that is what the screen shows already: an
    // unchanged frame, or one that blends to the shown one once persistence has settled, is
    // not drawn again. The bytes are copied.
    void presentFrame(const uint8_t* frame);

    void setSmooth(bool on);
    void setPersistenceLevel(int level);
    void setMonitorType(int type);

    bool isSmooth() const { return smooth; }
    int persistence() const { return persistencePercent; }
    unsigned texture() const { return textureId; }
    const float (&textureCoordinates() const)[4][2] { return texCoords; }
    // Frames given to presentFrame, and those of them that changed the picture.
    int framesPresented() const { return presentedCount; }
    int framesChanged() const { return changedCount; }
    // Paints that put a changed frame up; a repaint the window system asks for is not one.
    int framesDrawn() const { return drawnCount; }

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void applyTextureFilter();

    unsigned textureId = 0;
    bool smooth = true;
    int persistencePercent = 0;
    std::unique_ptr<uint8_t[]> previousFrame; // last frame shown with persistence on
    std::unique_ptr<uint8_t[]> blendedFrame;
    std::unique_ptr<uint8_t[]> shownFrame; // what the texture holds after the next paint
    bool uploadPending = false;
    int presentedCount = 0, changedCount = 0, drawnCount = 0;
    float texCoords[4][2];
    QOpenGLFunctions_1_1* fixedFunction = nullptr;
};
