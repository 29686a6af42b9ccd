/*
 * Keeps pictures embedded in audio files in memory by path, with each entry tied to the file's
 * modification time and size, and evicts the least recently used. get stats the file and answers
 * from the map when the stamp matches. Otherwise it reads the picture without holding the lock,
 * stores the result (a missing picture included) and trims the cache.
 */
#include "server/picture_cache.h"

#include <sys/stat.h>

namespace tavrin::server {
namespace {

// Files without a picture are remembered too; this bounds how many.
constexpr size_t MAX_ENTRIES = 20000;

size_t size_of(const std::shared_ptr<const Picture>& p) {
    return p ? p->data.size() : 0;
}

} // namespace

std::shared_ptr<const Picture> PictureCache::get(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return nullptr;
    // The stamp is the modification time in nanoseconds plus the size; a change to either makes
    // the entry stale.
    const FileStamp stamp{static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                          static_cast<long long>(st.st_size)};
    const std::string key = file.native();
    {
        std::lock_guard lock(_mutex);
        const auto it = _entries.find(key);
        if (it != _entries.end() && it->second.stamp == stamp) {
            _uses.splice(_uses.begin(), _uses, it->second.use);
            return it->second.picture;
        }
    }
    std::shared_ptr<const Picture> picture;
    if (auto p = read_embedded_picture(file)) picture = std::make_shared<const Picture>(std::move(*p));

    std::lock_guard lock(_mutex);
    // Looked up again because other threads may have added or evicted this key while the file was
    // being read.
    auto it = _entries.find(key);
    if (it == _entries.end()) {
        _uses.push_front(key);
        it = _entries.emplace(key, Entry{stamp, nullptr, _uses.begin()}).first;
    } else {
        _uses.splice(_uses.begin(), _uses, it->second.use);
        _bytes -= size_of(it->second.picture);
    }
    it->second.stamp = stamp;
    it->second.picture = picture;
    _bytes += size_of(picture);
    // At least one entry always stays, so a single picture larger than _max_bytes is still kept.
    // Entries without a picture cost no bytes but count toward MAX_ENTRIES.
    while ((_bytes > _max_bytes || _uses.size() > MAX_ENTRIES) && _uses.size() > 1) {
        const auto last = _entries.find(_uses.back());
        _bytes -= size_of(last->second.picture);
        _entries.erase(last);
        _uses.pop_back();
    }
    return picture;
}

} // namespace tavrin::server
