/*
 * Makes short, real audio files for tests. path_for encodes one 440 Hz, quarter-second mono tone
 * per extension with an ffmpeg subprocess into the object's temporary folder and caches the
 * result. write copies that tone to a target path and hands it to write_tags, which fills TagLib's
 * generic property map. Each failure leaves a message in _error, replacing any earlier one.
 */
#include "support/audio_fixtures.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace tavrin::test {
namespace {

// Goes through a UTF-8 std::string so non-ASCII tag text reaches TagLib unchanged.
TagLib::String text(const QString& s) {
    return TagLib::String(s.toStdString(), TagLib::String::UTF8);
}

// Gives the ffmpeg codec and container options for a lowercase extension; an empty list means the
// extension is unsupported, which path_for reports. Opus is resampled to 48000 Hz because libopus
// does not take 44100 Hz.
QStringList encoder_args(const QString& extension) {
    if (extension == "mp3") return {"-c:a", "libmp3lame"};
    if (extension == "flac") return {"-c:a", "flac"};
    if (extension == "ogg" || extension == "oga") return {"-c:a", "libvorbis", "-f", "ogg"};
    if (extension == "opus") return {"-c:a", "libopus", "-ar", "48000"};
    if (extension == "m4a") return {"-c:a", "aac", "-f", "ipod"};
    if (extension == "aac") return {"-c:a", "aac", "-f", "adts"};
    if (extension == "wav") return {"-c:a", "pcm_s16le"};
    if (extension == "aiff") return {"-c:a", "pcm_s16be", "-f", "aiff"};
    if (extension == "wv") return {"-c:a", "wavpack"};
    return {};
}

} // namespace

AudioTemplates::AudioTemplates() = default;

QString AudioTemplates::path_for(const QString& extension) {
    // Only successes are cached, so an extension that failed runs ffmpeg again on the next call.
    if (const auto it = _made.find(extension); it != _made.end()) return it->second;
    const QStringList codec = encoder_args(extension);
    if (codec.isEmpty()) {
        _error = "no encoder for ." + extension;
        return {};
    }
    const QString out = _dir.filePath("tone." + extension);
    QProcess ffmpeg;
    QStringList args{"-nostdin", "-v", "error", "-f",   "lavfi", "-i", "sine=frequency=440:duration=0.25",
                     "-ac",      "1",  "-ar",   "44100"};
    args += codec;
    args += {"-y", out};
    ffmpeg.start("ffmpeg", args);
    // A zero-size output counts as failure even when ffmpeg exits with 0.
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0 || !QFileInfo(out).size()) {
        _error = "ffmpeg could not make ." + extension + ": " + ffmpeg.errorString() + " " +
                 QString::fromUtf8(ffmpeg.readAllStandardError());
        return {};
    }
    _made[extension] = out;
    return out;
}

bool AudioTemplates::write(const QString& path, const AudioTags& tags) {
    // The suffix is lowercased, so "Song.MP3" uses the mp3 tone.
    const QString source = path_for(QFileInfo(path).suffix().toLower());
    if (source.isEmpty()) return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QFile::copy does not overwrite an existing file, so any earlier file at the path is removed
    // first.
    QFile::remove(path);
    if (!QFile::copy(source, path)) {
        _error = "cannot copy to " + path;
        return false;
    }
    if (!write_tags(path, tags)) {
        _error = "TagLib cannot tag " + path;
        return false;
    }
    return true;
}

bool write_tags(const QString& path, const AudioTags& tags) {
    // Empty tags leave the copy as encoded, without opening it in TagLib.
    if (tags.empty()) return true;
    TagLib::FileRef ref(QFile::encodeName(path).constData(), false);
    if (ref.isNull()) return false;
    TagLib::PropertyMap props = ref.file()->properties();
    // Empty strings are skipped and replace touches only the keys it writes, so other existing
    // properties stay; numeric fields of 0 are likewise treated as unset.
    const auto put = [&props](const char* key, const QString& value) {
        if (!value.isEmpty()) props.replace(key, TagLib::StringList(text(value)));
    };
    put("TITLE", tags.title);
    put("ARTIST", tags.artist);
    put("ALBUM", tags.album);
    put("ALBUMARTIST", tags.album_artist);
    put("MUSICBRAINZ_ALBUMID", tags.album_id);
    if (tags.track) put("TRACKNUMBER", QString::number(tags.track));
    if (tags.disc) put("DISCNUMBER", QString::number(tags.disc));
    if (tags.year) put("DATE", QString::number(tags.year));
    ref.file()->setProperties(props);
    return ref.save();
}

} // namespace tavrin::test
