// The home page in the main window against the reference server serving the demo library: the
// window opens on it (the welcome text while the library is empty), it restores as the last
// view, a card's play button starts its album through real audio, "Показать все" opens the
// whole shelf and a card there opens its album, and the logo comes back to it.

#include "core/navigation/navigator.h"
#include "core/player/player_controller.h"
#include "core/settings/settings_store.h"
#include "core/text/display_text.h"
#include "ui/main_window/music_app.h"
#include "ui/main_window/top_bar.h"
#include "ui/pages/album_grid.h"
#include "ui/pages/album_page.h"
#include "ui/pages/home_page.h"

#include "window_fixture.h"

#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

ShelfRow* row_of(HomePage* page, ShelfKind kind) {
    for (ShelfRow* row : page->rows())
        if (row->kind() == kind) return row;
    return nullptr;
}

QList<ShelfKind> kinds(HomePage* page) {
    QList<ShelfKind> out;
    for (ShelfRow* row : page->rows())
        out << row->kind();
    return out;
}

// The pointer comes over the card, as a hover shows its play button.
void hover(QWidget* card) {
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), card->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(card, &enter);
}

} // namespace

class TestHomePage : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QString error = start_server();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init() { reset_files(); }

    void opens_on_home_and_restores_it() {
        write_file(_settings, R"({
            "last_view_page": "home", "last_view_artist": "", "last_view_album": "",
            "last_played_track": {"title": "Зимний вечер", "artist_name": "Северный Ветер",
                                  "album_title": "Первый снег", "album_cover": "", "album_id": "101"}
        })");
        auto app = make_window();
        HomePage* home = app->home_page();
        // Nothing cached yet: the home page with the welcome text.
        QCOMPARE(app->page_stack()->currentWidget(), home);
        QVERIFY(home->showing_welcome());
        QVERIFY(wait_loaded(*app));
        QTRY_VERIFY(!home->showing_welcome());
        QCOMPARE(app->page_stack()->currentWidget(), home);
        QVERIFY(app->nav_restored());
        // The demo library's manifest dates no album and nothing is saved: no such shelves.
        QCOMPARE(kinds(home), (QList<ShelfKind>{ShelfKind::continue_listening, ShelfKind::random}));
        ShelfRow* go_on = row_of(home, ShelfKind::continue_listening);
        QCOMPARE(int(go_on->cards().size()), 1);
        QCOMPARE(go_on->cards().front()->album()->title, QStringLiteral("Первый снег"));
        QVERIFY(!row_of(home, ShelfKind::random)->cards().empty());
        app->settings_store()->flush();
        QCOMPARE(app->settings_store()->text("last_view_page"), QStringLiteral("home"));
        app->close();
    }

    void play_from_a_card() {
        write_file(_settings, R"({
            "last_played_track": {"title": "Зимний вечер", "artist_name": "Северный Ветер",
                                  "album_title": "Первый снег", "album_cover": "", "album_id": "101"}
        })");
        auto app = make_window();
        QVERIFY(wait_loaded(*app));
        ShelfRow* go_on = row_of(app->home_page(), ShelfKind::continue_listening);
        QVERIFY(go_on);
        AlbumWidget* card = go_on->cards().front();
        QVERIFY(card->play_button()->isHidden());
        hover(card);
        QTRY_VERIFY(card->play_button()->isVisible());
        QTest::mouseClick(card->play_button(), Qt::LeftButton);
        // The album starts at the track the listener stopped at, and the page stays.
        QTRY_VERIFY_WITH_TIMEOUT(app->player->is_playing(), 10000);
        const AlbumPtr playing = app->player->current_playing_album();
        QVERIFY(playing);
        QCOMPARE(playing->title, QStringLiteral("Первый снег"));
        const int index = app->player->current_track_idx().value_or(-1);
        QVERIFY(index >= 0);
        QCOMPARE(clean_title(playing->tracks[size_t(index)]->title), QStringLiteral("Зимний вечер"));
        QCOMPARE(app->page_stack()->currentWidget(), app->home_page());
        app->player->stop();
        app->close();
    }

    void show_all_then_open_an_album_and_come_back() {
        auto app = make_window();
        QVERIFY(wait_loaded(*app));
        HomePage* home = app->home_page();
        ShelfRow* random = row_of(home, ShelfKind::random);
        QVERIFY(random);
        QTest::mouseClick(random->show_all_button(), Qt::LeftButton);
        QVERIFY(home->showing_whole());
        QCOMPARE(home->whole_title()->text(), QStringLiteral("Случайные альбомы"));
        const auto& cards = home->whole_grid()->cards();
        // The demo library is smaller than a draw: every album of it, each once.
        QSet<AlbumRecord*> albums;
        for (AlbumWidget* card : cards)
            albums.insert(card->album().get());
        QCOMPARE(albums.size(), qsizetype(cards.size()));
        QVERIFY(cards.size() >= random->cards().size());

        AlbumWidget* card = cards.front();
        const QString title = card->album()->title;
        QTest::mouseClick(card, Qt::LeftButton);
        QCOMPARE(app->page_stack()->currentWidget(), app->album_page());
        QCOMPARE(app->navigator()->current_album()->title, title);
        QCOMPARE(app->settings_store()->text("last_view_page"), QStringLiteral("album"));

        // The logo goes to the home page's shelves (a new visit), recorded as the last view.
        emit app->top_bar()->home_clicked();
        QCOMPARE(app->page_stack()->currentWidget(), home);
        QVERIFY(!home->showing_whole());
        QCOMPARE(app->settings_store()->text("last_view_page"), QStringLiteral("home"));
        // Back from a whole shelf to the shelves.
        QTest::mouseClick(row_of(home, ShelfKind::random)->show_all_button(), Qt::LeftButton);
        QVERIFY(home->showing_whole());
        QTest::mouseClick(home->back_button(), Qt::LeftButton);
        QVERIFY(!home->showing_whole());
        app->close();
    }
};

QTEST_MAIN(TestHomePage)
#include "test_home_page.moc"
