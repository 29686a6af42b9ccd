#include "ui/sidebar/playlists_presenter.h"

#include "core/library/library_manager.h"
#include "core/library/track_identity_index.h"
#include "core/playlists/m3u.h"
#include "core/playlists/playlist_album.h"
#include "core/playlists/playlist_sync.h"
#include "core/settings/settings_store.h"
#include "ui/pages/page_text.h"
#include "ui/sidebar/playlists_section.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>

namespace tavrin::ui {

namespace {

const char* const ORDER_KEY = "playlists_order";
// A playlist file larger than this is no playlist (100 000 lines of long paths stay far below).
constexpr qint64 MOST_IMPORT_BYTES = 32 * 1024 * 1024;
// The entries that did not match, listed by name in the report; the rest are counted.
constexpr int MOST_UNMATCHED_LISTED = 10;

QString entry_text(const m3u::Entry& entry) {
    if (!entry.title.isEmpty())
        return entry.artist.isEmpty() ? entry.title : entry.artist + QStringLiteral(" — ") + entry.title;
    return entry.location.trimmed();
}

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
    connect(_section, &PlaylistsSection::import_requested, this, &PlaylistsPresenter::_ask_import);
    connect(_section, &PlaylistsSection::export_requested, this, &PlaylistsPresenter::_ask_export);
    _choose_file = [](QWidget* parent, bool save, const QString& suggested) {
        const QString start = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        return save ? QFileDialog::getSaveFileName(parent, QStringLiteral("Экспортировать плейлист"),
                                                   QDir(start).filePath(suggested),
                                                   QStringLiteral("Плейлист M3U8 (*.m3u8)"))
                    : QFileDialog::getOpenFileName(parent, QStringLiteral("Импортировать плейлист"), start,
                                                   QStringLiteral("Плейлисты (*.m3u *.m3u8)"));
    };
    _notice = [](QWidget* parent, const QString& title, const QString& text, bool warning) {
        if (warning)
            QMessageBox::warning(parent, title, text);
        else
            QMessageBox::information(parent, title, text);
    };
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
    if (id == _export_when_read) {
        if (const auto playlist = _playlists->playlist(id); playlist && playlist->has_tracks) {
            _export_when_read = 0;
            _ask_export(id);
        }
    }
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

namespace tavrin::ui {

void PlaylistsPresenter::_ask_import() {
    const QString path = _choose_file ? _choose_file(_dialog_parent, false, {}) : QString();
    if (!path.isEmpty()) import_file(path);
}

qint64 PlaylistsPresenter::import_file(const QString& path) {
    const QString title = QStringLiteral("Импорт плейлиста");
    QFile file(path);
    if (file.size() > MOST_IMPORT_BYTES) {
        _notice(_dialog_parent, title,
                QStringLiteral("Файл «%1» слишком большой для плейлиста.").arg(QFileInfo(path).fileName()),
                true);
        return 0;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        _notice(_dialog_parent, title,
                QStringLiteral("Не удалось открыть файл «%1»: %2")
                    .arg(QFileInfo(path).fileName(), file.errorString()),
                true);
        return 0;
    }
    const std::vector<m3u::Entry> entries = m3u::parse(m3u::decode(file.read(MOST_IMPORT_BYTES)));
    std::vector<m3u::LibraryTrack> tracks;
    if (_library)
        for (const ArtistPtr& artist : _library->get_library())
            for (const AlbumPtr& album : artist ? artist->albums : std::vector<AlbumPtr>{})
                for (const TrackPtr& track : album ? album->tracks : std::vector<TrackPtr>{})
                    if (track && !track->url.isEmpty())
                        tracks.push_back({track->url,
                                          track->artist_name.isEmpty() ? artist->artist : track->artist_name,
                                          track->title});
    const m3u::ImportResult result = m3u::match(entries, tracks, QFileInfo(path).absolutePath(), {});
    if (result.urls.isEmpty()) {
        _notice(_dialog_parent, title,
                entries.empty()
                    ? QStringLiteral("В файле «%1» нет ни одного трека.").arg(QFileInfo(path).fileName())
                    : QStringLiteral("Ни один трек из файла «%1» не найден в библиотеке.")
                          .arg(QFileInfo(path).fileName()),
                true);
        return 0;
    }
    QString name = QFileInfo(path).completeBaseName().trimmed();
    if (name.isEmpty()) name = QStringLiteral("Импортированный плейлист");
    const qint64 id = _playlists->create(name, result.urls);
    open(id);
    if (!result.unmatched.empty()) {
        QString text = QStringLiteral("Плейлист «%1» создан: найдено %2 из %3. Не найдены в библиотеке:\n")
                           .arg(name)
                           .arg(result.urls.size())
                           .arg(count_text_exact(qsizetype(entries.size()), QStringLiteral("трека"),
                                                 QStringLiteral("треков"), QStringLiteral("треков")));
        for (size_t i = 0; i < result.unmatched.size() && i < size_t(MOST_UNMATCHED_LISTED); ++i)
            text += QStringLiteral("\n• ") + entry_text(result.unmatched[i]);
        if (result.unmatched.size() > size_t(MOST_UNMATCHED_LISTED))
            text += QStringLiteral("\n…и ещё ") +
                    QString::number(result.unmatched.size() - MOST_UNMATCHED_LISTED);
        _notice(_dialog_parent, title, text, false);
    }
    return id;
}

void PlaylistsPresenter::_ask_export(qint64 id) {
    const auto playlist = _playlists->playlist(id);
    if (!playlist) return;
    if (!playlist->has_tracks && playlist->track_count > 0) {
        // The list of playlists brings no tracks: read them, then ask where to.
        _export_when_read = id;
        _playlists->open(id);
        return;
    }
    QString suggested = playlist->name;
    static const QRegularExpression unsafe(QStringLiteral(R"([\\/:*?"<>|\x00-\x1f])"));
    suggested.replace(unsafe, QStringLiteral("_"));
    const QString path =
        _choose_file ? _choose_file(_dialog_parent, true, suggested + QStringLiteral(".m3u8")) : QString();
    if (!path.isEmpty()) export_to(id, path);
}

bool PlaylistsPresenter::export_to(qint64 id, const QString& path) {
    const auto playlist = _playlists->playlist(id);
    if (!playlist) return false;
    std::vector<m3u::ExportTrack> tracks;
    for (const PlaylistTrack& track : playlist->tracks)
        tracks.push_back({track.url, track.artist, track.title, track.duration_ms});
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(m3u::write(tracks, QFileInfo(path).absolutePath(), {})) < 0 || !file.commit()) {
        _notice(_dialog_parent, QStringLiteral("Экспорт плейлиста"),
                QStringLiteral("Не удалось сохранить плейлист в «%1»: %2").arg(path, file.errorString()),
                true);
        return false;
    }
    return true;
}

} // namespace tavrin::ui
