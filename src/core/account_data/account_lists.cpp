/*
 * Answers whether a track, artist or album is in the signed-in account's lists, and turns heart,
 * follow, save and panel-order clicks into operations handed to AccountDataStore::change. It also
 * builds the library panel's entries and the liked-tracks album from those lists, resolved against
 * the library's identity index. The set of liked keys is built from the store's liked tracks on
 * first use and cached; each lists_changed from the store either adopts the set a like toggle
 * computed or drops the cache. When the options do not keep lists, every query answers false or
 * empty and every toggle does nothing.
 */
#include "core/account_data/account_lists.h"

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_operations.h"
#include "core/library/library_manager.h"
#include "core/library/liked_album.h"
#include "core/library/track_identity_index.h"
#include "core/playlists/playlist_album.h"
#include "core/text/display_text.h"
#include "core/text/json_text.h"
#include "core/text/unicode_text.h"

#include <QFileInfo>

#include <functional>

namespace tavrin {

namespace {

// Panel keys: a followed artist is "artist::" plus its trimmed name, a saved album "album::" plus
// album_key.
const QString ARTIST_PREFIX = QStringLiteral("artist::");
const QString ALBUM_PREFIX = QStringLiteral("album::");

// Empty for a non-object, an absent key or a value json_is_missing reports; anything else goes
// through json_text.
QString member_text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it == object.end() || json_is_missing(*it) ? QString() : json_text(*it);
}

// Only JSON strings give text; numbers, null and containers give an empty string.
QString string_of(const Json& value) {
    return value.is_string() ? QString::fromStdString(value.get_ref<const std::string&>()) : QString();
}

Json liked_entry(const QString& url, const QString& artist_name, const QString& album_title,
                 const QString& track_title, const QString& album_id) {
    // Written with these members, in this order.
    Json entry = Json::object();
    entry["url"] = url.toStdString();
    entry["artist_name"] = artist_name.toStdString();
    entry["album_title"] = album_title.toStdString();
    entry["track_title"] = track_title.toStdString();
    // Only the album id is stripped of Unicode space; the other members are stored exactly as
    // given.
    entry["album_id"] = strip_unicode_space(album_id).toStdString();
    return entry;
}

// `liked` with every entry matching `keys` removed (`was_liked`), or with `entry` at its front;
// `kept_keys` gets the liked keys of the new list, computed on the way. A click walks thousands
// of likes: entries are matched without building their key sets, and only the removed ones are
// keyed.
Json toggled_likes(const Json& liked, bool was_liked, const QSet<QString>& keys, Json entry,
                   const QSet<QString>& liked_keys,
                   const std::function<QSet<QString>(const Json&)>& entry_keys, const QString& server_url,
                   QSet<QString>* kept_keys) {
    *kept_keys = liked_keys;
    if (!was_liked) {
        // Adding: the set grows by the new entry's keys; no other entry needs looking at.
        kept_keys->unite(entry_keys(entry));
        return account_ops::with_front(liked, std::move(entry));
    }
    // Removing: likes_without reports each removed entry, and only those entries are keyed and
    // subtracted from the old set.
    QSet<QString> dropped;
    Json out = account_ops::likes_without(liked, keys, server_url,
                                          [&](const Json& removed) { dropped.unite(entry_keys(removed)); });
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

} // namespace

// The store's lists_changed is what refreshes the liked-key cache and re-emits changed for the
// views.
AccountLists::AccountLists(AccountDataStore* store, std::shared_ptr<LibraryManager> library, Options options,
                           QObject* parent)
    : QObject(parent), _store(store), _library(std::move(library)), _options(std::move(options)) {
    connect(_store, &AccountDataStore::lists_changed, this, &AccountLists::_on_store_changed);
}

// Both parts are stripped, then joined, so " Muse " and "Drones" give "Muse||Drones";
// panel_entries splits saved keys back at the first "||".
QString AccountLists::album_key(const QString& artist_name, const QString& album_title) {
    return strip_unicode_space(artist_name) + QStringLiteral("||") + strip_unicode_space(album_title);
}

// Objects are keyed from their members, a non-empty string is keyed as a bare URL, and anything
// else gets no keys and so never matches a track.
QSet<QString> AccountLists::_entry_keys(const Json& entry) const {
    if (entry.is_object()) return _track_like_keys(entry, {}, _options.server_url);
    if (entry.is_string() && !entry.get_ref<const std::string&>().empty())
        return _track_like_keys(Json::object(), string_of(entry), _options.server_url);
    return {};
}

// Built lazily over every liked entry and kept until _on_store_changed replaces or resets it;
// empty when lists are not kept.
const QSet<QString>& AccountLists::liked_keys() const {
    if (!_liked_keys) {
        QSet<QString> keys;
        if (_options.keeps_lists)
            for (const Json& entry : _store->liked_tracks())
                keys.unite(_entry_keys(entry));
        _liked_keys = std::move(keys);
    }
    return *_liked_keys;
}

// A track without keys is never liked; sharing any single key with a liked entry is enough.
bool AccountLists::is_liked(const TrackRecord& track) const {
    if (!_options.keeps_lists) return false;
    const QSet<QString> keys = _track_like_keys(track, {}, _options.server_url);
    return !keys.isEmpty() && keys.intersects(liked_keys());
}

// Compares the artist's stripped name with the string entries of the followed list.
bool AccountLists::is_followed(const ArtistRecord& artist) const {
    return _options.keeps_lists &&
           account_ops::contains_string(_store->subscriptions(),
                                        strip_unicode_space(artist.artist).toStdString());
}

// The key is album_key of the artist and album title, so it matches what toggle_save stored.
bool AccountLists::is_saved(const AlbumRecord& album, const ArtistRecord& artist) const {
    return _options.keeps_lists &&
           account_ops::contains_string(_store->album_subscriptions(),
                                        album_key(artist.artist, album.title).toStdString());
}

bool AccountLists::has_liked_tracks() const {
    return _options.keeps_lists && !_store->liked_tracks().empty();
}

// The new key set is parked only for the length of change: if the store emits lists_changed during
// that call, _on_store_changed adopts it instead of rekeying thousands of likes; resetting it
// afterwards keeps a later change from elsewhere from taking a stale set.
void AccountLists::_save_likes(Json operation, Json list, QSet<QString> keys) {
    _saving_liked_keys = std::move(keys);
    Json lists = Json::object();
    lists["liked_tracks"] = std::move(list);
    _store->change(std::move(operation), std::move(lists));
    _saving_liked_keys.reset();
}

// Returns the new state: true when the track is liked after the click.
bool AccountLists::toggle_like(const TrackRecord& track, const AlbumRecord* album,
                               const ArtistRecord* artist) {
    if (!_options.keeps_lists) return false;
    QString artist_name = track.artist_name;
    if (artist_name.isEmpty() && artist) artist_name = artist->artist;
    // The liked tracks and a playlist are albums of other albums' tracks: each track names its own.
    const QString album_title = !album ? QString()
                                : is_liked_album(*album) || is_playlist_album(*album)
                                    ? real_album_title(track)
                                    : album->title;
    // These keys decide whether the track counts as liked and are the keys an unlike carries and
    // removes by.
    const QSet<QString> keys = _track_like_keys(track, track.url, _options.server_url);
    const bool liked = !keys.isEmpty() && keys.intersects(liked_keys());
    Json entry = liked_entry(track.url, artist_name, album_title, track.title, track.album_id);
    // A like carries the full entry and its keys; an unlike carries only the keys.
    Json operation = liked ? account_ops::unlike(keys) : account_ops::like(entry, keys);
    QSet<QString> kept;
    Json list = toggled_likes(
        _store->liked_tracks(), liked, keys, std::move(entry), liked_keys(),
        [this](const Json& e) { return _entry_keys(e); }, _options.server_url, &kept);
    _save_likes(std::move(operation), std::move(list), std::move(kept));
    return !liked;
}

// An artist whose stripped name is empty cannot be followed; the operation carries the new state.
bool AccountLists::toggle_follow(const ArtistRecord& artist) {
    if (!_options.keeps_lists) return false;
    const QString name = strip_unicode_space(artist.artist);
    if (name.isEmpty()) return false;
    const bool now = !is_followed(artist);
    _store->change(account_ops::follow(name, now));
    return now;
}

// The liked-tracks album is never saved; without an artist the key is "||" plus the title.
bool AccountLists::toggle_save(const AlbumRecord& album, const ArtistRecord* artist) {
    if (!_options.keeps_lists || is_liked_album(album)) return false;
    const QString key = album_key(artist ? artist->artist : QString(), album.title);
    const bool now = !account_ops::contains_string(_store->album_subscriptions(), key.toStdString());
    _store->change(account_ops::save(key, now));
    return now;
}

// An order equal to the stored one sends nothing; a different one becomes an operation, unlike the
// silent set_follow_order that panel_entries uses.
void AccountLists::set_panel_order(const QStringList& keys) {
    if (!_options.keeps_lists) return;
    Json order = Json::array();
    for (const QString& key : keys)
        order.push_back(key.toStdString());
    if (order == _store->follow_order()) return;
    _store->change(account_ops::order(std::move(order)));
}

void AccountLists::_on_store_changed() {
    // A change made here brings the new set along; lists from elsewhere are keyed afresh.
    if (_saving_liked_keys)
        _liked_keys = std::move(_saving_liked_keys);
    else
        _liked_keys.reset();
    emit changed();
}

std::vector<LibraryPanelEntry> AccountLists::panel_entries() {
    if (!_options.keeps_lists) return {};
    const auto index = _library->identities();
    const Json& follows = _store->subscriptions();
    const Json& albums = _store->album_subscriptions();

    // Only keys of current follows and saves may appear in the panel.
    QSet<QString> subscribed;
    for (const Json& name : follows)
        if (name.is_string()) subscribed.insert(ARTIST_PREFIX + string_of(name));
    for (const Json& key : albums)
        if (key.is_string()) subscribed.insert(ALBUM_PREFIX + string_of(key));

    // The account's order first; then follows and saves it does not name yet. A key named
    // twice keeps its first place.
    QStringList ordered;
    QSet<QString> placed;
    // Skips stale and repeated keys. Example: order ["album::X||Y","artist::A"], follows
    // ["A","B"], no saved albums: "album::X||Y" is dropped, "artist::A" keeps first place and
    // "artist::B" is appended.
    const auto place = [&](const QString& key) {
        if (subscribed.contains(key) && !placed.contains(key)) {
            placed.insert(key);
            ordered << key;
        }
    };
    for (const Json& key : _store->follow_order())
        if (key.is_string()) place(string_of(key));
    for (const Json& name : follows)
        if (name.is_string()) place(ARTIST_PREFIX + string_of(name));
    for (const Json& key : albums)
        if (key.is_string()) place(ALBUM_PREFIX + string_of(key));

    Json order = Json::array();
    for (const QString& key : ordered)
        order.push_back(key.toStdString());
    // The settled order is kept in memory only and rides along with the next save; it is not an
    // operation.
    if (order != _store->follow_order()) _store->set_follow_order(std::move(order));

    std::vector<LibraryPanelEntry> entries;
    entries.reserve(size_t(ordered.size()));
    for (const QString& key : ordered) {
        if (key.startsWith(ARTIST_PREFIX)) {
            // Followed artists missing from the library get no entry but keep their place in the
            // stored order.
            if (ArtistPtr artist = index->artist_by_trimmed_name(key.mid(ARTIST_PREFIX.size())))
                entries.push_back({LibraryPanelEntry::Kind::artist, artist, nullptr});
            continue;
        }
        // "album::" + artist + "||" + title; an album key without "||" names nothing.
        const QString saved = key.mid(ALBUM_PREFIX.size());
        // Splits at the first "||", as album_key joins them.
        const qsizetype split = saved.indexOf(QLatin1String("||"));
        if (split < 0) continue;
        const ArtistPtr artist = index->artist_by_trimmed_name(strip_unicode_space(saved.left(split)));
        if (!artist) continue;
        const QString title = strip_unicode_space(saved.mid(split + 2));
        // The first album of that artist whose stripped title matches is the one shown.
        for (const AlbumPtr& album : artist->albums)
            if (album && strip_unicode_space(album->title) == title) {
                entries.push_back({LibraryPanelEntry::Kind::album, artist, album});
                break;
            }
    }
    return entries;
}

// The first library location sharing a key wins, provided its cleaned artist and album equal those
// the entry names; an empty name in the entry accepts any. The track is copied so the library's
// own record is not touched by the display members added below.
TrackPtr AccountLists::_resolve_liked_track(const Json& entry, const TrackIdentityIndex& library) const {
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
    // Entries may carry the title under "title" instead of "track_title".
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

// The album's title is fixed and its cover is the icon only when that file exists; the extra flag
// is what is_liked_album recognises.
AlbumPtr AccountLists::liked_album() const {
    auto album = std::make_shared<AlbumRecord>();
    album->title = QStringLiteral("Понравившиеся треки");
    if (!_options.liked_icon.isEmpty() && QFileInfo::exists(_options.liked_icon))
        album->cover = _options.liked_icon;
    album->extra = Json::object({{"_is_liked_album", true}});
    if (!_options.keeps_lists) return album;
    const auto index = _library->identities();
    const Json& liked = _store->liked_tracks();
    album->tracks.reserve(liked.size());
    // Tracks follow the list's order, newest like first as with_front puts them; entries that are
    // neither objects nor strings are skipped.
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

} // namespace tavrin
