#include "ui/app_window/window_placement.h"

namespace tavrin::ui {

QRect initial_window_geometry(const QSize& preferred, const QRect& available) {
    if (available.isEmpty()) return QRect(QPoint(0, 0), preferred);
    const QSize size = preferred.boundedTo(available.size());
    QRect geometry(QPoint(0, 0), size);
    // An odd difference leaves the extra pixel on the right and at the bottom, never off screen.
    geometry.moveTopLeft(available.topLeft() + QPoint((available.width() - size.width()) / 2,
                                                      (available.height() - size.height()) / 2));
    return geometry;
}

} // namespace tavrin::ui
