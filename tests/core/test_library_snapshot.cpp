// The binary snapshot beside the cache file: written after a slow load, used by the next one
// with the same records and indexes, and refused (then replaced) whenever it is damaged, of
// another format, or no longer matches its cache file.

#include "core/library/library_manager.h"
#include "core/library/library_reader.h"
#include "core/library/library_snapshot.h"
#include "core/library/search_index.h"
#include "core/library/track_identity_index.h"
#include "support/files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using namespace tavrin;
using namespace tavrin::test;

namespace {

const QString SERVER = QStringLiteral("http://127.0.0.1:9");

// JSON written with single quotes, which keeps the test data readable (moc cannot read raw
// string literals).
std::string q(const char* text) {
    return QByteArray(text).replace('\'', '"').toStdString();
}

// A library with every kind of value a record keeps: shared albums, discs, numbers and texts
// of every shape, keys the program does not read, a track without a URL.
QByteArray library_json(const QString& first_artist = QStringLiteral("Кино")) {
    Json lib = Json::parse(
        q("[{'artist': 'Кино', 'cover': '/covers/kino.jpg', 'country': 'RU', 'albums': ["
          "  {'title': '01 - Группа крови', 'album_id': 12, 'cover': '/c/1.jpg', 'first_seen': 1700000000, "
          "'year': 1988,"
          "   'discs': [{'number': 1, 'title': 'One'}, {'number': 2, 'x': [1, {'y': null}]}],"
          "   'tracks': ["
          "     {'title': '01 - Группа крови', 'url': '/s/1.mp3', 'duration': 285000, 'disc_number': 1,"
          "      'disc_track_number': 1},"
          "     {'title': 'Закрой за мной дверь', 'url': '/s/2.mp3', 'duration': 2.5, 'disc_number': 2,"
          "      'artist_name': 'Цой', '_x': {'deep': [true, false, -7, 1.5e300, 'é']}},"
          "     {'title': 1999, 'album_id': ' 77 ', 'duration': null}]},"
          "  {'title': 'Звезда по имени Солнце', 'album_id': 'shared', 'tracks': []}]},"
          " {'artist': 'Aria', 'albums': ["
          "  {'title': 'Звезда по имени Солнце', 'album_id': 'shared', 'tracks': ["
          "    {'title': 'Звезда по имени Солнце', 'url': 'http://example.org/s/3.mp3',"
          "     'duration': 18446744073709551615}]},"
          "  {'title': 'Hero of Asphalt 7c2', 'tracks': [{'title': 'Rose Street', 'url': '/s/4.mp3'}]}]},"
          " {'artist': '', 'albums': [{'title': 'Nameless', 'tracks': [{'title': 'x', 'url': "
          "'/s/5.mp3'}]}]}]"));
    lib[0]["artist"] = first_artist.toStdString();
    return QByteArray::fromStdString(lib.dump(2));
}

// Whether the snapshot at `snapshot` would be used for the cache file as it is now, given its
// stamp or told to take it; the two must agree.
struct SnapshotCheck {
    QString cache, snapshot, server;
    bool usable() const {
        const library_io::CacheStamp now = library_io::cache_stamp(cache);
        const bool by_stamp = library_io::read_snapshot(snapshot, now, server).has_value();
        library_io::CacheStamp taken;
        const bool by_file = library_io::read_snapshot_of(snapshot, cache, server, &taken).has_value();
        if (by_stamp != by_file || (by_file && taken != now))
            QTest::qFail("a snapshot told to stamp the cache file decided otherwise", __FILE__, __LINE__);
        return by_stamp;
    }
};

QStringList search_lines(LibraryManager& m, const QString& query) {
    QStringList out;
    for (const SearchResult& r : m.fast_search(query))
        out << r.type + '|' + r.artist_name + '|' + r.album_title.value_or("-") + '|' +
                   r.track_title.value_or("-") + '|' + r.artist_names.join(',');
    return out;
}

void flip_byte(const QString& path, qint64 at) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(at));
    char c = 0;
    QVERIFY(f.getChar(&c));
    QVERIFY(f.seek(at));
    QVERIFY(f.putChar(char(c ^ 0x10)));
}

} // namespace

class TestLibrarySnapshot : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QString _cache, _snapshot;

    std::shared_ptr<LibraryManager> manager() {
        return std::make_shared<LibraryManager>(LibraryManager::Options{tavrin_server(SERVER), _cache, {}});
    }

    // A cache file and its snapshot, as a first start leaves them.
    void make_snapshot(const QByteArray& json) {
        QVERIFY(write_file(_cache, json));
        QFile::remove(_snapshot);
        auto m = manager();
        QVERIFY(m->prefill_from_cache());
        QVERIFY(m->write_due_snapshot());
        QVERIFY(QFile::exists(_snapshot));
    }

private slots:
    void init() {
        LibraryManager::clear_cache();
        _cache = _dir.filePath("cache/library_cache.json");
        _snapshot = _dir.filePath("cache/library_cache.snapshot");
        QCOMPARE(library_io::snapshot_path(_cache), _snapshot);
        QFile::remove(_cache);
        QFile::remove(_snapshot);
        QDir(_snapshot).removeRecursively();
    }

    // The snapshot gives the same records, in the file's order, and the same indexes as the
    // cache file read and indexed anew; a start from it leaves nothing to write.
    void written_and_used() {
        make_snapshot(library_json());
        auto parsed = manager();
        QFile::remove(_snapshot);
        QVERIFY(parsed->prefill_from_cache());
        make_snapshot(library_json());
        auto fast = manager();
        QVERIFY(fast->prefill_from_cache());
        QVERIFY(!fast->write_due_snapshot()); // it came from the snapshot

        QVERIFY(same_content(fast->library(), parsed->library()));
        for (const char* query : {"кино", "звезда", "группа крови", "rose", "1999", "a", "zzz"})
            QCOMPARE(search_lines(*fast, QString::fromUtf8(query)),
                     search_lines(*parsed, QString::fromUtf8(query)));
        for (const char* id : {"shared", "12", "77", "none"})
            QCOMPARE(fast->get_artists_for_album_id(QString::fromUtf8(id)),
                     parsed->get_artists_for_album_id(QString::fromUtf8(id)));
        for (const char* url : {"/s/1.mp3", "http://127.0.0.1:9/s/4.mp3", "/s/3.mp3"}) {
            const auto a = fast->identities()->tracks_with_keys({QString::fromUtf8(url)});
            const auto b = parsed->identities()->tracks_with_keys({QString::fromUtf8(url)});
            QCOMPARE(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i)
                QVERIFY(*a[i].track == *b[i].track);
        }
        QVERIFY(fast->identities()->artist_by_trimmed_name("Aria"));
        // Search results hold the manager's own records.
        const auto hits = fast->fast_search("rose");
        QVERIFY(!hits.empty());
        QCOMPARE(hits.front().artist_obj, fast->library()[1]);
        // A record outlives the library it was read with.
        const TrackPtr kept = fast->library()[1]->albums[1]->tracks[0];
        fast.reset();
        QCOMPARE(kept->title, QStringLiteral("Rose Street"));
        // The search thread's manager reads it too (and writes none).
        LibraryManager reader(LibraryManager::Options{
            tavrin_server(SERVER), _cache, {}, false, LibraryManager::Options::Snapshot::read});
        ArtistList sorted = parsed->library();
        library_io::sort_artists(sorted);
        QVERIFY(same_content(reader.load_library(), sorted));
    }

    // Every way a snapshot can stop matching: refused, the cache file read instead, and a new
    // snapshot written in its place.
    void damaged_or_stale_snapshots_are_refused_and_replaced_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("truncated") << "truncated" << true;
        QTest::newRow("flipped byte in the header") << "flip 20" << true;
        QTest::newRow("flipped byte in the records") << "flip 300" << true;
        QTest::newRow("flipped byte in the indexes") << "flip -100" << true;
        QTest::newRow("older format") << "version" << true;
        QTest::newRow("other library") << "other library" << true;
        QTest::newRow("changed cache file") << "changed cache" << true;
        QTest::newRow("other server") << "other server" << true;
        QTest::newRow("empty file") << "empty" << true;
        QTest::newRow("a directory in its place") << "directory" << false;
    }
    void damaged_or_stale_snapshots_are_refused_and_replaced() {
        QFETCH(QString, damage);
        QFETCH(bool, replaced);
        make_snapshot(library_json());
        const QByteArray good = read_file(_snapshot);
        QString server = SERVER;
        if (damage == "truncated") {
            QVERIFY(write_file(_snapshot, good.left(good.size() - 9)));
        } else if (damage.startsWith("flip")) {
            const qint64 at = damage.mid(5).toLongLong();
            flip_byte(_snapshot, at >= 0 ? at : good.size() + at);
        } else if (damage == "version") {
            std::string bytes = good.toStdString();
            bytes[8] = char(bytes[8] - 1); // the format's version, one before this one
            library_io::reseal_snapshot(bytes);
            QVERIFY(write_file(_snapshot, QByteArray::fromStdString(bytes)));
        } else if (damage == "other library") {
            // A sound snapshot, made for another cache file of the same size.
            make_snapshot(library_json(QStringLiteral("Ляпис")));
            QVERIFY(write_file(_cache, library_json(QStringLiteral("Алиса"))));
        } else if (damage == "changed cache") {
            QVERIFY(write_file(_cache, library_json().replace("Rose Street", "Rose Avenue")));
        } else if (damage == "other server") {
            server = QStringLiteral("http://127.0.0.1:10");
        } else if (damage == "empty") {
            QVERIFY(write_file(_snapshot, {}));
        } else if (damage == "directory") {
            QVERIFY(QFile::remove(_snapshot));
            QVERIFY(QDir().mkpath(_snapshot + "/inside"));
        }
        const QByteArray cache_before = read_file(_cache);
        const SnapshotCheck check{_cache, _snapshot, server};
        QVERIFY(!check.usable());

        LibraryManager m(LibraryManager::Options{tavrin_server(server), _cache, {}});
        QVERIFY(m.prefill_from_cache());
        QVERIFY(same_content(m.library(), library_io::parse_library(cache_before.toStdString())));
        QCOMPARE(m.write_due_snapshot(), replaced);
        QCOMPARE(check.usable(), replaced);
        QCOMPARE(read_file(_cache), cache_before); // the cache file is never touched
    }

    // A process that dies while it writes a snapshot leaves the last whole one in place (or
    // none), never a part of the new one under the snapshot's name.
    void a_write_cut_short_by_a_crash_is_never_read() {
        make_snapshot(library_json());
        const QByteArray good = read_file(_snapshot);
        // The new library is larger than the file size the writing process may reach.
        Json big = Json::parse(library_json().toStdString());
        for (int i = 0; i < 2000; ++i)
            big[1]["albums"][1]["tracks"].push_back(
                {{"title", "Track " + std::to_string(i)}, {"url", "/s/many/" + std::to_string(i) + ".mp3"}});
        QVERIFY(write_file(_cache, QByteArray::fromStdString(big.dump())));
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit size{64 * 1024, 64 * 1024}, no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::setrlimit(RLIMIT_FSIZE, &size); // the write past it ends the process with SIGXFSZ
            LibraryManager m(LibraryManager::Options{tavrin_server(SERVER), _cache, {}});
            m.prefill_from_cache();
            m.write_due_snapshot();
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGXFSZ);
        QCOMPARE(read_file(_snapshot), good); // the old snapshot, whole
        QVERIFY(!(SnapshotCheck{_cache, _snapshot, SERVER}.usable()));
        auto m = manager();
        QVERIFY(m->prefill_from_cache());
        QCOMPARE(m->library()[1]->albums[1]->tracks.size(), std::size_t(2001));
    }

    // The search thread's first load with the server out of reach finds only what the cache file
    // holds: it leaves the file's bytes alone (here not as the program would write them), so the
    // next start still reads the snapshot.
    void a_search_load_keeps_the_snapshot_of_the_next_start() {
        make_snapshot(QByteArray::fromStdString(Json::parse(library_json().toStdString()).dump()));
        const QByteArray cache_before = read_file(_cache);
        LibraryManager reader(LibraryManager::Options{
            tavrin_server(SERVER), _cache, {}, false, LibraryManager::Options::Snapshot::read});
        QCOMPARE(reader.load_library().size(), std::size_t(3));
        QCOMPARE(read_file(_cache), cache_before);
        QVERIFY((SnapshotCheck{_cache, _snapshot, SERVER}.usable()));
        auto next = manager();
        QVERIFY(next->prefill_from_cache());
        QVERIFY(!next->write_due_snapshot()); // it came from the snapshot
    }

    // Written to and read from memory, as the fuzz target does: what comes back is what went in.
    void round_trip_through_a_device() {
        const ArtistList artists = library_io::parse_library(library_json().toStdString());
        library_io::LibrarySnapshot snapshot;
        snapshot.library = artists;
        snapshot.index = SearchIndex::build(artists, &snapshot.album_ids);
        snapshot.identities = std::make_shared<const TrackIdentityIndex>(artists, SERVER);
        const library_io::CacheStamp stamp{123, 456};
        QBuffer buffer;
        QVERIFY(buffer.open(QIODevice::ReadWrite));
        QVERIFY(library_io::write_snapshot(buffer, stamp, SERVER, snapshot));
        QVERIFY(buffer.seek(0));
        const auto back = library_io::read_snapshot(buffer, stamp, SERVER);
        QVERIFY(back);
        QVERIFY(same_content(back->library, artists));
        QCOMPARE(back->album_ids, snapshot.album_ids);
        QCOMPARE(back->index->size(), snapshot.index->size());
        for (std::size_t i = 0; i < snapshot.index->size(); ++i) {
            QCOMPARE(back->index->entry(i).full_text, snapshot.index->entry(i).full_text);
            QCOMPARE(back->index->entry(i).artist_names, snapshot.index->entry(i).artist_names);
        }
        const auto source = library_io::snapshot_source(buffer.data().toStdString());
        QVERIFY(source && source->first == stamp && source->second == SERVER);
        // Every byte counts: one changed byte and it is refused, resealed or not.
        std::string bytes = buffer.data().toStdString();
        bytes[bytes.size() / 2] ^= 1;
        QByteArray changed = QByteArray::fromStdString(bytes);
        QBuffer in(&changed);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QVERIFY(!library_io::read_snapshot(in, stamp, SERVER));
    }
};

QTEST_GUILESS_MAIN(TestLibrarySnapshot)
#include "test_library_snapshot.moc"
