/*
 * Tests code points against one white-space rule and decodes UTF-8 by hand, so trim_unicode_space
 * can strip white space from both ends of byte text without Qt. A malformed sequence decodes to
 * length 0, which the trimmer treats as non-space, so trimming stops there.
 */
#include "core/text/unicode_basics.h"

namespace tavrin {

bool is_unicode_space(char32_t c) {
    // All white space up to U+0020 is decided here. Below U+0085 nothing else qualifies.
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

std::size_t decode_utf8_at(std::string_view s, std::size_t pos, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t len = 0;
    // The lead byte sets the length. For example, 0xD0 0xB0 gives (0x10 << 6) | 0x30 = U+0430.
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        out = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        out = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        out = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text gives 0.
    if (pos + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        out = (out << 6) | (b & 0x3F);
    }
    return len;
}

std::string trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        const std::size_t len = decode_utf8_at(text, begin, c);
        if (len == 0 || !is_unicode_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the first byte of the last code point.
        std::size_t start = end - 1;
        // Steps back over at most three continuation bytes and never past begin.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        char32_t c = 0;
        const std::size_t len = decode_utf8_at(text, start, c);
        // The decoded sequence must end exactly at end. Otherwise stray continuation bytes stop
        // the trimming.
        if (len == 0 || start + len != end || !is_unicode_space(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

} // namespace tavrin
