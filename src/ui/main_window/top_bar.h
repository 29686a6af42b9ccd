#pragma once

// The bar across the top of the main window: the logo (home), the search field in its rounded
// frame (the frame takes the accent while the field has focus), the all-artists button and the
// settings button. It reports what the user did; the window decides what happens.

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrin::ui {

class TopBar : public QWidget {
    Q_OBJECT
public:
    // `icon`: the logo picture's file; empty or unreadable gives a "T".
    explicit TopBar(const QString& icon, QWidget* parent = nullptr);

    QLineEdit* search_bar() const { return _search_bar; }
    QPushButton* all_artists_button() const { return _all_artists_btn; }
    QPushButton* settings_button() const { return _settings_btn; }
    QLabel* logo_text_label() const { return _logo_text_lbl; }
    // Redraws the accent-coloured parts (the logo, the focused search frame).
    void apply_accent();

signals:
    void home_clicked();
    void search_text_changed(const QString& text);
    void all_artists_clicked();
    void settings_clicked();

private:
    void _style_search_wrapper(bool focused);

    QWidget* _search_wrapper = nullptr;
    QLineEdit* _search_bar = nullptr;
    QLabel* _logo_icon_lbl = nullptr;
    QLabel* _logo_text_lbl = nullptr;
    QPushButton* _all_artists_btn = nullptr;
    QPushButton* _settings_btn = nullptr;
};

} // namespace tavrin::ui
