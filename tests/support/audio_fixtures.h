#pragma once

// Real, really tagged audio files for the library tests and the scan measurements: one short
// tone per format, encoded with ffmpeg once, then copied and tagged with TagLib as often as
// needed (tagging a copy is far quicker than encoding again).

#include <QString>
#include <QTemporaryDir>

#include <map>

namespace tavrin::test {

struct AudioTags {
    QString title, artist, album, album_artist, album_id;
    int track = 0, disc = 0, year = 0;
    bool empty() const {
        return title.isEmpty() && artist.isEmpty() && album.isEmpty() && album_artist.isEmpty() &&
               album_id.isEmpty() && !track && !disc && !year;
    }
};

class AudioTemplates {
public:
    AudioTemplates();
    // The encoded tone for the extension ("mp3", "flac", "ogg", "oga", "opus", "m4a", "aac",
    // "wav", "aiff", "wv"), made on first use; empty on failure (see error()).
    QString path_for(const QString& extension);
    QString error() const { return _error; }

    // Copies the tone of the path's extension to `path` (folders made as needed) and writes
    // the tags into the copy. False on failure (see error()).
    bool write(const QString& path, const AudioTags& tags = {});

private:
    QTemporaryDir _dir;
    std::map<QString, QString> _made;
    QString _error;
};

// Writes the tags into an existing file with TagLib; untouched when `tags` is empty.
bool write_tags(const QString& path, const AudioTags& tags);

} // namespace tavrin::test
