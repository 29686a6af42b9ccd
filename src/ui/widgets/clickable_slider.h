#pragma once

#include <QSlider>

namespace tavrin::ui {

// A slider whose value jumps to the pointer on a left-button press and then drags from there,
// so a click anywhere on the groove gives sliderPressed and, on release, sliderReleased.
class ClickableSlider : public QSlider {
    Q_OBJECT
public:
    explicit ClickableSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The value a press at `x` pixels from the left edge moves to.
    int value_at(double x) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace tavrin::ui
