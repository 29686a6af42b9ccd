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

#include <functional>
#include <memory>
#include <vector>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

// Presses on `from` (a point of `source`), moves past the drag distance, which starts the drag
// and its own event loop, then moves to `to` (a point of `target`) and lets go there: all
// through the window system, as the mouse would. Each step is sent from a timer that the step
// before it started, so the steps after the one that starts the drag run inside its loop.
struct Gesture {
    std::vector<std::function<void()>> steps;
    size_t next = 0;
    bool finished = false;

    void run() {
        if (next >= steps.size()) return;
        const std::function<void()> step = steps[next++];
        const bool last = next == steps.size();
        if (!last) QTimer::singleShot(60, [this] { run(); });
        step();
        if (last) finished = true;
    }
};

void drag(QWidget* source, QPoint from, QWidget* target, QPoint to) {
    QWindow* window = source->window()->windowHandle();
    QWidget* top = source->window();
    const QPoint start = source->mapTo(top, from);
    const QPoint end = target->mapTo(top, to);
    const QPoint past = start + QPoint(0, QApplication::startDragDistance() + 4);
    Gesture gesture;
    gesture.steps.push_back([=] { QTest::mouseMove(window, start); });
    gesture.steps.push_back([=] { QTest::mousePress(window, Qt::LeftButton, {}, start); });
    gesture.steps.push_back([=] { QTest::mouseMove(window, past); });
    for (int i = 1; i <= 4; ++i)
        gesture.steps.push_back([=] { QTest::mouseMove(window, past + (end - past) * i / 4); });
    gesture.steps.push_back([=] { QTest::mouseRelease(window, Qt::LeftButton, {}, end); });
    gesture.run();
    QTRY_VERIFY_WITH_TIMEOUT(gesture.finished, 10000);
    // The drop's own work (the move, the order announced) is posted from the drag's loop.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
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
        QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty() && !app->account_data()->saving(), 10000);
        const Json settled = {"album::Северный Ветер||Первый снег", "artist::Мира Ланская",
                              "artist::Oskar Lind", "artist::Ghost"};
        COMPARE_JSON(app->account_data()->follow_order(), settled);
        COMPARE_JSON(server_record(_server->url(), login)["follow_order"], settled);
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
