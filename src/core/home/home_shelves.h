#pragma once

// The home page's shelves and the rule of each, as plain functions of the library's home index
// and what the account keeps, and `HomeFeed`, which gathers their inputs for one visit.

#include "core/home/home_index.h"
#include "core/home/played_albums.h"
#include "core/library/records.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace tavrin {

class AccountLists;
class LibraryManager;
class SettingsStore;
struct LibraryPanelEntry;

enum class ShelfKind {
    continue_listening,
    recently_added,
    recently_played,
    often_played,
    from_saved,
    random
};

struct HomeShelf {
    ShelfKind kind = ShelfKind::random;
    std::vector<ShelfAlbum> albums;
};

// The heading a shelf is shown under.
QString shelf_title(ShelfKind kind);

// An artist of the library by name, as the library manager finds it.
using ArtistLookup = std::function<ArtistPtr(const QString& name)>;

namespace shelves {

// "Продолжить": the album of the last played track ("last_played_track": "title",
// "artist_name", "album_title", "album_id"), with the place of that track in it. The album is the
// artist's album of that id or title, else the album of that id under any artist; nothing when
// the record names no album the library holds. A track no longer on the album starts the album
// from the beginning.
std::vector<ShelfAlbum> continue_listening(const Json& last_played, const HomeIndex& index,
                                           const ArtistLookup& find_artist);

// "Недавно добавленные": the albums the server dated, newest first, at most `limit`.
std::vector<ShelfAlbum> recently_added(const HomeIndex& index, size_t limit);

// "Недавно прослушанные" (by the last play, newest first) and "Часто слушаете" (by the number
// of plays, most first; equal counts by the last play), each album once, at most `limit`.
// Albums the library no longer holds are left out. No history: no shelf (nullopt).
std::optional<std::vector<ShelfAlbum>> recently_played(const PlayedAlbums* history, const HomeIndex& index,
                                                       const ArtistLookup& find_artist, size_t limit);
std::optional<std::vector<ShelfAlbum>> often_played(const PlayedAlbums* history, const HomeIndex& index,
                                                    const ArtistLookup& find_artist, size_t limit);

// "Из сохранённых": the library panel's rows in its order, a saved album as it is and a followed
// artist as all of its albums, each album once, at most `limit`.
std::vector<ShelfAlbum> from_saved(const std::vector<LibraryPanelEntry>& panel, size_t limit);

// "Случайные альбомы": `count` different albums drawn with `random` (all of them when the
// library has fewer).
std::vector<ShelfAlbum> random_albums(const HomeIndex& index, size_t count, std::mt19937& random);

} // namespace shelves

// Gathers the shelves' inputs for one visit of the home page: the library's home index, the
// last played track from the settings, the account's panel rows and the listening history,
// when there is one. Each visit draws the random albums anew; the shelf of a "Показать все"
// is the same rule without the row's bound.
class HomeFeed {
public:
    static constexpr size_t ROW = 12;    // albums a shelf's row holds at most
    static constexpr size_t RANDOM = 30; // albums of one random draw
    static constexpr size_t WHOLE = 300; // albums a whole shelf shows at most

    HomeFeed(std::shared_ptr<LibraryManager> library, SettingsStore* settings, AccountLists* lists);

    // The history from now on; none hides its shelves.
    void set_history(std::shared_ptr<const PlayedAlbums> history) { _history = std::move(history); }

    // The shelves of a new visit, empty ones left out, in the page's order.
    std::vector<HomeShelf> visit();
    // The shelves again for the lists or the last played track as they are now, with the
    // random albums of the visit under way.
    std::vector<HomeShelf> again();
    // One shelf whole: the same rule with the larger bound (the random shelf: the last draw).
    HomeShelf whole(ShelfKind kind);

private:
    std::optional<std::vector<ShelfAlbum>> _shelf(ShelfKind kind, size_t limit);

    std::shared_ptr<LibraryManager> _library;
    SettingsStore* _settings;
    AccountLists* _lists;
    std::shared_ptr<const PlayedAlbums> _history;
    std::mt19937 _random{std::random_device{}()};
    std::vector<ShelfAlbum> _drawn;
};

} // namespace tavrin
