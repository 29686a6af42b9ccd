#include "core/text/display_text.h"

#include "core/text/escape_codes.h"
#include "core/text/unicode_text.h"

#include <QChar>

#include <nlohmann/json.hpp>

namespace tavrin {

using text_detail::ESCAPE_CODES;
using text_detail::EscapeCode;
using text_detail::has_escape_prefix;

namespace {

bool is_decimal_digit(char32_t c) {
    return c < 0x80 ? (c >= '0' && c <= '9') : QChar::isDigit(c);
}

// Length of the leading track index ("01 - ", "3.") at the start of a title, 0 when there is
// none: one to three decimal digits, white space, one "-" or ".", white space.
qsizetype leading_index_length(QStringView text) {
    qsizetype i = 0;
    int digits = 0;
    while (i < text.size()) {
        qsizetype next = 0;
        const char32_t c = code_point_at(text, i, &next);
        if (!is_decimal_digit(c)) break;
        if (++digits > 3) return 0; // a fourth digit is neither white space nor a separator
        i = next;
    }
    if (digits == 0) return 0;
    while (i < text.size() && is_unicode_space(text[i].unicode()))
        ++i;
    if (i == text.size() || (text[i] != u'-' && text[i] != u'.')) return 0;
    ++i;
    while (i < text.size() && is_unicode_space(text[i].unicode()))
        ++i;
    return i;
}

} // namespace

QString clean_title(const QString& title) {
    if (title.isEmpty()) return UNKNOWN_TEXT;
    QStringView view = strip_unicode_space_view(title);
    view = view.sliced(leading_index_length(view));
    if (view.isEmpty()) return UNKNOWN_TEXT;
    // An untouched title is handed back as it is (shared, not copied).
    QString text = view.size() == title.size() ? title : view.toString();
    if (has_escape_prefix(reinterpret_cast<const char16_t*>(text.constData()), text.size())) {
        for (const EscapeCode& code : ESCAPE_CODES)
            text.replace(reinterpret_cast<const QChar*>(code.code), code.length,
                         reinterpret_cast<const QChar*>(&code.character), 1);
    }
    // Nothing is trimmed after the index: a decoded character at either edge stays.
    return text;
}

QString clean_title(const Json& title) {
    if (json_is_missing(title)) return UNKNOWN_TEXT;
    if (title.is_structured() || title.is_binary()) {
        const std::string dump = title.dump(-1, ' ', false, Json::error_handler_t::replace);
        return clean_title(QString::fromStdString(dump));
    }
    return clean_title(json_text(title));
}

QString clean_artist_name(const QString& name) {
    return clean_title(name);
}

QString clean_artist_name(const Json& name) {
    return clean_title(name);
}

QString format_duration(std::optional<qint64> milliseconds) {
    if (!milliseconds || *milliseconds <= 0) return QStringLiteral("0:00");
    const qint64 seconds = *milliseconds / 1000;
    return QString::number(seconds / 60) + u':' + QString::number(seconds % 60).rightJustified(2, u'0');
}

} // namespace tavrin
