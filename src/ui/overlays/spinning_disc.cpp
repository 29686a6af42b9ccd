#include "ui/overlays/spinning_disc.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

namespace tavrin::ui {

namespace {

const QColor HOLE_FILL(10, 10, 12, 220);

} // namespace

_SpinningDisc::_SpinningDisc(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _spin = new QPropertyAnimation(this, "angle", this);
    _spin->setStartValue(0.0);
    _spin->setEndValue(360.0);
    _spin->setDuration(TURN_MS);
    _spin->setEasingCurve(QEasingCurve::Linear);
    _spin->setLoopCount(-1);
}

double _SpinningDisc::hole_radius(double side) {
    return std::max(6.0, 0.07 * side);
}

void _SpinningDisc::set_pixmap(const QPixmap& pixmap) {
    _image = pixmap;
    _disc = QPixmap();
    update();
}

void _SpinningDisc::set_backdrop(const QPixmap& backdrop, const QPoint& offset) {
    _backdrop = backdrop;
    _offset = offset;
    _hole = QPixmap();
    update();
}

void _SpinningDisc::start_spin() {
    switch (_spin->state()) {
    case QAbstractAnimation::Paused:
        _spin->resume();
        break;
    case QAbstractAnimation::Stopped:
        _spin->start();
        break;
    case QAbstractAnimation::Running:
        break;
    }
}

void _SpinningDisc::stop_spin() {
    if (_spin->state() == QAbstractAnimation::Running) _spin->pause();
}

void _SpinningDisc::reset() {
    _spin->stop();
    set_angle(0.0);
    update();
}

bool _SpinningDisc::spinning() const {
    return _spin->state() == QAbstractAnimation::Running;
}

void _SpinningDisc::set_angle(qreal degrees) {
    if (_angle == degrees) return;
    _angle = degrees;
    update();
    emit angle_changed(_angle);
}

void _SpinningDisc::_cut_disc(int side, qreal ratio) {
    // Covers the square with the picture (the longer side overhangs), centred, cut to the
    // inscribed circle.
    const int pixels = std::max(1, int(std::lround(side * ratio)));
    const QPixmap scaled =
        _image.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    _disc = QPixmap(pixels, pixels);
    _disc.fill(Qt::transparent);
    QPainter painter(&_disc);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, pixels, pixels));
    painter.setClipPath(circle);
    painter.drawPixmap((pixels - scaled.width()) / 2, (pixels - scaled.height()) / 2, scaled);
    painter.end();
    _disc.setDevicePixelRatio(ratio);
}

void _SpinningDisc::_cut_hole(int side, qreal ratio) {
    const double r = hole_radius(side);
    const QRectF square(side / 2.0 - r, side / 2.0 - r, 2 * r, 2 * r);
    const int pixels = std::max(1, int(std::ceil(2 * r * ratio)));
    _hole = QPixmap(pixels, pixels);
    _hole.fill(Qt::transparent);
    QPainter painter(&_hole);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(ratio, ratio);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, 2 * r, 2 * r));
    painter.setClipPath(circle);
    if (_backdrop.isNull()) {
        painter.fillRect(QRectF(0, 0, 2 * r, 2 * r), HOLE_FILL);
    } else {
        // The same square of the backdrop, where the disc lies over it.
        const qreal b = _backdrop.devicePixelRatio();
        const QRectF source = square.translated(_offset);
        painter.drawPixmap(QRectF(0, 0, 2 * r, 2 * r), _backdrop,
                           QRectF(source.x() * b, source.y() * b, source.width() * b, source.height() * b));
    }
    painter.end();
    _hole.setDevicePixelRatio(ratio);
}

void _SpinningDisc::paintEvent(QPaintEvent*) {
    if (_image.isNull()) return;
    const int side = std::min(width(), height());
    if (side <= 0) return;
    const qreal ratio = devicePixelRatioF();
    const int pixels = std::max(1, int(std::lround(side * ratio)));
    if (_disc.isNull() || _disc.width() != pixels) _cut_disc(side, ratio);
    if (_hole.isNull() || _hole.devicePixelRatio() != ratio ||
        _hole.width() != std::max(1, int(std::ceil(2 * hole_radius(side) * ratio))))
        _cut_hole(side, ratio);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Positive angles turn clockwise on screen (y grows downwards).
    painter.translate(centre);
    painter.rotate(_angle);
    painter.drawPixmap(QPointF(-side / 2.0, -side / 2.0), _disc);
    painter.resetTransform();

    const double r = hole_radius(side);
    const QRectF hole(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    painter.drawPixmap(hole.topLeft(), _hole);
    painter.setPen(QPen(QColor(255, 255, 255, 60), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(hole);
}

} // namespace tavrin::ui
