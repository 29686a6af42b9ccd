// Where the listener is, from tables: each move's page, the artist and album it stands on and
// the view it records; going home and to the home page; the playing bar's album link; and
// bringing back a recorded view, also before the library holds its artist.

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_lists.h"
#include "core/library/library_manager.h"
#include "core/library/liked_album.h"
#include "core/navigation/navigator.h"
#include "core/settings/settings_store.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace tavrin;

// Registers View with Qt's meta-type system so it can travel in signal arguments and QVariant.
Q_DECLARE_METATYPE(tavrin::View)

namespace {

// Builds an album holding only a title and an optional album id, with no tracks.
AlbumPtr album(const QString& title, const QString& id = {}) {
    auto a = std::make_shared<AlbumRecord>();
    a->title = title;
    a->album_id = id;
    return a;
}

ArtistPtr artist(const QString& name, std::vector<AlbumPtr> albums) {
    auto a = std::make_shared<ArtistRecord>();
    a->artist = name;
    a->albums = std::move(albums);
    return a;
}

// The "_playlist_id" entry in extra is what marks an album as a playlist. A negative id stands for
// one the server has not yet numbered.
AlbumPtr playlist(qint64 id) {
    AlbumPtr a = album(QStringLiteral("Вечер"));
    a->extra = Json{{"_playlist_id", id}};
    return a;
}

// Members are built in the order they are declared, so the library, settings, store and lists all
// exist before the navigator takes pointers to them.
struct Fixture {
    std::shared_ptr<LibraryManager> library = std::make_shared<LibraryManager>(LibraryManager::Options{});
    SettingsStore settings{QString()};
    AccountDataStore store{nullptr, QString(), nullptr};
    AccountLists lists{&store, library, AccountLists::Options{false, {}, {}}};
    Navigator navigator{library, &settings, &lists};

    // Aria holds "One" with album id "7" and "02 - Two"; Boris holds "Three". The id lets the
    // liked-tracks link find "One", and the numbered title is matched by "Two".
    Fixture() {
        library->set_library(
            {artist(QStringLiteral("Aria"),
                    {album(QStringLiteral("One"), QStringLiteral("7")), album(QStringLiteral("02 - Two"))}),
             artist(QStringLiteral("Boris"), {album(QStringLiteral("Three"))})});
    }
    // These index the library in the order set_library was given it.
    ArtistPtr aria() const { return library->get_library()[0]; }
    ArtistPtr boris() const { return library->get_library()[1]; }
    // These are the three settings keys the navigator writes for the last view. An unwritten key
    // reads as an empty string.
    QStringList recorded() const {
        return {settings.text("last_view_page"), settings.text("last_view_artist"),
                settings.text("last_view_album")};
    }
};

using Move = std::function<void(Fixture&)>;

} // namespace

// Registers the std::function alias so a lambda can be a table column.
Q_DECLARE_METATYPE(Move)

class TestNavigator : public QObject {
    Q_OBJECT

private slots:
    // Each row builds a fresh fixture, runs its move, and then checks the page, the current artist
    // and album, the recorded view, and that at least one view_changed was emitted.
    void moves() {
        QFETCH(Move, move);
        QFETCH(int, page);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(QStringList, recorded);
        Fixture f;
        QSignalSpy changed(&f.navigator, &Navigator::view_changed);
        move(f);
        QCOMPARE(int(f.navigator.page()), page);
        QCOMPARE(f.navigator.current_artist() ? f.navigator.current_artist()->artist : QString(), artist);
        QCOMPARE(f.navigator.current_album() ? f.navigator.current_album()->title : QString(), album);
        QCOMPARE(f.recorded(), recorded);
        QVERIFY(!changed.isEmpty());
    }
    void moves_data() {
        using Page = View::Page;
        QTest::addColumn<Move>("move");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QStringList>("recorded");
        // This is the record when nothing has been written.
        const QStringList none{QString(), QString(), QString()};
        QTest::newRow("home before anything") << Move([](Fixture& f) { f.navigator.go_home(); })
                                              << int(Page::home) << QString() << QString() << none;
        // The home page keeps the artist and album it came from as current, but it records only
        // the page.
        QTest::newRow("the home page from an album") << Move([](Fixture& f) {
            f.navigator.show_album(f.aria()->albums[0], f.aria());
            f.navigator.show_home();
        }) << int(Page::home) << "Aria"
                                                     << "One" << QStringList{"home", "", ""};
        QTest::newRow("an artist") << Move([](Fixture& f) { f.navigator.show_artist(f.aria()); })
                                   << int(Page::artist) << "Aria" << QString()
                                   << QStringList{"artist", "Aria", ""};
        QTest::newRow("an album") << Move([](Fixture& f) {
            f.navigator.show_album(f.aria()->albums[1], f.aria());
        }) << int(Page::album) << "Aria"
                                  << "02 - Two" << QStringList{"album", "Aria", "02 - Two"};
        // From search, go_home lands on the artist page. Search is not recorded, so the record
        // still names the album shown before it.
        QTest::newRow("home from the search goes back to the artist")
            << Move([](Fixture& f) {
                   f.navigator.show_album(f.boris()->albums[0], f.boris());
                   f.navigator.show_search();
                   f.navigator.go_home();
               })
            << int(Page::artist) << "Boris"
            << "Three" << QStringList{"album", "Boris", "Three"};
        // Toggling the settings a second time returns to the page that was shown before.
        QTest::newRow("the settings twice") << Move([](Fixture& f) {
            f.navigator.show_artist(f.aria());
            f.navigator.toggle_settings();
            f.navigator.toggle_settings();
        }) << int(Page::artist) << "Aria" << QString()
                                            << QStringList{"artist", "Aria", ""};
        // The all-artists page keeps the current artist, and the record stays on that artist.
        QTest::newRow("all artists keeps where one stood") << Move([](Fixture& f) {
            f.navigator.show_artist(f.boris());
            f.navigator.show_all_artists();
        }) << int(Page::all_artists) << "Boris" << QString()
                                                           << QStringList{"artist", "Boris", ""};
        // The current album is the liked album, found here by its title. It is recorded only as
        // the page name.
        QTest::newRow("the liked tracks")
            << Move([](Fixture& f) { f.navigator.show_liked_tracks(); }) << int(Page::liked_tracks)
            << QString() << "Понравившиеся треки" << QStringList{"liked", "", ""};
        // A null artist, an album with no artist, and an unknown artist name each leave the page
        // and the record as they were.
        QTest::newRow("nothing to show changes nothing") << Move([](Fixture& f) {
            f.navigator.show_artist(f.aria());
            f.navigator.show_artist(nullptr);
            f.navigator.show_album(f.aria()->albums[0], nullptr);
            f.navigator.show_artist_named(QStringLiteral("Nobody"));
        }) << int(Page::artist) << "Aria" << QString() << QStringList{"artist", "Aria", ""};
        QTest::newRow("the bar's album link: the playing album") << Move([](Fixture& f) {
            f.navigator.show_playing_album(f.boris()->albums[0], f.boris(), {}, {}, {});
        }) << int(Page::album) << "Boris"
                                                                 << "Three"
                                                                 << QStringList{"album", "Boris", "Three"};
        // The source album is the liked album, so the link looks up album id "7" and finds Aria's
        // "One". The title "Wrong" given with it has no effect.
        QTest::newRow("the bar's album link from the liked tracks: by album id")
            << Move([](Fixture& f) {
                   AlbumPtr liked = album(QStringLiteral("Понравившиеся треки"));
                   liked->extra = Json{{"_is_liked_album", true}};
                   f.navigator.show_playing_album(liked, artist({}, {}), QStringLiteral("7"),
                                                  QStringLiteral("Wrong"), QStringLiteral("Aria"));
               })
            << int(Page::album) << "Aria"
            << "One" << QStringList{"album", "Aria", "One"};
        // A playlist is recorded by its id, which goes in the album slot.
        QTest::newRow("a playlist, by its id")
            << Move([](Fixture& f) { f.navigator.show_playlist(playlist(12)); }) << int(Page::playlist)
            << QString() << "Вечер" << QStringList{"playlist", "", "12"};
        // A playlist with a negative id is shown, but the record keeps the artist view from before
        // it.
        QTest::newRow("a playlist made here is shown, not recorded before it is numbered")
            << Move([](Fixture& f) {
                   f.navigator.show_artist(f.aria());
                   f.navigator.show_playlist(playlist(-1));
               })
            << int(Page::playlist) << QString() << "Вечер" << QStringList{"artist", "Aria", ""};
        // show_playlist on an album without a playlist id does nothing.
        QTest::newRow("an album that is no playlist is not one") << Move([](Fixture& f) {
            f.navigator.show_artist(f.aria());
            f.navigator.show_playlist(f.aria()->albums[0]);
        }) << int(Page::artist) << "Aria" << QString() << QStringList{"artist", "Aria", ""};
        // With no album given, the title "Two" matches "02 - Two" once the leading number is
        // cleaned off.
        QTest::newRow("the bar's album link by cleaned title") << Move([](Fixture& f) {
            f.navigator.show_playing_album(nullptr, nullptr, {}, QStringLiteral("Two"),
                                           QStringLiteral("Aria"));
        }) << int(Page::album) << "Aria"
                                                               << "02 - Two"
                                                               << QStringList{"album", "Aria", "02 - Two"};
    }

    // Only a move the listener makes is recorded; the liked album is made afresh in place.
    void refreshing_the_liked_tracks() {
        // The liked album is made and recorded here, before the spy exists.
        Fixture f;
        f.navigator.show_liked_tracks();
        const AlbumPtr first = f.navigator.current_album();
        f.navigator.show_search();
        QSignalSpy changed(&f.navigator, &Navigator::view_changed);
        // A refresh made while search is shown emits one change of kind refreshed. The page stays
        // search, and the current album is replaced by a new liked album object.
        f.navigator.refresh_liked_tracks();
        QCOMPARE(changed.count(), 1);
        // The second signal argument is the kind of change.
        QCOMPARE(changed.first().at(1).value<Navigator::Change>(), Navigator::Change::refreshed);
        QCOMPARE(f.navigator.page(), View::Page::search);
        QVERIFY(f.navigator.current_album() != first && is_liked_album(*f.navigator.current_album()));
        f.navigator.show_album(f.aria()->albums[0], f.aria());
        f.navigator.refresh_liked_tracks();
        // Over the album move and the second refresh together, one more change is counted.
        QCOMPARE(changed.count(), 2);
    }

    // A playlist that changed is shown afresh only where it is the one shown.
    void refreshing_a_playlist() {
        Fixture f;
        QSignalSpy changed(&f.navigator, &Navigator::view_changed);
        // Nothing is shown yet, so the refresh emits nothing.
        f.navigator.refresh_playlist(playlist(12));
        QCOMPARE(changed.count(), 0);
        f.navigator.show_playlist(playlist(12));
        // A refresh for a different playlist id than the one shown emits nothing, so the count
        // stays at the one from show_playlist.
        f.navigator.refresh_playlist(playlist(13));
        QCOMPARE(changed.count(), 1);
        const AlbumPtr renamed = playlist(12);
        renamed->title = QStringLiteral("Ночь");
        // The same id with a new title is shown afresh, and the new object becomes current.
        f.navigator.refresh_playlist(renamed);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.last().at(1).value<Navigator::Change>(), Navigator::Change::refreshed);
        QCOMPARE(f.navigator.current_album(), renamed);
    }

    // The recorded playlist is asked for by its id; its owner opens it once it knows it.
    void restoring_a_playlist() {
        QFETCH(QString, recorded);
        QFETCH(qint64, wanted);
        Fixture f;
        f.settings.update({{"last_view_page", "playlist"}, {"last_view_album", recorded.toStdString()}});
        QSignalSpy asked(&f.navigator, &Navigator::playlist_wanted);
        // Restoring asks the owner for the playlist and stays on the home page until the owner
        // opens it.
        QVERIFY(f.navigator.restore_last_view());
        QCOMPARE(asked.size(), wanted ? 1 : 0);
        if (wanted) QCOMPARE(asked.first().at(0).toLongLong(), wanted);
        QCOMPARE(f.navigator.page(), View::Page::home);
    }
    void restoring_a_playlist_data() {
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<qint64>("wanted");
        QTest::newRow("an id") << "42" << qint64(42);
        // Only a positive whole number is asked for; an empty value, a title or a negative id
        // emits nothing.
        QTest::newRow("no id") << "" << qint64(0);
        QTest::newRow("a title, not an id") << "Вечер" << qint64(0);
        QTest::newRow("one never numbered") << "-3" << qint64(0);
    }

    void restoring() {
        QFETCH(QStringList, recorded);
        QFETCH(bool, restored);
        QFETCH(int, page);
        QFETCH(QString, album);
        Fixture f;
        f.settings.update({{"last_view_page", recorded[0].toStdString()},
                           {"last_view_artist", recorded[1].toStdString()},
                           {"last_view_album", recorded[2].toStdString()}});
        // The return value tells whether the record could be applied against the library as it
        // stands.
        QCOMPARE(f.navigator.restore_last_view(), restored);
        QCOMPARE(int(f.navigator.page()), page);
        QCOMPARE(f.navigator.current_album() ? f.navigator.current_album()->title : QString(), album);
    }
    void restoring_data() {
        using Page = View::Page;
        QTest::addColumn<QStringList>("recorded");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("album");
        // An empty record counts as restored and shows the home page.
        QTest::newRow("nothing recorded") << QStringList{"", "", ""} << true << int(Page::home) << QString();
        QTest::newRow("an artist") << QStringList{"artist", "Boris", ""} << true << int(Page::artist)
                                   << QString();
        QTest::newRow("an album by its cleaned title")
            << QStringList{"album", "Aria", "Two"} << true << int(Page::album) << "02 - Two";
        // When the album named in the record is gone, restoring falls back to its artist's page.
        QTest::newRow("an album that left: its artist")
            << QStringList{"album", "Aria", "Gone"} << true << int(Page::artist) << QString();
        // An artist the library lacks makes the restore return false, and the home page stays
        // shown.
        QTest::newRow("an artist the library lacks (yet)")
            << QStringList{"artist", "Later", ""} << false << int(Page::home) << QString();
        QTest::newRow("the home page") << QStringList{"home", "", ""} << true << int(Page::home) << QString();
        // A home record ignores the artist name stored with it.
        QTest::newRow("the home page naming an artist from an older record")
            << QStringList{"home", "Boris", ""} << true << int(Page::home) << QString();
        QTest::newRow("the liked tracks")
            << QStringList{"liked", "", ""} << true << int(Page::liked_tracks) << "Понравившиеся треки";
    }
};

// This needs no widgets, only a core application for the spies and the settings.
QTEST_GUILESS_MAIN(TestNavigator)
#include "test_navigator.moc"
