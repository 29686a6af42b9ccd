// Searching from the main window's top bar, end to end against the reference server serving the
// demo library: a pause in typing sends one query, stale answers are dropped, emptying the field
// goes home, a chosen artist, album or track opens or plays, a query typed before the library
// has come is answered by the search thread's own load, and odd queries leave the window
// working.

#include "app/config.h"
#include "core/player/player_controller.h"
#include "core/text/display_text.h"
#include "support/demo_library.h"
#include "support/server_process.h"
#include "ui/main_window/music_app.h"
#include "ui/pages/album_page.h"
#include "ui/pages/all_artists_page.h"
#include "ui/pages/artist_page.h"
#include "ui/pages/home_page.h"
#include "ui/pages/search_results_page.h"
#include "ui/playback_controls.h"
#include "ui/widgets/glyph_button.h"
#include "workers/search_controller.h"
#include "workers/search_service.h"
#include "workers/search_worker.h"

#include "window_fixture.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

SearchResultRow* first_row_of(SearchPage* page, const QString& type) {
    for (SearchResultRow* row : page->rows())
        if (row->result().type == type) return row;
    return nullptr;
}

// Types `text` into the field key by key, with no pause between the keys (QTest::keyClicks takes
// only Latin-1).
void type_keys(QLineEdit* field, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &release);
    }
}

} // namespace

class TestMainWindowSearch : public QObject, private WindowFixture {
    Q_OBJECT

    // Types `text` key by key, far faster than the pause that sends a query, and waits for the
    // answer to reach the page.
    static bool search(MusicApp& app, const QString& text) {
        const int sent = app.search()->generation();
        type_keys(app.search_bar(), text);
        return QTest::qWaitFor([&] { return app.search()->generation() == sent + 1; }, 5000) &&
               QTest::qWaitFor([&] { return !app.search_page()->loading(); }, 10000) &&
               app.page_stack()->currentWidget() == app.search_page();
    }

private slots:
    void initTestCase() {
        const QString error = start_server();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init() { reset_files(); }

    void quick_typing_sends_one_query_and_stale_answers_are_dropped() {
        auto app = make_window();
        QVERIFY(wait_loaded(*app));
        QSignalSpy requests(app->search_worker(), &SearchWorker::request);
        type_keys(app->search_bar(), QStringLiteral("огни"));
        // Nothing goes out while the keys come.
        QCOMPARE(requests.count(), 0);
        QCOMPARE(app->page_stack()->currentWidget(), app->home_page());
        QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, 5000);
        QCOMPARE(requests[0][0].toString(), QStringLiteral("огни"));
        QCOMPARE(requests[0][1].toInt(), 1);
        QCOMPARE(app->search()->generation(), 1);
        QCOMPARE(app->page_stack()->currentWidget(), app->search_page());
        QTRY_VERIFY_WITH_TIMEOUT(!app->search_page()->loading(), 10000);
        SearchResultRow* album = first_row_of(app->search_page(), QStringLiteral("album"));
        QVERIFY(album);
        QCOMPARE(album->title_label->text(), QStringLiteral("Огни города"));
        QVERIFY(app->search_page()->count_label->text().startsWith(QStringLiteral("Найдено: ")));
        // Covers come from the server into the rows.
        QTRY_VERIFY_WITH_TIMEOUT(!album->cover_label->pixmap().isNull(), 10000);

        QVERIFY(search(*app, QStringLiteral(" город")));
        QCOMPARE(app->search()->generation(), 2);
        QCOMPARE(requests.count(), 2);
        const int shown = int(app->search_page()->results().size());
        // A late answer to the first query changes nothing.
        emit app->search_service()->finished({}, 1);
        QCOMPARE(int(app->search_page()->results().size()), shown);
        QVERIFY(app->search_page()->count_label->text() != QStringLiteral("Ничего не найдено"));

        // A failed search leaves the loading state with a message; a stale failure is ignored.
        app->search_page()->set_loading(true);
        emit app->search_service()->error(QStringLiteral("stale"), 1);
        QVERIFY(app->search_page()->loading());
        emit app->search_service()->error(QStringLiteral("broken"), 2);
        QVERIFY(!app->search_page()->loading());
        QCOMPARE(app->search_page()->count_label->text(), QStringLiteral("Не удалось выполнить поиск"));
        app->close();
    }

    void emptying_the_field_goes_home() {
        QFETCH(bool, artist_open);
        auto app = make_window();
        QVERIFY(wait_loaded(*app));
        if (artist_open)
            app->navigator()->show_artist(
                app->library_manager->get_artist_by_name(QStringLiteral("Oskar Lind")));
        QVERIFY(search(*app, QStringLiteral("lind")));
        // The pause after a further key sends the next query; the field is emptied before its
        // answer comes.
        QTest::keyClick(app->search_bar(), Qt::Key_Space);
        app->search()->send();
        QVERIFY(app->search_page()->loading());
        app->search_bar()->clear();
        QVERIFY(!app->search_page()->loading());
        QCOMPARE(app->page_stack()->currentWidget(), artist_open ? static_cast<QWidget*>(app->artist_page())
                                                                 : static_cast<QWidget*>(app->home_page()));
        // Blanks are no query.
        type_keys(app->search_bar(), QStringLiteral("   "));
        QVERIFY(!app->search()->pending()); // nothing will be sent
        QCOMPARE(app->search()->generation(), 2);
        QVERIFY(app->page_stack()->currentWidget() != app->search_page());
        app->close();
    }
    void emptying_the_field_goes_home_data() {
        QTest::addColumn<bool>("artist_open");
        QTest::newRow("an artist open") << true;
        QTest::newRow("nothing open") << false;
    }

    void choosing_a_hit() {
        QFETCH(QString, query);
        QFETCH(QString, type);
        QFETCH(QString, album_title);
        QFETCH(int, track_index);
        auto app = make_window();
        QVERIFY(wait_loaded(*app));
        // With shuffle on, the chosen track still plays first.
        app->controls()->shuffle_btn->click();
        QVERIFY(app->player->shuffle_enabled());
        QVERIFY(search(*app, query));
        SearchResultRow* row = first_row_of(app->search_page(), type);
        QVERIFY(row);
        const SearchResult hit = row->result();
        QTest::mouseClick(row, Qt::LeftButton);
        // The artist opens at once and the field is emptied.
        QVERIFY(app->search_bar()->text().isEmpty());
        QCOMPARE(app->page_stack()->currentWidget(), app->artist_page());
        QCOMPARE(app->current_artist(), hit.artist_obj);
        if (!album_title.isEmpty()) {
            QTRY_COMPARE(app->page_stack()->currentWidget(), app->album_page());
            QCOMPARE(app->album_page()->name_label->text(), album_title);
        }
        if (track_index < 0) {
            QTest::qWait(150);
            QCOMPARE(app->page_stack()->currentWidget(), album_title.isEmpty()
                                                             ? static_cast<QWidget*>(app->artist_page())
                                                             : static_cast<QWidget*>(app->album_page()));
            QVERIFY(!app->player->current_playing_album());
        } else {
            QTRY_VERIFY(app->player->current_playing_album() == hit.album_obj);
            QVERIFY(app->player->shuffle_enabled());
            QCOMPARE(app->player->current_track_idx().value_or(-1), track_index);
            // Found again, the playing track is marked.
            QVERIFY(search(*app, query));
            SearchResultRow* again = first_row_of(app->search_page(), QStringLiteral("track"));
            QVERIFY(again && again->marked());
        }
        app->close();
    }
    void choosing_a_hit_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("album_title");
        QTest::addColumn<int>("track_index");
        QTest::newRow("artist") << QStringLiteral("Северный Ветер") << QStringLiteral("artist") << QString()
                                << -1;
        QTest::newRow("album") << QStringLiteral("Огни города") << QStringLiteral("album")
                               << QStringLiteral("Огни города") << -1;
        QTest::newRow("track") << QStringLiteral("Зимний вечер") << QStringLiteral("track")
                               << QStringLiteral("Первый снег") << 2;
    }

    void query_before_the_library_has_come() {
        QFETCH(QByteArray, cache);
        QFETCH(bool, server_up);
        QFETCH(QString, query);
        QFETCH(QString, album_title);
        if (!cache.isEmpty()) {
            QFile f(_cache);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(cache);
        }
        auto app = make_window(server_up ? QString() : closed_server_url());
        QSignalSpy loaded(app.get(), &MusicApp::library_loaded);
        // Typed at once: the window has not even started its load.
        app->search_bar()->setText(query);
        app->search()->send();
        QCOMPARE(app->search()->generation(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!app->search_page()->loading(), 15000);
        SearchResultRow* album = first_row_of(app->search_page(), QStringLiteral("album"));
        QVERIFY(album);
        QCOMPARE(album->title_label->text(), album_title);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() == 1, 20000);
        app->close();
    }
    void query_before_the_library_has_come_data() {
        QTest::addColumn<QByteArray>("cache");
        QTest::addColumn<bool>("server_up");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("album_title");
        QTest::newRow("from the cache file, server down")
            << QByteArray(
                   R"([{"artist": "Кэш", "albums": [{"title": "Из кэша", "tracks": [{"title": "Песня", "url": "/s.mp3"}]}]}])")
            << false << QStringLiteral("из кэша") << QStringLiteral("Из кэша");
        QTest::newRow("from the server, no cache")
            << QByteArray() << true << QStringLiteral("Письма") << QStringLiteral("Письма");
    }

    void closing_cancels_a_search_stuck_on_the_server() {
        // A server that takes connections and never answers: the search thread's first load
        // waits on it.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        auto app = make_window(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
        QVERIFY(app->search_service()->running());
        app->search_bar()->setText(QStringLiteral("lind"));
        app->search()->send();
        QTRY_VERIFY(silent.hasPendingConnections());

        app->close();
        // The load is cancelled and the thread joined within the search's bound.
        QVERIFY(!app->search_service()->running());
        QVERIFY(!app->search_worker());
    }

    void odd_queries_leave_the_window_working() {
        QFETCH(QString, query);
        auto app = make_window();
        QVERIFY(wait_loaded(*app));
        app->search_bar()->setText(query);
        QTRY_COMPARE_WITH_TIMEOUT(app->search()->generation(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!app->search_page()->loading(), 10000);
        QVERIFY(!app->search_page()->count_label->text().isEmpty());
        // Still answering: a real query after the odd one finds its hit.
        app->search_bar()->clear();
        QVERIFY(search(*app, QStringLiteral("Oskar")));
        QVERIFY(first_row_of(app->search_page(), QStringLiteral("artist")));
        app->close();
    }
    void odd_queries_leave_the_window_working_data() {
        QTest::addColumn<QString>("query");
        QTest::newRow("punctuation only") << QStringLiteral("!!! ??? ...");
        QTest::newRow("10 000 characters") << QStringLiteral("ab").repeated(5000);
        QTest::newRow("outside the BMP") << QStringLiteral("🎵 𝄞");
    }
};

QTEST_MAIN(TestMainWindowSearch)
#include "test_main_window_search.moc"
