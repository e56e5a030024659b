/*
 * Builds the whole about box in the constructor, as one centred column from the picture down to
 * the OK button. The title comes from the application's name and version, and the smaller grey
 * lines below it go through infoLabel, which adjusts their font with growFont. The texts are read
 * once, so a dialog already on screen doesn't follow later changes in the audio counts. audioLine
 * is static and needs no dialog.
 */
#include "frontend/aboutdialog.h"

#include "core/run/sound.h"
#include "frontend/oglwidget.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Point sizes, unless the font is set in pixels.
void growFont(QFont& font, int points) {
    // QFont reports -1 for the point size when it was set in pixels. A point is 4/3 of a pixel at
    // 96 dpi, in whole numbers here: 5 points add 6 pixels, and -1 takes away 1.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + points);
    else
        font.setPixelSize(font.pixelSize() + points * 4 / 3);
}

QLabel* infoLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    growFont(font, -1);
    label->setFont(font);
    // The label's own sheet overrides the lighter text colour that the dialog's sheet gives its
    // labels.
    label->setStyleSheet(QStringLiteral("QLabel { color: #8a96a8; }"));
    label->setWordWrap(true);
    // Gives the word wrap a width to break at; a long sentence would otherwise widen the dialog.
    label->setMaximumWidth(360);
    return label;
}
} // namespace

// Frameless, it shows no title, but the task bar and the window list do.
AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("About %1").arg(QCoreApplication::applicationName()));
    setStyleSheet(QStringLiteral(
        "QDialog { background-color: #0b1220; border: 1px solid #b6b6b6; }"
        "QLabel { color: #e0e8f0; background: transparent; }"
        "QPushButton { background-color: #0b1220; color: #b6b6b6; border: 1px solid #b6b6b6; padding: 6px 28px; "
        "border-radius: 4px; font-weight: bold; }"
        "QPushButton:hover { background-color: #b6b6b6; color: #0b1220; }"
        "QPushButton:pressed { background-color: #929292; color: #0b1220; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 28, 40, 24);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignCenter);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("lblPicture"));
    // Fits the picture inside 80 by 80 without distortion: one of 200 by 100 would become 80 by
    // 40.
    picture->setPixmap(
        QPixmap(QStringLiteral(":/images/belvora.png")).scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(picture, 0, Qt::AlignCenter);

    auto* title = new QLabel(
        QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont font = title->font();
    font.setWeight(QFont::Bold);
    growFont(font, 5);
    title->setFont(font);
    layout->addWidget(title, 0, Qt::AlignCenter);

    if (!glInfoText.isEmpty()) layout->addWidget(infoLabel(glInfoText, this), 0, Qt::AlignCenter);
    if (const QString audio = audioLine(); !audio.isEmpty())
        layout->addWidget(infoLabel(audio, this), 0, Qt::AlignCenter);
    // As the README words it: the firmware built into the program is Amstrad's.
    layout->addWidget(infoLabel(QStringLiteral("Amstrad have kindly given their permission for the redistribution "
                                               "of their copyrighted material but retain that copyright."),
                                this),
                      0, Qt::AlignCenter);

    layout->addSpacing(12);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    // Enter presses OK. With no title bar there is no close button, so OK and Escape are the usual
    // ways out.
    ok->setDefault(true);
    ok->setFocusPolicy(Qt::StrongFocus);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignCenter);
}

// Each count is loaded once, so the number tested is the number shown even if it changes
// meanwhile. With 3 underruns and 0 starved, only " — underruns: 3" is appended.
QString AboutDialog::audioLine() {
    QString line = audioInfo();
    if (line.isEmpty()) return {};
    if (const int underruns = audioUnderrunCount.load(); underruns > 0)
        line += QStringLiteral(" — underruns: %1").arg(underruns);
    if (const int starved = audioStarvedCount.load(); starved > 0)
        line += QStringLiteral(" — starved: %1").arg(starved);
    return line;
}
