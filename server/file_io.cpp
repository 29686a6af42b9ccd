#include "server/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tavrin::server {
namespace fs = std::filesystem;

namespace {

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Fills a fresh temporary sibling of `target` through `fill`, syncs it and renames it over the
// target, then syncs the folder so that the new name itself is on disk.
template <typename Fill>
bool replace_through_temporary(const fs::path& target, mode_t mode, std::string& error, Fill fill) {
    const fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".tmp");
    ::unlink(tmp.c_str()); // a leftover, or a link someone placed there: never written through
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = "cannot create " + tmp.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool written = fill(fd) && ::fsync(fd) == 0;
    const int saved_errno = errno;
    ::close(fd);
    std::error_code ec;
    if (!written || (fs::rename(tmp, target, ec), ec)) {
        error =
            "cannot write " + target.string() + ": " + (written ? ec.message() : std::strerror(saved_errno));
        ::unlink(tmp.c_str());
        return false;
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace

std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buffer.str();
}

bool write_file_atomically(const fs::path& target, std::string_view data, mode_t mode, std::string& error) {
    return replace_through_temporary(target, mode, error,
                                     [&](int fd) { return write_all(fd, data.data(), data.size()); });
}

bool copy_file_atomically(const fs::path& from, const fs::path& target, std::string& error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = "cannot read " + from.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = replace_through_temporary(target, 0644, error, [&](int out) {
        char buffer[1 << 16];
        while (true) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            if (!write_all(out, buffer, static_cast<size_t>(n))) return false;
        }
    });
    ::close(in);
    return ok;
}

} // namespace tavrin::server
