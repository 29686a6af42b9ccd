// The home page's shelves from tables: each rule on a small library (an album under two
// artists, undated albums, an album without tracks), the listening-history shelves hidden
// without a history, and a visit through the feed leaving empty shelves out.

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_lists.h"
#include "core/home/home_shelves.h"
#include "core/library/library_manager.h"
#include "core/settings/settings_store.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace tavrin;

namespace {

AlbumPtr album(const QString& title, qint64 first_seen = 0, const QString& id = {},
               QStringList tracks = {"a"}) {
    auto a = std::make_shared<AlbumRecord>();
    a->title = title;
    a->album_id = id;
    a->first_seen = first_seen;
    for (const QString& name : tracks) {
        auto t = std::make_shared<TrackRecord>();
        t->title = name;
        a->tracks.push_back(t);
    }
    return a;
}

ArtistPtr artist(const QString& name, std::vector<AlbumPtr> albums) {
    auto a = std::make_shared<ArtistRecord>();
    a->artist = name;
    a->albums = std::move(albums);
    return a;
}

// Aria: One (dated 300, id "7", tracks "01 - Intro", "Song"), Two (undated), Empty (no tracks,
// dated 900). Boris: Three (dated 500), Shared (dated 100, id "s"). Guest: Shared again.
ArtistList library() {
    const AlbumPtr shared = album("Shared", 100, "s");
    return {artist("Aria", {album("One", 300, "7", {"01 - Intro", "Song"}), album("Two"),
                            album("Empty", 900, {}, {})}),
            artist("Boris", {album("Three", 500), shared}), artist("Guest", {shared})};
}

QStringList titles(const std::vector<ShelfAlbum>& shelf) {
    QStringList out;
    for (const ShelfAlbum& a : shelf)
        out << a.artist->artist + "/" + a.album->title + (a.track >= 0 ? "#" + QString::number(a.track) : "");
    return out;
}

ArtistLookup lookup(const ArtistList& artists) {
    return [artists](const QString& name) -> ArtistPtr {
        for (const ArtistPtr& a : artists)
            if (a->artist == name) return a;
        return nullptr;
    };
}

class History : public PlayedAlbums {
public:
    explicit History(std::vector<ListenedAlbum> albums) : _albums(std::move(albums)) {}
    std::vector<ListenedAlbum> albums() const override { return _albums; }

private:
    std::vector<ListenedAlbum> _albums;
};

} // namespace

class TestHomeShelves : public QObject {
    Q_OBJECT

private slots:
    void continue_listening() {
        QFETCH(QString, record);
        QFETCH(QStringList, expected);
        const ArtistList lib = library();
        const HomeIndex index(lib);
        const Json last = record.isEmpty() ? Json() : Json::parse(record.toStdString());
        QCOMPARE(titles(shelves::continue_listening(last, index, lookup(lib))), expected);
    }
    void continue_listening_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("nothing played") << QString() << QStringList{};
        QTest::newRow("an empty record") << "{}" << QStringList{};
        QTest::newRow("the track by its cleaned title")
            << R"({"title": "Intro", "artist_name": "Aria", "album_title": "One"})"
            << QStringList{"Aria/One#0"};
        QTest::newRow("the album by title, the second track")
            << R"({"title": "Song", "artist_name": "Aria", "album_title": "One", "album_id": ""})"
            << QStringList{"Aria/One#1"};
        QTest::newRow("a track that left the album: from the start")
            << R"({"title": "Gone", "artist_name": "Aria", "album_title": "Two"})" << QStringList{"Aria/Two"};
        QTest::newRow("a guest performer: the album by its id")
            << R"({"title": "Song", "artist_name": "Someone", "album_title": "x", "album_id": " 7 "})"
            << QStringList{"Aria/One#1"};
        QTest::newRow("an album the library lacks")
            << R"({"title": "Song", "artist_name": "Aria", "album_title": "Nine"})" << QStringList{};
        QTest::newRow("an album without tracks")
            << R"({"title": "Song", "artist_name": "Aria", "album_title": "Empty"})" << QStringList{};
    }

    void recently_added() {
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        const HomeIndex index(library());
        QCOMPARE(titles(shelves::recently_added(index, size_t(limit))), expected);
    }
    void recently_added_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expected");
        // Newest first; undated and trackless albums left out; the shared album once.
        QTest::newRow("all") << 10 << QStringList{"Boris/Three", "Aria/One", "Boris/Shared"};
        QTest::newRow("bounded") << 2 << QStringList{"Boris/Three", "Aria/One"};
        QTest::newRow("none") << 0 << QStringList{};
    }

    void recently_added_ties_keep_library_order() {
        const HomeIndex index({artist("A", {album("x", 5), album("y", 5)}), artist("B", {album("z", 5)})});
        QCOMPARE(titles(shelves::recently_added(index, 10)), (QStringList{"A/x", "A/y", "B/z"}));
    }

    void history_shelves() {
        QFETCH(bool, has_history);
        QFETCH(QStringList, recent);
        QFETCH(QStringList, often);
        const ArtistList lib = library();
        const HomeIndex index(lib);
        const History history({{"Aria", "", "One", 1000, 2},
                               {"Boris", "", "Three", 3000, 2},
                               {"Aria", "", "Gone", 4000, 9},
                               {"Nobody", "s", "?", 2000, 5},
                               {"Guest", "", "Shared", 500, 1}});
        const PlayedAlbums* h = has_history ? &history : nullptr;
        const auto r = shelves::recently_played(h, index, lookup(lib), 10);
        const auto o = shelves::often_played(h, index, lookup(lib), 2);
        QCOMPARE(r.has_value(), has_history);
        QCOMPARE(o.has_value(), has_history);
        if (!has_history) return;
        QCOMPARE(titles(*r), recent);
        QCOMPARE(titles(*o), often);
    }
    void history_shelves_data() {
        QTest::addColumn<bool>("has_history");
        QTest::addColumn<QStringList>("recent");
        QTest::addColumn<QStringList>("often");
        QTest::newRow("no history: hidden") << false << QStringList{} << QStringList{};
        // A gone album is left out; the shared album, named twice, counts once.
        QTest::newRow("a history") << true << QStringList{"Boris/Three", "Boris/Shared", "Aria/One"}
                                   << QStringList{"Boris/Shared", "Boris/Three"};
    }

    void from_saved() {
        const ArtistList lib = library();
        using Kind = LibraryPanelEntry::Kind;
        const ArtistPtr aria = lib[0], boris = lib[1], guest = lib[2];
        const std::vector<LibraryPanelEntry> panel{{Kind::album, guest, guest->albums[0]},
                                                   {Kind::artist, aria, nullptr},
                                                   {Kind::artist, boris, nullptr}};
        // The panel's order; a followed artist's albums with tracks; the saved album once.
        QCOMPARE(titles(shelves::from_saved(panel, 10)),
                 (QStringList{"Guest/Shared", "Aria/One", "Aria/Two", "Boris/Three"}));
        QCOMPARE(titles(shelves::from_saved(panel, 2)), (QStringList{"Guest/Shared", "Aria/One"}));
        QVERIFY(shelves::from_saved({}, 10).empty());
    }

    void random_albums() {
        ArtistList lib;
        for (int i = 0; i < 40; ++i)
            lib.push_back(artist(QString::number(i), {album("a" + QString::number(i))}));
        const HomeIndex index(lib);
        std::mt19937 first(1), same(1), other(2);
        const auto drawn = shelves::random_albums(index, 10, first);
        QCOMPARE(drawn.size(), size_t(10));
        const QStringList names = titles(drawn);
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 10);
        QCOMPARE(titles(shelves::random_albums(index, 10, same)), titles(drawn));
        QVERIFY(titles(shelves::random_albums(index, 10, other)) != titles(drawn));
        // A small library gives all of its albums, each once.
        const HomeIndex small(library());
        auto all = titles(shelves::random_albums(small, 10, first));
        all.sort();
        QCOMPARE(all, (QStringList{"Aria/One", "Aria/Two", "Boris/Shared", "Boris/Three"}));
        QVERIFY(shelves::random_albums(HomeIndex(), 10, first).empty());
    }

    void a_visit_through_the_feed() {
        auto manager = std::make_shared<LibraryManager>(LibraryManager::Options{});
        SettingsStore settings{QString()};
        AccountDataStore store{nullptr, QString(), nullptr};
        AccountLists lists{&store, manager, AccountLists::Options{false, {}, {}}};
        HomeFeed feed(manager, &settings, &lists);
        // An empty library: no shelf at all (the page shows its welcome).
        QVERIFY(feed.visit().empty());

        manager->set_library(library());
        const auto kinds = [](const std::vector<HomeShelf>& page) {
            QList<ShelfKind> out;
            for (const HomeShelf& s : page)
                out << s.kind;
            return out;
        };
        // Nothing played, no saved lists, no history: the dated and the random albums.
        QCOMPARE(kinds(feed.visit()), (QList<ShelfKind>{ShelfKind::recently_added, ShelfKind::random}));

        settings.update(
            {{"last_played_track", {{"title", "Song"}, {"artist_name", "Aria"}, {"album_title", "One"}}}});
        feed.set_history(std::make_shared<History>(std::vector<ListenedAlbum>{{"Boris", "", "Three", 1, 1}}));
        const auto page = feed.visit();
        QCOMPARE(kinds(page),
                 (QList<ShelfKind>{ShelfKind::continue_listening, ShelfKind::recently_added,
                                   ShelfKind::recently_played, ShelfKind::often_played, ShelfKind::random}));
        QCOMPARE(titles(page[0].albums), QStringList{"Aria/One#1"});
        // "Показать все" of the random shelf, and the shelves made again for changed lists,
        // keep the visit's draw.
        QCOMPARE(titles(feed.whole(ShelfKind::random).albums), titles(page.back().albums));
        QCOMPARE(titles(feed.again().back().albums), titles(page.back().albums));
    }
};

QTEST_GUILESS_MAIN(TestHomeShelves)
#include "test_home_shelves.moc"
