// Image operations: the loaders' cut and rounding, rounded pixmaps and the frosted backdrop.

#include "ui/images/image_utils.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

using namespace tavrin;
using namespace tavrin::ui;

namespace {

// A picture whose left `split` columns are red and the rest blue.
QImage halves(int w, int h, int split) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(0, 0, split, h, Qt::red);
    return image;
}

bool reddish(QColor c) {
    return c.red() > 200 && c.blue() < 60;
}
bool bluish(QColor c) {
    return c.blue() > 200 && c.red() < 60;
}

} // namespace

class TestImageUtils : public QObject {
    Q_OBJECT
private slots:
    // 300 x 200 at 150 scales to 225 x 150 and is cut from x = 37: the red third (100 px, 75
    // after scaling) ends 38 px into the square.
    void cut_to_square_takes_the_centre() {
        const QImage cut = cut_to_square(halves(300, 200, 100), 150);
        QCOMPARE(cut.size(), QSize(150, 150));
        QVERIFY(reddish(cut.pixelColor(34, 75)));
        QVERIFY(bluish(cut.pixelColor(42, 75)));
        QCOMPARE(cut_to_square(halves(30, 20, 10), 0).size(), QSize(30, 20)); // size 0: as it is
    }

    void round_corners_makes_corners_transparent() {
        const QImage rounded = round_corners(halves(40, 40, 20), 8);
        QCOMPARE(rounded.size(), QSize(40, 40));
        QCOMPARE(qAlpha(rounded.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(rounded.pixel(39, 39)), 0);
        QCOMPARE(qAlpha(rounded.pixel(20, 0)), 255);
        QCOMPARE(round_corners(halves(4, 4, 2), 0).pixel(0, 0), halves(4, 4, 2).pixel(0, 0));
    }

    void rounded_pixmaps() {
        QVERIFY(make_rounded_pixmap(QPixmap(), 56, 6).isNull());

        // Already the right size: drawn as it is, not resampled (the one-pixel split stays sharp).
        const QPixmap exact = make_rounded_pixmap(QPixmap::fromImage(halves(56, 56, 28)), 56, 6);
        QCOMPARE(exact.size(), QSize(56, 56));
        const QImage e = exact.toImage();
        QCOMPARE(e.pixelColor(27, 28), QColor(Qt::red));
        QCOMPARE(e.pixelColor(28, 28), QColor(Qt::blue));
        QCOMPARE(qAlpha(e.pixel(0, 0)), 0);

        // An overhang of 51 pixels puts the picture at -26: its column 26 becomes column 0.
        const QPixmap wide = make_rounded_pixmap(QPixmap::fromImage(halves(151, 100, 27)), 100, 0);
        const QImage w = wide.toImage();
        QCOMPARE(w.size(), QSize(100, 100));
        QCOMPARE(w.pixelColor(0, 50), QColor(Qt::red));
        QCOMPARE(w.pixelColor(1, 50), QColor(Qt::blue));

        // A radius of half the side gives a circle.
        const QImage circle =
            make_rounded_pixmap(QPixmap::fromImage(halves(120, 120, 60)), 120, 60).toImage();
        QCOMPARE(qAlpha(circle.pixel(10, 10)), 0);
        QCOMPARE(qAlpha(circle.pixel(60, 2)), 255);
    }

    void blurred_backdrop() {
        QVERIFY(_blurred_backdrop(QPixmap()).isNull());

        QPixmap tiny(3, 3); // blurred as 1 x 1, returned at 3 x 3
        tiny.fill(Qt::white);
        QCOMPARE(_blurred_backdrop(tiny).size(), QSize(3, 3));

        // A white picture comes back darkened by the tint (red 10, green 10, blue 12 at alpha
        // 130: about half-way to black) and evenly grey, a touch bluer.
        QPixmap white(400, 300);
        white.fill(Qt::white);
        const QImage out = _blurred_backdrop(white).toImage();
        QCOMPARE(out.size(), QSize(400, 300));
        const QColor mid = out.pixelColor(200, 150);
        QVERIFY2(mid.red() >= 100 && mid.red() <= 135, qPrintable(mid.name()));
        QCOMPARE(mid.green(), mid.red());
        QVERIFY(mid.blue() >= mid.red());
    }
};

QTEST_MAIN(TestImageUtils)
#include "test_image_utils.moc"
