#pragma once

// Small pieces shared by the routes: JSON answers, content types, percent coding, safe path
// resolution inside a folder, and file answers with byte ranges.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::server {

// An open file descriptor that closes itself.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int f) : fd(f) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};

void set_json(httplib::Response& res, int status, const nlohmann::ordered_json& body);
void set_json_error(httplib::Response& res, int status, const std::string& message);

// The shape of JSON text, read once without building anything: how deep its arrays and objects
// nest, and about how many values and keys it holds (what a parsed document costs in memory is
// in proportion to these, not to the text). Brackets and commas inside strings do not count;
// the text need not be valid JSON.
struct JsonShape {
    size_t depth = 0;
    size_t values = 0;
};
JsonShape measure_json(std::string_view text);

// Content type from the file name's extension (case-insensitive); application/octet-stream
// for anything unknown.
std::string content_type_for(const std::filesystem::path& path);

// Percent-encodes every byte except ASCII letters, digits, "-", ".", "_", "~" and "/".
std::string percent_encode_path(std::string_view path);
// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// A regular file opened below a folder. The file descriptor is what gets served: nothing is
// looked up by name again between the checks and the reading.
struct OpenedFile {
    int status = 200; // 200, or 400 for a malformed path, 404 for one that leads nowhere or outside
    std::string error;
    std::shared_ptr<FileDescriptor> fd;
    struct stat info {};
};
// Opens a relative path (already percent-decoded) beneath the folder open as `root_fd`: symbolic
// links are followed only while they stay below it, and only a regular file is opened (a FIFO
// or a device never blocks or feeds a request).
OpenedFile open_inside(int root_fd, std::string_view relative);

// True when `path` is `root` or lies below it (both canonical, compared part by part).
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// A single byte range of a resource of known size.
struct ByteRange {
    enum class Kind { whole, partial, unsatisfiable } kind = Kind::whole;
    size_t offset = 0;
    size_t length = 0;
};
// Reads the request's Range header against the size. Anything but one "bytes=" range (no
// header, several ranges, another unit, bad syntax, a last byte before the first) answers the
// whole resource, as HTTP allows; a first byte at or past the end cannot be met.
ByteRange parse_range(const httplib::Request& req, size_t size);

// Answers with the file's bytes (or the requested range of them), streamed from disk.
void serve_file(const httplib::Request& req, httplib::Response& res, const OpenedFile& file,
                const std::string& content_type);
// Answers with bytes held in memory, honouring a byte range the same way.
// Reads a whole regular file of at most `max_bytes` into `out`; false when it is larger, or
// changed size while it was read.
bool read_small_file(const OpenedFile& file, size_t max_bytes, std::string& out);
void serve_bytes(const httplib::Request& req, httplib::Response& res, std::string bytes,
                 const std::string& content_type);

} // namespace tavrin::server
