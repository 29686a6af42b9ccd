#pragma once

// Small texts the browsing pages share: the Russian count forms.

#include <QString>

namespace tavrin::ui {

// "{count} one", "{count} few" for exactly 2, 3 and 4, "{count} many" for everything else: the
// album and track counts take only these exact values (21 takes the third form).
QString count_text_exact(qsizetype count, const QString& one, const QString& few, const QString& many);

// The full Russian rule: 1, 21, 101 take `one`; 2-4, 22-24 take `few` (not 12-14); the rest `many`.
QString count_text_russian(qsizetype count, const QString& one, const QString& few, const QString& many);

} // namespace tavrin::ui
