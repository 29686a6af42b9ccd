// Feeds arbitrary bytes to the library loader, as a server body or a cache file would: parse
// into records, sort, index, search and look up. Nothing may crash; the streaming reader must
// keep exactly what the document path (parse, sanitise, records) keeps, read whole or in runs on
// several threads; and what it keeps must
// survive a round trip through the cache file's form.

#include "core/library/library_manager.h"
#include "core/library/library_reader.h"
#include "core/library/search_index.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ArtistList artists = library_io::parse_library(text);
    const ArtistList reference = library_io::to_records(library_io::sanitize(library_io::parse(text)));
    if (!same_content(artists, reference)) std::abort();
    // Parsed in runs on several threads, as a large cache file is, it keeps the same.
    if (!same_content(library_io::parse_library(text, 3), reference)) std::abort();

    // The cache file holds what was kept; reading it back gives the same records.
    if (!same_content(library_io::parse_library(library_io::library_text(artists)), artists)) std::abort();

    library_io::sort_artists(artists);
    LibraryManager manager(LibraryManager::Options{QStringLiteral("http://127.0.0.1:9"), QString(), {}});
    manager.set_library(artists);

    // Queries taken from the input itself hit real entries as well as misses.
    const QString whole = QString::fromUtf8(text.data(), qsizetype(std::min<std::size_t>(text.size(), 64)));
    for (const QString& query : {whole, whole.left(3), QStringLiteral("a"), QStringLiteral("the love")}) {
        const auto results = manager.fast_search(query, 5);
        for (const auto& r : results) {
            if (!r.artist_obj || (r.type != "artist" && !r.album_obj) || (r.type == "track" && !r.track_obj))
                std::abort();
            (void)r.artists_display();
        }
    }
    for (const auto& artist : artists) {
        (void)manager.get_artist_by_name(artist->artist);
        for (const auto& album : artist->albums) {
            (void)manager.get_artists_for_album_id(album->album_id);
            for (const auto& track : album->tracks)
                (void)_track_like_keys(*track, {}, QStringLiteral("http://127.0.0.1:5050"));
        }
    }
    return 0;
}
