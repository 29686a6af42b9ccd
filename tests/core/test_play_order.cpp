// The play order's decisions from tables, without audio: what Next, Previous and the end of a
// track lead to under each repeat mode, and how shuffling keeps the playing track.

#include "core/player/play_order.h"

#include <QTest>

#include <algorithm>
#include <numeric>

using namespace tavrin;

using Kind = PlayOrder::Step::Kind;
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(RepeatMode)

namespace {

constexpr int NONE = -1;

// An unshuffled order of `count` tracks at `current` (NONE: no current position).
PlayOrder order_at(int count, int current) {
    std::mt19937 random(1);
    PlayOrder order;
    order.reset(count, false, random);
    if (current != NONE) order.set_current(current);
    return order;
}

bool is_permutation_of_all(const std::vector<int>& order, int count) {
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(static_cast<std::size_t>(count));
    std::iota(all.begin(), all.end(), 0);
    return sorted == all;
}

void add_step_columns() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("current");
    QTest::addColumn<RepeatMode>("repeat");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("position");
}

} // namespace

class TestPlayOrder : public QObject {
    Q_OBJECT

private slots:
    void next_data() {
        add_step_columns();
        const auto off = RepeatMode::off, album = RepeatMode::album, track = RepeatMode::track;
        QTest::newRow("empty album") << 0 << NONE << album << Kind::none << -1;
        QTest::newRow("no current: the first") << 3 << NONE << off << Kind::play << 0;
        QTest::newRow("no current, repeat track: the first") << 3 << NONE << track << Kind::play << 0;
        QTest::newRow("middle: the following") << 3 << 1 << off << Kind::play << 2;
        QTest::newRow("middle, repeat album: the following") << 3 << 0 << album << Kind::play << 1;
        QTest::newRow("last, off: the album is finished") << 3 << 2 << off << Kind::finish_album << -1;
        QTest::newRow("last, repeat album: wraps") << 3 << 2 << album << Kind::play << 0;
        QTest::newRow("last, repeat track: again") << 3 << 2 << track << Kind::play << 2;
        QTest::newRow("middle, repeat track: again") << 3 << 1 << track << Kind::play << 1;
        QTest::newRow("one track, off: finished") << 1 << 0 << off << Kind::finish_album << -1;
        QTest::newRow("one track, repeat album: again") << 1 << 0 << album << Kind::play << 0;
    }
    void next() {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(RepeatMode, repeat);
        const PlayOrder::Step step = order_at(count, current).next(repeat);
        QTEST(step.kind, "kind");
        QTEST(step.position, "position");
    }

    // The end of a track moves like Next, except that an end without a current track (nothing
    // this order started) moves nothing while repeat is off.
    void after_track_end_data() {
        add_step_columns();
        const auto off = RepeatMode::off, album = RepeatMode::album, track = RepeatMode::track;
        QTest::newRow("empty album") << 0 << NONE << off << Kind::none << -1;
        QTest::newRow("no current, off: nothing") << 3 << NONE << off << Kind::none << -1;
        QTest::newRow("no current, repeat album: the first") << 3 << NONE << album << Kind::play << 0;
        QTest::newRow("middle: the following") << 3 << 0 << off << Kind::play << 1;
        QTest::newRow("last, off: finished") << 3 << 2 << off << Kind::finish_album << -1;
        QTest::newRow("last, repeat album: wraps") << 3 << 2 << album << Kind::play << 0;
        QTest::newRow("repeat track: again") << 3 << 1 << track << Kind::play << 1;
    }
    void after_track_end() {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(RepeatMode, repeat);
        const PlayOrder::Step step = order_at(count, current).after_track_end(repeat);
        QTEST(step.kind, "kind");
        QTEST(step.position, "position");
    }

    void previous_data() {
        add_step_columns();
        QTest::addColumn<qlonglong>("played_ms");
        const auto off = RepeatMode::off, album = RepeatMode::album, track = RepeatMode::track;
        QTest::newRow("empty album") << 0 << NONE << off << Kind::none << -1 << 0LL;
        QTest::newRow("no current: the last") << 3 << NONE << off << Kind::play << 2 << 0LL;
        QTest::newRow("early in the first, off: the owner is asked, else the last")
            << 3 << 0 << off << Kind::ask_previous << 2 << 1500LL;
        QTest::newRow("early in the first, repeat album: wraps without asking")
            << 3 << 0 << album << Kind::play << 2 << 1500LL;
        QTest::newRow("early in the first, repeat track: restarts")
            << 3 << 0 << track << Kind::play << 0 << 0LL;
        QTest::newRow("early in another: steps back") << 3 << 2 << off << Kind::play << 1 << 1999LL;
        QTest::newRow("2 s in: restarts") << 3 << 2 << off << Kind::play << 2 << 2000LL;
        QTest::newRow("5 s into the first, off: restarts without asking")
            << 3 << 0 << off << Kind::play << 0 << 5000LL;
        QTest::newRow("one track, early, off: the owner, else itself")
            << 1 << 0 << off << Kind::ask_previous << 0 << 0LL;
    }
    void previous() {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(RepeatMode, repeat);
        QFETCH(qlonglong, played_ms);
        const PlayOrder::Step step = order_at(count, current).previous(repeat, played_ms);
        QTEST(step.kind, "kind");
        QTEST(step.position, "position");
    }

    // Decisions are positions in the order; the index played is the order's entry there.
    void steps_follow_a_shuffled_order() {
        std::mt19937 random(7);
        PlayOrder order;
        order.reset(6, true, random);
        QVERIFY(is_permutation_of_all(order.indices(), 6));
        QVERIFY(!order.current());
        QVERIFY(order.set_current(3));
        QCOMPARE(order.current_index(), order.indices()[3]);
        const PlayOrder::Step step = order.next(RepeatMode::off);
        QCOMPARE(step, PlayOrder::Step::play(4));
        QVERIFY(order.set_current(step.position));
        QCOMPARE(order.current_index(), order.indices()[4]);
        QCOMPARE(order.position_of(order.indices()[5]), 5);
        QCOMPARE(order.position_of(6), std::nullopt);
    }

    void shuffling_is_reproducible_from_its_random_source() {
        std::mt19937 first(42), second(42);
        PlayOrder a, b;
        a.reset(12, true, first);
        b.reset(12, true, second);
        QCOMPARE(a.indices(), b.indices());
        std::vector<int> identity(12);
        std::iota(identity.begin(), identity.end(), 0);
        QVERIFY(a.indices() != identity);
        a.reset(12, false, first);
        QCOMPARE(a.indices(), identity);
    }

    void rebuild_keeps_the_playing_track_data() {
        QTest::addColumn<bool>("shuffled_before");
        QTest::addColumn<bool>("shuffled_after");
        QTest::addColumn<int>("count_after");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("expected_index"); // NONE: no current afterwards
        QTest::newRow("shuffle turned on") << false << true << 8 << 5 << 5;
        QTest::newRow("shuffle turned off") << true << false << 8 << 5 << -2;
        QTest::newRow("shuffled again") << true << true << 8 << 0 << -2;
        QTest::newRow("nothing current stays so") << false << true << 8 << NONE << NONE;
        QTest::newRow("the album lost the playing track: the first position")
            << false << false << 4 << 6 << 0;
        QTest::newRow("the album lost every track") << false << false << 0 << 2 << NONE;
    }
    void rebuild_keeps_the_playing_track() {
        QFETCH(bool, shuffled_before);
        QFETCH(bool, shuffled_after);
        QFETCH(int, count_after);
        QFETCH(int, current);
        QFETCH(int, expected_index);
        std::mt19937 random(3);
        PlayOrder order;
        order.reset(8, shuffled_before, random);
        if (current != NONE) QVERIFY(order.set_current(current));
        // -2: the index that was playing
        if (expected_index == -2) expected_index = *order.current_index();
        order.rebuild(count_after, shuffled_after, random);
        QVERIFY(is_permutation_of_all(order.indices(), count_after));
        if (expected_index == NONE) {
            QVERIFY(!order.current());
            return;
        }
        QCOMPARE(order.current_index(), expected_index);
        QCOMPARE(order.indices()[std::size_t(*order.current())], expected_index);
    }

    void set_current_refuses_positions_outside_the_order() {
        PlayOrder order = order_at(3, 1);
        QVERIFY(!order.set_current(-1));
        QVERIFY(!order.set_current(3));
        QCOMPARE(order.current(), 1);
        order.clear_current();
        QVERIFY(!order.current_index());
    }

    void repeat_mode_texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("off") << "off" << true;
        QTest::newRow("album") << "album" << true;
        QTest::newRow("track") << "track" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("other case") << "Album" << false;
        QTest::newRow("unknown") << "shuffle" << false;
    }
    void repeat_mode_texts() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<RepeatMode> mode = repeat_mode_from_text(text);
        QCOMPARE(bool(mode), valid);
        if (mode) QCOMPARE(repeat_mode_text(*mode), text);
    }
};

QTEST_APPLESS_MAIN(TestPlayOrder)
#include "test_play_order.moc"
