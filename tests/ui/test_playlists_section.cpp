// The playlists in the library panel: their rows by name, a click, the "+", the context menu's
// rename and delete, and a drag's new order kept across refills (a refill itself never reports
// an order).

#include "core/library/library_manager.h"
#include "core/playlists/playlist_album.h"
#include "core/playlists/playlist_sync.h"
#include "core/settings/settings_store.h"
#include "ui/sidebar/playlists_presenter.h"
#include "ui/sidebar/playlists_section.h"
#include "ui/sidebar/sidebar.h"

#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace tavrin::ui;

Q_DECLARE_METATYPE(std::vector<qint64>)
Q_DECLARE_METATYPE(tavrin::AlbumPtr)

namespace {

QStringList names(const PlaylistsSection& section) {
    QStringList out;
    for (int i = 0; i < section.list()->count(); ++i)
        out << section.list()->item(i)->text();
    return out;
}

} // namespace

class TestPlaylistsSection : public QObject {
    Q_OBJECT

private slots:
    void rows_clicks_and_menus() {
        Sidebar sidebar(nullptr, {});
        PlaylistsSection* section = sidebar.playlists_section();
        QVERIFY(section);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QVERIFY(!section->list()->isVisible()); // no playlists: the heading and "+" alone
        section->set_playlists({{3, "Вечер", 10}, {5, "<b>Ночь</b> & дорога", 0}, {8, QString(300, 'x'), 1}});
        QCOMPARE(names(*section), (QStringList{"Вечер", "<b>Ночь</b> & дорога", QString(300, 'x')}));
        QVERIFY(section->list()->isVisible());

        QSignalSpy selected(section, &PlaylistsSection::playlist_selected);
        const QRect second = section->list()->visualItemRect(section->list()->item(1));
        QTest::mouseClick(section->list()->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.at(0).at(0).toLongLong(), 5);

        QSignalSpy create(section, &PlaylistsSection::create_requested);
        QTest::mouseClick(section->add_button(), Qt::LeftButton);
        QCOMPARE(create.size(), 1);

        QSignalSpy rename(section, &PlaylistsSection::rename_requested);
        QSignalSpy erase(section, &PlaylistsSection::delete_requested);
        std::unique_ptr<QMenu> menu(section->make_menu(8));
        const auto actions = menu->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), QStringLiteral("Переименовать"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Удалить плейлист"));
        actions[0]->trigger();
        actions[1]->trigger();
        QCOMPARE(rename.at(0).at(0).toLongLong(), 8);
        QCOMPARE(erase.at(0).at(0).toLongLong(), 8);
    }

    void a_dragged_order_stays_across_refills() {
        PlaylistsSection section;
        QSignalSpy reordered(&section, &PlaylistsSection::order_changed);
        section.set_playlists({{1, "A", 0}, {2, "B", 0}, {3, "C", 0}});
        section.set_playlists({{1, "A", 0}, {2, "B", 0}, {3, "C", 0}});
        QCOMPARE(reordered.size(), 0);
        // The list's own drop moves the row in its model.
        QVERIFY(section.list()->model()->moveRow({}, 2, {}, 0));
        QCOMPARE(reordered.size(), 1);
        QCOMPARE(section.order(), (std::vector<qint64>{3, 1, 2}));
        // A new playlist and a renamed one: the order holds, the new one goes last.
        section.set_playlists({{1, "A", 0}, {2, "B2", 0}, {3, "C", 0}, {4, "D", 0}});
        QCOMPARE(names(section), (QStringList{"C", "A", "B2", "D"}));
        // A deleted one simply leaves.
        section.set_playlists({{2, "B2", 0}, {3, "C", 0}, {4, "D", 0}});
        QCOMPARE(names(section), (QStringList{"C", "B2", "D"}));
        QCOMPARE(reordered.size(), 1);
    }

    // The dragged order goes to the settings that travel with the account, and an order that
    // comes from there (another machine) is shown.
    void the_order_is_kept_in_the_settings() {
        using namespace tavrin;
        SettingsStore settings{QString()};
        settings.update({{"playlists_order", Json::array({2, 99})}});
        PlaylistSync sync(nullptr, {});
        const qint64 a = sync.create(QStringLiteral("A")), b = sync.create(QStringLiteral("B"));
        PlaylistsSection section;
        PlaylistsPresenter presenter(&sync, nullptr, &section, nullptr);
        presenter.keep_order_in(&settings);
        QCOMPARE(names(section), (QStringList{"A", "B"}));
        section.set_playlists({{1, "A", 0}, {2, "B", 0}, {3, "C", 0}}); // as the server numbered them
        QCOMPARE(names(section), (QStringList{"B", "A", "C"}));
        QSignalSpy synced(&settings, &SettingsStore::synced_changed);
        QVERIFY(section.list()->model()->moveRow({}, 2, {}, 0));
        QVERIFY(settings.record()["playlists_order"] == Json::array({3, 2, 1}));
        QCOMPARE(synced.size(), 1);
        settings.merge_synced({{"playlists_order", Json::array({1, 3})}});
        QCOMPARE(names(section), (QStringList{"A", "C", "B"}));
        Q_UNUSED(a);
        Q_UNUSED(b);
    }

    void a_made_playlist_opens_as_an_album_of_library_tracks() {
        using namespace tavrin;
        auto library = std::make_shared<LibraryManager>(LibraryManager::Options{});
        ArtistList artists;
        artists.push_back(artist_from_json(Json::parse(
            R"({"artist": "A", "albums": [{"title": "First", "tracks": [{"title": "One", "url": "/stream/A/1.mp3"}]}]})")));
        library->set_library(artists);
        PlaylistSync sync(nullptr, {}); // no account: the edits stay here
        PlaylistsSection section;
        PlaylistsPresenter presenter(&sync, library, &section, nullptr);
        QSignalSpy opened(&presenter, &PlaylistsPresenter::open_album);
        QSignalSpy refreshed(&presenter, &PlaylistsPresenter::refreshed_album);
        presenter.create(QStringLiteral("  Вечер "));
        QCOMPARE(names(section), QStringList{"Вечер"});
        QVERIFY(!opened.isEmpty());
        auto album = opened.last().at(0).value<AlbumPtr>();
        QVERIFY(is_playlist_album(*album));
        QCOMPARE(album->title, QStringLiteral("Вечер"));
        QVERIFY(album->tracks.empty());
        sync.add(presenter.open_id(), {QStringLiteral("/stream/A/1.mp3")});
        QVERIFY(!refreshed.isEmpty());
        album = refreshed.last().at(0).value<AlbumPtr>();
        QCOMPARE(album->tracks.size(), size_t(1));
        QCOMPARE(album->tracks[0]->title, QStringLiteral("One"));
        QVERIFY(!is_missing_track(*album->tracks[0]));
        presenter.create(QStringLiteral("   ")); // an empty name makes nothing
        QCOMPARE(names(section), QStringList{"Вечер"});

        // "Добавить в плейлист": a new one first, then the playlists by name.
        std::unique_ptr<QMenu> menu(presenter.make_add_menu({QStringLiteral("/stream/A/1.mp3")}));
        QStringList items;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) items << action->text();
        QCOMPARE(items, (QStringList{"Новый плейлист…", "Вечер"}));
        menu->actions().last()->trigger();
        QCOMPARE(sync.playlist(presenter.open_id())->tracks.size(), size_t(2));
    }
};

QTEST_MAIN(TestPlaylistsSection)
#include "test_playlists_section.moc"
