// Playlists in the client: .m3u files read in their encodings, matched to the library and
// written back; edits laid over a playlist as the server lays them; and the playlists kept in
// step with the real server: edits shown at once, kept on disk while the server is away and
// sent later, two machines editing one playlist.

#include "core/accounts/account_manager.h"
#include "core/library/liked_album.h"
#include "core/library/track_identity_index.h"
#include "core/playlists/m3u.h"
#include "core/playlists/playlist.h"
#include "core/playlists/playlist_album.h"
#include "core/playlists/playlist_sync.h"
#include "support/accounts.h"
#include "support/server_process.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Library tracks that the match tests resolve against, each as stream URL, artist and title. The
// data rows choose their expected URL by index into this list, so reordering it changes every
// expected result.
std::vector<m3u::LibraryTrack> library() {
    return {{"/stream/%D0%9A%D0%B8%D0%BD%D0%BE/01%20-%20%D0%93%D1%80%D1%83%D0%BF%D0%BF%D0%B0.mp3", "Кино",
             "Группа крови"},
            {"/stream/Low%20Roar/Once/01%20-%20Bones.mp3", "Low Roar", "Bones"},
            {"/stream/Low%20Roar/Once/02%20-%20Half%20Asleep.mp3", "Low Roar", "Half Asleep"},
            {"/stream/Other/Motorhead/Ace.mp3", "Motörhead", "Ace of Spades"}};
}

// Builds the server's manifest: one artist "A" with one album "Al" of five tracks, T0 to T4, at
// /stream/A/0.mp3 to /stream/A/4.mp3, each with duration 100. The sync tests put only these URLs
// into playlists.
QByteArray manifest() {
    QByteArray tracks;
    for (int i = 0; i < 5; ++i)
        tracks += QByteArray(i ? "," : "") + "{\"title\": \"T" + QByteArray::number(i) +
                  "\", \"url\": \"/stream/A/" + QByteArray::number(i) + ".mp3\", \"duration\": 100}";
    return "[{\"artist\": \"A\", \"albums\": [{\"title\": \"Al\", \"tracks\": [" + tracks + "]}]}]";
}

// URL of the i-th manifest track, for example track(3) is "/stream/A/3.mp3". Only 0 to 4 exist on
// the server.
QString track(int i) {
    return QStringLiteral("/stream/A/%1.mp3").arg(i);
}

// Returns the track URLs in playlist order, or an empty list when the playlist is absent, so waits
// can compare against an expected list without checking for nullopt first.
QStringList urls_of(const std::optional<Playlist>& p) {
    QStringList out;
    if (p)
        for (const auto& t : p->tracks)
            out << t.url;
    return out;
}

} // namespace

// One server process is started for all tests. Each sync test signs in a fresh unique_login(), so
// playlists left by earlier tests never appear in its lists.
class TestPlaylists : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    // Holds the disk copies that PlaylistSync writes. The offline test depends on its file
    // outliving the sync object that wrote it.
    QTemporaryDir _dir;

    // Builds a new AccountManager against the running server and either registers (create) or logs
    // in with the fixed password. It returns nullptr when that fails, so callers can QVERIFY the
    // result.
    std::shared_ptr<AccountManager> signed_in(const QString& login, bool create) {
        auto manager = std::make_shared<AccountManager>(account_options(_server->url(), {}));
        const bool ok = create ? manager->register_account(login, QStringLiteral("pw"), false)
                               : manager->login(login, QStringLiteral("pw"), false);
        return ok ? manager : nullptr;
    }

private slots:
    // The manifest is written before start so the server serves the five tracks. QVERIFY2 prints
    // the server's own error text if start fails.
    void initTestCase() {
        _server = std::make_unique<ServerProcess>(QString(), QString(), account_server_args());
        QVERIFY(_server->write_manifest(manifest()));
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }
    void cleanupTestCase() { _server->stop(); }

    void files_are_read_in_their_encoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // Each row gives raw file bytes and the text that decode must produce from them.
        QCOMPARE(m3u::decode(bytes), text);
    }
    void files_are_read_in_their_encoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-8") << QByteArray("Кино.mp3") << QStringLiteral("Кино.mp3");
        // The byte order mark at the front must not appear in the decoded text.
        QTest::newRow("UTF-8 with a mark") << QByteArray("\xEF\xBB\xBFКино") << QStringLiteral("Кино");
        // Neither this row nor the next is valid UTF-8, and their expected texts differ, so
        // together they check that decode tells the two single-byte encodings apart.
        QTest::newRow("Windows-1251")
            << QByteArray("\xCA\xE8\xED\xEE - \xC3\xF0\xF3\xEF\xEF\xE0 \xEA\xF0\xEE\xE2\xE8 \xB8")
            << QStringLiteral("Кино - Группа крови ё");
        QTest::newRow("Latin-1") << QByteArray("Mot\xF6rhead - Caf\xE9")
                                 << QStringLiteral("Motörhead - Café");
    }

    void entries_match_the_library() {
        QFETCH(QString, file);
        QFETCH(QStringList, urls);
        QFETCH(int, unmatched);
        // Matching uses "/home/me/Music/lists" as the playlist's folder and "/home/me/Music" as
        // the music root. The test checks the matched URLs in order and the count of unmatched
        // entries.
        const auto entries = m3u::parse(file);
        const auto result = m3u::match(entries, library(), "/home/me/Music/lists", "/home/me/Music");
        QCOMPARE(result.urls, urls);
        QCOMPARE(int(result.unmatched.size()), unmatched);
    }
    void entries_match_the_library_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<int>("unmatched");
        const auto lib = library();
        // "../" is resolved from the playlist folder /home/me/Music/lists, which gives
        // /home/me/Music/Кино/..., a path under the music root. The line also ends in CRLF.
        QTest::newRow("relative") << QStringLiteral("#EXTM3U\r\n../Кино/01 - Группа.mp3\r\n")
                                  << QStringList{lib[0].url} << 0;
        // An absolute path under the music root, whose remainder "Low Roar/Once/01 - Bones.mp3" is
        // expected to find lib[1].
        QTest::newRow("absolute below the music folder")
            << QStringLiteral("/home/me/Music/Low Roar/Once/01 - Bones.mp3") << QStringList{lib[1].url} << 0;
        // A backslashed path from a different drive and root is still expected to resolve to
        // lib[2].
        QTest::newRow("another machine's folder")
            << QStringLiteral("D:\\Музыка\\Low Roar\\Once\\02 - Half Asleep.mp3") << QStringList{lib[2].url}
            << 0;
        // The first path matches nothing, but its EXTINF "low roar - BONES" finds lib[1] despite
        // the case. The second entry has neither a path match nor a name match, which gives the
        // single unmatched entry.
        QTest::newRow("by artist and title")
            << QStringLiteral(
                   "#EXTINF:240,low roar - BONES\nnowhere/x.flac\n#EXTINF:10,Nobody - Nothing\ny.mp3\n")
            << QStringList{lib[1].url} << 1;
        // An EXTINF with no " - " separator carries a title only, which is expected to find
        // lib[3].
        QTest::newRow("by title alone")
            << QStringLiteral("#EXTINF:1,Ace of Spades\nz.ogg") << QStringList{lib[3].url} << 0;
        // A full http URL whose path is the library URL: the host and port must not stop the
        // match.
        QTest::newRow("a stream address")
            << QStringLiteral("http://host:5050") + lib[2].url << QStringList{lib[2].url} << 0;
        // A file with no entries gives no URLs and nothing unmatched.
        QTest::newRow("comments and blanks only")
            << QStringLiteral("#EXTM3U\n\n# note\n") << QStringList{} << 0;
    }

    void a_hundred_thousand_lines() {
        QString file = QStringLiteral("#EXTM3U\n");
        // There are 50000 entries of two lines each, 100000 lines plus the header. Every path
        // misses, but every EXTINF names lib[1], so all 50000 must resolve.
        for (int i = 0; i < 50000; ++i)
            file += QStringLiteral("#EXTINF:1,Low Roar - Bones\nmissing%1.mp3\n").arg(i);
        const auto result = m3u::match(m3u::parse(file), library(), "/m/l", "/m");
        QCOMPARE(result.urls.size(), 50000);
        QVERIFY(result.unmatched.empty());
    }

    // Writes the four library tracks at 61400 ms each, then reads the bytes back through decode,
    // parse and match.
    void export_and_import_round_trip() {
        const auto lib = library();
        std::vector<m3u::ExportTrack> tracks;
        for (const auto& t : lib)
            tracks.push_back({t.url, t.artist, t.title, 61400});
        tracks[1].title = "Bones\nline"; // a tag with a line break stays on its line
        const QByteArray bytes = m3u::write(tracks, "/home/me/Lists", "/home/me/Music");
        // The duration is written in whole seconds (61400 ms becomes 61). The path is relative
        // from /home/me/Lists to /home/me/Music, giving "../Music/...".
        QVERIFY(bytes.startsWith("#EXTM3U\n#EXTINF:61,Кино - Группа крови\n../Music/Кино/01 - Группа.mp3\n"));
        const auto result =
            m3u::match(m3u::parse(m3u::decode(bytes)), lib, "/home/me/Lists", "/home/me/Music");
        // Four matches in library order show that the title containing a line break neither split
        // nor added an entry.
        QCOMPARE(result.urls.size(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(result.urls[i], lib[size_t(i)].url);
        QVERIFY(result.unmatched.empty());
    }

    void edits_lay_over_a_newer_playlist() {
        Playlist p;
        p.id = 7;
        // Entry ids 1 to 4 each have their id as URL and a duration of 10. order() joins the URLs,
        // using "?" for any empty one.
        for (qint64 e : {1, 2, 3, 4})
            p.tracks.push_back({e, QString::number(e), {}, {}, {}, 10});
        const auto order = [](const Playlist& pl) {
            QString s;
            for (const auto& t : pl.tracks)
                s += t.url.isEmpty() ? QStringLiteral("?") : t.url;
            return s;
        };
        Playlist q = p;
        // Entries 4 and 3 move before entry 1 in the order given: "1234" becomes "12" with them
        // removed, then "4312" once they are inserted.
        playlist_ops::apply(q, playlist_ops::reorder(7, {4, 3}, 1), {});
        QCOMPARE(order(q), QStringLiteral("4312"));
        playlist_ops::apply(q, playlist_ops::reorder(7, {2}, 2), {}); // before itself: stays
        QCOMPARE(order(q), QStringLiteral("4312"));
        // Unknown entry 99 is skipped and only 3 is removed. The count becomes 3 and the duration
        // is recomputed as 3×10=30.
        playlist_ops::apply(q, playlist_ops::remove(7, {3, 99}), {});
        QCOMPARE(order(q), QStringLiteral("412"));
        QCOMPARE(q.track_count, 3);
        QCOMPARE(q.duration_ms, 30);
        playlist_ops::apply(q, playlist_ops::add(7, {"5"}, 3), {}); // before an entry that is gone: the end
        QCOMPARE(order(q), QStringLiteral("4125"));
        playlist_ops::apply(q, playlist_ops::remove(8, {4}), {}); // another playlist's
        QCOMPARE(order(q), QStringLiteral("4125"));
    }

    void a_playlist_plays_as_an_album_of_library_tracks() {
        ArtistList artists;
        artists.push_back(artist_from_json(Json::parse(R"({"artist": "A", "albums": [
            {"title": "First", "cover": "/cover/1.jpg", "tracks": [{"title": "One", "url": "/stream/A/1.mp3", "duration": 1000}]},
            {"title": "Second", "cover": "/cover/2.jpg", "tracks": [{"title": "Two", "url": "/stream/A/2.mp3"}]}]})")));
        const TrackIdentityIndex index(artists, QStringLiteral("http://127.0.0.1:1"));
        Playlist p;
        p.id = 12;
        p.name = QStringLiteral("Вечер");
        // Entries 5 and 8 are the same track. Entry 6 is marked missing and has a URL that is not
        // in the library. Entry 7 uses the absolute form with the index's base URL.
        p.tracks = {{5, "/stream/A/2.mp3", "Two", "A", "Second", 0, false},
                    {6, "/stream/A/gone.mp3", "Gone", "B", "Old", 2000, true},
                    {7, "http://127.0.0.1:1/stream/A/1.mp3", "One", "A", "First", 1000, false},
                    {8, "/stream/A/2.mp3", "Two", "A", "Second", 0, false}};
        const AlbumPtr album = playlist_album(p, index);
        QVERIFY(is_playlist_album(*album));
        QCOMPARE(playlist_id_of(*album), 12);
        QCOMPARE(album->title, QStringLiteral("Вечер"));
        QCOMPARE(album->tracks.size(), size_t(4));
        QCOMPARE(album->tracks[0]->title, QStringLiteral("Two"));
        // The track is listed under the playlist album, yet it still reports its real album,
        // "Second".
        QCOMPARE(real_album_title(*album->tracks[0]), QStringLiteral("Second"));
        QVERIFY(is_missing_track(*album->tracks[1]));
        QCOMPARE(album->tracks[1]->title, QStringLiteral("Gone"));
        // The absolute URL of entry 7 still finds library track "One" and takes its duration of
        // 1000.
        QCOMPARE(album->tracks[2]->duration, 1000);
        QVERIFY(!is_missing_track(*album->tracks[2]));
        // Duplicate tracks keep their own entry ids: the fourth track is entry 8, not 5.
        QCOMPARE(playlist_entry_of(*album->tracks[3]), 8);
        // Each album's cover once, in the order first met.
        QCOMPARE(playlist_mosaic_covers(*album), (QStringList{"/cover/2.jpg", "/cover/1.jpg"}));
        // A real library album is not flagged as a playlist album.
        QVERIFY(!is_playlist_album(*artists[0]->albums[0]));
    }

    void edits_reach_the_server_and_another_machine() {
        const QString login = unique_login();
        auto first_account = signed_in(login, true);
        QVERIFY(first_account);
        // Two PlaylistSync objects on one login act as two machines, each with its own disk copy.
        PlaylistSync first(first_account, _dir.filePath("first.json"));
        QSignalSpy listed(&first, &PlaylistSync::playlists_changed);
        first.refresh();
        // The list must be read before editing, so the test waits for playlists_changed.
        QVERIFY(listed.wait());

        QSignalSpy confirmed(&first, &PlaylistSync::confirmed);
        // create returns a negative local id straight away. The confirmed signal later carries the
        // server's id as its second argument.
        const qint64 local = first.create(QStringLiteral("Вечер"), {track(0), track(1)});
        QVERIFY(local < 0);
        // Shown at once, before the server answers.
        QCOMPARE(urls_of(first.playlist(local)), (QStringList{track(0), track(1)}));
        QVERIFY(confirmed.wait());
        const qint64 id = confirmed.at(0).at(1).toLongLong();
        QVERIFY(id > 0);
        // waiting_changes counts edits the server has not yet acknowledged. Zero means the queue
        // has drained.
        QVERIFY(QTest::qWaitFor([&] { return first.waiting_changes() == 0; }));

        // The second machine reads it, and both edit it from the same revision.
        PlaylistSync second(signed_in(login, false), _dir.filePath("second.json"));
        QSignalSpy second_changed(&second, &PlaylistSync::playlist_changed);
        second.refresh();
        second.open(id); // asked while the list is read: read after it
        QVERIFY(QTest::qWaitFor([&] { return second.playlist(id)->has_tracks; }));
        // Entry id of track(0) as seen by the second machine, taken before the first machine
        // changes the playlist.
        const qint64 entry_of_first = second.playlist(id)->tracks[0].entry;

        // The server's playlist becomes track(0), track(1), track(2), and the second machine's
        // base revision is now old.
        first.add(id, {track(2)});
        QVERIFY(QTest::qWaitFor([&] { return first.waiting_changes() == 0; }));
        // The second's base is old: refused, laid over the newer playlist and sent again.
        second.remove(id, {entry_of_first});
        QVERIFY(QTest::qWaitFor([&] { return second.waiting_changes() == 0; }));
        // The removal of track(0) was laid over the first machine's add, which leaves track(1),
        // track(2).
        QCOMPARE(urls_of(second.playlist(id)), (QStringList{track(1), track(2)}));
        // The first machine reads the playlist again to pick up the second machine's removal.
        first.open(id);
        QVERIFY(QTest::qWaitFor([&] {
            return urls_of(first.playlist(id)) == QStringList{track(1), track(2)};
        }));

        // Deleted on one machine, gone on the other (with its edit) when it tries.
        first.erase(id);
        QVERIFY(QTest::qWaitFor([&] { return first.waiting_changes() == 0; }));
        QVERIFY(!first.playlist(id));
        // The playlist is already erased on the server, so this rename cannot land. The playlist
        // and the rename are dropped locally.
        second.rename(id, QStringLiteral("Ночь"));
        QVERIFY(QTest::qWaitFor([&] { return second.waiting_changes() == 0; }));
        QVERIFY(!second.playlist(id));
    }

    void edits_made_offline_are_kept_and_sent_later() {
        const QString login = unique_login();
        const QString copy = _dir.filePath("offline.json");
        {
            PlaylistSync sync(signed_in(login, true), copy);
            QSignalSpy listed(&sync, &PlaylistSync::playlists_changed);
            sync.refresh();
            QVERIFY(listed.wait());
            // The server stops after the list is read, so the edits that follow cannot be sent.
            _server->stop();
            // A long retry delay keeps the sync from retrying while the object still exists.
            sync.set_retry_delay(60000);
            const qint64 local = sync.create(QStringLiteral("В дорогу"), {track(3)});
            // The add targets the negative local id before any confirmation, which gives two
            // queued changes.
            sync.add(local, {track(4)});
            QCOMPARE(sync.waiting_changes(), 2);
            QVERIFY(QTest::qWaitFor([&] { return !sync.playlists().empty(); }));
        } // closed before the server came back: the edits live only on disk
        // The server restarts with its stored accounts, so the same login can sign in again below.
        QVERIFY2(_server->start_again(), qPrintable(_server->error()));
        PlaylistSync later(signed_in(login, false), copy);
        // Loads the playlists and queued edits from the file written earlier, before any server
        // contact.
        QVERIFY(later.apply_local_copy());
        QCOMPARE(later.waiting_changes(), 2);
        QCOMPARE(later.playlists().size(), size_t(1));
        QCOMPARE(later.playlists()[0].name, QStringLiteral("В дорогу"));
        QSignalSpy confirmed(&later, &PlaylistSync::confirmed);
        later.refresh();
        QVERIFY(QTest::qWaitFor([&] { return later.waiting_changes() == 0; }));
        // Only the create is confirmed with a server id. The add that follows it needs no
        // confirmation of its own.
        QCOMPARE(confirmed.size(), 1);
        const qint64 id = confirmed.at(0).at(1).toLongLong();
        later.open(id);
        QVERIFY(QTest::qWaitFor([&] {
            return urls_of(later.playlist(id)) == QStringList{track(3), track(4)};
        }));
    }

    void a_refused_edit_is_told_and_dropped() {
        // There is no disk copy path. The 5000-character name is expected to be refused, which
        // must emit refused, empty the queue and remove the playlist that was shown at once.
        PlaylistSync sync(signed_in(unique_login(), true), {});
        QSignalSpy listed(&sync, &PlaylistSync::playlists_changed);
        sync.refresh();
        QVERIFY(listed.wait());
        QSignalSpy refused(&sync, &PlaylistSync::refused);
        sync.create(QString(5000, QChar('x')));
        QVERIFY(refused.wait());
        QCOMPARE(sync.waiting_changes(), 0);
        QVERIFY(sync.playlists().empty());
    }
};

// Runs the slots without a GUI application. The moc include is needed because Q_OBJECT is declared
// in this .cpp.
QTEST_GUILESS_MAIN(TestPlaylists)
#include "test_playlists.moc"
