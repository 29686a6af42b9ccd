#include "server/credentials.h"

#include "core/text/unicode_basics.h"

#include <cstdint>

namespace tavrin::server {

std::string trim_unicode_space(std::string_view text) {
    return tavrin::trim_unicode_space(text);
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
