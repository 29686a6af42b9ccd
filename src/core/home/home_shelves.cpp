/*
 * Builds each home page shelf from the library's home index, the settings' last played record, the
 * listening history and the account's panel rows. The shelf functions depend only on their
 * arguments, and HomeFeed::_shelf chooses one for each kind. visit draws the random albums and
 * then builds every shelf at the row bound through again; whole builds one shelf at the larger
 * bound. The history shelves give nullopt while no history is set, and again leaves out both those
 * and any empty shelf.
 */
#include "core/home/home_shelves.h"

#include "core/account_data/account_lists.h"
#include "core/library/library_manager.h"
#include "core/navigation/navigator.h"
#include "core/settings/settings_store.h"
#include "core/text/display_text.h"
#include "core/text/unicode_text.h"

#include <QSet>

#include <algorithm>
#include <iterator>
#include <set>

namespace tavrin {

namespace {

// A missing key and a value that is not a string both give an empty string, so callers treat them
// alike.
QString text_of(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Albums are told apart by their id where they have one (one album under several artists), else
// by the record itself.
class SeenAlbums {
public:
    // std::exchange sets the id's flag and returns its old value, which is false for a new key, so
    // only the first call for an id returns true. Albums without an id are told apart by record
    // address.
    bool first_time(const AlbumPtr& album) {
        if (!album->album_id.isEmpty()) return !std::exchange(_ids[album->album_id], true);
        return _records.insert(album.get()).second;
    }

private:
    QHash<QString, bool> _ids;
    std::set<const AlbumRecord*> _records;
};

// The album a history or a last played record names: the artist's album of that id or title,
// else the album of that id under any artist.
std::optional<ShelfAlbum> find_named_album(const QString& artist_name, const QString& album_id,
                                           const QString& title, const HomeIndex& index,
                                           const ArtistLookup& find_artist) {
    // The artist's own album is tried first, and only counts when it has tracks. An empty artist
    // name or no lookup goes straight to the id search, so an entry whose artist no longer holds
    // the album still finds it by id under whichever artist the index kept.
    if (const ArtistPtr artist = find_artist && !artist_name.isEmpty() ? find_artist(artist_name) : nullptr)
        if (AlbumPtr album = Navigator::find_album(artist, album_id, title); album && !album->tracks.empty())
            return ShelfAlbum{album, artist, -1};
    // album_with_id returns null for an empty or blank id, so an entry with neither a matching
    // artist album nor an id yields nothing.
    if (const ShelfAlbum* by_id = index.album_with_id(album_id)) return *by_id;
    return std::nullopt;
}

std::vector<ShelfAlbum> history_shelf(std::vector<ListenedAlbum> listened, const HomeIndex& index,
                                      const ArtistLookup& find_artist, size_t limit) {
    std::vector<ShelfAlbum> shelf;
    SeenAlbums seen;
    for (const ListenedAlbum& entry : listened) {
        // The bound is checked before each lookup, so a limit of 0 gives an empty shelf. Entries
        // the library cannot resolve do not use up the limit.
        if (shelf.size() >= limit) break;
        const auto found =
            find_named_album(entry.artist_name, entry.album_id, entry.album_title, index, find_artist);
        // Two entries that resolve to the same album, for example one id played under two artist
        // names, keep only the first in the sorted order.
        if (found && seen.first_time(found->album)) shelf.push_back(*found);
    }
    return shelf;
}

} // namespace

QString shelf_title(ShelfKind kind) {
    switch (kind) {
    case ShelfKind::continue_listening:
        return QStringLiteral("Продолжить");
    case ShelfKind::recently_added:
        return QStringLiteral("Недавно добавленные");
    case ShelfKind::recently_played:
        return QStringLiteral("Недавно прослушанные");
    case ShelfKind::often_played:
        return QStringLiteral("Часто слушаете");
    case ShelfKind::from_saved:
        return QStringLiteral("Из сохранённых");
    case ShelfKind::random:
        return QStringLiteral("Случайные альбомы");
    }
    // Reached only for a value outside the enumerators, and gives an empty heading.
    return {};
}

namespace shelves {

std::vector<ShelfAlbum> continue_listening(const Json& last_played, const HomeIndex& index,
                                           const ArtistLookup& find_artist) {
    // A record without a track title gives no shelf, even when it names an album.
    if (!last_played.is_object()) return {};
    const QString title = text_of(last_played, "title");
    if (title.isEmpty()) return {};
    auto found = find_named_album(text_of(last_played, "artist_name"), text_of(last_played, "album_id"),
                                  text_of(last_played, "album_title"), index, find_artist);
    if (!found) return {};
    // Both sides go through clean_title, null tracks are skipped and the first match wins. With no
    // match, track stays -1.
    const QString wanted = clean_title(title);
    const auto& tracks = found->album->tracks;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] && clean_title(tracks[i]->title) == wanted) {
            found->track = int(i);
            break;
        }
    return {*found};
}

std::vector<ShelfAlbum> recently_added(const HomeIndex& index, size_t limit) {
    std::vector<ShelfAlbum> shelf;
    const auto& newest = index.newest();
    shelf.reserve(std::min(limit, newest.size()));
    for (size_t i = 0; i < newest.size() && shelf.size() < limit; ++i)
        shelf.push_back(index.albums()[newest[i]]);
    return shelf;
}

std::optional<std::vector<ShelfAlbum>> recently_played(const PlayedAlbums* history, const HomeIndex& index,
                                                       const ArtistLookup& find_artist, size_t limit) {
    if (!history) return std::nullopt;
    std::vector<ListenedAlbum> listened = history->albums();
    // Stable sort, so entries with equal last_played keep the order albums() returned them in.
    std::stable_sort(listened.begin(), listened.end(), [](const ListenedAlbum& a, const ListenedAlbum& b) {
        return a.last_played > b.last_played;
    });
    return history_shelf(std::move(listened), index, find_artist, limit);
}

std::optional<std::vector<ShelfAlbum>> often_played(const PlayedAlbums* history, const HomeIndex& index,
                                                    const ArtistLookup& find_artist, size_t limit) {
    if (!history) return std::nullopt;
    std::vector<ListenedAlbum> listened = history->albums();
    // Albums with no counted plays are dropped before sorting, so they never appear here, however
    // recently they were played.
    std::erase_if(listened, [](const ListenedAlbum& a) { return a.plays <= 0; });
    std::stable_sort(listened.begin(), listened.end(), [](const ListenedAlbum& a, const ListenedAlbum& b) {
        // Example: (5 plays, t=2), (3 plays, t=9), (5 plays, t=7) sort as (5, t=7), (5, t=2), (3,
        // t=9).
        return a.plays != b.plays ? a.plays > b.plays : a.last_played > b.last_played;
    });
    return history_shelf(std::move(listened), index, find_artist, limit);
}

std::vector<ShelfAlbum> from_saved(const std::vector<LibraryPanelEntry>& panel, size_t limit) {
    std::vector<ShelfAlbum> shelf;
    SeenAlbums seen;
    const auto take = [&](const AlbumPtr& album, const ArtistPtr& artist) {
        // The limit is checked for each album, so a followed artist's albums can stop partway. An
        // album both saved and under a followed artist appears once, at its first position in the
        // panel.
        if (shelf.size() < limit && album && !album->tracks.empty() && seen.first_time(album))
            shelf.push_back({album, artist, -1});
    };
    for (const LibraryPanelEntry& entry : panel) {
        if (!entry.artist) continue;
        if (entry.kind == LibraryPanelEntry::Kind::album)
            take(entry.album, entry.artist);
        else
            for (const AlbumPtr& album : entry.artist->albums)
                take(album, entry.artist);
        // Stops the panel walk once full instead of checking every remaining entry.
        if (shelf.size() >= limit) break;
    }
    return shelf;
}

std::vector<ShelfAlbum> random_albums(const HomeIndex& index, size_t count, std::mt19937& random) {
    const auto& albums = index.albums();
    std::vector<ShelfAlbum> drawn;
    // Draws without repeats. When count exceeds the library, every album is taken.
    std::sample(albums.begin(), albums.end(), std::back_inserter(drawn), count, random);
    // std::sample keeps the library's order; a shelf of random albums should not read A to Z.
    std::shuffle(drawn.begin(), drawn.end(), random);
    return drawn;
}

} // namespace shelves

HomeFeed::HomeFeed(std::shared_ptr<LibraryManager> library, SettingsStore* settings, AccountLists* lists)
    : _library(std::move(library)), _settings(settings), _lists(lists) {}

std::optional<std::vector<ShelfAlbum>> HomeFeed::_shelf(ShelfKind kind, size_t limit) {
    const auto index = _library->home();
    // The lookup holds its own copy of the library pointer, so it does not depend on this object's
    // members.
    const ArtistLookup find_artist = [library = _library](const QString& name) {
        return library->get_artist_by_name(name);
    };
    switch (kind) {
    case ShelfKind::continue_listening: {
        const Json& record = _settings->record();
        const auto last = record.find("last_played_track");
        // A missing key passes a default Json, which continue_listening rejects because it is not
        // an object.
        return shelves::continue_listening(last != record.end() ? *last : Json(), *index, find_artist);
    }
    case ShelfKind::recently_added:
        return shelves::recently_added(*index, limit);
    case ShelfKind::recently_played:
        return shelves::recently_played(_history.get(), *index, find_artist, limit);
    case ShelfKind::often_played:
        return shelves::often_played(_history.get(), *index, find_artist, limit);
    case ShelfKind::from_saved:
        // Without lists, or for an account that keeps none, the shelf is empty, and again leaves
        // it out.
        if (!_lists || !_lists->keeps_lists()) return std::vector<ShelfAlbum>{};
        return shelves::from_saved(_lists->panel_entries(), limit);
    case ShelfKind::random:
        // Slices the last draw: a row shows the first 12 of 30, and whole shows at most the 30
        // drawn, despite WHOLE. Before any visit the draw is empty.
        return std::vector<ShelfAlbum>(_drawn.begin(), _drawn.begin() + std::min(limit, _drawn.size()));
    }
    return std::nullopt;
}

std::vector<HomeShelf> HomeFeed::visit() {
    // The draw happens only here, so again and whole reuse it and the random shelf changes only on
    // a new visit.
    _drawn = shelves::random_albums(*_library->home(), RANDOM, _random);
    return again();
}

std::vector<HomeShelf> HomeFeed::again() {
    std::vector<HomeShelf> page;
    for (ShelfKind kind :
         {ShelfKind::continue_listening, ShelfKind::recently_added, ShelfKind::recently_played,
          ShelfKind::often_played, ShelfKind::from_saved, ShelfKind::random}) {
        auto albums = _shelf(kind, ROW);
        // Both nullopt, meaning no history, and an empty result leave the shelf off the page.
        if (albums && !albums->empty()) page.push_back({kind, std::move(*albums)});
    }
    return page;
}

HomeShelf HomeFeed::whole(ShelfKind kind) {
    auto albums = _shelf(kind, WHOLE);
    // With no history, a history shelf comes back with its kind and no albums.
    return {kind, albums ? std::move(*albums) : std::vector<ShelfAlbum>{}};
}

} // namespace tavrin
