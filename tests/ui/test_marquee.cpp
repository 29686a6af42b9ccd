// Marquee labels: when a text stands still and when it scrolls, and how long a cycle takes.

#include "ui/widgets/clickable_label.h"
#include "ui/widgets/marquee.h"

#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QSignalSpy>
#include <QTest>

using namespace tavrin::ui;

namespace {
const QString LONG_TEXT = QStringLiteral("Очень длинное название трека, которое не помещается в полосу");
}

class TestMarquee : public QObject {
    Q_OBJECT
private slots:
    void still_or_scrolling_data() {
        QTest::addColumn<int>("overflow");
        QTest::addColumn<int>("slide_ms"); // 0: stands still
        QTest::newRow("fits") << -20 << 0;
        QTest::newRow("4 px over") << 4 << 0;
        QTest::newRow("6 px over") << 6 << 0;
        QTest::newRow("7 px over") << 7 << 900;
        QTest::newRow("10 px over") << 10 << 900;
        QTest::newRow("45 px over") << 45 << 900;
        QTest::newRow("100 px over") << 100 << 2000;
        QTest::newRow("250 px over") << 250 << 5000;
    }
    void still_or_scrolling() {
        QFETCH(int, overflow);
        QFETCH(int, slide_ms);
        MarqueeLabel marquee(LONG_TEXT, true);
        const int text_width = marquee.label()->sizeHint().width();
        marquee.resize(text_width - overflow, 20);
        marquee.show();
        QCOMPARE(marquee.scrolling(), slide_ms > 0);
        if (!slide_ms) {
            QCOMPARE(marquee.label()->pos(), QPoint(0, 0));
            return;
        }
        // Pause, slide left, pause, slide back, pause: one cycle, repeated without end.
        QSequentialAnimationGroup* cycle = marquee.cycle();
        QCOMPARE(cycle->loopCount(), -1);
        QCOMPARE(cycle->animationCount(), 5);
        QCOMPARE(cycle->duration(), 600 + slide_ms + 700 + slide_ms + 700);
        auto* left = qobject_cast<QPropertyAnimation*>(cycle->animationAt(1));
        auto* back = qobject_cast<QPropertyAnimation*>(cycle->animationAt(3));
        QVERIFY(left && back);
        QCOMPARE(left->duration(), slide_ms);
        QCOMPARE(left->endValue().toPoint(), QPoint(-overflow, 0));
        QCOMPARE(back->endValue().toPoint(), QPoint(0, 0));
        QCOMPARE(left->easingCurve().type(), QEasingCurve::Linear);
        QCOMPARE(marquee.height(), marquee.label()->sizeHint().height());
    }

    // A short text on a scrolling marquee stops the cycle and shows the text from its start.
    void short_text_stops_the_cycle() {
        MarqueeLabel marquee(LONG_TEXT);
        marquee.resize(120, 20);
        marquee.show();
        QVERIFY(marquee.scrolling());
        marquee.cycle()->setCurrentTime(600 + 1000);
        QVERIFY(marquee.label()->x() < 0);
        marquee.setText(QStringLiteral("Коротко"));
        QVERIFY(!marquee.scrolling());
        QCOMPARE(marquee.label()->pos(), QPoint(0, 0));
        QCOMPARE(marquee.text(), QStringLiteral("Коротко"));
    }

    void size_hints_stay_small() {
        MarqueeLabel marquee(LONG_TEXT);
        QCOMPARE(marquee.sizeHint().width(), 200);
        QCOMPARE(marquee.minimumSizeHint().width(), 40);
        marquee.setText(QStringLiteral("Ок"));
        QCOMPARE(marquee.sizeHint().width(), marquee.label()->sizeHint().width());
        QVERIFY(marquee.minimumSizeHint().width() <= 40);
    }

    // Text set before the layout gave any width: scrolling starts once it is laid out.
    void starts_once_laid_out() {
        QWidget host;
        auto* layout = new QHBoxLayout(&host);
        auto* marquee = new MarqueeLabel;
        marquee->setText(LONG_TEXT);
        QVERIFY(!marquee->scrolling());
        layout->addWidget(marquee);
        host.resize(150, 40);
        host.show();
        QTRY_VERIFY(marquee->scrolling());
    }

    // The container scrolls a prebuilt row and re-decides when its owner refreshes it.
    void container_follows_its_child() {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* first = new ClickableLabel(QStringLiteral("Один"));
        layout->addWidget(first);
        MarqueeContainer container(row);
        container.resize(150, 20);
        container.show();
        QVERIFY(!container.scrolling());
        auto* more = new ClickableLabel(LONG_TEXT, false, row);
        layout->addWidget(more);
        more->show();
        container.refresh();
        QVERIFY(container.scrolling());
        QSignalSpy clicked(first, &ClickableLabel::clicked);
        QTest::mouseClick(first, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
    }

    void label_click_is_forwarded() {
        MarqueeLabel marquee(QStringLiteral("Первый снег"));
        marquee.resize(200, 20);
        marquee.show();
        QSignalSpy clicked(&marquee, &MarqueeLabel::clicked);
        QTest::mouseClick(marquee.label(), Qt::LeftButton);
        QTest::mouseClick(marquee.label(), Qt::RightButton);
        QCOMPARE(clicked.count(), 1);
    }
};

QTEST_MAIN(TestMarquee)
#include "test_marquee.moc"
