#include "core/text/search_folding.h"

#include "core/text/escape_codes.h"
#include "core/text/unicode_text.h"

#include <array>

namespace tavrin {

using text_detail::ESCAPE_CODES;
using text_detail::EscapeCode;
using text_detail::has_escape_prefix;

namespace {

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

} // namespace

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
        folded = unicode_lower(text, &needs_nfkc);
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

} // namespace tavrin
