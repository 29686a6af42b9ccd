/*
 * Paints each row of the sidebar list from its item roles, with no widget per row: a rounded
 * backdrop when lit, a cover square at the left, and the name with an optional kind line beneath.
 * A row is lit when selected, under the mouse according to the style option, or equal to the
 * hovered index the sidebar stores in the public field. sizeHint gives every row the fixed 54 px
 * height at the view's width.
 */
#include "ui/sidebar/sidebar_item_delegate.h"

#include "ui/sidebar/sidebar.h"
#include "ui/styles/styles.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tavrin::ui {

QSize SidebarItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int width = option.rect.width();
    // A width of zero or less falls back to 240, so the hint is never empty.
    return {width > 0 ? width : 240, ROW_HEIGHT};
}

void SidebarItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect row = option.rect;
    // An invalid hovered index never counts, so a cleared hover lights no row by itself.
    const bool lit = (option.state & QStyle::State_Selected) || (option.state & QStyle::State_MouseOver) ||
                     (hovered.isValid() && hovered == index);
    const QColor surface_light(color(QStringLiteral("SURFACE_LIGHT")));
    if (lit) {
        QPainterPath back;
        // Inset 4 px at the sides and 1 px top and bottom, so adjacent lit rows keep a gap.
        back.addRoundedRect(QRectF(row.adjusted(4, 1, -4, -1)), 8, 8);
        painter->fillPath(back, surface_light);
    }

    // The cover square.
    const QRect cover(row.left() + 10, row.top() + (row.height() - COVER_SIZE) / 2, COVER_SIZE, COVER_SIZE);
    // The square sits 10 px in and is centred vertically, (54 − 40) / 2 = 7 px below the row's
    // top; a row without a radius role reads 0 and gets 6.
    int radius = index.data(Sidebar::SR_RADIUS).toInt();
    if (radius <= 0) radius = 6;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(cover), radius, radius);
    const QPixmap picture = index.data(Sidebar::SR_COVER).value<QPixmap>();
    if (!picture.isNull()) {
        painter->save();
        // Clipping to the rounded path cuts the picture's corners; the inner save and restore drop
        // the clip before the text is drawn.
        painter->setClipPath(shape);
        painter->drawPixmap(cover, picture);
        painter->restore();
    } else {
        // Without a picture the square is filled and, if the row has a fallback symbol, the symbol
        // is centred on it.
        painter->fillPath(shape, surface_light);
        const QString symbol = index.data(Sidebar::SR_FALLBACK).toString();
        if (!symbol.isEmpty()) {
            painter->setFont(ui_font(12));
            painter->setPen(QColor(color(QStringLiteral("TEXT_PRIMARY"))));
            painter->drawText(cover, Qt::AlignCenter, symbol);
        }
    }

    // The text column.
    const int left = cover.right() + 1 + 10;
    // Text starts 10 px right of the cover, at row.left + 60, and stops 8 px before the row's
    // right edge; the width never falls below 10 px.
    const int width = std::max(10, row.right() + 1 - 8 - left);
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString subtitle = index.data(Sidebar::SR_SUBTITLE).toString();
    const QFont name_font = ui_font(10);
    painter->setFont(name_font);
    painter->setPen(QColor(color(lit ? QStringLiteral("TEXT_PRIMARY") : QStringLiteral("TEXT_SECONDARY"))));
    // In a 54 px row the name takes 8–26 px and the subtitle 30–48 px from the top; without a
    // subtitle the name is centred on the whole row.
    const QRect name_band = subtitle.isEmpty() ? QRect(left, row.top(), width, row.height())
                                               : QRect(left, row.top() + 8, width, 18);
    // Drawn as plain text: "&" and anything that looks like markup show as written.
    painter->drawText(name_band, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(name_font).elidedText(name, Qt::ElideRight, width));
    if (!subtitle.isEmpty()) {
        const QFont small = ui_font(8);
        painter->setFont(small);
        painter->setPen(QColor(color(QStringLiteral("TEXT_SECONDARY"))));
        painter->drawText(QRect(left, row.bottom() + 1 - 24, width, 18),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(small).elidedText(subtitle, Qt::ElideRight, width));
    }
    // Restores the painter the view passed in, so the hints, font and pen set here do not reach
    // other rows.
    painter->restore();
}

} // namespace tavrin::ui
