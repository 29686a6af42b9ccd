/*
 * Works in two steps on QImage: cut_to_square scales and crops to a centred square, and
 * round_corners paints the result through a rounded clip onto a transparent canvas. Each returns
 * its input unchanged for size or radius 0.
 */
#include "images/image_cut.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tavrin {

QImage cut_to_square(const QImage& image, int size) {
    if (size <= 0 || image.isNull()) return image;
    QImage scaled = image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (scaled.width() == size && scaled.height() == size) return scaled;
    // Example: 300x200 at size 100 scales to 150x100, so x is 25, y is 0 and the copy is the
    // middle 100x100.
    const int x = std::max(0, (scaled.width() - size) / 2);
    const int y = std::max(0, (scaled.height() - size) / 2);
    return scaled.copy(x, y, size, size);
}

QImage round_corners(const QImage& image, int radius) {
    if (radius <= 0 || image.isNull()) return image;
    // Premultiplied ARGB, filled transparent, so the corners outside the clip stay see-through.
    QImage rounded(image.size(), QImage::Format_ARGB32_Premultiplied);
    if (rounded.isNull()) return image;
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    if (!painter.isActive()) return image;
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, image.width(), image.height()), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, image);
    painter.end();
    return rounded;
}

} // namespace tavrin
