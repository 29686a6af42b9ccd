#include "ui/widgets/search_icon.h"

#include "ui/styles/styles.h"

#include <QPainter>

namespace tavrin::ui {

SearchIcon::SearchIcon(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
}

void SearchIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(color(QStringLiteral("TEXT_SECONDARY"))), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(1, 1, 9, 9));
    p.drawLine(QPointF(9, 9), QPointF(14, 14));
}

} // namespace tavrin::ui
