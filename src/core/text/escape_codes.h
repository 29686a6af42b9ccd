#pragma once

// The escape codes that library names carry, shared by the display text and the search folding.

#include <QtGlobal>

#include <array>

namespace tavrin::text_detail {

// Library names carry the characters that a file name cannot hold as these codes. They are
// decoded one code after the other, in this order, each by plain substring replacement.
struct EscapeCode {
    char16_t code[5];
    qsizetype length;
    char16_t character;
};

inline constexpr std::array<EscapeCode, 9> ESCAPE_CODES{{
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
inline bool has_escape_prefix(const char16_t* text, qsizetype size) {
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (text[i] == u'7' && text[i + 1] == u'c') return true;
    }
    return false;
}

} // namespace tavrin::text_detail
