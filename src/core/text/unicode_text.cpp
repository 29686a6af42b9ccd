#include "core/text/unicode_text.h"

#include <QChar>

namespace tavrin {

namespace {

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

} // namespace

char32_t code_point_at(QStringView text, qsizetype i, qsizetype* next) {
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
        *next = i + 2;
        return QChar::surrogateToUcs4(c, text[i + 1].unicode());
    }
    *next = i + 1;
    return c;
}

// Full lower-casing. Apart from two cases every character lowers to exactly one character of
// its own plane, so the simple mappings do it: U+0130 lowers to "i" and a combining dot above,
// and a capital sigma lowers to "ς" or "σ" by its place in a word. Reports whether any lowered
// character may be changed by NFKC.
QString unicode_lower(QStringView text, bool* needs_nfkc) {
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

QStringView strip_unicode_space_view(QStringView text) {
    // Every white-space character lies in the BMP, so UTF-16 units can be tested one by one.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_unicode_space(text[begin].unicode()))
        ++begin;
    while (end > begin && is_unicode_space(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin);
}

QString strip_unicode_space(QStringView text) {
    return strip_unicode_space_view(text).toString();
}

QString unicode_lower(QStringView text) {
    bool unused = false;
    return unicode_lower(text, &unused);
}

} // namespace tavrin
