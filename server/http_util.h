#pragma once

// Small pieces shared by the routes: JSON answers, content types, percent coding, safe path
// resolution inside a folder, and file answers with byte ranges.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::server {

void set_json(httplib::Response& res, int status, const nlohmann::ordered_json& body);
void set_json_error(httplib::Response& res, int status, const std::string& message);

// Content type from the file name's extension (case-insensitive); application/octet-stream
// for anything unknown.
std::string content_type_for(const std::filesystem::path& path);

// Percent-encodes every byte except ASCII letters, digits, "-", ".", "_", "~" and "/".
std::string percent_encode_path(std::string_view path);
// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Resolves a relative path (already percent-decoded) inside `root`, which must be canonical.
struct ResolvedPath {
    int status = 200; // 200, or 400 for a malformed path, 404 for one that leads nowhere or outside
    std::string error;
    std::filesystem::path path; // canonical, a regular file inside root
};
ResolvedPath resolve_inside(const std::filesystem::path& canonical_root, std::string_view relative);

// True when `path` is `root` or lies below it (both canonical, compared part by part).
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// A single byte range of a resource of known size.
struct ByteRange {
    enum class Kind { whole, partial, unsatisfiable } kind = Kind::whole;
    size_t offset = 0;
    size_t length = 0;
};
// Reads the request's Range header against the size. Anything but one "bytes=" range (no
// header, several ranges, another unit, bad syntax) answers the whole resource, as HTTP allows.
ByteRange parse_range(const httplib::Request& req, size_t size);

// Answers with the file's bytes (or the requested range of them), streamed from disk.
void serve_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& file,
                const std::string& content_type);
// Answers with bytes held in memory, honouring a byte range the same way.
void serve_bytes(const httplib::Request& req, httplib::Response& res, std::string bytes,
                 const std::string& content_type);

} // namespace tavrin::server
