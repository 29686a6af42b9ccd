#pragma once

// The short animation that fills the top-level window at start and after each login: the
// program's icon fades in on dark grey, holds, fades out, and the splash reports `finished`.
// It then keeps showing its background until the window replaces it.

#include <QImage>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

namespace tavrin::ui {

// An icon drawn on a solid square loses the square: when all four corners are opaque, every
// pixel within 12 of the top-left one on each of red, green and blue becomes fully transparent
// (its colour kept). An icon with transparent corners comes back unchanged.
QImage _remove_flat_background(const QImage& image);

class SplashScreen : public QWidget {
    Q_OBJECT
public:
    SplashScreen(const QString& icon_path, int fade_ms, int hold_ms, QWidget* parent = nullptr);

    void start();

    QLabel* icon_label() const { return _icon_label; }
    double opacity() const;

signals:
    void finished();

private:
    int _hold_ms;
    QLabel* _icon_label = nullptr;
    QGraphicsOpacityEffect* _effect = nullptr;
    QPropertyAnimation* _fade_in = nullptr;
    QPropertyAnimation* _fade_out = nullptr;
};

} // namespace tavrin::ui
