/*
 * Lets the user set two hold values with sliders, each with its number beside it. A slider's
 * valueChanged goes first to its label and then out as the matching preview signal, and setValues
 * takes the same path. The sliders' positions are the only record of the values; Ok and Cancel
 * merely close the dialog with a result, and the caller reads vHold and hHold.
 */
#include "frontend/screenadjustdialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// A new slider stands at 0, and setRange pulls that into the range: with -45 to 85 it stays 0,
// with 1 to 64 it becomes 1.
QSlider* makeSlider(int low, int high, const char* name, QWidget* parent) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QLatin1String(name));
    slider->setRange(low, high);
    slider->setSingleStep(1);
    slider->setPageStep(4);
    slider->setMinimumWidth(200);
    return slider;
}

QLabel* makeValueLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setMinimumWidth(24);
    return label;
}
} // namespace

// The sliders and labels are children of the dialog, which deletes them.
ScreenAdjustDialog::ScreenAdjustDialog(QWidget* parent)
    : QDialog(parent), vHoldSlider(makeSlider(vHoldMin, vHoldMax, "vHoldSlider", this)),
      vHoldLabel(makeValueLabel("lblVHold", this)), hHoldSlider(makeSlider(hHoldMin, hHoldMax, "hHoldSlider", this)),
      hHoldLabel(makeValueLabel("lblHHold", this)) {
    setWindowTitle(QStringLiteral("Screen adjust"));
    setStyleSheet(
        QStringLiteral("QDialog { background-color: #0b1220; }"
                       "QLabel { color: #e0e8f0; }"
                       "QPushButton { background-color: #0b1220; color: #b6b6b6;   border: 1px solid #b6b6b6; "
                       "padding: 6px 16px; border-radius: 4px; }"
                       "QPushButton:hover { background-color: #b6b6b6; color: #0b1220; }"
                       "QPushButton:pressed { background-color: #929292; color: #0b1220; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(16, 12, 16, 12);
    auto addRow = [&](const char* text, QSlider* slider, QLabel* value) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QLatin1String(text), this));
        row->addWidget(slider);
        row->addWidget(value);
        layout->addLayout(row);
    };
    addRow("V-Hold:", vHoldSlider, vHoldLabel);
    addRow("H-Hold:", hHoldSlider, hHoldLabel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setStyleSheet(QStringLiteral("QDialogButtonBox QPushButton { min-width: 80px; }"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Qt calls slots in the order they were connected, so the label already shows the new number
    // when a preview's listener runs.
    connect(vHoldSlider, &QSlider::valueChanged, this, &ScreenAdjustDialog::updateVHoldLabel);
    connect(vHoldSlider, &QSlider::valueChanged, this, &ScreenAdjustDialog::vHoldPreview);
    connect(hHoldSlider, &QSlider::valueChanged, this, &ScreenAdjustDialog::updateHHoldLabel);
    connect(hHoldSlider, &QSlider::valueChanged, this, &ScreenAdjustDialog::hHoldPreview);
    // The ranges were set before the connections, so the starting values, 0 and 1, have to be put
    // into the labels here.
    updateVHoldLabel(vHoldSlider->value());
    updateHHoldLabel(hHoldSlider->value());
}

// Values outside the ranges go to the nearest end: setValues(100, 0) gives 85 and 1.
void ScreenAdjustDialog::setValues(int vHold, int hHold) {
    vHoldSlider->setValue(std::clamp(vHold, vHoldMin, vHoldMax));
    hHoldSlider->setValue(std::clamp(hHold, hHoldMin, hHoldMax));
    // A slider set to the value it already has emits nothing, so the labels are written directly
    // as well.
    updateVHoldLabel(vHoldSlider->value());
    updateHHoldLabel(hHoldSlider->value());
}

// Cancel does not move the sliders back, so after it these still return the last positions.
int ScreenAdjustDialog::vHold() const { return vHoldSlider->value(); }
int ScreenAdjustDialog::hHold() const { return hHoldSlider->value(); }

void ScreenAdjustDialog::updateVHoldLabel(int value) { vHoldLabel->setNum(value); }
void ScreenAdjustDialog::updateHHoldLabel(int value) { hHoldLabel->setNum(value); }
