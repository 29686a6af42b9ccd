#pragma once

// A cover cut to a circle like a record, with a spindle hole, turning once every TURN_MS.
// The animation framework's own timer drives the angle; each step repaints this widget only.
//
// The cut disc is made once per cover and side and turned by the painter's transform at paint
// time, so a frame costs one rotated blit; the hole's piece of backdrop is cut once as well.

#include <QPixmap>
#include <QPoint>
#include <QWidget>

class QPropertyAnimation;

namespace tavrin::ui {

class _SpinningDisc : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal angle READ angle WRITE set_angle NOTIFY angle_changed)
public:
    static constexpr int TURN_MS = 9000; // one turn: 40 degrees a second

    explicit _SpinningDisc(QWidget* parent = nullptr);

    // The cover to draw; with none, nothing is drawn.
    void set_pixmap(const QPixmap& pixmap);
    // What lies behind the disc, seen through the spindle hole, and the disc's top-left corner
    // within it.
    void set_backdrop(const QPixmap& backdrop, const QPoint& offset);

    // A paused spin resumes from its angle, a stopped one starts from 0, a running one goes on.
    void start_spin();
    // A running spin pauses, keeping its angle.
    void stop_spin();
    // Stops the spin at angle 0.
    void reset();

    qreal angle() const { return _angle; }
    void set_angle(qreal degrees);
    bool spinning() const;
    bool has_image() const { return !_image.isNull(); }
    const QPixmap& pixmap() const { return _image; }
    QPropertyAnimation* spin_animation() const { return _spin; }

    // The spindle hole's radius for a disc of side `side`: 7 % of it, at least 6.
    static double hole_radius(double side);

signals:
    void angle_changed(qreal degrees);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _cut_disc(int side, qreal ratio);
    void _cut_hole(int side, qreal ratio);

    QPixmap _image;
    QPixmap _backdrop;
    QPoint _offset;
    qreal _angle = 0.0;
    QPropertyAnimation* _spin = nullptr;
    QPixmap _disc; // _image cut to the circle at the current side
    QPixmap _hole; // the backdrop under the hole, cut to it
};

} // namespace tavrin::ui
