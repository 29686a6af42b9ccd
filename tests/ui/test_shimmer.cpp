// Shimmer placeholders: the sweep's gradient and when the sweep runs.

#include "ui/widgets/shimmer_placeholder.h"

#include <QTest>

using namespace tavrin::ui;

Q_DECLARE_METATYPE(QGradientStops)

namespace {
const QColor B(QStringLiteral("#2A2A2A"));
const QColor H(QStringLiteral("#3A3A3A"));
} // namespace

class TestShimmer : public QObject {
    Q_OBJECT
private slots:
    void stops_data() {
        QTest::addColumn<qreal>("progress");
        QTest::addColumn<QGradientStops>("stops");
        // mid = -0.35 + 1.7 p; the band is mid +- 0.25.
        // A stop set again at one place takes the later colour: before -0.25 and from 1 on, the
        // band's own stops cancel out and the block is plain.
        QTest::newRow("before the block") << 0.0 << QGradientStops{{0.0, B}, {1.0, B}};
        QTest::newRow("entering at the left edge") << 0.1 << QGradientStops{{0.0, H}, {0.07, B}, {1.0, B}};
        QTest::newRow("in the middle")
            << 0.5 << QGradientStops{{0.0, B}, {0.25, B}, {0.5, H}, {0.75, B}, {1.0, B}};
        QTest::newRow("leaving at the right edge")
            << 0.75 << QGradientStops{{0.0, B}, {0.675, B}, {0.925, H}, {1.0, B}};
        QTest::newRow("past the right edge") << 0.85 << QGradientStops{{0.0, B}, {0.845, B}, {1.0, B}};
    }
    void stops() {
        QFETCH(qreal, progress);
        QFETCH(QGradientStops, stops);
        const QGradientStops got = shimmer_stops(progress, B, H);
        QCOMPARE(got.size(), stops.size());
        for (int i = 0; i < got.size(); ++i) {
            QVERIFY2(qAbs(got[i].first - stops[i].first) < 1e-9, qPrintable(QString::number(got[i].first)));
            QCOMPARE(got[i].second, stops[i].second);
        }
    }

    // Shimmers until it gets a picture; a null picture brings the sweep back from its start;
    // hiding stops it and showing restarts it only while a placeholder is wanted.
    void label_lifecycle() {
        ShimmerLabel label;
        label.resize(150, 150);
        QVERIFY(label.shimmer().running());
        label.show();
        QTRY_VERIFY(label.shimmer().progress() > 0.0);

        QPixmap cover(150, 150);
        cover.fill(Qt::red);
        label.setPixmap(cover);
        QVERIFY(!label.placeholder_visible());
        QVERIFY(!label.shimmer().running());
        label.hide();
        label.show();
        QVERIFY(!label.shimmer().running());
        // A label that holds a picture never paints the shimmer, even when told to show it.
        label.set_placeholder_visible(true);
        QCOMPARE(label.grab().toImage().pixelColor(75, 75), QColor(Qt::red));

        label.setPixmap(QPixmap());
        QVERIFY(label.placeholder_visible());
        QVERIFY(label.shimmer().running());
        QCOMPARE(label.shimmer().progress(), 0.0);
        label.hide();
        QVERIFY(!label.shimmer().running());
        label.show();
        QVERIFY(label.shimmer().running());

        label.setPixmap(cover);
        label.clear();
        QVERIFY(label.placeholder_visible());
        QVERIFY(label.shimmer().running());
    }

    // The plain block paints the sweep over itself and lets clicks through to what is below.
    void placeholder_block() {
        ShimmerPlaceholder block(nullptr, {B, H, -5, 1300});
        block.resize(100, 20);
        QVERIFY(block.testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(block.shimmer().style().radius, 0.0);
        block.show();
        QVERIFY(block.shimmer().running());
        const QImage painted = block.grab().toImage();
        QCOMPARE(painted.pixelColor(50, 10).rgb() & 0xFFFFFF, B.rgb() & 0xFFFFFF);
        block.hide();
        QVERIFY(!block.shimmer().running());
    }
};

QTEST_MAIN(TestShimmer)
#include "test_shimmer.moc"
