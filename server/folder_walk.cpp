#include "server/folder_walk.h"

#include "server/media_formats.h"
#include "server/track_lyrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace tavrin::server {
namespace fs = std::filesystem;
namespace {

struct Walker {
    const fs::path& root;
    const std::atomic<bool>& stop;
    FolderWalk out;
    std::set<std::pair<dev_t, ino_t>> entered;

    void problem(const std::string& relative, const std::string& what) {
        out.problems.push_back("skipping " + (relative.empty() ? std::string(".") : relative) + ": " + what);
    }

    bool inside_root(const fs::path& target) {
        std::error_code ec;
        const fs::path real = fs::canonical(target, ec);
        if (ec) return false;
        auto r = root.begin();
        auto p = real.begin();
        for (; r != root.end(); ++r, ++p)
            if (p == real.end() || *p != *r) return false;
        return true;
    }

    // Walks one folder; POSIX calls rather than std::filesystem, because a stat per entry is
    // all a re-scan costs and the stamp comes with it.
    void walk(const fs::path& dir, const std::string& relative, const struct stat& dir_stat) {
        if (!entered.insert({dir_stat.st_dev, dir_stat.st_ino}).second) {
            problem(relative, "folder already listed (a link loop or a second link to it)");
            return;
        }
        DIR* d = ::opendir(dir.c_str());
        if (!d) {
            problem(relative, std::string("cannot open the folder: ") + std::strerror(errno));
            return;
        }
        out.folders.push_back(dir);
        std::vector<std::pair<std::string, struct stat>> files, folders;
        const int fd = ::dirfd(d);
        errno = 0;
        while (const dirent* e = ::readdir(d)) {
            const char* name = e->d_name;
            if (name[0] == '.') continue; // hidden, and "." and ".."
            // Most entries of a big folder that are not media need no stat at all.
            const std::string child = relative.empty() ? std::string(name) : relative + "/" + name;
            if (e->d_type == DT_REG && media_kind(name) == MediaKind::none) {
                // A sidecar's own stamp matters to nobody: the lyrics are read when asked for.
                if (is_lyrics_sidecar(name)) out.lyrics.insert(child);
                continue;
            }
            struct stat st {};
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                problem(child, std::strerror(errno));
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                if (::fstatat(fd, name, &st, 0) != 0) {
                    problem(child, "broken link");
                    continue;
                }
                if ((S_ISDIR(st.st_mode) || media_kind(name) != MediaKind::none) &&
                    !inside_root(dir / name)) {
                    problem(child, "link leads outside the music folder");
                    continue;
                }
            }
            if (S_ISDIR(st.st_mode))
                folders.emplace_back(name, st);
            else if (S_ISREG(st.st_mode) && media_kind(name) != MediaKind::none)
                files.emplace_back(name, st);
            else if (S_ISREG(st.st_mode) && is_lyrics_sidecar(name))
                out.lyrics.insert(child);
        }
        ::closedir(d);

        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, st] : files) {
            if (media_kind(name) == MediaKind::image) {
                out.images[relative].push_back(name);
                continue;
            }
            const FileStamp stamp{static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                                      st.st_mtim.tv_nsec,
                                  static_cast<long long>(st.st_size)};
            out.audio.push_back({relative.empty() ? name : relative + "/" + name, stamp});
        }
        std::sort(folders.begin(), folders.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, st] : folders) {
            if (stop) return;
            walk(dir / name, relative.empty() ? name : relative + "/" + name, st);
        }
    }
};

} // namespace

FolderWalk walk_music_folder(const fs::path& root, const std::atomic<bool>& stop) {
    Walker walker{root, stop, {}, {}};
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(root.c_str(), R_OK | X_OK) != 0) {
        walker.problem("", "the music folder cannot be read");
        return std::move(walker.out);
    }
    walker.out.root_readable = true;
    walker.walk(root, "", st);
    // The music folder itself must have been listed for the walk to count.
    walker.out.root_readable = !walker.out.folders.empty() && walker.out.folders.front() == root;
    return std::move(walker.out);
}

} // namespace tavrin::server
