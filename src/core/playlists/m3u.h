#pragma once

// Playlists in the files people already have: .m3u and .m3u8 read and matched to the library,
// and a playlist written back as .m3u8.
//
// Reading: one entry per line that is not a comment ("#..."), a path relative to the playlist's
// folder, an absolute path, a file: URL or an http(s) address; "#EXTINF:<seconds>,<artist> -
// <title>" before it names what it is. The bytes are read as UTF-8 when they are UTF-8 (a
// byte-order mark is dropped); otherwise as Windows-1251 when the text looks Cyrillic, else as
// Latin-1: the two encodings old players wrote .m3u files in here.
//
// Matching: first by the file below the music folder (the library's stream addresses name it),
// then by artist and title without regard to case, then by title alone when the #EXTINF line
// named no artist and only one track has that title. What matches nothing is reported.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tavrin::m3u {

struct Entry {
    QString location;    // as written on its line
    QString artist;      // from #EXTINF, empty when not given
    QString title;       // from #EXTINF, empty when not given
    qint64 seconds = -1; // from #EXTINF; -1 when unknown
    int line = 0;        // 1-based line of the location
};

// The text of a playlist file's bytes (see above for the encodings tried).
QString decode(const QByteArray& bytes);
std::vector<Entry> parse(const QString& text);

// One track of the library as matching sees it.
struct LibraryTrack {
    QString url;    // the library's stream address ("/stream/<path below the music folder>")
    QString artist; // the performing artist
    QString title;
};

struct ImportResult {
    QStringList urls;             // the matched tracks' stream addresses, in the file's order
    std::vector<Entry> unmatched; // the entries that matched nothing
};

// Matches `entries` of a playlist file in `playlist_folder` (absolute) to the library's
// `tracks`; `music_folder` (absolute, may be empty when unknown) is the folder the library's
// paths are below.
ImportResult match(const std::vector<Entry>& entries, const std::vector<LibraryTrack>& tracks,
                   const QString& playlist_folder, const QString& music_folder);

// One track of a playlist to write.
struct ExportTrack {
    QString url; // the library's stream address
    QString artist, title;
    qint64 duration_ms = 0;
};

// A .m3u8 (UTF-8, #EXTM3U, #EXTINF lines) whose paths are relative to `playlist_folder` when
// `music_folder` is known, else the paths below the music folder as the library names them.
QByteArray write(const std::vector<ExportTrack>& tracks, const QString& playlist_folder,
                 const QString& music_folder);

// The file below the music folder that a stream address names (percent-decoded), empty for
// anything that is not one.
QString relative_path_of(const QString& stream_url);

} // namespace tavrin::m3u
