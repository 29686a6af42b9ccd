#pragma once

// Placeholders for covers that are still loading: a rounded block in a base colour over which a
// lighter band sweeps from left to right, over and over. ShimmerLabel shimmers until it is given
// an image; ShimmerPlaceholder is a plain shimmering block that lets mouse events through.

#include <QColor>
#include <QGradientStops>
#include <QLabel>
#include <QWidget>

class QVariantAnimation;

namespace tavrin::ui {

struct ShimmerStyle {
    QColor base = QColor(QStringLiteral("#2A2A2A"));
    QColor highlight = QColor(QStringLiteral("#3A3A3A"));
    qreal radius = 10;      // negative counts as 0
    int duration_ms = 1300; // one sweep
};

// The horizontal gradient of the sweep at `progress` (0..1), stops in 0..1 of the block's width.
QGradientStops shimmer_stops(qreal progress, const QColor& base, const QColor& highlight);

// The sweep state one widget owns: its animation drives the progress and repaints the widget.
class Shimmer : public QObject {
    Q_OBJECT
public:
    Shimmer(QWidget* target, const ShimmerStyle& style);

    // Starting a running sweep or stopping a stopped one does nothing; a start after a stop
    // begins at progress 0.
    void start();
    void stop();
    bool running() const;
    qreal progress() const { return _progress; }
    // Jumps the running sweep to `ms` into its cycle (pictures of a given moment).
    void seek(int ms);
    const ShimmerStyle& style() const { return _style; }

    void paint(QPainter& painter, const QRectF& rect) const;

private:
    QWidget* _target;
    ShimmerStyle _style;
    qreal _progress = 0.0;
    QVariantAnimation* _animation;
};

class ShimmerLabel : public QLabel {
    Q_OBJECT
public:
    explicit ShimmerLabel(QWidget* parent = nullptr, const ShimmerStyle& style = {});

    void set_placeholder_visible(bool visible);
    bool placeholder_visible() const { return _placeholder_visible; }
    // A real image ends the shimmer; a null one brings it back.
    void setPixmap(const QPixmap& pixmap);
    void clear();

    Shimmer& shimmer() const { return *_shimmer; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool _has_image() const;

    Shimmer* _shimmer;
    bool _placeholder_visible = true;
};

class ShimmerPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit ShimmerPlaceholder(QWidget* parent = nullptr, const ShimmerStyle& style = {});

    Shimmer& shimmer() const { return *_shimmer; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Shimmer* _shimmer;
};

} // namespace tavrin::ui
