#pragma once

// Unicode basics without Qt, shared by the client and the server: the one white-space rule and
// trimming of UTF-8 text by it.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// Unicode white space: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t c);

// Decodes the UTF-8 code point that starts at `pos`; returns its length in bytes, 0 when the
// bytes there are not a well-formed sequence.
std::size_t decode_utf8_at(std::string_view text, std::size_t pos, char32_t& out);

// Removes Unicode white space at both ends of UTF-8 text. Bytes that are not valid UTF-8 are
// never trimmed away.
std::string trim_unicode_space(std::string_view text);

} // namespace tavrin
