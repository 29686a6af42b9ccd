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

#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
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
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions[0]->text(), QStringLiteral("Переименовать"));
        QCOMPARE(actions[3]->text(), QStringLiteral("Удалить плейлист"));
        actions[0]->trigger();
        actions[3]->trigger();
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

    // A file of the listener's: what matched becomes a playlist named after the file, what did
    // not is told; written back as .m3u8, it reads back as the same tracks.
    void import_and_export_round_trip() {
        using namespace tavrin;
        auto library = std::make_shared<LibraryManager>(LibraryManager::Options{});
        ArtistList artists;
        artists.push_back(
            artist_from_json(Json::parse(R"({"artist": "Аня", "albums": [{"title": "Первый", "tracks": [
            {"title": "Утро", "url": "/stream/%D0%90%D0%BD%D1%8F/01.mp3"},
            {"title": "Ночь", "url": "/stream/%D0%90%D0%BD%D1%8F/02.mp3"}]}]})")));
        library->set_library(artists);
        PlaylistSync sync(nullptr, {});
        PlaylistsSection section;
        PlaylistsPresenter presenter(&sync, library, &section, nullptr);
        QStringList notices;
        presenter.set_notice([&](QWidget*, const QString&, const QString& text, bool) { notices << text; });
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Вечер.m3u"));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // Windows-1251, as older players wrote it.
            out.write("#EXTM3U\n#EXTINF:200,\xc0\xed\xff - \xcd\xee\xf7\xfc\nD:\\Music\\x.mp3\n"
                      "/home/other/Music/\xc0\xed\xff/01.mp3\n#EXTINF:10,Nobody - Nothing\nnothing.mp3\n");
        }
        const qint64 id = presenter.import_file(file);
        QVERIFY(id != 0);
        QCOMPARE(names(section), QStringList{"Вечер"});
        const auto made = sync.playlist(id);
        QCOMPARE(made->tracks.size(), size_t(2));
        QCOMPARE(made->tracks[0].url, QStringLiteral("/stream/%D0%90%D0%BD%D1%8F/02.mp3"));
        QCOMPARE(made->tracks[1].url, QStringLiteral("/stream/%D0%90%D0%BD%D1%8F/01.mp3"));
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices[0].contains(QStringLiteral("найдено 2 из 3 треков")), qPrintable(notices[0]));
        QVERIFY(notices[0].contains(QStringLiteral("• Nobody — Nothing")));

        const QString written = dir.filePath(QStringLiteral("back.m3u8"));
        QVERIFY(presenter.export_to(id, written));
        const qint64 again = presenter.import_file(written);
        QCOMPARE(sync.playlist(again)->tracks.size(), size_t(2));
        QCOMPARE(sync.playlist(again)->tracks[0].url, made->tracks[0].url);
        QCOMPARE(sync.playlist(again)->name, QStringLiteral("back"));
        QCOMPARE(notices.size(), 1); // everything matched: nothing to tell

        // Nothing matched, nothing readable, nowhere to write: told, nothing made.
        QFile empty(dir.filePath(QStringLiteral("empty.m3u")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.write("#EXTM3U\nnothing.mp3\n");
        empty.close();
        QCOMPARE(presenter.import_file(empty.fileName()), 0);
        QCOMPARE(presenter.import_file(dir.filePath(QStringLiteral("absent.m3u"))), 0);
        QVERIFY(!presenter.export_to(id, dir.filePath(QStringLiteral("no/such/folder/x.m3u8"))));
        QCOMPARE(notices.size(), 4);
        QCOMPARE(sync.playlists().size(), size_t(2));

        // The row's menu exports, the heading's imports.
        std::unique_ptr<QMenu> menu(section.make_menu(id));
        QStringList items;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) items << action->text();
        QCOMPARE(items, (QStringList{"Переименовать", "Экспортировать…", "Удалить плейлист"}));
        QString asked;
        presenter.set_file_chooser([&](QWidget*, bool save, const QString& suggested) {
            asked = suggested;
            return save ? dir.filePath(QStringLiteral("menu.m3u8")) : file;
        });
        menu->actions()[1]->trigger();
        QCOMPARE(asked, QStringLiteral("Вечер.m3u8"));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("menu.m3u8"))));
        QSignalSpy imported(&section, &PlaylistsSection::import_requested);
        QTest::mouseClick(section.import_button(), Qt::LeftButton);
        QCOMPARE(imported.size(), 1);
        QCOMPARE(sync.playlists().size(), size_t(3));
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
