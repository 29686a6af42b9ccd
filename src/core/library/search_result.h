#pragma once

#include "core/library/records.h"

#include <QString>
#include <QStringList>

namespace tavrin {

// One search hit. The record pointers are the library's own objects.
struct SearchResult {
    QString type;                       // "artist", "album" or "track"
    QString artist_name;                // raw
    std::optional<QString> album_title; // raw; albums and tracks
    std::optional<QString> track_title; // raw; tracks
    QString cover_url;                  // raw; empty when absent
    ArtistPtr artist_obj;
    AlbumPtr album_obj;
    TrackPtr track_obj;
    QStringList artist_names;

    SearchResult() = default;
    SearchResult(QString type, QString artist_name, std::optional<QString> album_title,
                 std::optional<QString> track_title, QString cover_url, ArtistPtr artist, AlbumPtr album,
                 TrackPtr track, const QStringList& names);

    // The artists for display: each name cleaned, joined with ", ".
    QString artists_display() const;
};

} // namespace tavrin
