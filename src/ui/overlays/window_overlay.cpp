#include "ui/overlays/window_overlay.h"

#include "ui/images/image_utils.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tavrin::ui {

namespace {
// The darkening _blurred_backdrop applies by default.
constexpr int BACKDROP_TINT_ALPHA = 130;
} // namespace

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
    const QPixmap blurred = _blurred_backdrop(snapshot);
    // The blur draws transparency in from outside the picture, so its edges are see-through.
    // Laid on the window's own colour, darkened like the rest, the edges fade into what the
    // middle of a plain window looks like instead of showing the window underneath; and an
    // opaque backdrop is a plain copy, not a blend, each time the disc repaints over it.
    _backdrop = QPixmap(blurred.size());
    _backdrop.fill(window->palette().color(QPalette::Window));
    {
        QPainter painter(&_backdrop);
        painter.fillRect(_backdrop.rect(), QColor(10, 10, 12, BACKDROP_TINT_ALPHA));
        painter.drawPixmap(0, 0, blurred);
    }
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
