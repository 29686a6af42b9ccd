/*
 * Builds and paints the liked-tracks entry: a fixed 40 px cover label beside a name column, whose
 * colours and rounded backdrop follow two flags, hover and selection. Enter and leave events set
 * the hover flag and set_selected sets the other; both go through _apply_look, which restyles the
 * name and asks for a repaint, and paintEvent draws the backdrop only while either flag is set.
 * The cover starts as an empty rounded square drawn by the label's style sheet and is replaced by
 * set_cover_pixmap or set_cover_symbol.
 */
#include "ui/sidebar/sidebar_item.h"

#include "ui/images/image_utils.h"
#include "ui/styles/styles.h"
#include "ui/widgets/library_text.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tavrin::ui {

SidebarItem::SidebarItem(const QString& text, const QString& subtitle, int radius, QWidget* parent)
    : QWidget(parent), _radius(radius) {
    setObjectName(QStringLiteral("sidebarItem"));
    setCursor(Qt::PointingHandCursor);
    // Makes Qt track the pointer entering and leaving, so the widget repaints when hover changes.
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(10);

    cover_label = new QLabel(this);
    cover_label->setFixedSize(COVER_SIZE, COVER_SIZE);
    cover_label->setAlignment(Qt::AlignCenter);
    // Until a cover is set, the style sheet draws the empty square in SURFACE_LIGHT with the
    // item's radius; a radius of 20 on the 40 px square gives a circle.
    cover_label->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                                   .arg(color(QStringLiteral("SURFACE_LIGHT")))
                                   .arg(_radius));
    row->addWidget(cover_label);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretches above and below centre the one or two text lines vertically in the row.
    column->addStretch(1);
    name_label = new QLabel(this);
    name_label->setFont(ui_font(10));
    name_label->setWordWrap(false);
    set_library_text(name_label, text);
    column->addWidget(name_label);
    // Without a subtitle no label is made and subtitle_label stays null, which _apply_look checks
    // before styling it.
    if (!subtitle.isEmpty()) {
        subtitle_label = new QLabel(this);
        subtitle_label->setFont(ui_font(8));
        subtitle_label->setWordWrap(false);
        set_library_text(subtitle_label, subtitle);
        column->addWidget(subtitle_label);
    }
    column->addStretch(1);
    row->addLayout(column, 1);
    // Applies the unlit colours now, since both flags start false and set_selected returns early
    // on an unchanged value.
    _apply_look();
}

void SidebarItem::set_cover_pixmap(const QPixmap& pixmap) {
    // A null picture leaves the current cover, placeholder or symbol, as it was.
    if (pixmap.isNull()) return;
    // Clears the placeholder fill so it does not show around the picture's rounded corners.
    cover_label->setStyleSheet(QStringLiteral("background: transparent;"));
    cover_label->setPixmap(make_rounded_pixmap(pixmap, COVER_SIZE, _radius));
}

void SidebarItem::set_cover_symbol(const QString& symbol, const QColor& background) {
    // The pixmap is made in device pixels (80×80 at ratio 2) but painted in 40 px logical units,
    // so the symbol stays sharp on dense screens.
    const qreal ratio = devicePixelRatioF();
    QPixmap picture(QSize(COVER_SIZE, COVER_SIZE) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, COVER_SIZE, COVER_SIZE), _radius, _radius);
    painter.fillPath(shape,
                     background.isValid() ? background : QColor(color(QStringLiteral("SURFACE_LIGHT"))));
    QFont font = ui_font(10);
    // The pixel size overrides the 10 pt size, so the glyph is a fixed 18 px whatever the
    // point-to-pixel scale.
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(QColor(color(QStringLiteral("TEXT_PRIMARY"))));
    painter.drawText(QRect(0, 0, COVER_SIZE, COVER_SIZE), Qt::AlignCenter, symbol);
    // Painting must end before the pixmap is handed to the label.
    painter.end();
    cover_label->setStyleSheet(QStringLiteral("background: transparent;"));
    cover_label->setPixmap(picture);
}

void SidebarItem::set_selected(bool selected) {
    if (_selected == selected) return;
    _selected = selected;
    _apply_look();
}

void SidebarItem::_apply_look() {
    // Hover and selection light the name the same way; the subtitle keeps the secondary colour in
    // both states.
    const bool lit = _hovered || _selected;
    name_label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;")
            .arg(color(lit ? QStringLiteral("TEXT_PRIMARY") : QStringLiteral("TEXT_SECONDARY"))));
    if (subtitle_label)
        subtitle_label->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                          .arg(color(QStringLiteral("TEXT_SECONDARY"))));
    // The style sheets restyle the labels; update repaints the backdrop that paintEvent draws.
    update();
}

void SidebarItem::paintEvent(QPaintEvent*) {
    // Unlit, nothing is painted, so the parent's background shows through.
    if (!_hovered && !_selected) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, QColor(color(QStringLiteral("SURFACE_LIGHT"))));
}

void SidebarItem::enterEvent(QEnterEvent* event) {
    _hovered = true;
    _apply_look();
    QWidget::enterEvent(event);
}

void SidebarItem::leaveEvent(QEvent* event) {
    _hovered = false;
    _apply_look();
    QWidget::leaveEvent(event);
}

void SidebarItem::mousePressEvent(QMouseEvent* event) {
    // A left press emits clicked and is accepted here, so it goes no further; other buttons get
    // QWidget's default handling.
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace tavrin::ui
