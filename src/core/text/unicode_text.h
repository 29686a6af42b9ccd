#pragma once

// Unicode functions on Qt text: trimming by the white-space rule and full lower-casing.

#include "core/text/unicode_basics.h"

#include <QString>
#include <QStringView>

namespace tavrin {

// Removes Unicode white space at both ends.
QString strip_unicode_space(QStringView text);
QStringView strip_unicode_space_view(QStringView text);

// Full Unicode lower-casing: one character may become several (U+0130 -> "i̇"), and a capital
// sigma at the end of a word becomes the final form "ς".
QString unicode_lower(QStringView text);

// The same lower-casing, reporting whether NFKC may change the result (false when every
// lowered character surely stands unchanged under it), so that folding can skip it.
QString unicode_lower(QStringView text, bool* needs_nfkc);

// Reads the code point that starts at i (a lone surrogate stands for itself).
char32_t code_point_at(QStringView text, qsizetype i, qsizetype* next);

} // namespace tavrin
