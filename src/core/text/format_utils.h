#pragma once

// Text functions shared by the whole client: raw library names and titles turned into display
// text, lengths as minutes and seconds, the search folding and scoring, and file-system-safe
// names. All are pure and safe to call from any thread.

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <optional>

namespace tavrin {

using Json = nlohmann::ordered_json;

// Shown wherever a title or a name is missing.
inline const QString UNKNOWN_TEXT = QStringLiteral("Неизвестно");

// Unicode white space: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t c);

// Removes Unicode white space at both ends.
QString strip_unicode_space(QStringView text);

// Full Unicode lower-casing: one character may become several (U+0130 -> "i̇"), and a capital
// sigma at the end of a word becomes the final form "ς".
QString unicode_lower(QStringView text);

// A JSON value as text: strings as they are, integers in decimal form, other numbers in the
// shortest form that reads back as the same number, always with a decimal point or an exponent
// ("1.5", "2.0", "1e+16"), true as "True"; null, false and containers give empty text.
QString json_text(const Json& value);

// True for the values that stand for a missing title, name or id: null, false, zero, empty
// text, an empty list or object.
bool json_is_missing(const Json& value);

// Display text of a raw title: leading index ("01 - ") removed, escape codes ("7c2".."7c10")
// decoded; never empty ("Неизвестно" for a missing value). Null, false, 0, 0.0, "" and an empty
// list or object are missing; any other list or object is cleaned as its JSON text.
QString clean_title(const QString& title);
QString clean_title(const Json& title);

// Same rules as clean_title.
QString clean_artist_name(const QString& name);
QString clean_artist_name(const Json& name);

// Milliseconds as "m:ss" ("0:00" for absent, zero or negative).
QString format_duration(std::optional<qint64> milliseconds);

// The search folding: full lower-casing, NFKC, "ё" -> "е", escape codes, punctuation -> space,
// white-space runs folded to one space and trimmed at both ends.
QString normalize_cyr(QStringView text);

// Score of a folded needle against a folded haystack: 0, 20, 50, 70 or 100.
int match_score(QStringView needle, QStringView haystack);

// A name that can stand as one file or folder name on every system; never empty.
QString _safe_filename(const QString& text);

} // namespace tavrin
