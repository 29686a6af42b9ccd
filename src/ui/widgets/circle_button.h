#pragma once

#include "ui/widgets/hover_button.h"

#include <QPolygonF>
#include <QRectF>

#include <array>

namespace tavrin::ui {

// The round play/pause button, painted by hand: a filled circle with the play triangle or the
// two pause bars cut out in the background colour. Geometry is computed in floating point from
// the exact centre of the button's rectangle.
class CircleButton : public HoverButton {
    Q_OBJECT
public:
    explicit CircleButton(QWidget* parent = nullptr);

    void set_playing(bool playing);
    bool playing() const { return _playing; }

    // The glyphs for a button rectangle.
    static QPolygonF play_glyph(const QRectF& rect);
    static std::array<QRectF, 2> pause_glyph(const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _playing = false;
};

} // namespace tavrin::ui
