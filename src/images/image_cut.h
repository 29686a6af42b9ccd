#pragma once

// Covers cut to the rounded squares the interface shows. QImage only: safe on any thread, so the
// image loaders cut on theirs and the interface thread only paints.

#include <QImage>

namespace tavrin {

// Scaled to cover size x size (the shorter side becomes `size`) and the centre cut out.
// Size 0 leaves the image as it is.
QImage cut_to_square(const QImage& image, int size);

// The image painted through a rounded-rectangle clip on transparency; radius 0 leaves it as
// it is, and so does a failure.
QImage round_corners(const QImage& image, int radius);

} // namespace tavrin
