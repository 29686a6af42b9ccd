#pragma once

// Pixmap operations of the interface thread: covers rounded for painting, and the frosted
// backdrop of the full-window overlays. The thread-safe QImage cuts are in images/image_cut.h.

#include "images/image_cut.h"

#include <QPixmap>

namespace tavrin::ui {

// A size x size pixmap with the picture centred over it (scaled to cover it unless it already
// has that size) and its corners rounded by `radius`; a null pixmap for no picture.
QPixmap make_rounded_pixmap(const QPixmap& pixmap, int size, int radius);

// The picture blurred at 1/downscale of its size, scaled back up and darkened; the input
// itself when it is null or anything fails. Uses widgets' graphics effects: interface thread.
QPixmap _blurred_backdrop(const QPixmap& pixmap, double radius = 28.0, int tint_alpha = 130,
                          int downscale = 4);

} // namespace tavrin::ui
