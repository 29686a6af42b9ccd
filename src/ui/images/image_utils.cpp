#include "ui/images/image_utils.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tavrin::ui {

namespace {

// floor((size - extent) / 2): an overhang of 51 pixels puts the picture at -26.
int centred_offset(int size, int extent) {
    return int(std::floor((size - extent) / 2.0));
}

} // namespace

QPixmap make_rounded_pixmap(const QPixmap& pixmap, int size, int radius) {
    if (pixmap.isNull() || size <= 0) return {};
    const QPixmap scaled =
        pixmap.width() == size && pixmap.height() == size
            ? pixmap
            : pixmap.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap out(size, size);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    painter.setClipPath(clip);
    painter.drawPixmap(centred_offset(size, scaled.width()), centred_offset(size, scaled.height()), scaled);
    painter.end();
    return out;
}

QPixmap _blurred_backdrop(const QPixmap& pixmap, double radius, int tint_alpha, int downscale) {
    if (pixmap.isNull()) return pixmap;
    const int step = std::max(1, downscale);
    const int small_w = std::max(1, pixmap.width() / step);
    const int small_h = std::max(1, pixmap.height() / step);
    const QPixmap small = pixmap.scaled(small_w, small_h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (small.isNull()) return pixmap;

    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(small); // owned by the scene
    auto* blur = new QGraphicsBlurEffect;        // owned by the item
    blur->setBlurRadius(radius);
    item->setGraphicsEffect(blur);
    scene.addItem(item);
    QPixmap blurred(small_w, small_h);
    blurred.fill(Qt::transparent);
    {
        QPainter painter(&blurred);
        if (!painter.isActive()) return pixmap;
        const QRectF area(0, 0, small_w, small_h);
        scene.render(&painter, area, area);
    }

    QPixmap result =
        blurred.scaled(pixmap.width(), pixmap.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (result.isNull()) return pixmap;
    QPainter painter(&result);
    if (!painter.isActive()) return pixmap;
    painter.fillRect(result.rect(), QColor(10, 10, 12, std::clamp(tint_alpha, 0, 255)));
    painter.end();
    return result;
}

} // namespace tavrin::ui
