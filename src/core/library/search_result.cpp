/*
 * Builds a search hit from its parts and formats its artists for display; the names list is filled
 * at construction so that display reads it first.
 */
#include "core/library/search_result.h"
#include "core/text/display_text.h"

namespace tavrin {

SearchResult::SearchResult(QString type_, QString artist_name_, std::optional<QString> album_title_,
                           std::optional<QString> track_title_, QString cover_url_, ArtistPtr artist,
                           AlbumPtr album, TrackPtr track, const QStringList& names)
    : type(std::move(type_)), artist_name(std::move(artist_name_)), album_title(std::move(album_title_)),
      track_title(std::move(track_title_)), cover_url(std::move(cover_url_)), artist_obj(std::move(artist)),
      album_obj(std::move(album)), track_obj(std::move(track)) {
    // A non-empty names list wins; otherwise a non-empty artist_name becomes a list of one, and
    // with both empty the list stays empty.
    if (!names.isEmpty())
        artist_names = names;
    else if (!artist_name.isEmpty())
        artist_names = QStringList{artist_name};
}

QString SearchResult::artists_display() const {
    // With no list, the single cleaned name is shown, which may be empty.
    if (artist_names.isEmpty()) return clean_artist_name(artist_name);
    QStringList cleaned;
    cleaned.reserve(artist_names.size());
    for (const QString& n : artist_names)
        cleaned.append(clean_artist_name(n));
    return cleaned.join(QStringLiteral(", "));
}

} // namespace tavrin
