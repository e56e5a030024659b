#pragma once
// The application's look: Fusion with flat check and radio marks in menus, and a dark palette.
#include <QPalette>
#include <QProxyStyle>

class MenuIndicatorStyle : public QProxyStyle {
public:
    explicit MenuIndicatorStyle(QStyle* base);
    ~MenuIndicatorStyle() override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

QPalette darkPalette();
