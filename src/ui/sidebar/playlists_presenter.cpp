#include "ui/sidebar/playlists_presenter.h"

#include "core/library/library_manager.h"
#include "core/library/track_identity_index.h"
#include "core/playlists/playlist_album.h"
#include "core/playlists/playlist_sync.h"
#include "core/settings/settings_store.h"
#include "ui/sidebar/playlists_section.h"

#include <QCursor>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

#include <utility>

namespace tavrin::ui {

namespace {

const char* const ORDER_KEY = "playlists_order";

} // namespace

PlaylistsPresenter::PlaylistsPresenter(PlaylistSync* playlists, std::shared_ptr<LibraryManager> library,
                                       PlaylistsSection* section, QWidget* dialog_parent, QObject* parent)
    : QObject(parent), _playlists(playlists), _library(std::move(library)), _section(section),
      _dialog_parent(dialog_parent) {
    connect(_playlists, &PlaylistSync::playlists_changed, this, &PlaylistsPresenter::_refill);
    connect(_playlists, &PlaylistSync::playlist_changed, this, &PlaylistsPresenter::_on_changed);
    connect(_playlists, &PlaylistSync::confirmed, this, [this](qint64 local, qint64 id) {
        if (_open != local) return;
        // Shown again under the id the server gave it, which the last view can keep.
        _open = id;
        _section->select(id);
        if (AlbumPtr album = _album_of(id)) emit open_album(album);
    });
    connect(_section, &PlaylistsSection::playlist_selected, this, &PlaylistsPresenter::open);
    connect(_section, &PlaylistsSection::create_requested, this, &PlaylistsPresenter::_ask_name);
    connect(_section, &PlaylistsSection::rename_requested, this, &PlaylistsPresenter::_ask_rename);
    connect(_section, &PlaylistsSection::delete_requested, this, &PlaylistsPresenter::_ask_delete);
    _refill();
}

void PlaylistsPresenter::keep_order_in(SettingsStore* settings) {
    _settings = settings;
    if (!_settings) return;
    connect(_section, &PlaylistsSection::order_changed, this, [this](const std::vector<qint64>& ids) {
        // Only the ids the server gave: one made here is placed again once it has its own.
        Json order = Json::array();
        for (const qint64 id : ids)
            if (id > 0) order.push_back(id);
        _settings->update({{ORDER_KEY, std::move(order)}});
    });
    _settings->subscribe(ORDER_KEY, this, [this](const Json& ids) { _apply_order(ids); });
    _apply_order(_settings->record().value(ORDER_KEY, Json()));
}

void PlaylistsPresenter::_apply_order(const Json& ids) {
    std::vector<qint64> order;
    if (ids.is_array())
        for (const Json& id : ids)
            if (id.is_number_integer()) order.push_back(id.get<qint64>());
    if (order != _section->order()) _section->set_order(order);
}

void PlaylistsPresenter::_refill() {
    std::vector<PlaylistsSection::Row> rows;
    for (const Playlist& p : _playlists->playlists())
        rows.push_back({p.id, p.name, p.track_count});
    _section->set_playlists(rows);
    _section->select(_open);
    if (_open != 0 && !_playlists->playlist(_open)) {
        const qint64 gone = std::exchange(_open, 0);
        emit closed(gone);
    }
}

void PlaylistsPresenter::open(qint64 id) {
    _open = id;
    _section->select(id);
    if (AlbumPtr album = _album_of(id)) emit open_album(album);
    _playlists->open(id);
}

AlbumPtr PlaylistsPresenter::_album_of(qint64 id) const {
    const auto playlist = _playlists->playlist(id);
    if (!playlist || !_library) return {};
    const auto index = _library->identities();
    return index ? playlist_album(*playlist, *index) : AlbumPtr();
}

void PlaylistsPresenter::_on_changed(qint64 id) {
    if (id != _open) return;
    if (AlbumPtr album = _album_of(id)) emit refreshed_album(album);
}

void PlaylistsPresenter::create(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return;
    open(_playlists->create(trimmed));
}

QMenu* PlaylistsPresenter::make_add_menu(const QStringList& urls) {
    auto* menu = new QMenu(_dialog_parent);
    connect(menu->addAction(QStringLiteral("Новый плейлист…")), &QAction::triggered, this, [this, urls] {
        bool ok = false;
        const QString name = QInputDialog::getText(_dialog_parent, QStringLiteral("Новый плейлист"),
                                                   QStringLiteral("Название плейлиста:"), QLineEdit::Normal,
                                                   QStringLiteral("Мой плейлист"), &ok);
        if (!ok || name.trimmed().isEmpty()) return;
        const qint64 id = _playlists->create(name.trimmed(), urls);
        _section->select(id);
    });
    const auto playlists = _playlists->playlists();
    if (!playlists.empty()) menu->addSeparator();
    for (const Playlist& p : playlists)
        connect(menu->addAction(p.name), &QAction::triggered, this,
                [this, id = p.id, urls] { _playlists->add(id, urls); });
    return menu;
}

void PlaylistsPresenter::ask_add(const QStringList& urls) {
    if (urls.isEmpty()) return;
    QMenu* menu = make_add_menu(urls);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(QCursor::pos());
}

void PlaylistsPresenter::_ask_name() {
    bool ok = false;
    const QString name = QInputDialog::getText(_dialog_parent, QStringLiteral("Новый плейлист"),
                                               QStringLiteral("Название плейлиста:"), QLineEdit::Normal,
                                               QStringLiteral("Мой плейлист"), &ok);
    if (ok) create(name);
}

void PlaylistsPresenter::_ask_rename(qint64 id) {
    const auto playlist = _playlists->playlist(id);
    if (!playlist) return;
    bool ok = false;
    const QString name =
        QInputDialog::getText(_dialog_parent, QStringLiteral("Переименовать плейлист"),
                              QStringLiteral("Новое название:"), QLineEdit::Normal, playlist->name, &ok);
    if (ok && !name.trimmed().isEmpty() && name.trimmed() != playlist->name)
        _playlists->rename(id, name.trimmed());
}

void PlaylistsPresenter::_ask_delete(qint64 id) {
    const auto playlist = _playlists->playlist(id);
    if (!playlist) return;
    const auto answer = QMessageBox::question(
        _dialog_parent, QStringLiteral("Удалить плейлист"),
        QStringLiteral("Удалить плейлист «%1»? Треки останутся в библиотеке.").arg(playlist->name));
    if (answer == QMessageBox::Yes) _playlists->erase(id);
}

} // namespace tavrin::ui
