#include "ui/overlays/window_overlay.h"

#include "ui/images/image_utils.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tavrin::ui {

WindowOverlay::WindowOverlay(const QColor& fill, QWidget* window) : QWidget(window), _fill(fill) {
    setFocusPolicy(Qt::StrongFocus);
    // Everything is painted here: Qt need not clear the area first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();
}

void WindowOverlay::follow_window() {
    if (!isVisible() || !parentWidget()) return;
    setGeometry(parentWidget()->rect());
}

void WindowOverlay::_take_backdrop() {
    // A view being shown again must not be part of its own snapshot.
    if (isVisible()) hide();
    QWidget* window = parentWidget();
    if (!window) return;
    setGeometry(window->rect());
    const QPixmap snapshot = window->grab();
    _backdrop = _blurred_backdrop(snapshot);
    _backdrop.setDevicePixelRatio(snapshot.devicePixelRatio());
    _sized = QPixmap();
}

void WindowOverlay::_present() {
    raise();
    show();
    setFocus(Qt::OtherFocusReason);
    update();
}

void WindowOverlay::_hide_and_report() {
    const bool was_visible = isVisible();
    hide();
    if (was_visible) emit closed();
}

const QPixmap& WindowOverlay::_sized_backdrop() {
    const qreal ratio = _backdrop.devicePixelRatio();
    const QSize pixels = size() * ratio;
    if (_backdrop.isNull() || _backdrop.size() == pixels) return _backdrop;
    if (_sized.size() != pixels) {
        _sized = _backdrop.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        _sized.setDevicePixelRatio(ratio);
    }
    return _sized;
}

void WindowOverlay::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    const QPixmap& backdrop = _sized_backdrop();
    if (backdrop.isNull()) {
        painter.fillRect(area, _fill);
        return;
    }
    // Only the exposed part: the disc's turning repaints a small square many times a second.
    const qreal ratio = backdrop.devicePixelRatio();
    painter.drawPixmap(
        QRectF(area), backdrop,
        QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio));
}

void WindowOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide_viewer();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WindowOverlay::mousePressEvent(QMouseEvent* event) {
    // Presses on the view's buttons never arrive here; labels and the disc let them through.
    if (event->button() == Qt::LeftButton) {
        hide_viewer();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WindowOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _relayout();
}

} // namespace tavrin::ui
