// The settings page and its switch, offscreen, through their signals and operations: what each
// click announces, what the window's selections mark, the switch that emits only for the user
// and turns round mid-way, and the accent reaching the page's own controls.

#include "ui/pages/settings_page.h"
#include "ui/styles/styles.h"
#include "ui/widgets/toggle_switch.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace tavrin::ui;

namespace {

// The marked swatches' tool tips (their presets' titles).
QStringList marked_swatches(const SettingsPage& page) {
    QStringList marked;
    for (QPushButton* swatch : page.swatches)
        if (!swatch->text().isEmpty()) marked << swatch->toolTip();
    return marked;
}

// The scale buttons that show as selected (the accent's background).
QStringList marked_scales(const SettingsPage& page) {
    QStringList marked;
    for (QPushButton* button : page.scale_buttons)
        if (button->styleSheet().contains(QStringLiteral("color: #000000"))) marked << button->text();
    return marked;
}

bool shows_selected(QPushButton* button) {
    return button->styleSheet().contains(QStringLiteral("background: ") + color(QStringLiteral("PRIMARY")));
}

} // namespace

class TestSettingsPage : public QObject {
    Q_OBJECT

private slots:
    void init() {
        set_theme(QStringLiteral("dark"));
        set_accent_color(DEFAULT_ACCENT);
    }

    void layout_and_texts() {
        SettingsPage page;
        QCOMPARE(int(page.swatches.size()), 10);
        QCOMPARE(page.swatches.front()->toolTip(), QStringLiteral("Зелёные"));
        QCOMPARE(page.theme_buttons.at("dark")->text(), QStringLiteral("Тёмная"));
        QCOMPARE(page.theme_buttons.at("light")->text(), QStringLiteral("Светлая"));
        QStringList scales;
        for (QPushButton* button : page.scale_buttons)
            scales << button->text();
        QCOMPARE(scales, QStringList({"75%", "100%", "125%", "150%"}));
        page.set_version(QStringLiteral("1.2.3"));
        QCOMPARE(page.version_label->text(), QStringLiteral("Версия 1.2.3"));
        QStringList texts;
        for (QLabel* label : page.findChildren<QLabel*>())
            texts << label->text();
        for (const char* section :
             {"ЦВЕТ АКЦЕНТА", "ТЕМА", "МАСШТАБ ИНТЕРФЕЙСА", "ИНТЕГРАЦИЯ", "ДАННЫЕ", "О ПРИЛОЖЕНИИ"})
            QVERIFY2(texts.contains(QString::fromUtf8(section)), section);
        QCOMPARE(page.clear_cache_btn->text(), QStringLiteral("Очистить кеш"));
        QCOMPARE(page.logout_btn->text(), QStringLiteral("Выйти из аккаунта"));
        QCOMPARE(page.discord_switch->size(), QSize(44, 24));
        QVERIFY(!page.discord_switch->is_checked());
    }

    // Each control announces what the user did, after marking it; the swatch sets the accent
    // itself, which restyles every widget that follows it.
    void clicks_announce_the_choice() {
        SettingsPage page;
        QSignalSpy accent(&page, &SettingsPage::accent_changed);
        QSignalSpy theme(&page, &SettingsPage::theme_changed);
        QSignalSpy scale(&page, &SettingsPage::scale_changed);
        QSignalSpy discord(&page, &SettingsPage::discord_rpc_toggled);
        QSignalSpy cache(&page, &SettingsPage::cache_cleared);
        QSignalSpy logout(&page, &SettingsPage::logout_clicked);
        page.show();

        QTest::mouseClick(page.swatches[5], Qt::LeftButton);
        QCOMPARE(accent.count(), 1);
        QCOMPARE(accent.first().first().toString(), QStringLiteral("#A855F7"));
        QCOMPARE(get_accent(), QStringLiteral("#A855F7"));
        QCOMPARE(marked_swatches(page), QStringList{QStringLiteral("Фиолетовые")});

        QTest::mouseClick(page.theme_buttons.at("light"), Qt::LeftButton);
        QTest::mouseClick(page.theme_buttons.at("light"), Qt::LeftButton); // again: announced again
        QCOMPARE(theme.count(), 2);
        QCOMPARE(theme.last().first().toString(), QStringLiteral("light"));
        QCOMPARE(page.selected_theme(), QStringLiteral("light"));

        QTest::mouseClick(page.scale_buttons[2], Qt::LeftButton);
        QCOMPARE(scale.count(), 1);
        QCOMPARE(scale.first().first().toDouble(), 1.25);
        QCOMPARE(marked_scales(page), QStringList{QStringLiteral("125%")});

        QTest::mouseClick(page.discord_switch, Qt::LeftButton);
        QCOMPARE(discord.count(), 1);
        QCOMPARE(discord.first().first().toBool(), true);

        QTest::mouseClick(page.clear_cache_btn, Qt::LeftButton);
        QTest::mouseClick(page.logout_btn, Qt::LeftButton);
        QCOMPARE(cache.count(), 1);
        QCOMPARE(logout.count(), 1);
    }

    // A build without a Discord application id: the switch is off, cannot be flipped, and a note
    // says how to give the program an id; with one, the switch works and the note goes.
    void the_switch_without_a_discord_application_id() {
        SettingsPage page;
        QSignalSpy discord(&page, &SettingsPage::discord_rpc_toggled);
        page.show();
        QVERIFY(page.discord_switch->isEnabled());
        QVERIFY(!page.discord_note->isVisible());

        page.set_discord_rpc_enabled(true);
        page.set_discord_available(false);
        QVERIFY(!page.discord_switch->is_checked());
        QVERIFY(!page.discord_switch->isEnabled());
        QVERIFY(page.discord_note->isVisible());
        QVERIFY(page.discord_note->text().contains(QStringLiteral("TAVRIN_DISCORD_CLIENT_ID")));
        QCOMPARE(page.discord_switch->toolTip(), page.discord_note->text());
        QTest::mouseClick(page.discord_switch, Qt::LeftButton);
        page.set_discord_rpc_enabled(true); // a synchronised choice does not show either
        QVERIFY(!page.discord_switch->is_checked());
        QCOMPARE(discord.count(), 0);

        page.set_discord_available(true);
        QVERIFY(page.discord_switch->isEnabled());
        QVERIFY(!page.discord_note->isVisible());
        QTest::mouseClick(page.discord_switch, Qt::LeftButton);
        QCOMPARE(discord.count(), 1);
        QVERIFY(page.discord_switch->is_checked());
    }

    void selections() {
        QFETCH(QString, accent);
        QFETCH(QString, theme);
        QFETCH(double, scale);
        QFETCH(QStringList, swatch);
        QFETCH(QString, theme_marked);
        QFETCH(QString, scale_marked);
        SettingsPage page;
        page.set_selected_accent(accent);
        page.set_selected_theme(theme);
        page.set_selected_scale(scale);
        QCOMPARE(marked_swatches(page), swatch);
        QCOMPARE(page.selected_theme(), theme_marked);
        QVERIFY(shows_selected(page.theme_buttons.at(theme_marked)));
        QCOMPARE(marked_scales(page), QStringList{scale_marked});
    }
    void selections_data() {
        QTest::addColumn<QString>("accent");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QStringList>("swatch");
        QTest::addColumn<QString>("theme_marked");
        QTest::addColumn<QString>("scale_marked");
        QTest::newRow("lower case, light, 1.249") << "#1db954"
                                                  << "light" << 1.249 << QStringList{"Зелёные"} << "light"
                                                  << "125%";
        QTest::newRow("spaces around, 0.75") << " #fde047 "
                                             << "dark" << 0.75 << QStringList{"Жёлтые"} << "dark"
                                             << "75%";
        QTest::newRow("no preset has it, unknown theme, not a number")
            << "#123456"
            << "blue" << std::numeric_limits<double>::quiet_NaN() << QStringList{} << "dark"
            << "100%";
        QTest::newRow("empty accent, 1.5") << ""
                                           << "" << 1.5 << QStringList{} << "dark"
                                           << "150%";
    }

    // Set by the program, the switch animates but never announces it; clicked twice quickly, it
    // turns round from where the knob is.
    void the_switch() {
        ToggleSwitch toggle;
        toggle.show();
        QSignalSpy toggled(&toggle, &ToggleSwitch::toggled);
        QSignalSpy finished(toggle.animation(), &QAbstractAnimation::finished);
        toggle.set_checked(true);
        QVERIFY(toggle.is_checked());
        QVERIFY(finished.wait(2000));
        QCOMPARE(toggle.knob_pos(), 1.0);
        toggle.set_checked(true); // unchanged: nothing moves
        QCOMPARE(toggle.animation()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(toggled.count(), 0);

        QTest::mouseClick(&toggle, Qt::LeftButton);
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.last().first().toBool(), false);
        // Half-way, the next click starts from the knob's place back towards "on".
        toggle.animation()->setCurrentTime(ToggleSwitch::ANIMATION_MS / 2);
        const double midway = toggle.knob_pos();
        QVERIFY(midway > 0.0 && midway < 1.0);
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QCOMPARE(toggled.count(), 2);
        QCOMPARE(toggled.last().first().toBool(), true);
        QCOMPARE(toggle.animation()->startValue().toDouble(), midway);
        QCOMPARE(toggle.animation()->endValue().toDouble(), 1.0);
        QTest::mouseClick(&toggle, Qt::RightButton); // only the left button flips it
        QCOMPARE(toggled.count(), 2);
    }

    // The track's colour runs from the border colour to the accent, channel by channel rounded
    // down; the page's switch follows the accent when it changes.
    void the_switch_colours() {
        QCOMPARE(ToggleSwitch::track_color(0.0), QColor(color(QStringLiteral("BORDER"))));
        QCOMPARE(ToggleSwitch::track_color(1.0), QColor(DEFAULT_ACCENT));
        // #404040 to #1DB954 half-way: 64 - 17.5 = 46.5 -> 46, 64 + 60.5 = 124.5 -> 124, 64 + 10 -> 74.
        QCOMPARE(ToggleSwitch::track_color(0.5), QColor(46, 124, 74));
        ToggleSwitch toggle;
        toggle.resize(44, 24);
        toggle.set_knob_pos(1.0);
        const QImage before = toggle.grab().toImage();
        QCOMPARE(before.pixelColor(4, 12), QColor(DEFAULT_ACCENT));
        QCOMPARE(before.pixelColor(32, 12), QColor(Qt::white)); // the knob, on the right
        set_accent_color(QStringLiteral("#F87171"));
        QCOMPARE(toggle.grab().toImage().pixelColor(4, 12), QColor(QStringLiteral("#F87171")));
    }

    // After an accent change the selected theme and scale buttons take it; the others do not
    // change.
    void apply_accent_restyles_the_selected_choices() {
        SettingsPage page;
        page.set_selected_theme(QStringLiteral("dark"));
        page.set_selected_scale(1.0);
        const QString plain = page.theme_buttons.at("light")->styleSheet();
        set_accent_color(QStringLiteral("#3B82F6"));
        page.apply_accent();
        QVERIFY(page.theme_buttons.at("dark")->styleSheet().contains(QStringLiteral("#3B82F6")));
        QVERIFY(page.scale_buttons[1]->styleSheet().contains(QStringLiteral("#3B82F6")));
        QCOMPARE(page.theme_buttons.at("light")->styleSheet(), plain);
    }
};

QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
