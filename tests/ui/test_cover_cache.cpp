// The two-level cover cache in a temporary folder: key rounding, the memory level's order, the
// disk level's time stamps and limits, and folders with files it did not write.

#include "images/cover_cache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

QPixmap square(int side, QColor colour = Qt::green) {
    QPixmap p(side, side);
    p.fill(colour);
    return p;
}

fs::path native(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

// Sets a file's modification time to `seconds_ago` before now.
void age(const QString& path, int seconds_ago) {
    fs::last_write_time(native(path), fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

qint64 seconds_old(const QString& path) {
    return std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                            fs::last_write_time(native(path)))
        .count();
}

QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

class TestCoverCache : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    CoverCacheLimits limits(int capacity = 50, qint64 max_bytes = 1 << 30, int max_files = 2000) {
        return {_dir->path(), capacity, max_bytes, max_files};
    }

private slots:
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void key_rounding_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("radius");
        QTest::addColumn<QString>("key");
        QTest::newRow("album card") << "  /covers/a.jpg \t" << 150.0 << 14.0 << "/covers/a.jpg|r14|s152";
        QTest::newRow("album header") << "/c" << 180.0 << 14.0 << "/c|r14|s176";
        QTest::newRow("track row") << "/c" << 36.0 << 4.0 << "/c|r4|s32";
        QTest::newRow("all-artists row") << "/c" << 42.0 << 21.0 << "/c|r20|s40";
        QTest::newRow("nothing") << "/c" << 0.0 << 0.0 << "/c|r0|s0";
        QTest::newRow("odd radii to multiples of 4") << "/c" << 56.0 << 5.0 << "/c|r4|s56";
        QTest::newRow("7 up to 8") << "/c" << 120.0 << 7.0 << "/c|r8|s120";
        QTest::newRow("1 down to 0") << "/c" << 12.0 << 1.0 << "/c|r0|s16";
        QTest::newRow("size 20 to 16") << "/c" << 20.0 << 60.0 << "/c|r60|s16";
        QTest::newRow("size 4 to 0") << "/c" << 4.0 << 0.0 << "/c|r0|s0";
        QTest::newRow("fractions cut first") << "/c" << 151.9 << 14.9 << "/c|r14|s152";
        QTest::newRow("negatives") << "/c" << -40.0 << -6.0 << "/c|r0|s0";
    }
    void key_rounding() {
        QFETCH(QString, url);
        QFETCH(double, size);
        QFETCH(double, radius);
        QFETCH(QString, key);
        QCOMPARE(cache_key(url, size, radius), key);
    }

    // The least recently used key leaves first; a hit makes a key recent again.
    void memory_order() {
        CoverCache cache({QString(), 10, 0, 0}); // memory only
        for (int i = 0; i < 10; ++i)
            cache.set(QString::number(i), square(8));
        QVERIFY(cache.get(QStringLiteral("0"))); // 1 is now the oldest
        cache.set(QStringLiteral("new"), square(8));
        QCOMPARE(cache.memory_size(), 10);
        QVERIFY(cache.get(QStringLiteral("0")));
        QVERIFY(!cache.get(QStringLiteral("1")));
        QVERIFY(cache.get(QStringLiteral("2")));
        QCOMPARE(CoverCache({QString(), 3, 0, 0}).limits().capacity, 10); // never below 10
    }

    // A disk hit decodes the file, enters memory and marks the file as just used.
    void disk_hit_refreshes_the_time_stamp() {
        {
            CoverCache writer(limits());
            writer.set(QStringLiteral("k"), square(20, Qt::blue));
        }
        CoverCache cache(limits());
        const QString path = cache._key_to_path(QStringLiteral("k"));
        QVERIFY(QFile::exists(path));
        QVERIFY(path.endsWith(QStringLiteral(".png")));
        age(path, 3600);
        const auto hit = cache.get(QStringLiteral("k"));
        QVERIFY(hit);
        QCOMPARE(hit->size(), QSize(20, 20));
        QCOMPARE(hit->toImage().pixelColor(5, 5), QColor(Qt::blue));
        QVERIFY(seconds_old(path) < 60);
        QCOMPARE(cache.memory_size(), 1);

        // `peek` sees only memory.
        cache.clear();
        QVERIFY(!cache.peek(QStringLiteral("k")));
        QCOMPARE(cache.read_disk_image(QStringLiteral("k")).size(), QSize(20, 20));
        QVERIFY(!cache.peek(QStringLiteral("k")));

        // `clear` leaves the disk alone; `clear_disk_cache` removes every file, whatever its name.
        cache.clear();
        QVERIFY(cache.get(QStringLiteral("k")));
        QFile other(_dir->filePath(QStringLiteral("notes.txt")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("12345");
        other.close();
        const qint64 png_size = QFileInfo(path).size();
        QCOMPARE(cache.clear_disk_cache(), std::make_pair(2, png_size + 5));
        QVERIFY(!cache.get(QStringLiteral("k")));
        QCOMPARE(cache.memory_size(), 0);

        CoverCache gone({_dir->filePath(QStringLiteral("no-such-folder")), 50, 1, 1});
        QCOMPARE(gone.clear_disk_cache(), std::make_pair(0, qint64(0)));
    }

    // A store never makes a key's picture smaller, and never rewrites an existing file.
    void never_smaller() {
        CoverCache cache(limits());
        cache.set(QStringLiteral("k"), square(150, Qt::red));
        const QString path = cache._key_to_path(QStringLiteral("k"));
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        age(path, 3600);

        cache.set(QStringLiteral("k"), square(100, Qt::blue));
        QCOMPARE(cache.get(QStringLiteral("k"))->size(), QSize(150, 150));
        QVERIFY(seconds_old(path) < 60);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);

        // After a restart the larger picture on disk wins over a smaller new one.
        CoverCache restarted(limits());
        restarted.set(QStringLiteral("k"), square(100, Qt::blue));
        QCOMPARE(restarted.get(QStringLiteral("k"))->size(), QSize(150, 150));

        // A larger picture does replace the smaller one in memory (the file stays as it is).
        restarted.set(QStringLiteral("k"), square(200, Qt::blue));
        QCOMPARE(restarted.get(QStringLiteral("k"))->size(), QSize(200, 200));
    }

    void empty_keys_and_null_pictures_change_nothing() {
        CoverCache cache(limits());
        cache.set(QString(), square(10));
        cache.set(QStringLiteral("k"), QPixmap());
        QCOMPARE(cache.memory_size(), 0);
        QVERIFY(files_in(_dir->path()).isEmpty());
        QVERIFY(!cache.get(QString()));
    }

    // The file limit: one file over it removes exactly the oldest file, whatever wrote it.
    void file_limit_removes_the_oldest() {
        CoverCache cache(limits(50, 1 << 30, 5));
        for (int i = 0; i < 5; ++i) {
            cache.set(QStringLiteral("k%1").arg(i), square(4));
            age(cache._key_to_path(QStringLiteral("k%1").arg(i)), 1000 - i * 10);
        }
        age(cache._key_to_path(QStringLiteral("k2")), 5000); // the oldest, though not the first
        cache.set(QStringLiteral("k5"), square(4));
        const QStringList left = files_in(_dir->path());
        QCOMPARE(left.size(), 5);
        QVERIFY(!QFile::exists(cache._key_to_path(QStringLiteral("k2"))));
    }

    // The byte limit: oldest files go until the total is within it, and no further. Files the
    // cache did not write (and cannot decode) count like any other.
    void byte_limit_removes_oldest_until_within() {
        const auto write = [&](const QString& name, int bytes, int seconds_ago) {
            QFile f(_dir->filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(bytes, 'x'));
            f.close();
            age(f.fileName(), seconds_ago);
        };
        write(QStringLiteral("a.bin"), 4000, 400);
        write(QStringLiteral("b.png"), 4000, 300); // not a PNG at all
        write(QStringLiteral("c.bin"), 4000, 200);
        CoverCache cache(limits(50, 6000, 2000));
        QVERIFY(!cache.get(QStringLiteral("b")));     // nothing decodes, nothing crashes
        cache.set(QStringLiteral("new"), square(16)); // a small PNG: the total passes 6000
        QCOMPARE(files_in(_dir->path()),
                 QStringList({QStringLiteral("c.bin"), QFileInfo(cache._key_to_path("new")).fileName()}));
    }

    // A cover folder that cannot be written (here a file stands where the folder should be):
    // the memory level still works and nothing is reported.
    void unwritable_folder() {
        QFile blocker(_dir->filePath(QStringLiteral("covers")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        CoverCache cache({blocker.fileName(), 50, 1, 1});
        cache.set(QStringLiteral("k"), square(10));
        QVERIFY(cache.get(QStringLiteral("k")));
        QCOMPARE(files_in(_dir->path()), QStringList{QStringLiteral("covers")});
    }

    // A key's file that cannot be read (here a folder in its place) is a miss, and a store for
    // that key keeps its picture in memory.
    void unreadable_file_is_a_miss() {
        CoverCache cache(limits(50, 1, 1));
        const QString path = cache._key_to_path(QStringLiteral("k"));
        QVERIFY(QDir().mkpath(path));
        QVERIFY(!cache.get(QStringLiteral("k")));
        cache.set(QStringLiteral("k"), square(10));
        QCOMPARE(cache.get(QStringLiteral("k"))->size(), QSize(10, 10));
        QVERIFY(QFileInfo(path).isDir());
    }
};

QTEST_MAIN(TestCoverCache)
#include "test_cover_cache.moc"
