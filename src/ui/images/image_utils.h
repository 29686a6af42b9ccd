#pragma once

// Image operations: covers cut to rounded squares, and the frosted backdrop of the
// full-window overlays. The QImage operations are safe on any thread (the image loaders run
// them on theirs); the QPixmap ones belong to the interface thread.

#include <QImage>
#include <QPixmap>

namespace tavrin::ui {

// Scaled to cover size x size (the shorter side becomes `size`) and the centre cut out.
// Size 0 leaves the image as it is.
QImage cut_to_square(const QImage& image, int size);

// The image painted through a rounded-rectangle clip on transparency; radius 0 leaves it as
// it is, and so does a failure.
QImage round_corners(const QImage& image, int radius);

// A size x size pixmap with the picture centred over it (scaled to cover it unless it already
// has that size) and its corners rounded by `radius`; a null pixmap for no picture.
QPixmap make_rounded_pixmap(const QPixmap& pixmap, int size, int radius);

// The picture blurred at 1/downscale of its size, scaled back up and darkened; the input
// itself when it is null or anything fails. Uses widgets' graphics effects: interface thread.
QPixmap _blurred_backdrop(const QPixmap& pixmap, double radius = 28.0, int tint_alpha = 130,
                          int downscale = 4);

} // namespace tavrin::ui
