#pragma once

// The settings page: the accent, the theme and the interface scale, the Discord switch, the
// account's app passwords, the cache button, the version and the sign-out button. It stores
// nothing itself: the main window tells it the current choices and handles every signal it
// emits (the app-passwords card talks to the server on its own, for the account it is given).
// A click marks the choice at once, so the page answers the hand even before the window has
// acted.

#include <QWidget>

#include <map>
#include <utility>
#include <vector>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace tavrin::ui {

class AppPasswordsSection;
class ListensSection;
class ToggleSwitch;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    // "75%" .. "150%", in their order.
    static const std::vector<std::pair<QString, double>>& SCALE_PRESETS();
    // The note shown while the build has no Discord application id.
    static const QString& DISCORD_NOT_CONFIGURED_TEXT();

    explicit SettingsPage(QWidget* parent = nullptr);

    // Marks the swatch of that colour (compared trimmed and upper-cased); empty or a colour no
    // preset has: none.
    void set_selected_accent(const QString& accent);
    // "dark" or "light"; any other value marks "dark".
    void set_selected_theme(const QString& theme);
    // Marks the preset within 0.01 of the value; a value that is not a number counts as 1.0.
    void set_selected_scale(double scale);
    // "off", "track" or "album" (anything else: album), without emitting.
    void set_replaygain_mode(const QString& mode);
    // The pre-amp in dB, without emitting replaygain_preamp_changed.
    void set_replaygain_preamp(double db);
    // Moves the switch without emitting discord_rpc_toggled. While the presence is unavailable
    // the switch stays off.
    void set_discord_rpc_enabled(bool on);
    // Whether this build can show the presence at all (it has a Discord application id). When it
    // cannot, the switch is off and disabled, and a note says how to give the program an id.
    void set_discord_available(bool available);
    bool discord_available() const { return _discord_available; }
    // Moves the LRCLIB switch without emitting lrclib_toggled.
    void set_lrclib_enabled(bool on);
    // "Версия {version}": the program's version as the entry point knows it.
    void set_version(const QString& version);
    // The account line above the sign-out button ("Аккаунт: {login}"); empty hides it.
    void set_account(const QString& login);
    // A quiet note under the account line while changes made here wait for a server that does
    // not answer; hidden otherwise.
    void set_waiting_changes(int changes, bool server_away);
    // The theme and scale buttons and the switch take the accent now in effect.
    void apply_accent();

    const QString& selected_accent() const { return _accent; }
    const QString& selected_theme() const { return _theme; }
    double selected_scale() const { return _scale; }

    // Read by tests and the render program.
    QScrollArea* scroll = nullptr;
    std::vector<QPushButton*> swatches; // in the presets' order
    std::map<QString, QPushButton*> theme_buttons;
    std::vector<QPushButton*> scale_buttons;            // in SCALE_PRESETS order
    std::map<QString, QPushButton*> replaygain_buttons; // by mode
    QDoubleSpinBox* preamp_box = nullptr;
    ToggleSwitch* discord_switch = nullptr;
    ToggleSwitch* lrclib_switch = nullptr;        // lyrics from LRCLIB, which learns what is played
    AppPasswordsSection* app_passwords = nullptr; // given its account by the window
    ListensSection* listens = nullptr;            // given its connections by the window
    QLabel* discord_note = nullptr;               // shown while the presence is unavailable
    QPushButton* clear_cache_btn = nullptr;
    QPushButton* logout_btn = nullptr;
    QLabel* version_label = nullptr;
    QLabel* account_label = nullptr;
    QLabel* sync_note = nullptr;

signals:
    void accent_changed(const QString& accent);
    void theme_changed(const QString& theme);
    void scale_changed(double scale);
    void replaygain_mode_changed(const QString& mode);
    void replaygain_preamp_changed(double db);
    void discord_rpc_toggled(bool on);
    void lrclib_toggled(bool on);
    void cache_cleared();
    void logout_clicked();

private:
    QWidget* _card(const QString& title, QWidget* parent);
    void _add_lrclib_row(QWidget* card);
    QPushButton* _choice_button(const QString& text, QWidget* parent);
    void _style_swatches();
    void _style_choices();

    QString _accent;
    QString _theme = QStringLiteral("dark");
    double _scale = 1.0;
    bool _discord_available = true;
    QString _replaygain = QStringLiteral("album");
};

} // namespace tavrin::ui
