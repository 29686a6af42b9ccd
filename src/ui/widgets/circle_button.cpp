/*
 * Draws the play/pause button by hand: a circle in the primary text colour, secondary while
 * hovered, with the play triangle or two pause bars in the background colour on top. Glyph sizes
 * scale from a unit of 0.34 of the shorter side, and set_playing repaints only when the state
 * flips.
 */
#include "ui/widgets/circle_button.h"

#include "ui/styles/styles.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

namespace tavrin::ui {

namespace {

double glyph_unit(const QRectF& rect) {
    return 0.34 * std::min(rect.width(), rect.height());
}

} // namespace

CircleButton::CircleButton(QWidget* parent) : HoverButton(QString(), parent) {}

void CircleButton::set_playing(bool playing) {
    if (std::exchange(_playing, playing) != playing) update();
}

QPolygonF CircleButton::play_glyph(const QRectF& rect) {
    const double g = glyph_unit(rect);
    const double h = 1.15 * g;
    // For a 48 px square: g 16.32, height 18.77, width 16.33, and the triangle moves 1.96 px right
    // of centre.
    const double w = 0.87 * h;
    const QPointF c = rect.center();
    // Bounding box centred, then nudged right so the triangle looks centred by its weight.
    const double x = c.x() - w / 2 + 0.12 * w;
    const double y = c.y() - h / 2;
    return QPolygonF({QPointF(x, y), QPointF(x, y + h), QPointF(x + w, y + h / 2)});
}

std::array<QRectF, 2> CircleButton::pause_glyph(const QRectF& rect) {
    const double g = glyph_unit(rect);
    const double bar_w = 0.34 * g;
    const double bar_h = 1.15 * g;
    // The bars are 0.34 g wide and 1.15 g tall, centred this far either side of the middle so
    // their inner edges are 0.32 g apart.
    const double offset = 0.32 * g / 2 + bar_w / 2;
    const QPointF c = rect.center();
    const auto bar = [&](double cx) { return QRectF(cx - bar_w / 2, c.y() - bar_h / 2, bar_w, bar_h); };
    return {bar(c.x() - offset), bar(c.x() + offset)};
}

void CircleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(color(hovered() ? "TEXT_SECONDARY" : "TEXT_PRIMARY")));
    painter.drawEllipse(area);
    painter.setBrush(QColor(color("BACKGROUND")));
    if (_playing) {
        for (const QRectF& bar : pause_glyph(area))
            painter.drawRoundedRect(bar, 1.0, 1.0);
    } else {
        painter.drawPolygon(play_glyph(area));
    }
}

} // namespace tavrin::ui
