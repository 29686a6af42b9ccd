#include "server/http_util.h"

#include "server/ascii.h"
#include "server/guarded_http_server.h"
#include "server/media_formats.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <unordered_map>

namespace tavrin::server {
namespace fs = std::filesystem;

void set_json(httplib::Response& res, int status, const nlohmann::ordered_json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void set_json_error(httplib::Response& res, int status, const std::string& message) {
    set_json(res, status, nlohmann::ordered_json{{"error", message}});
}

JsonShape measure_json(std::string_view text) {
    JsonShape shape;
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            shape.depth = std::max(shape.depth, ++depth);
            ++shape.values;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ',' || c == ':') {
            ++shape.values;
        }
    }
    if (!text.empty()) ++shape.values;
    return shape;
}

std::string content_type_for(const fs::path& path) {
    if (const auto media = media_content_type(path); !media.empty()) return std::string(media);
    const std::string ext = ascii_lower(path.extension().string());
    if (ext == ".json") return "application/json";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

std::string percent_encode_path(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    auto hex_value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

OpenedFile open_inside(int root_fd, std::string_view relative) {
    OpenedFile r;
    auto refuse = [&r](int status, std::string message) {
        r.status = status;
        r.error = std::move(message);
        return r;
    };
    if (relative.empty()) return refuse(404, "not found");
    if (relative.find('\0') != std::string_view::npos) return refuse(400, "invalid path");
    if (relative.front() == '/') return refuse(400, "absolute paths are not served");
    // Any ".." segment is refused outright, before the file system is asked anything.
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.substr(start, end - start) == "..") return refuse(400, "invalid path");
        start = end + 1;
    }
    // The kernel resolves the path beneath the folder in the same call that opens the file, so
    // a symbolic link swapped in between a check and the opening cannot lead outside.
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string path(relative);
    int fd = static_cast<int>(::syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how));
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        // A kernel (or a container's filter) without openat2: open, then ask the kernel where
        // the opened file really is; that answer cannot be swapped under us.
        fd = ::openat(root_fd, path.c_str(), static_cast<int>(how.flags));
        if (fd >= 0) {
            std::error_code ec;
            const fs::path root = fs::read_symlink("/proc/self/fd/" + std::to_string(root_fd), ec);
            const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
            if (ec || root.empty() || opened == root || !is_within(root, opened)) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    if (fd < 0) return refuse(404, "not found");
    r.fd = std::make_shared<FileDescriptor>(fd);
    if (::fstat(fd, &r.info) != 0 || !S_ISREG(r.info.st_mode)) return refuse(404, "not found");
    return r;
}

bool is_within(const fs::path& root, const fs::path& path) {
    auto it = path.begin();
    for (auto root_it = root.begin(); root_it != root.end(); ++root_it, ++it) {
        if (root_it->empty() && std::next(root_it) == root.end()) break; // a trailing separator
        if (it == path.end() || *it != *root_it) return false;
    }
    return true;
}

ByteRange parse_range(const httplib::Request& req, size_t size) {
    ByteRange whole;
    whole.length = size;
    if (!req.has_header(GuardedHttpServer::RANGE_HEADER)) return whole;
    const std::string header = req.get_header_value(GuardedHttpServer::RANGE_HEADER);
    std::string_view value = header;
    constexpr std::string_view prefix = "bytes=";
    if (value.substr(0, prefix.size()) != prefix) return whole;
    value.remove_prefix(prefix.size());
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ')
        value.remove_suffix(1);
    if (value.find(',') != std::string_view::npos) return whole;
    const size_t dash = value.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view first_text = value.substr(0, dash);
    const std::string_view last_text = value.substr(dash + 1);
    // Digits only; a number too large to hold counts as the largest there is.
    auto parse_number = [](std::string_view text, unsigned long long& out) {
        if (text.empty()) return false;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (ec == std::errc::result_out_of_range &&
            text.find_first_not_of("0123456789") == std::string_view::npos) {
            out = std::numeric_limits<unsigned long long>::max();
            return true;
        }
        return ec == std::errc() && ptr == text.data() + text.size();
    };
    ByteRange r;
    r.kind = ByteRange::Kind::partial;
    unsigned long long first = 0, last = 0;
    if (first_text.empty()) {
        // "bytes=-N": the last N bytes.
        if (!parse_number(last_text, last)) return whole;
        if (last == 0 || size == 0) return ByteRange{ByteRange::Kind::unsatisfiable, 0, 0};
        const size_t n = static_cast<size_t>(std::min<unsigned long long>(last, size));
        r.offset = size - n;
        r.length = n;
        return r;
    }
    if (!parse_number(first_text, first)) return whole;
    if (last_text.empty()) {
        last = size == 0 ? 0 : size - 1;
    } else if (!parse_number(last_text, last) || last < first) {
        return whole;
    }
    if (first >= size) return ByteRange{ByteRange::Kind::unsatisfiable, 0, 0};
    last = std::min<unsigned long long>(last, size - 1);
    r.offset = static_cast<size_t>(first);
    r.length = static_cast<size_t>(last - first + 1);
    return r;
}

namespace {

// Sets the status and range headers; false (with a 416 answer) when the range cannot be met.
bool apply_range(const ByteRange& range, size_t size, httplib::Response& res) {
    res.set_header("Accept-Ranges", "bytes");
    switch (range.kind) {
    case ByteRange::Kind::unsatisfiable:
        set_json_error(res, 416, "range not satisfiable");
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return false;
    case ByteRange::Kind::partial:
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.offset) + "-" +
                                            std::to_string(range.offset + range.length - 1) + "/" +
                                            std::to_string(size));
        return true;
    case ByteRange::Kind::whole:
        res.status = 200;
        return true;
    }
    return true;
}

} // namespace

void serve_file(const httplib::Request& req, httplib::Response& res, const OpenedFile& file,
                const std::string& content_type) {
    const auto handle = file.fd;
    const auto size = static_cast<size_t>(file.info.st_size);
    const ByteRange range = parse_range(req, size);
    if (!apply_range(range, size, res)) return;
    if (range.length == 0) {
        res.set_content("", content_type);
        return;
    }
    const size_t base = range.offset;
    GuardedHttpServer::body_is_file(handle, handle->fd, base);
    // The provider sees offsets within the answer's body; the file is read in blocks so that a
    // large track never sits in memory whole.
    res.set_content_provider(
        range.length, content_type, [handle, base](size_t offset, size_t length, httplib::DataSink& sink) {
            thread_local std::vector<char> buffer(1 << 16);
            const ssize_t got = ::pread(handle->fd, buffer.data(), std::min(length, buffer.size()),
                                        static_cast<off_t>(base + offset));
            if (got <= 0) return false; // the file shrank or failed: end the connection
            return sink.write(buffer.data(), static_cast<size_t>(got));
        });
}

bool read_small_file(const OpenedFile& file, size_t max_bytes, std::string& out) {
    if (file.info.st_size < 0 || static_cast<size_t>(file.info.st_size) > max_bytes) return false;
    out.resize(static_cast<size_t>(file.info.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t got =
            ::pread(file.fd->fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    char more = 0;
    return ::pread(file.fd->fd, &more, 1, static_cast<off_t>(done)) == 0;
}

void serve_bytes(const httplib::Request& req, httplib::Response& res, std::string bytes,
                 const std::string& content_type) {
    const ByteRange range = parse_range(req, bytes.size());
    if (!apply_range(range, bytes.size(), res)) return;
    if (range.length == 0) {
        res.set_content("", content_type);
        return;
    }
    // Through a provider, like a file: a client that takes the answer slowly holds no thread.
    const auto shared = std::make_shared<const std::string>(std::move(bytes));
    const size_t base = range.offset;
    res.set_content_provider(range.length, content_type,
                             [shared, base](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(shared->data() + base + offset, length);
                             });
}

} // namespace tavrin::server
