// The library panel on its own: the rows and their roles, the liked-tracks row, selection,
// clicks, names that are long, empty, escaped or look like markup, covers from a real server
// through the cover provider's bounded pool, and that refilling never reports a new order.

#include "core/text/display_text.h"
#include "support/demo_library.h"
#include "support/offline_pages.h"
#include "support/server_process.h"
#include "ui/sidebar/sidebar.h"
#include "ui/sidebar/sidebar_item.h"
#include "ui/sidebar/sidebar_item_delegate.h"
#include "ui/styles/styles.h"
#include "ui/widgets/library_text.h"
#include "workers/cover_provider.h"

#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

Q_DECLARE_METATYPE(tavrin::ArtistPtr)
Q_DECLARE_METATYPE(tavrin::AlbumPtr)

namespace {

ArtistPtr artist(const std::string& name, const std::string& cover = {}) {
    Json record = {{"artist", name}};
    if (!cover.empty()) record["cover"] = cover;
    return artist_from_json(record);
}

AlbumPtr album(const std::string& title, const std::string& cover = {}) {
    Json record = {{"title", title}, {"tracks", Json::array()}};
    if (!cover.empty()) record["cover"] = cover;
    return album_from_json(record);
}

SidebarEntry artist_entry(const ArtistPtr& a) {
    return {SidebarEntry::Kind::artist, a, nullptr};
}
SidebarEntry album_entry(const AlbumPtr& b, const ArtistPtr& a) {
    return {SidebarEntry::Kind::album, a, b};
}

QVariant role(const Sidebar& sidebar, int row, int role) {
    return sidebar.list()->item(row)->data(role);
}

} // namespace

class TestSidebar : public QObject {
    Q_OBJECT
    OfflinePages _offline;

private slots:
    void initTestCase() {
        qRegisterMetaType<ArtistPtr>();
        qRegisterMetaType<AlbumPtr>();
        _offline.start();
    }
    void cleanupTestCase() { _offline.stop(); }
    void init() {
        set_theme(QStringLiteral("dark"));
        set_accent_color(DEFAULT_ACCENT);
    }

    // Each row carries its name, order key, kind, subtitle, radius, fallback and click data;
    // names are cleaned for display while the keys keep the raw, trimmed names.
    void rows_carry_their_roles() {
        Sidebar sidebar(&_offline.covers(), {});
        const ArtistPtr plain = artist("  Day7c2Night  ");
        const ArtistPtr nameless = artist("   ");
        const ArtistPtr markup = artist("Kite & <b>Compass</b>");
        const AlbumPtr record = album(" Switch7c4 ");
        const AlbumPtr untitled = album("");
        sidebar.load_account_content(false, {artist_entry(plain),
                                             album_entry(record, plain),
                                             artist_entry(nameless),
                                             artist_entry(markup),
                                             album_entry(untitled, markup),
                                             // an album row without its album is skipped
                                             {SidebarEntry::Kind::album, plain, nullptr}});
        QCOMPARE(sidebar.list()->count(), 5);
        const QStringList names = {"Day/Night", "Switch?", UNKNOWN_TEXT, "Kite & <b>Compass</b>",
                                   UNKNOWN_TEXT};
        const QStringList keys = {"artist::Day7c2Night", "album::Day7c2Night||Switch7c4",
                                  "artist::", "artist::Kite & <b>Compass</b>",
                                  "album::Kite & <b>Compass</b>||"};
        QCOMPARE(sidebar.order_keys(), keys);
        for (int row = 0; row < 5; ++row) {
            const bool is_artist = keys[row].startsWith("artist::");
            QCOMPARE(role(sidebar, row, Qt::DisplayRole).toString(), names[row]);
            QCOMPARE(role(sidebar, row, Qt::ToolTipRole).toString(), tooltip_text(names[row]));
            QCOMPARE(role(sidebar, row, Sidebar::SR_KIND).toString(), is_artist ? "artist" : "album");
            QCOMPARE(role(sidebar, row, Sidebar::SR_SUBTITLE).toString(),
                     is_artist ? "Исполнитель" : "Альбом");
            QCOMPARE(role(sidebar, row, Sidebar::SR_RADIUS).toInt(), is_artist ? 20 : 6);
            QCOMPARE(role(sidebar, row, Sidebar::SR_FALLBACK).toString(), QStringLiteral("♪"));
            QVERIFY(!role(sidebar, row, Sidebar::SR_COVER).isValid());
        }
        // The name with "&" and markup shows as written in its tooltip too.
        QVERIFY(role(sidebar, 3, Qt::ToolTipRole).toString().contains(QStringLiteral("&amp; &lt;b&gt;")));
        // A click hands on the records.
        QSignalSpy artists(&sidebar, &Sidebar::artist_selected);
        QSignalSpy albums(&sidebar, &Sidebar::album_selected);
        sidebar.resize(Sidebar::WIDTH, 600);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        const auto click = [&](int row) {
            QTest::mouseClick(sidebar.list()->viewport(), Qt::LeftButton, {},
                              sidebar.list()->visualItemRect(sidebar.list()->item(row)).center());
        };
        click(1);
        QCOMPARE(albums.size(), 1);
        QCOMPARE(albums.first().at(0).value<AlbumPtr>(), record);
        QCOMPARE(albums.first().at(1).value<ArtistPtr>(), plain);
        click(3);
        QCOMPARE(artists.size(), 1);
        QCOMPARE(artists.first().at(0).value<ArtistPtr>(), markup);
        QVERIFY(sidebar.list()->item(3)->isSelected());
    }

    // Long names are elided in one line; painting rows of every kind, hovered and selected, in
    // both themes, with names of 10 000 characters and escape codes, is fine.
    void long_and_odd_names_paint_in_one_line() {
        Sidebar sidebar(&_offline.covers(), {});
        const std::string long_name(10000, 'W');
        const ArtistPtr huge = artist(long_name);
        sidebar.load_account_content(true, {artist_entry(huge), album_entry(album(long_name + "7c2"), huge),
                                            artist_entry(artist("Ёлка на крыше\n\t"))});
        sidebar.resize(Sidebar::WIDTH, 400);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        sidebar.list()->item(1)->setSelected(true);
        const QSize hint = sidebar.delegate()->sizeHint(QStyleOptionViewItem(), QModelIndex());
        QCOMPARE(hint, QSize(240, SidebarItemDelegate::ROW_HEIGHT));
        for (const char* theme : {"dark", "light"}) {
            set_theme(QString::fromLatin1(theme));
            QTest::mouseMove(sidebar.list()->viewport(),
                             sidebar.list()->visualItemRect(sidebar.list()->item(0)).center());
            QCOMPARE(sidebar.delegate()->hovered.row(), 0);
            QVERIFY(!sidebar.grab().isNull());
        }
        QCOMPARE(sidebar.list()->visualItemRect(sidebar.list()->item(0)).height(),
                 SidebarItemDelegate::ROW_HEIGHT);
    }

    // The liked-tracks row comes and goes with the liked flag; it shows the icon, or "♥" on the
    // accent without it; a left click reports it and marks it selected.
    void the_liked_tracks_row() {
        const QString icon = source_dir() + QStringLiteral("/assets/icons/liked_icon.png");
        QVERIFY(QFile::exists(icon));
        for (const QString& path : {icon, QStringLiteral("/nonexistent/liked_icon.png")}) {
            Sidebar sidebar(&_offline.covers(), path);
            QVERIFY(!sidebar.liked_item());
            sidebar.load_account_content(true, {});
            SidebarItem* liked = sidebar.liked_item();
            QVERIFY(liked);
            QCOMPARE(liked->name_label->text(), QStringLiteral("Понравившиеся треки"));
            QVERIFY(!liked->subtitle_label);
            const QImage cover = liked->cover_label->pixmap().toImage();
            QCOMPARE(cover.width(), SidebarItem::COVER_SIZE);
            // Without the icon: the accent under the heart.
            const QColor middle_left = cover.pixelColor(4, 20);
            if (path != icon)
                QCOMPARE(middle_left.name(), QColor(color("PRIMARY")).name());
            else
                QVERIFY(middle_left.name() != QColor(color("PRIMARY")).name());

            sidebar.resize(Sidebar::WIDTH, 300);
            sidebar.show();
            QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
            QSignalSpy selected(&sidebar, &Sidebar::liked_tracks_selected);
            QTest::mouseClick(liked, Qt::RightButton);
            QCOMPARE(selected.size(), 0);
            QTest::mouseClick(liked, Qt::LeftButton);
            QCOMPARE(selected.size(), 1);
            QVERIFY(liked->selected());
            // Refilled with liked tracks still there: the row stays; without them it goes.
            sidebar.load_account_content(true, {});
            QCOMPARE(sidebar.liked_item(), liked);
            sidebar.load_account_content(false, {});
            QVERIFY(!sidebar.liked_item());
        }
    }

    // select_artist selects the exact artist row only; an unknown name leaves none selected.
    void selecting_an_artist() {
        Sidebar sidebar(&_offline.covers(), {});
        const ArtistPtr a = artist("Oskar Lind"), b = artist("oskar lind");
        sidebar.load_account_content(
            true, {artist_entry(a), album_entry(album("Quiet Rooms"), a), artist_entry(b)});
        sidebar.select_liked_tracks();
        sidebar.select_artist(QStringLiteral("oskar lind"));
        QCOMPARE(sidebar.list()->selectedItems(), QList<QListWidgetItem*>{sidebar.list()->item(2)});
        QVERIFY(!sidebar.liked_item()->selected());
        sidebar.list()->item(1)->setSelected(true);
        sidebar.select_artist(QStringLiteral("Nobody"));
        QVERIFY(sidebar.list()->selectedItems().isEmpty());
    }

    // Refilling, with the same rows or new ones, never announces an order; the rows' data
    // survives a refill with unchanged entries.
    void refilling_announces_no_order() {
        Sidebar sidebar(&_offline.covers(), {});
        QSignalSpy order(&sidebar, &Sidebar::order_changed);
        const ArtistPtr a = artist("A"), b = artist("B");
        sidebar.load_account_content(false, {artist_entry(a), artist_entry(b)});
        QListWidgetItem* first = sidebar.list()->item(0);
        sidebar.load_account_content(true, {artist_entry(a), artist_entry(b)});
        QCOMPARE(sidebar.list()->item(0), first);
        sidebar.load_account_content(false, {artist_entry(b), artist_entry(a)});
        QCOMPARE(sidebar.order_keys(), QStringList({"artist::B", "artist::A"}));
        sidebar.load_account_content(false, {});
        QCOMPARE(sidebar.list()->count(), 0);
        QCOMPARE(order.size(), 0);
    }

    // Covers come from the server through the provider, a few per request: a hundred rows
    // never start a hundred threads, and each row gets its own cover, round or square.
    void covers_arrive_through_the_bounded_pool() {
        QString error;
        const QString music = demo_library_dir(&error);
        QVERIFY2(!music.isEmpty(), qPrintable(error));
        ServerProcess server(music);
        QVERIFY2(server.start(), qPrintable(server.error()));
        CoverProvider covers(CoverProvider::Options(server.url()));
        Sidebar sidebar(&covers, {});
        std::vector<SidebarEntry> entries;
        const ArtistPtr north = artist("Северный Ветер", "/cover/Северный Ветер/artist.jpg");
        const AlbumPtr snow = album("Первый снег", "/cover/Северный Ветер/Первый снег/cover.png");
        for (int i = 0; i < 50; ++i) {
            entries.push_back(artist_entry(north));
            entries.push_back(album_entry(snow, north));
        }
        entries.push_back(artist_entry(artist("No cover")));
        entries.push_back(artist_entry(artist("Missing", "/cover/nobody/artist.jpg")));
        int most_threads = 0;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this,
                [&] { most_threads = std::max(most_threads, covers.threads()); });
        watch.start(0);
        sidebar.load_account_content(false, entries);
        QVERIFY(covers.threads() <= CoverProvider::Options().max_units);
        QTRY_VERIFY_WITH_TIMEOUT(!role(sidebar, 0, Sidebar::SR_COVER).isNull() &&
                                     !role(sidebar, 1, Sidebar::SR_COVER).isNull() &&
                                     !role(sidebar, 99, Sidebar::SR_COVER).isNull(),
                                 20000);
        QVERIFY(most_threads <= CoverProvider::Options().max_units);
        const QPixmap round = role(sidebar, 0, Sidebar::SR_COVER).value<QPixmap>();
        QCOMPARE(round.width(), Sidebar::COVER_SIZE);
        // A circle: its corner is see-through; the album's 6 px corner keeps more of the picture.
        QCOMPARE(round.toImage().pixelColor(2, 2).alpha(), 0);
        QVERIFY(role(sidebar, 100, Sidebar::SR_COVER).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(covers.units(&sidebar), 0, 20000);
        QVERIFY(role(sidebar, 101, Sidebar::SR_COVER).isNull());
        // A refill with covers in the cache shows them at once.
        Sidebar again(&covers, {});
        again.load_account_content(false, {artist_entry(north)});
        QVERIFY(!role(again, 0, Sidebar::SR_COVER).isNull());
        QCOMPARE(covers.units(&again), 0);
    }
};

QTEST_MAIN(TestSidebar)
#include "test_sidebar.moc"
