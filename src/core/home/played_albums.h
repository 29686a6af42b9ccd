#pragma once

// What the listener played, album by album, as a listening history keeps it. The home page's
// "Недавно прослушанные" and "Часто слушаете" read it; without one those shelves are not shown.

#include <QString>

#include <vector>

namespace tavrin {

struct ListenedAlbum {
    QString artist_name; // the artist the album was played as
    QString album_id;    // may be empty
    QString album_title;
    qint64 last_played = 0; // milliseconds since the epoch
    int plays = 0;
};

class PlayedAlbums {
public:
    virtual ~PlayedAlbums() = default;
    // Every album listened to, in any order.
    virtual std::vector<ListenedAlbum> albums() const = 0;
};

} // namespace tavrin
