#pragma once
// The product's picture, name and version, the OpenGL and audio set-up, the firmware note.
#include <QDialog>

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);

    // The audio line: audioInfoText with the underrun and starved counts that are not 0;
    // empty without an audio stream.
    static QString audioLine();
};
