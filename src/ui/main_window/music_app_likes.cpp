// Likes, follows and saved albums: the hearts of the bar, the track rows, the album page and the
// artist page, the library panel built from the account's lists against the library, and the
// liked tracks shown (and played) as one album.
//
// The lists live in the account-data store; every change is saved at once through it, and its
// lists_changed rebuilds the panel and brings every heart on screen up to date. Liked entries
// are matched by the tracks' identity keys, and resolved through the library's index of those
// keys, built with each library: opening the liked tracks never walks the library.

#include "ui/main_window/music_app.h"

#include "core/account_data/account_data_store.h"
#include "core/library/library_manager.h"
#include "core/library/track_identity_index.h"
#include "core/player/player_controller.h"
#include "core/text/display_text.h"
#include "core/text/json_text.h"
#include "core/text/unicode_text.h"
#include "ui/pages/album_page.h"
#include "ui/pages/artist_page.h"
#include "ui/playback_controls.h"
#include "ui/sidebar/sidebar.h"

#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include <functional>

namespace tavrin::ui {

namespace {

QString member_text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it == object.end() || json_is_missing(*it) ? QString() : json_text(*it);
}

QString string_of(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get_ref<const std::string&>()) : QString();
}

bool contains_string(const Json& list, const QString& value) {
    const std::string wanted = value.toStdString();
    for (const Json& element : list)
        if (element.is_string() && element.get_ref<const std::string&>() == wanted) return true;
    return false;
}

// `list` without the first element equal to `value` (unchanged when there is none).
Json without_first(const Json& list, const QString& value) {
    Json out = list;
    const std::string wanted = value.toStdString();
    for (auto it = out.begin(); it != out.end(); ++it)
        if (it->is_string() && it->get_ref<const std::string&>() == wanted) {
            out.erase(it);
            break;
        }
    return out;
}

Json with_front(const Json& list, const QString& value) {
    Json out = Json::array();
    out.push_back(value.toStdString());
    for (const Json& element : list)
        out.push_back(element);
    return out;
}

Json liked_entry(const QString& url, const QString& artist_name, const QString& album_title,
                 const QString& track_title, const QString& album_id) {
    // Written with these members, in this order.
    Json entry = Json::object();
    entry["url"] = url.toStdString();
    entry["artist_name"] = artist_name.toStdString();
    entry["album_title"] = album_title.toStdString();
    entry["track_title"] = track_title.toStdString();
    entry["album_id"] = strip_unicode_space(album_id).toStdString();
    return entry;
}

} // namespace

QString MusicApp::_album_key(const QString& artist_name, const QString& album_title) {
    return strip_unicode_space(artist_name) + QStringLiteral("||") + strip_unicode_space(album_title);
}

QSet<QString> MusicApp::_entry_keys(const Json& entry) const {
    if (entry.is_object()) return _track_like_keys(entry, {}, _config.server_url);
    if (entry.is_string() && !entry.get_ref<const std::string&>().empty())
        return _track_like_keys(Json::object(), string_of(entry), _config.server_url);
    return {};
}

const QSet<QString>& MusicApp::_liked_urls_set() const {
    if (!_liked_keys) {
        QSet<QString> keys;
        for (const Json& entry : _account_data->liked_tracks())
            keys.unite(_entry_keys(entry));
        _liked_keys = std::move(keys);
    }
    return *_liked_keys;
}

bool MusicApp::_liked_entry_matches(const Json& entry, const QSet<QString>& keys) const {
    return _entry_keys(entry).intersects(keys);
}

TrackPtr MusicApp::_playing_album_track(AlbumPtr* album, ArtistPtr* artist) const {
    const AlbumPtr current = player->current_playing_album();
    const std::optional<int> index = player->current_track_idx();
    if (!current || !index || *index < 0 || *index >= int(current->tracks.size())) return nullptr;
    if (album) *album = current;
    if (artist) *artist = player->current_playing_artist();
    return current->tracks[size_t(*index)];
}

// `liked` with every entry matching `keys` removed (`was_liked`), or with `entry` at its front;
// `kept_keys` gets the liked keys of the new list, computed on the way. A click walks thousands
// of likes: entries are matched without building their key sets, and only the removed ones are
// keyed.
static Json toggled_likes(const Json& liked, bool was_liked, const QSet<QString>& keys, Json entry,
                          const QSet<QString>& liked_keys,
                          const std::function<QSet<QString>(const Json&)>& entry_keys,
                          const QString& server_url, QSet<QString>* kept_keys) {
    Json out = Json::array();
    *kept_keys = liked_keys;
    if (!was_liked) {
        // Adding: the set grows by the new entry's keys; no other entry needs looking at.
        kept_keys->unite(entry_keys(entry));
        out.get_ref<Json::array_t&>().reserve(liked.size() + 1);
        out.push_back(std::move(entry));
        for (const Json& element : liked)
            out.push_back(element);
        return out;
    }
    QSet<QString> dropped;
    out.get_ref<Json::array_t&>().reserve(liked.size());
    for (const Json& element : liked) {
        if (like_keys_meet(element, keys, server_url)) {
            dropped.unite(entry_keys(element));
            continue;
        }
        out.push_back(element);
    }
    kept_keys->subtract(dropped);
    // A removed entry's key beyond the clicked track's may be another kept entry's as well
    // (seldom: one track liked under several addresses): then the set is made afresh.
    if (!(dropped - keys).isEmpty()) {
        kept_keys->clear();
        for (const Json& element : out)
            kept_keys->unite(entry_keys(element));
    }
    return out;
}

void MusicApp::_save_likes(Json list, QSet<QString> keys) {
    _saving_liked_keys = std::move(keys);
    Json updates = Json::object();
    updates["liked_tracks"] = std::move(list);
    // The store's lists_changed rebuilds the panel and marks the hearts on screen.
    _save_player_data_async(std::move(updates));
    _saving_liked_keys.reset();
}

void MusicApp::_on_like_clicked() {
    if (!account_manager || _closing) return;
    AlbumPtr album;
    ArtistPtr artist;
    const TrackPtr track = _playing_album_track(&album, &artist);
    if (!track || !player->current_track()) return;
    const QString url = track->url;
    QString artist_name = track->artist_name;
    if (artist_name.isEmpty() && artist) artist_name = artist->artist;
    const bool from_liked_album = is_liked_album(*album);
    const QString album_title = from_liked_album ? real_album_title(*track) : album->title;
    const QSet<QString> keys = _track_like_keys(*track, url, _config.server_url);
    const bool liked = !keys.isEmpty() && keys.intersects(_liked_urls_set());
    QSet<QString> kept;
    Json list = toggled_likes(
        _account_data->liked_tracks(), liked, keys,
        liked_entry(url, artist_name, album_title, track->title, track->album_id), _liked_urls_set(),
        [this](const Json& e) { return _entry_keys(e); }, _config.server_url, &kept);
    _controls->set_like_state(!liked, true);
    _save_likes(std::move(list), std::move(kept));
    if (_current_album && is_liked_album(*_current_album))
        _show_liked_tracks(false);
    else
        _album_page->set_track_liked(*track, !liked);
}

void MusicApp::_on_album_track_like_clicked(const TrackPtr& track) {
    if (!account_manager || _closing || !track) return;
    const QString url = track->url;
    const QSet<QString> keys = _track_like_keys(*track, url, _config.server_url);
    const bool liked = !keys.isEmpty() && keys.intersects(_liked_urls_set());
    const bool in_liked_album = _current_album && is_liked_album(*_current_album);
    const QString album_title =
        in_liked_album ? real_album_title(*track) : (_current_album ? _current_album->title : QString());
    QSet<QString> kept;
    Json list = toggled_likes(
        _account_data->liked_tracks(), liked, keys,
        liked_entry(url, track->artist_name, album_title, track->title, track->album_id), _liked_urls_set(),
        [this](const Json& e) { return _entry_keys(e); }, _config.server_url, &kept);
    _save_likes(std::move(list), std::move(kept));
    _sync_like_button();
    if (in_liked_album)
        _show_liked_tracks(_page_stack->currentWidget() == _album_page);
    else
        _album_page->set_track_liked(*track, !liked);
}

void MusicApp::_on_album_like_clicked() {
    if (!account_manager || _closing || !_current_album || is_liked_album(*_current_album)) return;
    const QString key =
        _album_key(_current_artist ? _current_artist->artist : QString(), _current_album->title);
    _album_page->set_album_liked(_toggle_subscription(
        "album_subscriptions", _account_data->album_subscriptions(), key, QStringLiteral("album::")));
}

void MusicApp::_on_artist_like_clicked() {
    if (!account_manager || _closing || !_current_artist) return;
    const QString name = strip_unicode_space(_current_artist->artist);
    if (name.isEmpty()) return;
    _artist_page->set_liked(_toggle_subscription("subscriptions", _account_data->subscriptions(), name,
                                                 QStringLiteral("artist::")));
}

bool MusicApp::_toggle_subscription(const char* list_key, const Json& list, const QString& value,
                                    const QString& order_prefix) {
    // A follow or a save goes to the end of its list and to the front of the panel's order;
    // taking it back removes it from both.
    const QString order_key = order_prefix + value;
    Json order = without_first(_account_data->follow_order(), order_key);
    Json updated;
    const bool was_in = contains_string(list, value);
    if (was_in) {
        updated = without_first(list, value);
    } else {
        updated = list;
        updated.push_back(value.toStdString());
        order = with_front(order, order_key);
    }
    Json updates = Json::object();
    updates[list_key] = std::move(updated);
    updates["follow_order"] = std::move(order);
    _save_player_data_async(std::move(updates));
    return !was_in;
}

void MusicApp::_sync_like_button() {
    if (!account_manager) return;
    const TrackPtr track = _playing_album_track();
    if (!track) {
        _controls->set_like_state(false, false);
        return;
    }
    const QSet<QString> keys = _track_like_keys(*track, {}, _config.server_url);
    _controls->set_like_state(!keys.isEmpty() && keys.intersects(_liked_urls_set()), true);
}

void MusicApp::_on_account_lists_changed() {
    // A handler's save brings the new set along; lists from elsewhere are keyed afresh.
    if (_saving_liked_keys)
        _liked_keys = std::move(_saving_liked_keys);
    else
        _liked_keys.reset();
    _update_sidebar_from_account();
    // Every heart on screen follows the lists, also when they came from another machine.
    _sync_like_button();
    if (_page_stack->currentWidget() == _artist_page && _current_artist)
        _artist_page->set_liked(
            contains_string(_account_data->subscriptions(), strip_unicode_space(_current_artist->artist)));
    if (const AlbumPtr& shown = _album_page->current_album()) {
        _album_page->refresh_track_likes(_liked_urls_set());
        if (!is_liked_album(*shown) && _album_page->current_artist())
            _album_page->set_album_liked(
                contains_string(_account_data->album_subscriptions(),
                                _album_key(_album_page->current_artist()->artist, shown->title)));
    }
}

void MusicApp::_update_sidebar_from_account() {
    if (!_sidebar) return;
    if (!account_manager) {
        _sidebar->load_account_content(false, {});
        return;
    }
    const auto index = library_manager->identities();
    const Json& follows = _account_data->subscriptions();
    const Json& albums = _account_data->album_subscriptions();

    QSet<QString> subscribed;
    for (const Json& name : follows)
        if (name.is_string()) subscribed.insert(QStringLiteral("artist::") + string_of(name));
    for (const Json& key : albums)
        if (key.is_string()) subscribed.insert(QStringLiteral("album::") + string_of(key));

    // The account's order first; then follows and saves it does not name yet. A key named
    // twice keeps its first place.
    QStringList ordered;
    QSet<QString> placed;
    const auto place = [&](const QString& key) {
        if (subscribed.contains(key) && !placed.contains(key)) {
            placed.insert(key);
            ordered << key;
        }
    };
    for (const Json& key : _account_data->follow_order())
        if (key.is_string()) place(string_of(key));
    for (const Json& name : follows)
        if (name.is_string()) place(QStringLiteral("artist::") + string_of(name));
    for (const Json& key : albums)
        if (key.is_string()) place(QStringLiteral("album::") + string_of(key));

    Json order = Json::array();
    for (const QString& key : ordered)
        order.push_back(key.toStdString());
    if (order != _account_data->follow_order()) _account_data->set_follow_order(std::move(order));

    std::vector<SidebarEntry> entries;
    entries.reserve(size_t(ordered.size()));
    for (const QString& key : ordered) {
        if (key.startsWith(QLatin1String("artist::"))) {
            if (ArtistPtr artist = index->artist_by_trimmed_name(key.mid(8)))
                entries.push_back({SidebarEntry::Kind::artist, artist, nullptr});
            continue;
        }
        // "album::" + artist + "||" + title; an album key without "||" names nothing.
        const QString album_key = key.mid(7);
        const qsizetype split = album_key.indexOf(QLatin1String("||"));
        if (split < 0) continue;
        const ArtistPtr artist = index->artist_by_trimmed_name(strip_unicode_space(album_key.left(split)));
        if (!artist) continue;
        const QString title = strip_unicode_space(album_key.mid(split + 2));
        for (const AlbumPtr& album : artist->albums)
            if (album && strip_unicode_space(album->title) == title) {
                entries.push_back({SidebarEntry::Kind::album, artist, album});
                break;
            }
    }
    _sidebar->load_account_content(!_account_data->liked_tracks().empty(), entries);
}

TrackPtr MusicApp::_resolve_liked_track(const Json& entry, const TrackIdentityIndex& library) const {
    const QString url = member_text(entry, "url");
    const QString artist_name = member_text(entry, "artist_name");
    const QString album_title = member_text(entry, "album_title");
    const QString wanted_artist = artist_name.isEmpty() ? QString() : clean_artist_name(artist_name);
    const QString wanted_album = album_title.isEmpty() ? QString() : clean_title(album_title);
    const QSet<QString> keys = _entry_keys(entry);
    if (!keys.isEmpty())
        for (const TrackIdentityIndex::Location& found : library.tracks_with_keys(keys)) {
            if (!wanted_artist.isEmpty() && clean_artist_name(found.artist->artist) != wanted_artist)
                continue;
            if (!wanted_album.isEmpty() && clean_title(found.album->title) != wanted_album) continue;
            auto track = std::make_shared<TrackRecord>(*found.track);
            if (track->artist_name.isEmpty()) track->artist_name = found.artist->artist;
            if (!track->extra.is_object()) track->extra = Json::object();
            track->extra["_real_album_title"] = found.album->title.toStdString();
            track->extra["_real_album_cover"] = found.album->cover.toStdString();
            return track;
        }
    // Not in the library (any more): the entry's own words, still playable through its URL.
    QString title = member_text(entry, "track_title");
    if (title.isEmpty()) title = member_text(entry, "title");
    Json record = Json::object();
    record["title"] = title.toStdString();
    record["url"] = url.toStdString();
    record["artist_name"] = artist_name.toStdString();
    if (entry.contains("duration")) record["duration"] = entry["duration"];
    // Kept so that an entry without a URL still matches its heart by album id and title.
    if (const QString id = member_text(entry, "album_id"); !id.isEmpty())
        record["album_id"] = id.toStdString();
    record["_real_album_title"] = album_title.toStdString();
    record["_real_album_cover"] = member_text(entry, "album_cover").toStdString();
    return track_from_json(record);
}

AlbumPtr MusicApp::_build_liked_album() const {
    const auto index = library_manager->identities();
    auto album = std::make_shared<AlbumRecord>();
    album->title = QStringLiteral("Понравившиеся треки");
    if (!_config.liked_icon.isEmpty() && QFileInfo::exists(_config.liked_icon))
        album->cover = _config.liked_icon;
    album->extra = Json::object({{"_is_liked_album", true}});
    const Json& liked = _account_data->liked_tracks();
    album->tracks.reserve(liked.size());
    for (const Json& entry : liked) {
        if (entry.is_object()) {
            album->tracks.push_back(_resolve_liked_track(entry, *index));
        } else if (entry.is_string()) {
            const QString url = string_of(entry);
            Json record = {{"url", url.toStdString()},
                           {"title", url.section(QLatin1Char('/'), -1).toStdString()}};
            album->tracks.push_back(track_from_json(record));
        }
    }
    return album;
}

void MusicApp::_on_liked_tracks_selected() {
    _show_liked_tracks(true);
}

void MusicApp::_show_liked_tracks(bool show_page) {
    // A rebuild of the album that is open keeps the place the user scrolled to.
    const bool rebuild = _album_page->current_album() && is_liked_album(*_album_page->current_album());
    const int scrolled = rebuild ? _album_page->scroll->verticalScrollBar()->value() : 0;
    _current_album = _build_liked_album();
    _current_artist = std::make_shared<ArtistRecord>();
    _album_page->load_album(_current_album, _current_artist, _playing_url, {}, _playing_track);
    _album_page->set_album_like_visible(false);
    if (account_manager) _album_page->refresh_track_likes(_liked_urls_set());
    if (rebuild && scrolled > 0) _album_page->scroll->verticalScrollBar()->setValue(scrolled);
    if (!show_page) return;
    if (_sidebar) _sidebar->select_liked_tracks();
    _page_stack->setCurrentWidget(_album_page);
    _save_ui_state({{"last_view_page", "liked"}, {"last_view_artist", ""}, {"last_view_album", ""}});
}

void MusicApp::_on_artist_selected(const ArtistPtr& artist) {
    _navigate_to_artist(artist);
}

void MusicApp::_on_sidebar_album_selected(const AlbumPtr& album, const ArtistPtr& artist) {
    if (!album || !artist) return;
    _current_artist = artist;
    _navigate_to_album(album, artist);
}

void MusicApp::_on_sidebar_order_changed(const QStringList& keys) {
    if (!account_manager || _closing) return;
    Json order = Json::array();
    for (const QString& key : keys)
        order.push_back(key.toStdString());
    _save_player_data_async({{"follow_order", order}});
}

bool MusicApp::_is_followed(const ArtistRecord& artist) const {
    return account_manager &&
           contains_string(_account_data->subscriptions(), strip_unicode_space(artist.artist));
}

bool MusicApp::_is_saved(const AlbumRecord& album, const ArtistRecord& artist) const {
    return account_manager &&
           contains_string(_account_data->album_subscriptions(), _album_key(artist.artist, album.title));
}

} // namespace tavrin::ui
