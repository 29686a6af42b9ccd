// The live colour table: accent normalising and hover shades, themes, the palette and the
// shared style sheets.

#include "ui/styles/styles.h"

#include <QApplication>
#include <QColor>
#include <QTest>

using namespace tavrin::ui;

class TestStyles : public QObject {
    Q_OBJECT
private slots:
    void init() {
        set_theme(QStringLiteral("dark"));
        set_accent_color(DEFAULT_ACCENT);
    }

    void normalize_hex_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("lower case") << "#1db954"
                                    << "#1DB954";
        QTest::newRow("no hash") << "1DB954"
                                 << "#1DB954";
        QTest::newRow("spaces around") << "  #1db954 \n"
                                       << "#1DB954";
        QTest::newRow("several hashes") << "##a855f7"
                                        << "#A855F7";
        QTest::newRow("three digits") << "#abc"
                                      << "#AABBCC";
        QTest::newRow("five digits") << "#12345"
                                     << "#1DB954";
        QTest::newRow("not hex") << "GGGGGG"
                                 << "#1DB954";
        QTest::newRow("empty") << ""
                               << "#1DB954";
        QTest::newRow("null") << QString() << "#1DB954";
        QTest::newRow("colour name") << "red"
                                     << "#1DB954";
    }
    void normalize_hex() {
        QFETCH(QString, value);
        QFETCH(QString, normalized);
        QCOMPARE(_normalize_hex(value), normalized);
    }

    void accent_and_hover() {
        QCOMPARE(set_accent_color(QStringLiteral("a855f7")), QStringLiteral("#A855F7"));
        QCOMPARE(get_accent(), QStringLiteral("#A855F7"));
        QCOMPARE(COLORS()["PRIMARY"], QStringLiteral("#A855F7"));
        const QColor accent(QStringLiteral("#A855F7")), hover(COLORS()["PRIMARY_HOVER"]);
        QCOMPARE(hover.hsvHue(), accent.hsvHue());
        QVERIFY(qAbs(hover.hsvSaturationF() - (accent.hsvSaturationF() - 0.05)) < 0.01);
        QVERIFY(qAbs(hover.valueF() - std::min(1.0f, accent.valueF() + 0.08f)) < 0.01);

        // A grey stays grey (no hue) and gets 0.08 lighter.
        set_accent_color(QStringLiteral("#808080"));
        const QColor grey_hover(COLORS()["PRIMARY_HOVER"]);
        QCOMPARE(grey_hover.red(), grey_hover.green());
        QCOMPARE(grey_hover.green(), grey_hover.blue());
        QVERIFY(qAbs(grey_hover.valueF() - (128 / 255.0 + 0.08)) < 0.01);

        QCOMPARE(set_accent_color(QStringLiteral("nonsense")), DEFAULT_ACCENT);
    }

    void themes() {
        set_accent_color(QStringLiteral("#F87171"));
        QCOMPARE(set_theme(QStringLiteral("light")), QStringLiteral("light"));
        QCOMPARE(get_theme(), QStringLiteral("light"));
        QCOMPARE(COLORS()["BACKGROUND"], QStringLiteral("#F5F5F5"));
        QCOMPARE(COLORS()["TEXT_PRIMARY"], QStringLiteral("#1A1A1A"));
        QCOMPARE(set_theme(QStringLiteral("sepia")), QStringLiteral("dark"));
        for (const auto& [key, value] : THEMES().at(QStringLiteral("dark")))
            QCOMPARE(COLORS()[key], value);
        QCOMPARE(COLORS()["PRIMARY"], QStringLiteral("#F87171")); // themes leave the accent alone
        QCOMPARE(COLORS().size(), size_t(10));
        QCOMPARE(ACCENT_COLOR_PRESETS().size(), size_t(10));
        QCOMPARE(ACCENT_COLOR_PRESETS().front().color, DEFAULT_ACCENT);
    }

    // Sheets are built from the table when asked for; one built earlier keeps its colours.
    void style_sheets_follow_the_table() {
        const QString dark_scroll = get_scrollbar_style();
        const QString dark_card = get_album_widget_style();
        QVERIFY(dark_scroll.contains(QStringLiteral("#2A2A2A")));
        QVERIFY(dark_card.contains(QStringLiteral("#1E1E1E")));
        set_theme(QStringLiteral("light"));
        QVERIFY(get_scrollbar_style().contains(QStringLiteral("#EDEDED")));
        QVERIFY(get_scrollbar_style().contains(QStringLiteral("#D9D9D9")));
        QVERIFY(get_album_widget_style().contains(QStringLiteral("#FFFFFF")));
        QVERIFY(!dark_scroll.contains(QStringLiteral("#EDEDED")));
    }

    void palette_from_the_table() {
        set_theme(QStringLiteral("light"));
        set_accent_color(QStringLiteral("#3B82F6"));
        apply_palette(*qApp);
        const QPalette p = QApplication::palette();
        QCOMPARE(p.color(QPalette::Window), QColor(QStringLiteral("#F5F5F5")));
        QCOMPARE(p.color(QPalette::ToolTipBase), QColor(QStringLiteral("#EDEDED")));
        QCOMPARE(p.color(QPalette::Highlight), QColor(QStringLiteral("#3B82F6")));
        QCOMPARE(p.color(QPalette::Inactive, QPalette::Text), QColor(QStringLiteral("#1A1A1A")));
        QCOMPARE(p.color(QPalette::HighlightedText), QColor(Qt::black));
    }
};

QTEST_MAIN(TestStyles)
#include "test_styles.moc"
