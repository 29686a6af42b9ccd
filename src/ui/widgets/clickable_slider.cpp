#include "ui/widgets/clickable_slider.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace tavrin::ui {

ClickableSlider::ClickableSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent) {}

int ClickableSlider::value_at(double x) const {
    const double fraction = width() > 0 ? std::clamp(x / width(), 0.0, 1.0) : 0.0;
    return minimum() + int(std::trunc(double(maximum() - minimum()) * fraction));
}

void ClickableSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setValue(value_at(event->position().x()));
        event->accept();
    }
    // With the handle now under the pointer, the slider's own handling starts a drag.
    QSlider::mousePressEvent(event);
}

} // namespace tavrin::ui
