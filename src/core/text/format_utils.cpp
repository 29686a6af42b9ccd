#include "core/text/format_utils.h"

#include <QChar>

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace tavrin {

namespace {

// Library names carry the characters that a file name cannot hold as these codes. They are
// decoded one code after the other, in this order, each by plain substring replacement.
struct EscapeCode {
    char16_t code[5];
    qsizetype length;
    char16_t character;
};

constexpr std::array<EscapeCode, 9> ESCAPE_CODES{{
    {u"7c2", 3, u'/'},
    {u"7c3", 3, u'"'},
    {u"7c4", 3, u'?'},
    {u"7c5", 3, u'*'},
    {u"7c6", 3, u':'},
    {u"7c7", 3, u'\\'},
    {u"7c8", 3, u'|'},
    {u"7c9", 3, u'<'},
    {u"7c10", 4, u'>'},
}};

// Every escape code starts with this pair; text without it needs no decoding at all.
bool has_escape_prefix(const char16_t* text, qsizetype size) {
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (text[i] == u'7' && text[i + 1] == u'c') return true;
    }
    return false;
}

// Decodes the escape codes of a search text in place. Each decoded character belongs to the
// punctuation set and so ends up as a space anyway; writing spaces over the whole code keeps
// the length, and the later white-space folding makes the result the same as replacing the
// code by its character and that character by a space. A space separates the neighbours of a
// decoded code exactly as the character would: no code contains either.
void blank_escape_codes(char16_t* text, qsizetype size) {
    for (const EscapeCode& code : ESCAPE_CODES) {
        qsizetype i = 0;
        while (i + code.length <= size) {
            bool match = true;
            for (qsizetype k = 0; k < code.length; ++k) {
                if (text[i + k] != code.code[k]) {
                    match = false;
                    break;
                }
            }
            if (match) {
                for (qsizetype k = 0; k < code.length; ++k)
                    text[i + k] = u' ';
                i += code.length;
            } else {
                ++i;
            }
        }
    }
}

// ASCII part of the search folding: upper-case letters lowered, white space and the 32 ASCII
// punctuation characters marked as separators, everything else kept. The marker is outside
// ASCII, so it can only be told apart in what this table returns for ASCII input.
constexpr char16_t SEPARATOR = 0xFFFF;

constexpr std::array<char16_t, 128> make_ascii_fold() {
    std::array<char16_t, 128> table{};
    for (int c = 0; c < 128; ++c) {
        char16_t folded = char16_t(c);
        if (c >= 'A' && c <= 'Z') folded = char16_t(c - 'A' + 'a');
        const bool space = c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
        const bool punctuation = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                                 (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
        if (space || punctuation) folded = SEPARATOR;
        table[c] = folded;
    }
    return table;
}

constexpr std::array<char16_t, 128> ASCII_FOLD = make_ascii_fold();

// The 15 further punctuation characters of the search folding. The left single quotation mark
// (U+2018) is deliberately not among them.
bool is_extra_punctuation(char16_t c) {
    switch (c) {
    case 0x00AB: // «
    case 0x00BB: // »
    case 0x00B7: // ·
    case 0x2010: // ‐
    case 0x2012: // ‒
    case 0x2013: // –
    case 0x2014: // —
    case 0x2015: // ―
    case 0x2019: // ’
    case 0x201A: // ‚
    case 0x201C: // “
    case 0x201D: // ”
    case 0x201E: // „
    case 0x2022: // •
    case 0x2026: // …
        return true;
    default:
        return false;
    }
}

// Last step of the search folding, in place: "ё" becomes "е", punctuation and white space
// become separators, runs of separators one space, none at either end. Returns the new size.
// Surrogates are neither punctuation nor white space, so working on UTF-16 units is exact.
qsizetype fold_separators(char16_t* text, qsizetype size) {
    qsizetype out = 0;
    bool pending_space = false;
    for (qsizetype i = 0; i < size; ++i) {
        char16_t c = text[i];
        bool separator = false;
        if (c < 0x80) {
            // Not lowered again: a capital that NFKC produced ("№" -> "No") stays a capital.
            separator = ASCII_FOLD[c] == SEPARATOR;
        } else if (c == 0x0451) {
            c = 0x0435;
        } else {
            // U+FFFF may stand in the text itself, so the marker value of the table is no test here.
            separator = is_unicode_space(c) || is_extra_punctuation(c);
        }
        if (separator) {
            pending_space = out > 0;
            continue;
        }
        if (pending_space) {
            text[out++] = u' ';
            pending_space = false;
        }
        text[out++] = c;
    }
    return out;
}

// Reads the code point that starts at i (a lone surrogate stands for itself).
char32_t code_point_at(QStringView text, qsizetype i, qsizetype* next) {
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
        *next = i + 2;
        return QChar::surrogateToUcs4(c, text[i + 1].unicode());
    }
    *next = i + 1;
    return c;
}

// Reads the code point that ends just before i.
char32_t code_point_before(QStringView text, qsizetype i, qsizetype* start) {
    const char16_t c = text[i - 1].unicode();
    if (QChar::isLowSurrogate(c) && i >= 2 && QChar::isHighSurrogate(text[i - 2].unicode())) {
        *start = i - 2;
        return QChar::surrogateToUcs4(text[i - 2].unicode(), c);
    }
    *start = i - 1;
    return c;
}

// Lower-case letters without a lower-case category or a case mapping of their own (modifier
// letters, ordinal indicators, subscripts): they still count as cased letters for the
// final-sigma rule.
struct CodeRange {
    char32_t first;
    char32_t last;
};

constexpr CodeRange OTHER_CASED[] = {
    {0x00AA, 0x00AA},   {0x00BA, 0x00BA}, {0x02B0, 0x02B8},   {0x02C0, 0x02C1},   {0x02E0, 0x02E4},
    {0x037A, 0x037A},   {0x1D2C, 0x1D6A}, {0x1D78, 0x1D78},   {0x1D9B, 0x1DBF},   {0x2071, 0x2071},
    {0x207F, 0x207F},   {0x2090, 0x209C}, {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},
    {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F}, {0x10780, 0x10780}, {0x10783, 0x10785}, {0x10787, 0x107B0},
    {0x107B2, 0x107B9},
};

bool is_cased(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Lowercase:
    case QChar::Letter_Uppercase:
    case QChar::Letter_Titlecase:
        return true;
    default:
        break;
    }
    if (QChar::toLower(c) != c || QChar::toUpper(c) != c) return true;
    for (const CodeRange& range : OTHER_CASED) {
        if (c >= range.first && c <= range.last) return true;
    }
    return false;
}

bool is_case_ignorable(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        break;
    }
    // Apostrophes, full stops, colons and middle dots that may stand inside a word.
    switch (c) {
    case 0x0027:
    case 0x002E:
    case 0x003A:
    case 0x00B7:
    case 0x0387:
    case 0x055F:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
        return true;
    default:
        return false;
    }
}

// A capital sigma at the end of a word lowers to the final form "ς": it follows a cased letter
// (case-ignorable characters between them allowed) and no cased letter follows it (again
// skipping case-ignorable characters).
bool is_final_sigma(QStringView text, qsizetype i) {
    qsizetype j = i;
    bool before_cased = false;
    while (j > 0) {
        const char32_t c = code_point_before(text, j, &j);
        if (!is_case_ignorable(c)) {
            before_cased = is_cased(c);
            break;
        }
    }
    if (!before_cased) return false;
    j = i + 1;
    while (j < text.size()) {
        const char32_t c = code_point_at(text, j, &j);
        if (!is_case_ignorable(c)) return !is_cased(c);
    }
    return true;
}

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

// The shortest text that reads back as the same double, laid out the way Python's repr() does:
// positional notation with at least one decimal ("2.0", "0.0001") for decimal exponents from -5
// to 15, scientific notation with a two-digit exponent otherwise ("1e+16", "1.5e-05").
QString float_text(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    // scientific is "[-]d[.ddd]e±XX"
    const auto e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    const int exponent = std::stoi(scientific.substr(e + 1));
    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    const int point = exponent + 1; // digits before the decimal point
    const int count = int(digits.size());

    std::string text;
    if (point > -4 && point <= 16) {
        if (point <= 0)
            text = "0." + std::string(size_t(-point), '0') + digits;
        else if (point < count)
            text = digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
        else
            text = digits + std::string(size_t(point - count), '0') + ".0";
    } else {
        text = digits.substr(0, 1);
        if (count > 1) text += "." + digits.substr(1);
        const int shown = point - 1;
        text += shown < 0 ? "e-" : "e+";
        const int magnitude = shown < 0 ? -shown : shown;
        if (magnitude < 10) text += '0';
        text += std::to_string(magnitude);
    }
    return QString::fromLatin1(sign + text);
}

// Values that stand for a missing title: null, false, zero, empty text, empty list or object.
bool is_missing_value(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return true;
    case Json::value_t::boolean:
        return !value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<Json::number_integer_t>() == 0;
    case Json::value_t::number_unsigned:
        return value.get<Json::number_unsigned_t>() == 0;
    case Json::value_t::number_float:
        return value.get<Json::number_float_t>() == 0.0;
    case Json::value_t::string:
        return value.get_ref<const Json::string_t&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return value.empty();
    }
    return true;
}

// Characters that surely stand unchanged in NFKC text whatever surrounds them: no
// compatibility or canonical decomposition, combining class 0, and never the second part of a
// composition. ASCII, most of Latin-1 and the Cyrillic letters; for text made only of these
// the normalisation can be skipped.
bool is_nfkc_stable(char16_t c) {
    if (c < 0xA0) return true;
    if (c <= 0xFF) {
        switch (c) {
        case 0xA0:
        case 0xA8:
        case 0xAA:
        case 0xAF:
        case 0xB2:
        case 0xB3:
        case 0xB4:
        case 0xB5:
        case 0xB8:
        case 0xB9:
        case 0xBA:
        case 0xBC:
        case 0xBD:
        case 0xBE:
            return false;
        default:
            return true;
        }
    }
    return (c >= 0x0400 && c <= 0x0482) || (c >= 0x048A && c <= 0x052F);
}

// Full lower-casing. Apart from two cases every character lowers to exactly one character of
// its own plane, so the simple mappings do it: U+0130 lowers to "i" and a combining dot above,
// and a capital sigma lowers to "ς" or "σ" by its place in a word. Reports whether any lowered
// character may be changed by NFKC.
QString lower_text(QStringView text, bool* needs_nfkc) {
    const qsizetype size = text.size();
    const auto* source = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype dotted = text.count(QChar(0x0130));
    QString result(size + dotted, Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(result.data());
    qsizetype length = 0;
    bool unstable = false;
    for (qsizetype i = 0; i < size;) {
        const char16_t unit = source[i];
        if (unit < 0x80) {
            out[length++] = (unit >= u'A' && unit <= u'Z') ? char16_t(unit - u'A' + u'a') : unit;
            ++i;
            continue;
        }
        if (unit >= 0x0400 && unit <= 0x045F) {
            // Russian titles are the common case: the basic Cyrillic capitals lower by offset.
            out[length++] = unit < 0x0410   ? char16_t(unit + 0x50)
                            : unit < 0x0430 ? char16_t(unit + 0x20)
                                            : unit;
            ++i;
            continue;
        }
        qsizetype next = 0;
        const char32_t c = code_point_at(text, i, &next);
        if (c == 0x0130) {
            out[length++] = u'i';
            out[length++] = 0x0307;
            unstable = true;
        } else if (c == 0x03A3) {
            out[length++] = is_final_sigma(text, i) ? 0x03C2 : 0x03C3;
        } else if (c > 0xFFFF) {
            const char32_t lowered = QChar::toLower(c);
            out[length++] = QChar::highSurrogate(lowered);
            out[length++] = QChar::lowSurrogate(lowered);
            unstable = true;
        } else {
            const char16_t lowered = char16_t(QChar::toLower(c));
            out[length++] = lowered;
            unstable = unstable || !is_nfkc_stable(lowered);
        }
        i = next;
    }
    *needs_nfkc = unstable;
    return result;
}

} // namespace

bool is_unicode_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    if (c < 0x85) return false;
    switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString strip_unicode_space(QStringView text) {
    // Every white-space character lies in the BMP, so UTF-16 units can be tested one by one.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_unicode_space(text[begin].unicode()))
        ++begin;
    while (end > begin && is_unicode_space(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin).toString();
}

QString unicode_lower(QStringView text) {
    bool unused = false;
    return lower_text(text, &unused);
}

bool json_is_missing(const Json& value) {
    return is_missing_value(value);
}

QString json_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string: {
        const auto& text = value.get_ref<const Json::string_t&>();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    case Json::value_t::number_integer:
        return QString::number(value.get<Json::number_integer_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<Json::number_unsigned_t>());
    case Json::value_t::number_float:
        return float_text(value.get<Json::number_float_t>());
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("True") : QString();
    default:
        return {};
    }
}

QString clean_title(const QString& title) {
    if (title.isEmpty()) return UNKNOWN_TEXT;
    QStringView view(title);
    qsizetype begin = 0;
    qsizetype end = view.size();
    while (begin < end && is_unicode_space(view[begin].unicode()))
        ++begin;
    while (end > begin && is_unicode_space(view[end - 1].unicode()))
        --end;
    view = view.sliced(begin, end - begin);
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
    if (is_missing_value(title)) return UNKNOWN_TEXT;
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

QString normalize_cyr(QStringView text) {
    if (text.isEmpty()) return {};

    const auto* source = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();

    // Most titles are plain ASCII: lower-casing is a table look-up and NFKC changes nothing.
    bool ascii = true;
    bool escape = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = source[i];
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        if (c == u'7' && i + 1 < size && (source[i + 1] | 0x20) == u'c') escape = true;
    }

    if (ascii && !escape) {
        // One pass: lower-case, separators folded, no allocation beyond the result.
        QString result(size, Qt::Uninitialized);
        auto* out = reinterpret_cast<char16_t*>(result.data());
        qsizetype length = 0;
        bool pending_space = false;
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t c = ASCII_FOLD[source[i]];
            if (c == SEPARATOR) {
                pending_space = length > 0;
                continue;
            }
            if (pending_space) {
                out[length++] = u' ';
                pending_space = false;
            }
            out[length++] = c;
        }
        if (length == 0) return {};
        result.truncate(length);
        return result;
    }

    QString folded;
    if (ascii) {
        folded = QString(size, Qt::Uninitialized);
        auto* out = reinterpret_cast<char16_t*>(folded.data());
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t c = source[i];
            out[i] = (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
        }
    } else {
        // Lowered before NFKC, so a compatibility character that NFKC turns into a capital
        // ("№" -> "No") keeps its capital.
        bool needs_nfkc = false;
        folded = lower_text(text, &needs_nfkc);
        if (needs_nfkc) folded = folded.normalized(QString::NormalizationForm_KC);
    }

    auto* data = reinterpret_cast<char16_t*>(folded.data());
    qsizetype length = folded.size();
    // Decoded after lower-casing, so codes written with a capital "C" are decoded too.
    if (has_escape_prefix(data, length)) blank_escape_codes(data, length);
    length = fold_separators(data, length);
    if (length == 0) return {};
    folded.truncate(length);
    return folded;
}

int match_score(QStringView needle, QStringView haystack) {
    if (needle.isEmpty() || haystack.isEmpty()) return 0;
    if (needle == haystack) return 100;
    const qsizetype first = haystack.indexOf(needle);
    if (first < 0) return 0;
    // Whole words: an occurrence with a space or an end of the haystack on each side, which is
    // what finding " needle " in " haystack " means, without building either string.
    const qsizetype length = needle.size();
    for (qsizetype at = first; at >= 0; at = haystack.indexOf(needle, at + 1)) {
        const bool left = at == 0 || haystack[at - 1] == u' ';
        const bool right = at + length == haystack.size() || haystack[at + length] == u' ';
        if (left && right) return 70;
    }
    return first == 0 ? 50 : 20;
}

QString _safe_filename(const QString& text) {
    QString name = text;
    for (QChar& c : name) {
        switch (c.unicode()) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'/':
        case u'\\':
        case u'|':
        case u'?':
        case u'*':
            c = u'_';
            break;
        default:
            break;
        }
    }
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && (name[begin] == u'.' || name[begin] == u' '))
        ++begin;
    while (end > begin && (name[end - 1] == u'.' || name[end - 1] == u' '))
        --end;
    if (begin == end) return QStringLiteral("unknown");
    return name.sliced(begin, end - begin);
}

} // namespace tavrin
