#pragma once
// The emulated monitor's vertical and horizontal hold, with a live preview: the sliders
// report every move; the main window applies it and keeps or undoes the result.
#include <QDialog>

class QLabel;
class QSlider;

class ScreenAdjustDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int vHoldMin = -45, vHoldMax = 85;
    static constexpr int hHoldMin = 1, hHoldMax = 64;

    explicit ScreenAdjustDialog(QWidget* parent);

    // Sets both sliders and labels, clamped to their ranges; emits the previews when
    // something is connected to them.
    void setValues(int vHold, int hHold);
    int vHold() const;
    int hHold() const;

public slots:
    void updateVHoldLabel(int value);
    void updateHHoldLabel(int value);

signals:
    void vHoldPreview(int range);
    void hHoldPreview(int gain);

private:
    QSlider* vHoldSlider;
    QLabel* vHoldLabel;
    QSlider* hHoldSlider;
    QLabel* hHoldLabel;
};
