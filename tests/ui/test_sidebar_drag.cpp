// Reordering the library panel by dragging, with real mouse events through the platform's own
// drag and drop (this test runs on an X server of its own: the offscreen platform has no drag
// and drop). A drop between other rows announces the new order once, the window saves it, and
// a second sign-in on another machine shows the same order; a drop onto the row itself or
// outside the list changes nothing.

#include "core/account_data/account_data_store.h"
#include "core/library/library_manager.h"
#include "support/account_window.h"
#include "support/demo_library.h"
#include "support/json_compare.h"
#include "support/server_process.h"
#include "ui/main_window/music_app.h"
#include "ui/sidebar/sidebar.h"

#include <QApplication>
#include <QListWidget>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

// Presses on `from` (a point of `source`), moves past the drag distance, which starts the drag
// and its own event loop, and from inside that loop moves to `to` (a point of `target`) and
// lets go there. All through the window system, as the mouse would.
void drag(QWidget* source, QPoint from, QWidget* target, QPoint to) {
    QWindow* window = source->window()->windowHandle();
    QWidget* top = source->window();
    const QPoint start = source->mapTo(top, from);
    const QPoint end = target->mapTo(top, to);
    QTest::mouseMove(window, start);
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    QTimer::singleShot(0, [=] {
        const QPoint step = (end - start) / 4;
        for (int i = 1; i <= 4; ++i) {
            QTest::mouseMove(window, start + step * i);
            QTest::qWait(20);
        }
        QTest::mouseMove(window, end);
        QTest::mouseRelease(window, Qt::LeftButton, {}, end);
    });
    const int distance = QApplication::startDragDistance() + 4;
    QTest::mouseMove(window, start + QPoint(0, distance > 0 ? distance : 8));
    // The release ends the drag; any release the drag did not take ends the press here.
    QTest::qWait(50);
}

} // namespace

class TestSidebarDrag : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    QTemporaryDir _dir;
    int _machines = 0;

    Machine machine() { return Machine::in(_dir.filePath(QStringLiteral("machine%1").arg(++_machines))); }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("drag and drop needs a window system (the test command runs this test on Xvfb)");
        QString error;
        const QString music = demo_library_dir(&error);
        QVERIFY2(!music.isEmpty(), qPrintable(error));
        _server = std::make_unique<ServerProcess>(music, QString(), account_server_args());
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }

    void a_drag_reorders_and_a_second_sign_in_sees_it() {
        const QString login = unique_login();
        auto manager = signed_in(_server->url(), login, true);
        QVERIFY(manager);
        QVERIFY(
            manager->save_player_data({{"subscriptions", {"Oskar Lind", "Мира Ланская", "Ghost"}},
                                       {"album_subscriptions", {"Северный Ветер||Первый снег"}},
                                       {"follow_order",
                                        {"artist::Oskar Lind", "artist::Ghost",
                                         "album::Северный Ветер||Первый снег", "artist::Мира Ланская"}}}));
        auto app = open_account_window(machine(), _server->url(), login);
        QVERIFY(app);
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QListWidget* list = app->sidebar()->list();
        const QStringList before = {"artist::Oskar Lind", "album::Северный Ветер||Первый снег",
                                    "artist::Мира Ланская"};
        QCOMPARE(app->sidebar()->order_keys(), before);
        const auto rect = [&](int row) { return list->visualItemRect(list->item(row)); };

        QSignalSpy order(app->sidebar(), &Sidebar::order_changed);
        QSignalSpy saved(app->account_data(), &AccountDataStore::saved);
        // Onto itself: nothing moves.
        drag(list->viewport(), rect(0).center(), list->viewport(), rect(0).center() + QPoint(0, 3));
        QCOMPARE(app->sidebar()->order_keys(), before);
        // Outside the list, onto the page: nothing moves.
        drag(list->viewport(), rect(0).center(), app->page_stack(), QPoint(300, 200));
        QCOMPARE(app->sidebar()->order_keys(), before);
        QCOMPARE(order.size(), 0);

        // The first row dropped below the last.
        drag(list->viewport(), rect(0).center(), list->viewport(),
             QPoint(rect(2).center().x(), rect(2).bottom() - 4));
        const QStringList after = {"album::Северный Ветер||Первый снег", "artist::Мира Ланская",
                                   "artist::Oskar Lind"};
        QCOMPARE(app->sidebar()->order_keys(), after);
        QCOMPARE(order.size(), 1);
        QCOMPARE(order.first().first().toStringList(), after);
        // Saved at once; the followed artist the library does not know goes to the end.
        QVERIFY(saved.wait(10000));
        const Json stored = server_record(_server->url(), login)["follow_order"];
        COMPARE_JSON(stored, Json({"album::Северный Ветер||Первый снег", "artist::Мира Ланская",
                                   "artist::Oskar Lind"}));
        COMPARE_JSON(app->account_data()->follow_order(),
                     Json({"album::Северный Ветер||Первый снег", "artist::Мира Ланская", "artist::Oskar Lind",
                           "artist::Ghost"}));
        // A click after the drags still opens the row it lands on.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect(2).center());
        QCOMPARE(app->current_artist()->artist, QStringLiteral("Oskar Lind"));
        app->close();
        app.reset();

        auto other = open_account_window(machine(), _server->url(), login);
        QVERIFY(other);
        QCOMPARE(other->sidebar()->order_keys(), after);
        other->close();
    }
};

QTEST_MAIN(TestSidebarDrag)
#include "test_sidebar_drag.moc"
