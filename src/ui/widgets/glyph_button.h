#pragma once

#include "ui/widgets/hover_button.h"

#include <QPoint>
#include <QRectF>

namespace tavrin::ui {

// A button that shows one glyph, painted by hand and centred by the glyph's ink rather than by
// the font's line metrics. Drawn in the accent colour while active (repeat), checked (shuffle)
// or under the pointer; otherwise in the primary text colour.
class GlyphButton : public HoverButton {
    Q_OBJECT
public:
    explicit GlyphButton(const QString& glyph, QWidget* parent = nullptr);

    void set_active(bool active);
    bool active() const { return _active; }
    bool highlighted() const;

    // The baseline point that centres ink bounds `ink` (relative to the baseline) in `rect`.
    static QPoint glyph_origin(const QRectF& rect, const QRectF& ink);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _active = false;
};

} // namespace tavrin::ui
