#pragma once

#include <QWidget>

class QPropertyAnimation;

namespace tavrin::ui {

// A small arc in the accent colour that turns clockwise, one turn every 900 ms, while a search
// runs. Hidden and still until `start`; `stop` hides it, and the next `start` begins at 0°.
class LoadingSpinner : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal angle READ angle WRITE set_angle)
public:
    explicit LoadingSpinner(QWidget* parent = nullptr, int diameter = 20, int line_width = 3);

    void start();
    void stop();
    bool running() const;

    qreal angle() const { return _angle; }
    void set_angle(qreal angle);
    int diameter() const { return _diameter; }
    int line_width() const { return _line_width; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const int _diameter;
    const int _line_width;
    qreal _angle = 0.0;
    QPropertyAnimation* _animation;
};

} // namespace tavrin::ui
