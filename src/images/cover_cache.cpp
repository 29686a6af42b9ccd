/*
 * Builds and serves the two-level cover cache. cache_key normalises a URL, size and radius into a
 * key; get and peek read the memory level; set fills memory and writes a PNG file named after the
 * key's SHA-1. The memory level is a list ordered from least to most recently used, plus a hash
 * from each key to its list node, and both change only under _lock. _remember_in_memory expects
 * its caller to hold that lock. The disk reads in get and the write in _save_to_disk run outside
 * the lock, and each write is followed by a trim of the folder, oldest modification time first.
 */
#include "images/cover_cache.h"

#include "core/net/subsonic.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutexLocker>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// n / d rounded to the nearest whole number, an exact half to the even neighbour.
qint64 round_half_even_div(qint64 n, qint64 d) {
    // Expects d > 0; only 2 and 8 are passed. Example: 7 / 2 gives q 3, r 1, an exact half with
    // odd q, so it rounds up to 4; 5 / 2 gives q 2, r 1 and stays 2.
    qint64 q = n / d;
    qint64 r = n % d;
    // C++ division truncates toward zero, so a negative n leaves a negative remainder; moving to
    // floor keeps r in [0, d) for the half test, e.g. -3 / 2 becomes q -2, r 1.
    if (r < 0) { // floor division
        q -= 1;
        r += d;
    }
    if (2 * r > d || (2 * r == d && q % 2 != 0)) q += 1;
    return q;
}

qint64 whole(double value) {
    // NaN and infinities become 0; finite values are cut toward zero, so 7.9 becomes 7 and -7.9
    // becomes -7.
    return std::isfinite(value) ? qint64(std::trunc(value)) : 0;
}

fs::path fs_path(const QString& path) {
#ifdef _WIN32
    return fs::path(path.toStdWString());
#else
    // QFile::encodeName gives the name in the local 8-bit file name encoding that the filesystem
    // API expects here; Windows takes the wide string directly.
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

bool bigger_or_equal(const QPixmap& a, const QPixmap& b) {
    // Both sides must be at least as large, so a wider but shorter pixmap does not count as
    // bigger.
    return a.width() >= b.width() && a.height() >= b.height();
}

} // namespace

QString cache_key(const QString& url, double size, double radius) {
    // Example: radius 5 gives 5 / 2 = 2 remainder 1, an exact half with even quotient, so r4; size
    // 100 gives 12 remainder 4, also even, so s96, while size 108 rounds to s112. Negative inputs
    // end at 0 through the max.
    const qint64 r = std::max<qint64>(0, round_half_even_div(whole(radius), 2) * 2);
    const qint64 s = std::max<qint64>(0, round_half_even_div(whole(size), 8) * 8);
    // A Subsonic server's addresses carry the account's credentials, salted anew each time: the
    // cover is the same whatever they say, and they never reach a file name.
    return QStringLiteral("%1|r%2|s%3").arg(subsonic::loggable(url.trimmed())).arg(r).arg(s);
}

CoverCacheLimits CoverCacheLimits::from(const AppConfig& config) {
    CoverCacheLimits limits;
    limits.folder = config.cover_cache_dir;
    limits.capacity = config.cover_memory_capacity;
    limits.max_bytes = config.cover_disk_max_bytes;
    limits.max_files = config.cover_disk_max_files;
    return limits;
}

namespace {
CoverCacheLimits with_min_capacity(CoverCacheLimits limits) {
    // A capacity below 10, including 0 or a negative value, becomes 10.
    limits.capacity = std::max(10, limits.capacity);
    return limits;
}
} // namespace

CoverCache::CoverCache(CoverCacheLimits limits) : _limits(with_min_capacity(std::move(limits))) {
    // A failed mkpath is not reported; reads then miss and writes fail quietly.
    if (!_limits.folder.isEmpty()) QDir().mkpath(_limits.folder);
}

QString CoverCache::_key_to_path(const QString& key) const {
    if (_limits.folder.isEmpty()) return {};
    // Equal keys give the same 40-digit name, free of the characters a URL key contains.
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir(_limits.folder).filePath(QString::fromLatin1(digest) + QStringLiteral(".png"));
}

void CoverCache::_touch_file(const QString& path) {
    std::error_code ec;
    // The modification time serves as the last-use time that _enforce_disk_limits evicts by; a
    // failure is swallowed through ec.
    fs::last_write_time(fs_path(path), fs::file_time_type::clock::now(), ec);
}

QImage CoverCache::read_disk_image(const QString& key) const {
    const QString path = _key_to_path(key);
    // An empty path means there is no disk level.
    if (path.isEmpty() || !QFile::exists(path)) return {};
    QImage image;
    if (!image.load(path, "PNG") || image.isNull()) return {};
    // Touched only after a successful decode, so an unreadable file keeps its old time and stays
    // early in line for eviction.
    _touch_file(path);
    return image;
}

QPixmap CoverCache::_load_from_disk(const QString& key) const {
    QImage image = read_disk_image(key);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(std::move(image));
}

void CoverCache::_remember_in_memory(const QString& key, const QPixmap& pixmap) {
    if (pixmap.isNull()) return;
    // A key stored again replaces its old node so it appears in the list once; this also covers
    // two threads loading the same key from disk in get.
    if (const auto it = _map.find(key); it != _map.end()) {
        _order.erase(it.value());
        _map.erase(it);
    }
    // The back of the list is the most recent end; the stored iterator stays valid while other
    // nodes are spliced or erased.
    _order.emplace_back(key, pixmap);
    _map.insert(key, std::prev(_order.end()));
    // Evicts from the front, the least recently used, until the count is back within capacity.
    while (int(_order.size()) > _limits.capacity) {
        _map.remove(_order.front().first);
        _order.pop_front();
    }
}

std::optional<QPixmap> CoverCache::peek(const QString& key) {
    QMutexLocker locker(&_lock);
    const auto it = _map.find(key);
    if (it == _map.end()) return std::nullopt;
    // splice moves the node to the most recent end without invalidating the iterator held in _map.
    _order.splice(_order.end(), _order, it.value());
    return it.value()->second;
}

std::optional<QPixmap> CoverCache::get(const QString& key) {
    if (key.isEmpty()) return std::nullopt;
    // peek takes and releases the lock itself; the disk read below runs unlocked, so decoding
    // never holds it.
    if (auto hit = peek(key)) return hit;
    QPixmap loaded = _load_from_disk(key);
    if (loaded.isNull()) return std::nullopt;
    QMutexLocker locker(&_lock);
    _remember_in_memory(key, loaded);
    return loaded;
}

void CoverCache::set(const QString& key, const QPixmap& pixmap) {
    if (key.isEmpty() || pixmap.isNull()) return;
    {
        // A store never makes a key's image smaller: a larger picture already known (in
        // memory or on disk) keeps its place.
        QMutexLocker locker(&_lock);
        // Example: memory holds 256x256 and a 128x128 arrives; the 256x256 stays and is only
        // marked as recently used.
        if (const auto it = _map.find(key); it != _map.end() && bigger_or_equal(it.value()->second, pixmap)) {
            _order.splice(_order.end(), _order, it.value());
        } else {
            // On a miss or a smaller entry in memory, the disk file is compared too, so a larger
            // file beats the new pixmap.
            const QPixmap on_disk = _load_from_disk(key);
            _remember_in_memory(key,
                                !on_disk.isNull() && bigger_or_equal(on_disk, pixmap) ? on_disk : pixmap);
        }
    }
    // The new pixmap is passed, but it is written only when the key has no file yet.
    _save_to_disk(key, pixmap);
}

void CoverCache::_save_to_disk(const QString& key, const QPixmap& pixmap) {
    const QString path = _key_to_path(key);
    if (path.isEmpty()) return;
    // An existing file is never rewritten, whatever the new pixmap's size; only its time is
    // refreshed.
    if (QFile::exists(path)) {
        _touch_file(path);
        return;
    }
    // Written under another name and renamed, so a reader never sees half a file.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && pixmap.save(&file, "PNG"))
        file.commit();
    else
        file.cancelWriting();
    // Runs after every attempted write, failed or not.
    _enforce_disk_limits();
}

void CoverCache::_enforce_disk_limits() {
    struct FileInfo {
        fs::path path;
        qint64 size;
        fs::file_time_type time;
    };
    std::vector<FileInfo> files;
    qint64 total = 0;
    std::error_code ec;
    fs::directory_iterator it(fs_path(_limits.folder), ec);
    if (ec) return;
    for (const fs::directory_entry& entry : it) {
        std::error_code entry_ec;
        // Entries whose type, size or time cannot be read are neither counted nor removed; every
        // other regular file counts, whatever its name.
        if (!entry.is_regular_file(entry_ec) || entry_ec) continue;
        const auto size = entry.file_size(entry_ec);
        if (entry_ec) continue;
        const auto time = entry.last_write_time(entry_ec);
        if (entry_ec) continue;
        files.push_back({entry.path(), qint64(size), time});
        total += qint64(size);
    }
    qint64 count = qint64(files.size());
    const auto within = [&] { return total <= _limits.max_bytes && count <= _limits.max_files; };
    if (within()) return;
    // Oldest modification time first; stable_sort keeps directory order among equal times.
    std::stable_sort(files.begin(), files.end(),
                     [](const FileInfo& a, const FileInfo& b) { return a.time < b.time; });
    for (const FileInfo& file : files) {
        if (within()) break;
        std::error_code remove_ec;
        // A file that cannot be removed leaves the totals unchanged, and the loop goes on to the
        // next.
        if (fs::remove(file.path, remove_ec) && !remove_ec) {
            total -= file.size;
            count -= 1;
        }
    }
}

void CoverCache::clear() {
    QMutexLocker locker(&_lock);
    _map.clear();
    _order.clear();
}

std::pair<int, qint64> CoverCache::clear_disk_cache() {
    int removed = 0;
    qint64 freed = 0;
    if (!_limits.folder.isEmpty()) {
        std::error_code ec;
        fs::directory_iterator it(fs_path(_limits.folder), ec);
        if (!ec) {
            for (const fs::directory_entry& entry : it) {
                std::error_code entry_ec;
                if (!entry.is_regular_file(entry_ec) || entry_ec) continue;
                auto size = entry.file_size(entry_ec);
                // A file whose size cannot be read is still removed and counted, but adds 0 to the
                // bytes freed.
                if (entry_ec) size = 0;
                std::error_code remove_ec;
                if (fs::remove(entry.path(), remove_ec) && !remove_ec) {
                    removed += 1;
                    freed += qint64(size);
                }
            }
        }
    }
    // Memory is emptied even when the folder could not be listed.
    clear();
    return {removed, freed};
}

int CoverCache::memory_size() const {
    QMutexLocker locker(&_lock);
    return int(_order.size());
}

} // namespace tavrin
