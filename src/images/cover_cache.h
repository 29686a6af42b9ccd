#pragma once

// Covers cut to the size and corner radius of the place that shows them, kept in two levels:
// a small least-recently-used memory level of ready-to-paint pixmaps and a disk level of PNG
// files (their modification time marks their last use) bounded in bytes and in files, oldest
// out first. The cache never reports a disk or image problem: an unreadable file is a miss,
// a failed write leaves the cache without that file.

#include "core/app/app_config.h"

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QRecursiveMutex>
#include <QString>

#include <list>
#include <optional>
#include <utility>

namespace tavrin {

// The key of one cover at one size and radius: "URL|rR|sS", the URL trimmed, the radius
// rounded to an even number and the size to a multiple of 8 (exact halves to the even
// neighbour), both at least 0. Fractions are cut toward zero first.
QString cache_key(const QString& url, double size = 0, double radius = 0);

struct CoverCacheLimits {
    QString folder;       // empty: no disk level at all
    int capacity = 50;    // images held in memory, at least 10
    qint64 max_bytes = 0; // total size of the files in the folder
    int max_files = 0;    // number of files in the folder

    // The folder and limits of a configuration.
    static CoverCacheLimits from(const AppConfig& config);
};

class CoverCache {
public:
    // Creates the folder when it is missing.
    explicit CoverCache(CoverCacheLimits limits = {});
    CoverCache(const CoverCache&) = delete;
    CoverCache& operator=(const CoverCache&) = delete;

    // Memory first, then disk (a disk hit refreshes the file's time and enters memory).
    std::optional<QPixmap> get(const QString& key);
    // Keeps the larger of what is known for the key in memory; writes a file only for a key
    // that has none yet (an existing file just gets a fresh time stamp).
    void set(const QString& key, const QPixmap& pixmap);
    // The memory level alone: never touches the disk, so it is cheap on the interface thread.
    std::optional<QPixmap> peek(const QString& key);
    // The key's file decoded, its time stamp refreshed; a null image when there is none or it
    // does not decode. Safe on any thread: image loaders read disk hits on their own thread so
    // that the interface thread never decodes.
    QImage read_disk_image(const QString& key) const;
    // Empties the memory level; the files stay.
    void clear();
    // Deletes every regular file in the folder and empties memory: (files removed, bytes freed).
    std::pair<int, qint64> clear_disk_cache();

    const CoverCacheLimits& limits() const { return _limits; }
    int memory_size() const;
    QString _key_to_path(const QString& key) const;

private:
    static void _touch_file(const QString& path);
    QPixmap _load_from_disk(const QString& key) const;
    void _save_to_disk(const QString& key, const QPixmap& pixmap);
    void _enforce_disk_limits();
    void _remember_in_memory(const QString& key, const QPixmap& pixmap);

    using Entry = std::pair<QString, QPixmap>;
    const CoverCacheLimits _limits;
    mutable QRecursiveMutex _lock;
    std::list<Entry> _order; // least recently used first
    QHash<QString, std::list<Entry>::iterator> _map;
};

} // namespace tavrin
