/*
 * Cleans library names for display: decode_symbols turns escape codes back into characters,
 * strip_leading_index drops a number prefix through three anchored patterns tried in turn, and the
 * two clean_ functions chain them and choose a fallback when too little is left.
 */
#include "integrations/discord/presence_text.h"

#include "core/text/escape_codes.h"

#include <QRegularExpression>

namespace tavrin::discord {

namespace {

// The first five codes of the library's table: the characters a file name cannot hold and a
// title commonly does.
constexpr int PRESENCE_CODES = 5;

// Counts code points, not UTF-16 units, so a character outside the BMP counts once toward the
// two-character minimum.
qsizetype code_points(const QString& text) {
    return text.toUcs4().size();
}

// Removes the pattern's match at the start, then white space on the left; keeps the result only
// when at least two characters remain and something changed.
QString strip_step(const QString& value, const QRegularExpression& pattern) {
    const auto match = pattern.match(value);
    if (!match.hasMatch()) return value;
    QString rest = value.mid(match.capturedLength());
    qsizetype i = 0;
    while (i < rest.size() && rest.at(i).isSpace())
        ++i;
    rest = rest.mid(i);
    // Example: "5 A" matches the spaced pattern but would leave "A", one code point, so "5 A" is
    // kept; "7 Up" becomes "Up".
    if (rest.isEmpty() || code_points(rest) < 2 || rest == value) return value;
    return rest;
}

} // namespace

QString decode_symbols(const QString& text) {
    if (text.isEmpty()) return {};
    QString out;
    out.reserve(text.size());
    const auto& codes = text_detail::ESCAPE_CODES;
    // The first code, in table order, that matches at i wins, and the scan jumps past it, so
    // replacements never overlap.
    for (qsizetype i = 0; i < text.size();) {
        bool replaced = false;
        for (int c = 0; c < PRESENCE_CODES; ++c) {
            const auto& code = codes[size_t(c)];
            const QStringView view(code.code, code.length);
            if (QStringView(text).mid(i, code.length) == view) {
                out.append(QChar(code.character));
                i += code.length;
                replaced = true;
                break;
            }
        }
        if (!replaced) out.append(text.at(i++));
    }
    return out;
}

QString strip_leading_index(const QString& text) {
    if (text.isEmpty()) return {};
    static const QRegularExpression separated(QStringLiteral(R"(^\s*\d{1,4}\s*[-–—\.:)\]_]\s*)"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression joined(QStringLiteral(R"(^\s*\d{1,4}[-_]\s*)"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression spaced(QStringLiteral(R"(^\s*\d{1,4}\s+)"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    // Each step strips at most one prefix, on the result of the step before: "01 - Intro" loses
    // "01 - " in the first step and the other two find nothing.
    QString t = text.trimmed();
    t = strip_step(t, separated);
    t = strip_step(t, joined);
    t = strip_step(t, spaced);
    // t is empty only when text was all white space, since strip_step never returns an empty
    // string; the input is then returned as given.
    return t.isEmpty() ? text : t;
}

QString clean_track_title(const QString& raw) {
    const QString decoded = decode_symbols(raw);
    const QString stripped = strip_leading_index(decoded).trimmed();
    // "7" has one code point both stripped and trimmed, so it becomes "Unknown track".
    if (code_points(stripped) >= 2) return stripped;
    const QString trimmed = decoded.trimmed();
    if (code_points(trimmed) >= 2) return trimmed;
    return QStringLiteral("Unknown track");
}

// Unlike a title, a one-character name such as "X" is kept; only an empty result takes the
// fallback.
QString clean_artist_or_album(const QString& raw, const QString& fallback) {
    const QString cleaned = strip_leading_index(decode_symbols(raw)).trimmed();
    return cleaned.isEmpty() ? fallback : cleaned;
}

} // namespace tavrin::discord
