#include "ui/widgets/glyph_button.h"

#include "ui/styles/styles.h"

#include <QFontMetricsF>
#include <QPainter>

#include <utility>

namespace tavrin::ui {

GlyphButton::GlyphButton(const QString& glyph, QWidget* parent) : HoverButton(glyph, parent) {}

void GlyphButton::set_active(bool active) {
    if (std::exchange(_active, active) != active) update();
}

bool GlyphButton::highlighted() const {
    return _active || (isCheckable() && isChecked()) || hovered();
}

QPoint GlyphButton::glyph_origin(const QRectF& rect, const QRectF& ink) {
    const QPointF c = rect.center();
    // int() cuts toward zero, as the pixel grid wants here.
    return QPoint(int(c.x() - ink.x() - ink.width() / 2), int(c.y() - ink.y() - ink.height() / 2));
}

void GlyphButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(QColor(color(highlighted() ? "PRIMARY" : "TEXT_PRIMARY")));
    const QRectF ink = QFontMetricsF(font()).tightBoundingRect(text());
    painter.drawText(glyph_origin(QRectF(rect()), ink), text());
}

} // namespace tavrin::ui
