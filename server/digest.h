#pragma once

// Digests and encodings shared by the server's routes and its release tools.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::server {

// Lower-case hexadecimal SHA-1 of the bytes (40 digits).
std::string sha1_hex(std::string_view data);

// Lower-case hexadecimal SHA-256 of the bytes (64 digits).
std::string sha256_hex(std::string_view data);

// SHA-256 of a file's contents, read in blocks; absent when the file cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

std::string to_hex(const unsigned char* data, size_t size);

// Standard base64 with padding.
std::string base64_encode(const unsigned char* data, size_t size);
std::string base64_encode(std::string_view data);
// Absent for anything that is not standard padded base64 (white space around it is ignored).
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

} // namespace tavrin::server
