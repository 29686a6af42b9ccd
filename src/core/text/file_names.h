#pragma once

// File and folder names made from library names.

#include <QString>

namespace tavrin {

// A name that can stand as one file or folder name on every system; never empty.
QString _safe_filename(const QString& text);

} // namespace tavrin
