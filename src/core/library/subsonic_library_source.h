#pragma once

// The catalogue of a Subsonic server, read into the records a Tavrin library is made of: the
// albums' artist owns each album, an album's tracks come in disc and track order, media are
// named by Subsonic paths ("/rest/stream.view?id=…", "/rest/getCoverArt.view?id=…") that the
// connection signs when they are fetched.
//
// The whole library is read in pages of an empty search (`search3`), several pages in flight;
// a server that gives nothing for an empty search is read album by album (`getAlbumList2`,
// then `getAlbum`). Whether anything changed is asked first (`getIndexes` with
// `ifModifiedSince`, and `getScanStatus` where the account may see it), so that an unchanged
// library costs one small call.

#include "core/library/library_source.h"
#include "core/net/subsonic.h"

#include <QString>

#include <memory>
#include <mutex>

namespace tavrin {

class SubsonicLibrarySource final : public LibrarySource {
public:
    static constexpr int PAGE = 500;
    static constexpr int IN_FLIGHT = 4;

    // `stamp_file`: where what the server said of its last change is kept between runs (empty:
    // in memory only).
    SubsonicLibrarySource(std::shared_ptr<const SubsonicServerConnection> server, QString stamp_file);

    ArtistList fetch(const net::CancelPtr& cancel) const override;
    bool unchanged(const net::CancelPtr& cancel) const override;

    // Songs and albums of the protocol as library records (songs without an album are gathered
    // under their artist's "[без альбома]"; duplicate ids are taken once).
    static ArtistList build(const Json& albums, const Json& songs);

private:
    QString _stamp(const net::CancelPtr& cancel) const;
    bool _read_by_search(Json& albums, Json& songs, const net::CancelPtr& cancel) const;
    bool _read_by_albums(Json& albums, Json& songs, const net::CancelPtr& cancel) const;

    std::shared_ptr<const SubsonicServerConnection> _server;
    QString _stamp_file;
    mutable std::mutex _mutex;
    mutable QString _last_stamp; // guarded by _mutex
};

} // namespace tavrin
