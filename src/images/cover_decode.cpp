/*
 * Decodes cover bytes in stages: QImageReader reads the format and dimensions from the header, the
 * pixel count is checked against a per-format limit, a scaled size is requested when a side
 * exceeds max_side, and only then are the pixels read. Each failure stops at its stage with a
 * message in error.
 */
#include "images/cover_decode.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>

namespace tavrin {

DecodedCover decode_cover(const QByteArray& bytes, const CoverDecodeLimits& limits) {
    DecodedCover out;
    if (bytes.isEmpty()) {
        out.error = QStringLiteral("empty file");
        return out;
    }
    QByteArray data = bytes; // shared, not copied: the buffer only reads
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the image's metadata while reading.
    reader.setAutoTransform(true);
    out.format = reader.format().toLower();
    if (out.format.isEmpty() || !reader.canRead()) {
        out.error = QStringLiteral("not an image");
        return out;
    }
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        out.error = QStringLiteral("no image dimensions");
        return out;
    }
    // Multiplied in 64 bits: 50000 x 50000 is 2.5 billion, more than an int holds.
    const qint64 pixels = qint64(size.width()) * qint64(size.height());
    const qint64 allowed = out.format == "jpeg" ? limits.max_jpeg_pixels : limits.max_pixels;
    if (pixels > allowed) {
        out.error = QStringLiteral("image too large: %1x%2").arg(size.width()).arg(size.height());
        return out;
    }
    const int side = std::max(1, limits.max_side);
    if (size.width() > side || size.height() > side)
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    out.image = reader.read();
    if (out.image.isNull()) out.error = reader.errorString();
    return out;
}

QString image_suffix(const QByteArray& format) {
    if (format.isEmpty()) return QStringLiteral("img");
    if (format == "jpeg") return QStringLiteral("jpg");
    if (format == "tiff") return QStringLiteral("tif");
    // Other format names pass through unchanged, e.g. "png" stays "png".
    return QString::fromLatin1(format);
}

} // namespace tavrin
