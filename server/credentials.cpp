#include "server/credentials.h"

#include <cstdint>

namespace tavrin::server {
namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the code point that starts at `pos`; returns its length, 0 when the bytes there are
// not a well-formed UTF-8 sequence.
size_t decode_at(std::string_view s, size_t pos, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    size_t len = 0;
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
    if (pos + len > s.size()) return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        out = (out << 6) | (b & 0x3F);
    }
    return len;
}

} // namespace

std::string trim_unicode_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        const size_t len = decode_at(text, begin, c);
        if (len == 0 || !is_unicode_space(c)) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the first byte of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        char32_t c = 0;
        const size_t len = decode_at(text, start, c);
        if (len == 0 || start + len != end || !is_unicode_space(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

bool is_valid_login(std::string_view trimmed) {
    if (trimmed.empty() || trimmed.size() > 20) return false;
    for (const char ch : trimmed) {
        const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        if (!ok) return false;
    }
    return true;
}

bool is_valid_password(std::string_view trimmed) {
    // Every character must be ASCII, so bytes and characters count the same.
    if (trimmed.empty() || trimmed.size() > 100) return false;
    for (const char ch : trimmed)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

std::string login_key(std::string_view trimmed_login) {
    std::string key(trimmed_login);
    for (char& ch : key)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return key;
}

} // namespace tavrin::server
