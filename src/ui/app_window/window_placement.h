#pragma once

// Where the top-level window opens: its preferred size where the screen's available area (the
// screen less its panels) allows it, never larger than that area, and centred in it, so that a
// small screen shows the whole window, its bottom bar included.

#include <QRect>
#include <QSize>

namespace tavrin::ui {

// The window's geometry for its preferred size on a screen whose available area is `available`;
// the preferred size at the origin when the area is empty (no screen).
QRect initial_window_geometry(const QSize& preferred, const QRect& available);

} // namespace tavrin::ui
