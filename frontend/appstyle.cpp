/*
 * Draws the check and radio marks of menus itself and leaves all other primitives to the wrapped
 * style. The marks are sized from the rectangle Qt passes in, with dimmer colours for disabled
 * items. The palette is built separately and shares no state with the style.
 */
#include "frontend/appstyle.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

// QProxyStyle takes ownership of the base style, so the caller must not delete it.
MenuIndicatorStyle::MenuIndicatorStyle(QStyle* base) : QProxyStyle(base) {}
MenuIndicatorStyle::~MenuIndicatorStyle() = default;

void MenuIndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                       const QWidget* widget) const {
    const bool indicator = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton;
    // The cast also gives null for a null widget, so a call without one goes to the base style, as
    // do check boxes outside menus.
    if (!indicator || !qobject_cast<const QMenu*>(widget)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // Leaves a pixel all round for the outline, which straddles the rectangle's edge: 16 by 16
    // becomes 14 by 14.
    const QRect r = option->rect.adjusted(1, 1, -1, -1);
    const bool enabled = option->state & State_Enabled;
    const QColor outline = enabled ? QColor(160, 160, 160) : QColor(90, 90, 90);
    const QColor mark = enabled ? QColor(0, 229, 255) : QColor(77, 99, 105);
    const bool on = option->state & State_On;

    // The painter is the caller's; the restore at the end undoes the pen, brush and antialiasing
    // set here.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(outline, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(Qt::NoBrush);
    if (element == PE_IndicatorRadioButton) {
        painter->drawEllipse(r);
        if (on) {
            painter->setBrush(mark);
            painter->setPen(Qt::NoPen);
            painter->drawEllipse(r.adjusted(3, 3, -3, -3));
        }
    } else {
        painter->drawRect(r);
        if (on) {
            // The tick's points are fractions of the box, so it scales with it. As y grows
            // downwards, the middle point at 0.74 is the lowest.
            const qreal x = r.left(), y = r.top(), w = r.width(), h = r.height();
            QPainterPath tick;
            tick.moveTo(x + 0.22 * w, y + 0.52 * h);
            tick.lineTo(x + 0.44 * w, y + 0.74 * h);
            tick.lineTo(x + 0.80 * w, y + 0.28 * h);
            painter->strokePath(tick, QPen(mark, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
    }
    painter->restore();
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::ToolTipBase, QColor(42, 42, 42));
    p.setColor(QPalette::ToolTipText, QColor(224, 232, 240));
    p.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    p.setColor(QPalette::Link, QColor(42, 130, 218));
    // These change the disabled group only. They must follow the calls without a group, which set
    // the colour for all groups and would overwrite them.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
    return p;
}
