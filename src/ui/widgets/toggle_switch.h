#pragma once

// A small animated on/off switch: a rounded track that fills with the accent as the knob slides
// across. Only a click by the user emits `toggled`; the program sets the state with
// set_checked, which animates the same way but emits nothing, so that showing a stored value
// never reads as a user action.

#include <QWidget>

class QPropertyAnimation;

namespace tavrin::ui {

class ToggleSwitch : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double knobPos READ knob_pos WRITE set_knob_pos)
public:
    static constexpr int ANIMATION_MS = 160;

    explicit ToggleSwitch(QWidget* parent = nullptr);

    bool is_checked() const { return _checked; }
    // Animates to the state; nothing happens when it is the state already.
    void set_checked(bool on);

    // 0.0 (off) to 1.0 (on); the animation moves it.
    double knob_pos() const { return _knob_pos; }
    void set_knob_pos(double pos);
    QPropertyAnimation* animation() const { return _animation; }

    // The track's colour at knob position `t`: each channel of off + (on - off) * t, rounded
    // down, between the live "BORDER" and "PRIMARY".
    static QColor track_color(double t);

signals:
    void toggled(bool on);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _animate_to(double target);

    bool _checked = false;
    double _knob_pos = 0.0;
    QPropertyAnimation* _animation = nullptr;
};

} // namespace tavrin::ui
