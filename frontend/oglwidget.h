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

    // Applies persistence to a finished frame (frameBytes RGB bytes) and schedules it for
    // upload at the next paint. The bytes must stay valid until that paint.
    void presentFrame(const uint8_t* frame);

    void setSmooth(bool on);
    void setPersistenceLevel(int level);
    void setMonitorType(int type);

    bool isSmooth() const { return smooth; }
    int persistence() const { return persistencePercent; }
    unsigned texture() const { return textureId; }
    const float (&textureCoordinates() const)[4][2] { return texCoords; }

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void applyTextureFilter();

    unsigned textureId = 0;
    bool smooth = true;
    int persistencePercent = 0;
    std::unique_ptr<uint8_t[]> previousFrame;   // last frame shown with persistence on
    std::unique_ptr<uint8_t[]> blendedFrame;
    float texCoords[4][2];
    const uint8_t* pendingUpload = nullptr;
    QOpenGLFunctions_1_1* fixedFunction = nullptr;
};
