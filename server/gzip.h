#pragma once

#include <string>
#include <string_view>

namespace tavrin::server {

// The bytes as a gzip stream (RFC 1952), for answers sent with "Content-Encoding: gzip".
std::string gzip_compress(std::string_view data, int level = 6);

} // namespace tavrin::server
