// The playlist page on a real display: its header, the rows of the library's tracks and of
// the ones it lost, what a click, the buttons and the row's menu ask for, a row dragged to a new
// place with the mouse, the place scrolled to kept when the playlist comes back changed; and the
// album page's header and the playback bar adding to a playlist.

#include "core/library/library_manager.h"
#include "core/library/track_identity_index.h"
#include "core/playlists/playlist_album.h"
#include "support/offline_pages.h"
#include "ui/pages/album_page.h"
#include "ui/pages/playlist_page.h"
#include "ui/pages/track_row.h"
#include "ui/playback_controls.h"
#include "ui/widgets/lazy_list.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <set>

using namespace tavrin;
using namespace tavrin::ui;

Q_DECLARE_METATYPE(std::vector<qint64>)

namespace {

std::shared_ptr<LibraryManager> library_of(int tracks) {
    Json list = Json::array();
    for (int i = 1; i <= tracks; ++i)
        list.push_back({{"title", "Трек " + std::to_string(i)},
                        {"url", "/stream/A/" + std::to_string(i) + ".mp3"},
                        {"duration", 150'000}});
    auto library = std::make_shared<LibraryManager>(LibraryManager::Options{});
    ArtistList artists;
    artists.push_back(artist_from_json(
        Json{{"artist", "Аня"},
             {"albums", Json::array({{{"title", "Первый"}, {"cover", "/c/1.jpg"}, {"tracks", list}}})}}));
    library->set_library(artists);
    return library;
}

// Entries numbered 101, 102, …; `missing`: the positions of tracks the library lost.
Playlist playlist_of(int tracks, std::set<int> missing = {}) {
    Playlist p;
    p.id = 7;
    p.name = QStringLiteral("Вечер");
    p.has_tracks = true;
    for (int i = 0; i < tracks; ++i) {
        PlaylistTrack t;
        t.entry = 101 + i;
        t.url = QStringLiteral("/stream/A/%1.mp3").arg(i + 1);
        t.title = QStringLiteral("Трек %1").arg(i + 1);
        t.duration_ms = 150'000;
        t.missing = missing.count(i) > 0;
        if (t.missing) t.url = QStringLiteral("/stream/Gone/%1.mp3").arg(i + 1);
        p.tracks.push_back(t);
    }
    p.track_count = tracks;
    return p;
}

QStringList menu_texts(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) out << action->text();
    return out;
}

} // namespace

class TestPlaylistPage : public QObject, private test::OfflinePages {
    Q_OBJECT

    std::shared_ptr<LibraryManager> _library = library_of(30);

    AlbumPtr album_of(const Playlist& playlist) const {
        return playlist_album(playlist, *_library->identities());
    }

private slots:
    void initTestCase() {
        qRegisterMetaType<std::vector<qint64>>();
        start();
    }
    void cleanupTestCase() { stop(); }

    void header_rows_and_what_they_ask_for() {
        PlaylistPage page(pages());
        page.resize(900, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.load_playlist(album_of(playlist_of(3, {1})));
        QCOMPARE(page.name_label->text(), QStringLiteral("Вечер"));
        QCOMPARE(page.count_label->text(), QStringLiteral("3 трека · 8 мин"));
        QCOMPARE(page.playlist_id(), 7);
        TrackRow* first = page.row_for_track(0);
        TrackRow* lost = page.row_for_track(1);
        TrackRow* third = page.row_for_track(2);
        QVERIFY(first && lost && third);
        QVERIFY(!first->missing() && lost->missing() && !third->missing());

        QSignalSpy play(&page, &PlaylistPage::track_play_requested);
        QTest::mouseClick(lost, Qt::LeftButton);
        QCOMPARE(play.size(), 0); // a lost track does not play
        QTest::mouseClick(third, Qt::LeftButton);
        QCOMPARE(play.size(), 1);
        // The queue is the playable tracks; the third is the second of them.
        const auto queue = play.last().at(1).value<AlbumPtr>();
        QCOMPARE(play.last().at(0).toInt(), 1);
        QCOMPARE(queue->tracks.size(), size_t(2));
        QCOMPARE(queue->tracks[1]->title, QStringLiteral("Трек 3"));
        QVERIFY(is_playlist_album(*queue)); // nothing continues after it

        QTest::mouseClick(page.play_btn, Qt::LeftButton);
        QCOMPARE(play.last().at(0).toInt(), 0);
        QSignalSpy shuffle(&page, &PlaylistPage::shuffle_requested);
        QTest::mouseClick(page.shuffle_btn, Qt::LeftButton);
        QCOMPARE(shuffle.size(), 1);

        // The row's menu: add elsewhere and take out of this one; a lost track can only leave.
        QSignalSpy add(&page, &PlaylistPage::add_to_playlist_requested);
        QSignalSpy removed(&page, &PlaylistPage::remove_requested);
        std::unique_ptr<QMenu> menu(third->make_menu(nullptr));
        QCOMPARE(menu_texts(menu.get()), (QStringList{"+  Добавить в плейлист", "✕  Удалить из плейлиста"}));
        menu->actions()[0]->trigger();
        menu->actions()[1]->trigger();
        QCOMPARE(add.last().at(0).toStringList(), QStringList{"/stream/A/3.mp3"});
        QCOMPARE(removed.last().at(0).toLongLong(), 7);
        QCOMPARE(removed.last().at(1).value<std::vector<qint64>>(), std::vector<qint64>{103});
        std::unique_ptr<QMenu> lost_menu(lost->make_menu(nullptr));
        QVERIFY(!lost_menu->actions()[0]->isEnabled());
        lost_menu->actions()[1]->trigger();
        QCOMPARE(removed.last().at(1).value<std::vector<qint64>>(), std::vector<qint64>{102});

        // Nothing playable: the buttons are off.
        page.load_playlist(album_of(playlist_of(1, {0})));
        QVERIFY(!page.play_btn->isEnabled() && !page.shuffle_btn->isEnabled());
        page.load_playlist(album_of(playlist_of(0)));
        QCOMPARE(page.count_label->text(), QStringLiteral("0 треков"));
    }

    // An album's row keeps its own menu: the downloads, and the track or the whole album to a playlist.
    void an_album_row_menu() {
        TrackRow row(4, std::make_shared<TrackRecord>());
        QSignalSpy add(&row, &TrackRow::add_to_playlist_requested);
        std::unique_ptr<QMenu> menu(row.make_menu(nullptr));
        QCOMPARE(menu_texts(menu.get()),
                 (QStringList{"↓  Скачать трек", "↓  Скачать альбом", "+  Добавить в плейлист",
                              "+  Добавить альбом в плейлист"}));
        menu->actions().last()->trigger();
        QCOMPARE(add.last().at(0).toInt(), -1);
    }

    // The album page's header sends the whole album, the bar the track it plays.
    void the_album_header_and_the_bar_add_to_a_playlist() {
        AlbumPage album(pages());
        album.load_album(_library->get_library()[0]->albums[0], _library->get_library()[0]);
        QSignalSpy add(&album, &AlbumPage::add_to_playlist_requested);
        QTest::mouseClick(album.add_to_playlist_btn, Qt::LeftButton);
        QCOMPARE(add.size(), 1);
        QCOMPARE(add.first().at(0).toStringList().size(), 30);
        QCOMPARE(add.first().at(0).toStringList().first(), QStringLiteral("/stream/A/1.mp3"));

        PlaybackControls bar;
        QSignalSpy clicked(&bar, &PlaybackControls::add_to_playlist_clicked);
        QVERIFY(!bar.add_to_playlist_btn->isEnabled()); // nothing plays yet
        bar.set_like_state(false, true);
        QTest::mouseClick(bar.add_to_playlist_btn, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
    }

    // A row held and moved goes before the row it is let go over; a short move is a click.
    void dragging_a_row() {
        QFETCH(int, from);
        QFETCH(int, over); // the row let go over (its upper half); the count: below the last
        QFETCH(qint64, before);
        QFETCH(bool, moved);
        PlaylistPage page(pages());
        page.resize(900, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.load_playlist(album_of(playlist_of(5)));
        QSignalSpy reordered(&page, &PlaylistPage::reorder_requested);
        QSignalSpy play(&page, &PlaylistPage::track_play_requested);
        TrackRow* row = page.row_for_track(from);
        QVERIFY(row);
        const QPoint start = row->rect().center();
        const int list_y =
            over < 5 ? page.list()->item_top(over) + 3 : page.list()->item_top(4) + row->height() + 4;
        const QPoint end = row->mapFrom(page.list(), QPoint(row->width() / 2, list_y));
        QTest::mousePress(row, Qt::LeftButton, {}, start);
        QTest::mouseMove(row, start + QPoint(0, 3));
        QTest::mouseMove(row, end);
        QTest::mouseRelease(row, Qt::LeftButton, {}, end);
        QCOMPARE(reordered.size(), moved ? 1 : 0);
        QCOMPARE(play.size(), 0); // a drag plays nothing
        if (moved) {
            QCOMPARE(reordered.first().at(0).toLongLong(), 7);
            QCOMPARE(reordered.first().at(1).value<std::vector<qint64>>(), std::vector<qint64>{101 + from});
            QCOMPARE(reordered.first().at(2).toLongLong(), before);
        }
    }
    void dragging_a_row_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("over");
        QTest::addColumn<qint64>("before");
        QTest::addColumn<bool>("moved");
        QTest::newRow("down") << 0 << 3 << qint64(104) << true;
        QTest::newRow("up to the top") << 3 << 0 << qint64(101) << true;
        QTest::newRow("to the end") << 1 << 5 << qint64(0) << true;
        QTest::newRow("onto itself") << 2 << 2 << qint64(0) << false;
        QTest::newRow("just below itself") << 2 << 3 << qint64(0) << false;
    }

    void a_click_without_moving_plays() {
        PlaylistPage page(pages());
        page.resize(900, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.load_playlist(album_of(playlist_of(3)));
        QSignalSpy play(&page, &PlaylistPage::track_play_requested);
        QSignalSpy reordered(&page, &PlaylistPage::reorder_requested);
        TrackRow* row = page.row_for_track(2);
        QTest::mousePress(row, Qt::LeftButton, {}, row->rect().center());
        QCOMPARE(play.size(), 0); // not on the press: it may become a drag
        QTest::mouseRelease(row, Qt::LeftButton, {}, row->rect().center());
        QCOMPARE(play.size(), 1);
        QCOMPARE(play.first().at(0).toInt(), 2);
        QCOMPARE(reordered.size(), 0);
    }

    // An edit brings the playlist back: the page stays where it was scrolled to; another
    // playlist starts at its top.
    void the_place_scrolled_to_stays_across_edits() {
        PlaylistPage page(pages());
        page.resize(900, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.load_playlist(album_of(playlist_of(30)));
        QScrollBar* bar = page.scroll->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 200);
        bar->setValue(200);
        page.load_playlist(album_of(playlist_of(29)));
        QCOMPARE(bar->value(), 200);
        Playlist other = playlist_of(30);
        other.id = 8;
        page.load_playlist(album_of(other));
        QCOMPARE(bar->value(), 0);
    }
};

QTEST_MAIN(TestPlaylistPage)
#include "test_playlist_page.moc"
