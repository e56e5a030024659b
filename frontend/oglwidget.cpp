/*
 * Draws RGB frames as one textured quad through OpenGL's fixed-function pipeline. presentFrame
 * blends or copies a frame into shownFrame and, only when the pixels differ, sets uploadPending
 * and asks for a repaint. paintGL does the upload, so several frames presented between two paints
 * cost one upload, of the latest. It relies on the texture, culling and filter state that
 * initializeGL set up.
 */
#include "frontend/oglwidget.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_1_1>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>
#include <QtGlobal>

#include <cstring>

// Empty until initializeGL runs, and rewritten for each new context.
QString glInfoText;

namespace {
// Top-left, top-right, bottom-right, bottom-left: clockwise on screen, so the quad is a
// back face and survives the front-face culling.
constexpr float screenQuadVertices[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
} // namespace

// make_unique zero-fills the buffers, matching the zeroed texture: a first frame of all zeros
// counts as unchanged.
OGLWidget::OGLWidget(QWidget* parent)
    : QOpenGLWidget(parent), previousFrame(std::make_unique<uint8_t[]>(frameBytes)),
      blendedFrame(std::make_unique<uint8_t[]>(frameBytes)), shownFrame(std::make_unique<uint8_t[]>(frameBytes)) {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    setFormat(format);
    setMonitorType(1);
}

OGLWidget::~OGLWidget() {
    // Without a context the widget was never initialised and there is nothing to delete. Deleting
    // needs the context current.
    if (textureId != 0 && context()) {
        makeCurrent();
        glDeleteTextures(1, &textureId);
        doneCurrent();
    }
}

void OGLWidget::initializeGL() {
    initializeOpenGLFunctions();
    // Null when the context lacks these functions; paintGL then draws nothing and glInfoText says
    // so.
    fixedFunction = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_1_1>(context());
    if (fixedFunction) fixedFunction->glColor3f(1, 1, 1);

    glGenTextures(1, &textureId);
    glBindTexture(GL_TEXTURE_2D, textureId);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    glEnable(GL_TEXTURE_2D);
    applyTextureFilter();
    {
        auto zero = std::make_unique<uint8_t[]>(size_t(textureWidth) * textureHeight * 3);
        // Rows are packed at 3 bytes a pixel. With the default alignment of 4, a row of 3 pixels
        // (9 bytes) would be read as 12 and the picture would slant.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, textureWidth, textureHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, zero.get());
    }
    uploadPending = true; // a new context shows the last frame again

    const GLenum error = glGetError();
    auto text = [this](GLenum name) {
        const auto* s = reinterpret_cast<const char*>(glGetString(name));
        return s ? QString::fromLatin1(s) : QStringLiteral("?");
    };
    glInfoText = QStringLiteral("OpenGL: %1 — %2").arg(text(GL_RENDERER), text(GL_VERSION));
    // The code is printed in hexadecimal: 1281 appears as 0x501.
    if (error != 0) glInfoText += QStringLiteral(" — tex error 0x%1").arg(error, 0, 16);
    if (!fixedFunction) glInfoText += QStringLiteral(" — no fixed-function pipeline");
    qWarning("%s", qPrintable(glInfoText));
}

void OGLWidget::paintGL() {
    if (textureId == 0 || !fixedFunction) return;
    glBindTexture(GL_TEXTURE_2D, textureId);
    // A repaint without a new frame, after a resize for example, reuses the texture and leaves
    // drawnCount alone.
    if (uploadPending) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frameWidthPixels, frameHeightLines, GL_RGB, GL_UNSIGNED_BYTE,
                        shownFrame.get());
        uploadPending = false;
        ++drawnCount;
    }
    fixedFunction->glEnableClientState(GL_VERTEX_ARRAY);
    fixedFunction->glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    fixedFunction->glVertexPointer(2, GL_FLOAT, 0, screenQuadVertices);
    fixedFunction->glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    fixedFunction->glDisableClientState(GL_VERTEX_ARRAY);
    fixedFunction->glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glFlush();
}

// Acts on the bound texture, so callers need the context current and textureId bound.
void OGLWidget::applyTextureFilter() {
    const GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
}

void OGLWidget::presentFrame(const uint8_t* frame) {
    ++presentedCount;
    if (persistencePercent > 0) {
        blendPersistence(frame, previousFrame.get(), blendedFrame.get(), frameBytes, persistencePercent);
        // The blend is compared, not the incoming frame, because the blend is what would be shown.
        if (std::memcmp(blendedFrame.get(), shownFrame.get(), frameBytes) == 0) return;
        shownFrame.swap(blendedFrame); // the blend rewrites every byte of its output
    } else {
        if (std::memcmp(frame, shownFrame.get(), frameBytes) == 0) return;
        std::memcpy(shownFrame.get(), frame, frameBytes);
    }
    ++changedCount;
    uploadPending = true;
    update();
}

void OGLWidget::setSmooth(bool on) {
    smooth = on;
    if (textureId == 0) return; // initializeGL applies the flag
    // Outside initializeGL and paintGL the context is not current by itself.
    makeCurrent();
    glBindTexture(GL_TEXTURE_2D, textureId);
    applyTextureFilter();
    doneCurrent();
    update();
}

void OGLWidget::setPersistenceLevel(int level) {
    persistencePercent = persistencePercentForLevel(level);
    // Clears the history, so persistence turned on later does not start from an old picture.
    if (level <= 0) std::memset(previousFrame.get(), 0, frameBytes);
}

void OGLWidget::setMonitorType(int type) {
    const VisibleArea a = visibleArea(type);
    // Same corner order as screenQuadVertices, as the arrays are paired by index. No GL call is
    // made here, so the constructor can use it before a context exists.
    const float coords[4][2] = {{a.uLeft, a.vTop}, {a.uRight, a.vTop}, {a.uRight, a.vBottom}, {a.uLeft, a.vBottom}};
    std::memcpy(texCoords, coords, sizeof texCoords);
    update();
}
