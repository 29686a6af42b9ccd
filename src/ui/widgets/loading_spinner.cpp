#include "ui/widgets/loading_spinner.h"

#include "ui/styles/styles.h"

#include <QPainter>
#include <QPropertyAnimation>

namespace tavrin::ui {

LoadingSpinner::LoadingSpinner(QWidget* parent, int diameter, int line_width)
    : QWidget(parent), _diameter(diameter), _line_width(line_width),
      _animation(new QPropertyAnimation(this, "angle", this)) {
    setFixedSize(_diameter, _diameter);
    _animation->setStartValue(0.0);
    _animation->setEndValue(360.0);
    _animation->setDuration(900);
    _animation->setEasingCurve(QEasingCurve::Linear);
    _animation->setLoopCount(-1);
    hide();
}

void LoadingSpinner::start() {
    show();
    if (_animation->state() != QAbstractAnimation::Running) _animation->start();
}

void LoadingSpinner::stop() {
    _animation->stop();
    hide();
}

bool LoadingSpinner::running() const {
    return _animation->state() == QAbstractAnimation::Running;
}

void LoadingSpinner::set_angle(qreal angle) {
    _angle = angle;
    update();
}

void LoadingSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(color(QStringLiteral("PRIMARY"))), _line_width);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal inset = _line_width / 2.0;
    const QRectF square(inset, inset, _diameter - _line_width, _diameter - _line_width);
    // Qt counts angles counter-clockwise in sixteenths of a degree: a start that falls with the
    // angle turns the 100° arc clockwise.
    p.drawArc(square, int(-_angle * 16), 1600);
}

} // namespace tavrin::ui
