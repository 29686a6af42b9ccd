#pragma once

// The login and password rules that the client applies too: both are trimmed of Unicode white
// space first; a login is 1-20 ASCII letters or digits, a password 1-100 ASCII characters.

#include <string>
#include <string_view>

namespace tavrin::server {

// Removes, at both ends, the Unicode white-space characters U+0009-000D, U+001C-001F, U+0020,
// U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F and U+3000. The text is
// UTF-8; a byte sequence that is not valid UTF-8 is never trimmed away.
std::string trim_unicode_space(std::string_view text);

bool is_valid_login(std::string_view trimmed);
bool is_valid_password(std::string_view trimmed);

// The key under which one account's state is kept: logins are unique without regard to case.
std::string login_key(std::string_view trimmed_login);

} // namespace tavrin::server
