// The library's index for the account's lists: artists by trimmed name (the later of two
// records with one name), and tracks by identity key in library order, across the forms of one
// track's URL.

#include "core/library/library_manager.h"
#include "core/library/track_identity_index.h"

#include <QTest>

using namespace tavrin;

namespace {

const QString SERVER = QStringLiteral("http://127.0.0.1:5050");

ArtistList library() {
    const Json tracks_a = {{{"title", "One"}, {"url", "/s/a/1.mp3"}},
                           {{"title", "Two"}, {"url", "https://cdn.example/s/a/2.mp3"}},
                           {{"title", "No URL"}, {"album_id", 7}}};
    const Json tracks_b = {{{"title", "One again"}, {"url", "/s/a/1.mp3"}}};
    return {artist_from_json({{"artist", " Alpha "}, {"albums", {{{"title", "A"}, {"tracks", tracks_a}}}}}),
            artist_from_json({{"artist", "Beta"}, {"albums", {{{"title", "B"}, {"tracks", tracks_b}}}}}),
            artist_from_json({{"artist", "Alpha"}, {"albums", Json::array()}})};
}

} // namespace

class TestTrackIdentityIndex : public QObject {
    Q_OBJECT

private slots:
    void artists_by_trimmed_name() {
        const ArtistList artists = library();
        const TrackIdentityIndex index(artists, SERVER);
        QCOMPARE(index.artist_by_trimmed_name(QStringLiteral("Alpha")), artists[2]);
        QCOMPARE(index.artist_by_trimmed_name(QStringLiteral("Beta")), artists[1]);
        QVERIFY(!index.artist_by_trimmed_name(QStringLiteral(" Beta")));
        QVERIFY(!TrackIdentityIndex().artist_by_trimmed_name(QStringLiteral("Beta")));
    }

    void tracks_by_identity_key_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("relative, in two albums") << "/s/a/1.mp3" << QStringList{"One", "One again"};
        QTest::newRow("the server's absolute form")
            << SERVER + "/s/a/1.mp3" << QStringList{"One", "One again"};
        QTest::newRow("another host, same path")
            << "http://mirror.example/s/a/1.mp3" << QStringList{"One", "One again"};
        QTest::newRow("a track held under an absolute URL, by its path")
            << "/s/a/2.mp3" << QStringList{"Two"};
        QTest::newRow("nothing") << "/s/a/9.mp3" << QStringList{};
        QTest::newRow("a host without a path") << "http://cdn.example" << QStringList{};
    }
    void tracks_by_identity_key() {
        QFETCH(QString, url);
        QFETCH(QStringList, titles);
        const TrackIdentityIndex index(library(), SERVER);
        QStringList found;
        for (const auto& location : index.tracks_with_keys(_track_like_keys(Json::object(), url, SERVER)))
            found << location.track->title;
        QCOMPARE(found, titles);
    }

    // A track without a URL is found by its album id and cleaned title.
    void a_track_without_url() {
        const TrackIdentityIndex index(library(), SERVER);
        const auto found = index.tracks_with_keys(
            _track_like_keys(Json{{"album_id", "7"}, {"track_title", "no url"}}, {}, SERVER));
        QCOMPARE(found.size(), size_t(1));
        QCOMPARE(found[0].track->title, QStringLiteral("No URL"));
        QCOMPARE(found[0].album->title, QStringLiteral("A"));
        QCOMPARE(found[0].artist->artist, QStringLiteral(" Alpha "));
    }
};

QTEST_MAIN(TestTrackIdentityIndex)
#include "test_track_identity_index.moc"
