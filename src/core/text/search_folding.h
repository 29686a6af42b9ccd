#pragma once

// The search folding and the score of a folded needle against a folded haystack.

#include <QString>
#include <QStringView>

namespace tavrin {

// The search folding: full lower-casing, NFKC, "ё" -> "е", escape codes, punctuation -> space,
// white-space runs folded to one space and trimmed at both ends.
QString normalize_cyr(QStringView text);

// Score of a folded needle against a folded haystack: 0, 20, 50, 70 or 100.
int match_score(QStringView needle, QStringView haystack);

} // namespace tavrin
