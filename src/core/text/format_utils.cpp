// TEMPORARY STUB: replaced by the real implementation.
#include "core/text/format_utils.h"

namespace tavrin {
bool is_unicode_space(char32_t c) { return QChar::isSpace(c); }
QString strip_unicode_space(QStringView text) { return text.trimmed().toString(); }
QString json_text(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<long long>());
    return {};
}
QString clean_title(const QString& title) { return title.trimmed().isEmpty() ? UNKNOWN_TEXT : title.trimmed(); }
QString clean_title(const Json& title) { return clean_title(json_text(title)); }
QString clean_artist_name(const QString& name) { return clean_title(name); }
QString clean_artist_name(const Json& name) { return clean_title(name); }
QString format_duration(std::optional<qint64>) { return "0:00"; }
QString normalize_cyr(QStringView text) { return text.toString().toLower().simplified(); }
int match_score(QStringView n, QStringView h) {
    if (n.isEmpty() || h.isEmpty()) return 0;
    if (n == h) return 100;
    if ((u' ' + h.toString() + u' ').contains(u' ' + n.toString() + u' ')) return 70;
    if (h.startsWith(n)) return 50;
    if (h.contains(n)) return 20;
    return 0;
}
QString _safe_filename(const QString& t) { return t; }
} // namespace tavrin
