#pragma once

// Decoding a cover whose size nobody has checked: a full-size cover from the server, or a file
// the library points at. The bytes may claim any dimensions, so the dimensions are read from
// the header first and the pixels are decoded only when the result stays within bounds. QImage
// only: safe on any thread.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tavrin {

struct CoverDecodeLimits {
    // The decoded image is scaled down to this on its longer side: enough for the largest
    // view of a cover on a high-density screen.
    int max_side = 2048;
    // Most decoders hold the whole picture at full size before it can be scaled, so pictures of
    // more pixels than this are refused (6000 x 6000 needs 144 MB while it is decoded).
    qint64 max_pixels = 36'000'000;
    // JPEG pictures are decoded at a reduced scale directly (at most 1/8), so they may be larger.
    qint64 max_jpeg_pixels = 400'000'000;
};

struct DecodedCover {
    QImage image;      // null on failure
    QByteArray format; // as QImageReader names it: "png", "jpeg", "webp", ...
    QString error;     // why there is no image
};

DecodedCover decode_cover(const QByteArray& bytes, const CoverDecodeLimits& limits = {});

// The usual file suffix of a format QImageReader names ("jpeg" -> "jpg"); "img" when unknown.
QString image_suffix(const QByteArray& format);

} // namespace tavrin
