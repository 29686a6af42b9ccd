#include "ui/placeholder_window.h"
#include "core/text/display_text.h"

#include "app/config.h"

#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QVBoxLayout>

#include <thread>

namespace tavrin::ui {

void apply_dark_palette(QApplication& app) {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x12, 0x12, 0x12));
    p.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::Base, QColor(0x1a, 0x1a, 0x1a));
    p.setColor(QPalette::AlternateBase, QColor(0x22, 0x22, 0x22));
    p.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::Button, QColor(0x22, 0x22, 0x22));
    p.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::Highlight, QColor(0x1d, 0xb9, 0x54));
    p.setColor(QPalette::HighlightedText, QColor(0, 0, 0));
    app.setPalette(p);
}

PlaceholderWindow::PlaceholderWindow(QWidget* parent)
    : QWidget(parent), _library(std::make_shared<LibraryManager>()), _handoff(ResultHandoff::to(this)) {
    setWindowTitle(QStringLiteral("Tavrin"));
    setMinimumSize(config::WINDOW_MIN_WIDTH, config::WINDOW_MIN_HEIGHT);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Tavrin"), this);
    QFont f = title->font();
    f.setPointSize(28);
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    auto* server = new QLabel(QStringLiteral("Сервер: %1").arg(config::SERVER_URL()), this);
    server->setAlignment(Qt::AlignCenter);
    _status = new QLabel(this);
    _status->setAlignment(Qt::AlignCenter);
    _artists = new QListWidget(this);
    layout->addWidget(title);
    layout->addWidget(server);
    layout->addWidget(_status);
    layout->addWidget(_artists, 1);

    if (_library->prefill_from_cache())
        _show_library(_library->get_library(), false);
    else
        _status->setText(QStringLiteral("Загрузка библиотеки…"));

    // The refresh runs on a plain thread. The manager (with the library state it shares) and the
    // hand-off stay alive through shared ownership; a result that arrives after the window is
    // gone is dropped.
    // The thread never dereferences `window`: the posted call runs on the interface thread, and
    // only while the window lives.
    std::thread([handoff = _handoff, library = _library, window = this] {
        ArtistList fresh = library->refresh_from_network();
        handoff->post([window, fresh = std::move(fresh)] { window->_show_library(fresh, true); });
    }).detach();
}

PlaceholderWindow::~PlaceholderWindow() {
    _handoff->close();
}

void PlaceholderWindow::_show_library(const ArtistList& artists, bool from_server) {
    _artists->clear();
    for (const auto& a : artists)
        _artists->addItem(clean_artist_name(a->artist));
    if (artists.empty())
        _status->setText(from_server ? QStringLiteral("Библиотека пуста или сервер недоступен")
                                     : QStringLiteral("Загрузка библиотеки…"));
    else
        _status->setText(QStringLiteral("Исполнителей: %1").arg(artists.size()));
}

} // namespace tavrin::ui
