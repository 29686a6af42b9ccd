#include "ui/main_window/top_bar.h"

#include "ui/styles/styles.h"
#include "ui/styles/theme.h"
#include "ui/widgets/search_icon.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <functional>

namespace tavrin::ui {

namespace {

// The logo: pressing it goes home.
class LogoArea : public QWidget {
public:
    LogoArea(QWidget* parent, std::function<void()> pressed) : QWidget(parent), _pressed(std::move(pressed)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && _pressed) _pressed();
    }

private:
    std::function<void()> _pressed;
};

} // namespace

TopBar::TopBar(const QString& icon_file, QWidget* parent) : QWidget(parent) {
    follow_accent(this);
    QWidget* bar = this;
    bar->setObjectName(QStringLiteral("globalTopBar"));
    bar->setFixedHeight(58);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("QWidget#globalTopBar { background: %1; border-bottom: 1px solid %2; }")
                           .arg(color(QStringLiteral("SURFACE")), color(QStringLiteral("BORDER"))));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QWidget(bar);
    auto* left_row = new QHBoxLayout(left);
    left_row->setContentsMargins(16, 0, 0, 0);
    auto* logo = new LogoArea(left, [this] { emit home_clicked(); });
    auto* logo_row = new QHBoxLayout(logo);
    logo_row->setContentsMargins(0, 0, 0, 0);
    logo_row->setSpacing(8);
    _logo_icon_lbl = new QLabel(logo);
    _logo_icon_lbl->setFixedSize(26, 26);
    _logo_icon_lbl->setAlignment(Qt::AlignCenter);
    const QPixmap icon = icon_file.isEmpty() ? QPixmap() : QPixmap(icon_file);
    const QString logo_style =
        QStringLiteral("color: %1; background: transparent;").arg(color(QStringLiteral("PRIMARY")));
    if (!icon.isNull()) {
        _logo_icon_lbl->setPixmap(icon.scaled(26, 26, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        _logo_icon_lbl->setText(QStringLiteral("T"));
        _logo_icon_lbl->setFont(ui_font(13, true));
        _logo_icon_lbl->setStyleSheet(logo_style);
    }
    _logo_text_lbl = new QLabel(QStringLiteral("Tavrin"), logo);
    _logo_text_lbl->setFont(ui_font(13, true));
    _logo_text_lbl->setStyleSheet(logo_style);
    logo_row->addWidget(_logo_icon_lbl);
    logo_row->addWidget(_logo_text_lbl);
    left_row->addWidget(logo);
    left_row->addStretch(1);
    row->addWidget(left, 1);

    auto* middle = new QWidget(bar);
    auto* middle_row = new QHBoxLayout(middle);
    middle_row->setContentsMargins(0, 0, 0, 0);
    _search_wrapper = new QWidget(middle);
    _search_wrapper->setObjectName(QStringLiteral("searchWrapper"));
    _search_wrapper->setAttribute(Qt::WA_StyledBackground);
    _search_wrapper->setFixedHeight(38);
    _search_wrapper->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* search_row = new QHBoxLayout(_search_wrapper);
    search_row->setContentsMargins(12, 0, 14, 0);
    search_row->setSpacing(6);
    search_row->addWidget(new SearchIcon(_search_wrapper));
    _search_bar = new QLineEdit(_search_wrapper);
    _search_bar->setFrame(false);
    _search_bar->setFont(ui_font(10.5));
    _search_bar->setPlaceholderText(QStringLiteral("Поиск исполнителей, альбомов, треков..."));
    _search_bar->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
            .arg(color(QStringLiteral("TEXT_PRIMARY"))));
    search_row->addWidget(_search_bar, 1);
    _style_search_wrapper(false);
    middle_row->addWidget(_search_wrapper);
    row->addWidget(middle, 2);

    auto* right = new QWidget(bar);
    auto* right_row = new QHBoxLayout(right);
    right_row->setContentsMargins(0, 0, 16, 0);
    right_row->addStretch(1);
    _all_artists_btn = new QPushButton(QStringLiteral("Исполнители"), right);
    _all_artists_btn->setFixedHeight(34);
    _all_artists_btn->setFocusPolicy(Qt::NoFocus);
    _all_artists_btn->setCursor(Qt::PointingHandCursor);
    _all_artists_btn->setToolTip(QStringLiteral("Все исполнители на сервере"));
    _all_artists_btn->setFont(ui_font(9.5));
    _all_artists_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: 1px solid %1; border-radius: 17px;"
                       " color: %2; padding: 0 16px; }"
                       "QPushButton:hover { border-color: %3; color: %3; }")
            .arg(color(QStringLiteral("BORDER")), color(QStringLiteral("TEXT_SECONDARY")),
                 color(QStringLiteral("TEXT_PRIMARY"))));
    right_row->addWidget(_all_artists_btn);
    right_row->addSpacing(10);
    _settings_btn = new QPushButton(QStringLiteral("≡"), right);
    _settings_btn->setFixedSize(36, 36);
    _settings_btn->setFocusPolicy(Qt::NoFocus);
    _settings_btn->setCursor(Qt::PointingHandCursor);
    _settings_btn->setToolTip(QStringLiteral("Настройки"));
    _settings_btn->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none;"
                                                " border-radius: 18px; color: %1; font-size: 17px; }"
                                                "QPushButton:hover { color: %2; background: %3; }")
                                     .arg(color(QStringLiteral("TEXT_SECONDARY")),
                                          color(QStringLiteral("TEXT_PRIMARY")),
                                          color(QStringLiteral("SURFACE_HOVER"))));
    right_row->addWidget(_settings_btn);
    row->addWidget(right, 1);

    connect(_search_bar, &QLineEdit::textChanged, this, &TopBar::search_text_changed);
    connect(_all_artists_btn, &QPushButton::clicked, this, &TopBar::all_artists_clicked);
    connect(_settings_btn, &QPushButton::clicked, this, &TopBar::settings_clicked);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { _style_search_wrapper(now == _search_bar); });
}

void TopBar::_style_search_wrapper(bool focused) {
    _search_wrapper->setStyleSheet(
        QStringLiteral(
            "QWidget#searchWrapper { background: %1; border: 1.5px solid %2; border-radius: 19px; }")
            .arg(color(QStringLiteral("SURFACE_LIGHT")),
                 color(focused ? QStringLiteral("PRIMARY") : QStringLiteral("BORDER"))));
}

void TopBar::apply_accent() {
    _style_search_wrapper(_search_bar->hasFocus());
    const QString logo_style =
        QStringLiteral("color: %1; background: transparent;").arg(color(QStringLiteral("PRIMARY")));
    _logo_text_lbl->setStyleSheet(logo_style);
    if (_logo_icon_lbl->pixmap().isNull()) _logo_icon_lbl->setStyleSheet(logo_style);
}

} // namespace tavrin::ui
