#include "ui/widgets/shimmer_placeholder.h"

#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace tavrin::ui {

QGradientStops shimmer_stops(qreal progress, const QColor& base, const QColor& highlight) {
    // A band half the block wide, centred on `mid`, which runs from -0.35 to 1.35 so the band
    // enters and leaves entirely. QGradient replaces the colour of a stop set twice at one place.
    QLinearGradient gradient(0, 0, 1, 0);
    const qreal mid = -0.35 + progress * 1.7;
    const qreal left = mid - 0.25;
    const qreal right = mid + 0.25;
    gradient.setColorAt(0.0, base);
    if (left > 0) gradient.setColorAt(std::min(left, 1.0), base);
    gradient.setColorAt(std::clamp(mid, 0.0, 1.0), highlight);
    if (right < 1) gradient.setColorAt(std::clamp(right, 0.0, 1.0), base);
    gradient.setColorAt(1.0, base);
    return gradient.stops();
}

Shimmer::Shimmer(QWidget* target, const ShimmerStyle& style)
    : QObject(target), _target(target), _style(style), _animation(new QVariantAnimation(this)) {
    _style.radius = std::max<qreal>(0, _style.radius);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(_style.duration_ms);
    _animation->setLoopCount(-1);
    _animation->setEasingCurve(QEasingCurve::InOutSine);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _progress = value.toReal();
        _target->update();
    });
}

void Shimmer::start() {
    if (running()) return;
    _progress = 0.0;
    _animation->start();
}

void Shimmer::stop() {
    if (running()) _animation->stop();
}

void Shimmer::seek(int ms) {
    if (running()) _animation->setCurrentTime(ms);
}

bool Shimmer::running() const {
    return _animation->state() == QAbstractAnimation::Running;
}

void Shimmer::paint(QPainter& painter, const QRectF& rect) const {
    QLinearGradient gradient(0, 0, 1, 0);
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setStops(shimmer_stops(_progress, _style.base, _style.highlight));
    QPainterPath shape;
    shape.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), _style.radius, _style.radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, gradient);
    painter.restore();
}

ShimmerLabel::ShimmerLabel(QWidget* parent, const ShimmerStyle& style)
    : QLabel(parent), _shimmer(new Shimmer(this, style)) {
    _shimmer->start();
}

bool ShimmerLabel::_has_image() const {
    return !pixmap().isNull();
}

void ShimmerLabel::set_placeholder_visible(bool visible) {
    _placeholder_visible = visible;
    if (visible)
        _shimmer->start();
    else
        _shimmer->stop();
    update();
}

void ShimmerLabel::setPixmap(const QPixmap& pixmap) {
    QLabel::setPixmap(pixmap);
    set_placeholder_visible(pixmap.isNull());
}

void ShimmerLabel::clear() {
    QLabel::clear();
    set_placeholder_visible(true);
}

void ShimmerLabel::paintEvent(QPaintEvent* event) {
    if (_placeholder_visible && !_has_image()) {
        QPainter painter(this);
        _shimmer->paint(painter, QRectF(rect()));
    }
    QLabel::paintEvent(event);
}

void ShimmerLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    if (_placeholder_visible) _shimmer->start();
}

void ShimmerLabel::hideEvent(QHideEvent* event) {
    QLabel::hideEvent(event);
    _shimmer->stop();
}

void ShimmerLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    update();
}

ShimmerPlaceholder::ShimmerPlaceholder(QWidget* parent, const ShimmerStyle& style)
    : QWidget(parent), _shimmer(new Shimmer(this, style)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _shimmer->start();
}

void ShimmerPlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    _shimmer->paint(painter, QRectF(rect()));
}

void ShimmerPlaceholder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _shimmer->start();
}

void ShimmerPlaceholder::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _shimmer->stop();
}

} // namespace tavrin::ui
