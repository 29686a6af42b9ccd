#include "core/playlists/m3u.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QUrl>

namespace tavrin::m3u {

namespace {

// Windows-1251's upper half below the letters (0xC0-0xFF are U+0410-U+044F in order).
constexpr char16_t CP1251_HIGH[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

QString from_cp1251(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out.append(QChar(b));
        else if (b < 0xC0)
            out.append(QChar(CP1251_HIGH[b - 0x80]));
        else
            out.append(QChar(char16_t(0x0410 + (b - 0xC0))));
    }
    return out;
}

// Cyrillic words in Windows-1251 are runs of high bytes; Latin-1 text has an accented letter
// here and there between plain ones.
bool looks_cyrillic(const QByteArray& bytes) {
    qsizetype high = 0, in_runs = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) continue;
        ++high;
        const bool before = i > 0 && static_cast<unsigned char>(bytes[i - 1]) >= 0x80;
        const bool after = i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x80;
        if (before || after) ++in_runs;
    }
    return high > 0 && in_runs * 2 >= high;
}

QString folded(const QString& text) {
    return text.simplified().toCaseFolded();
}

QString key_of(const QString& artist, const QString& title) {
    return folded(artist) + QChar(0x1f) + folded(title);
}

// A location as a path with forward slashes, or empty when it is not a path (an address that
// does not name a stream of this library, say).
QString path_of(const QString& location, const QString& playlist_folder) {
    QString text = location.trimmed();
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return QUrl(text).toLocalFile();
    if (text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return QString(); // matched by address instead
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A Windows drive ("D:/Music/...") is as absolute as "/" here.
    const bool absolute =
        text.startsWith(QLatin1Char('/')) || (text.size() > 2 && text[1] == QLatin1Char(':'));
    if (absolute || playlist_folder.isEmpty()) return QDir::cleanPath(text);
    return QDir::cleanPath(playlist_folder + QLatin1Char('/') + text);
}

} // namespace

QString decode(const QByteArray& bytes) {
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF")) body.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(body);
    if (!utf8.hasError()) return text;
    if (looks_cyrillic(body)) return from_cp1251(body);
    return QString::fromLatin1(body);
}

std::vector<Entry> parse(const QString& text) {
    std::vector<Entry> entries;
    Entry pending;
    int number = 0;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        ++number;
        line = line.trimmed(); // also the '\r' of Windows line ends
        if (line.isEmpty()) continue;
        if (line.startsWith(QLatin1String("#EXTINF:"), Qt::CaseInsensitive)) {
            pending = Entry();
            const QStringView rest = line.mid(8);
            const qsizetype comma = rest.indexOf(QLatin1Char(','));
            bool ok = false;
            // "#EXTINF:123 tvg-id=..., name": the duration is the first word.
            const qint64 seconds =
                rest.left(comma < 0 ? rest.size() : comma).split(QLatin1Char(' ')).value(0).toLongLong(&ok);
            if (ok && seconds >= 0) pending.seconds = seconds;
            if (comma >= 0) {
                const QString name = rest.mid(comma + 1).trimmed().toString();
                const qsizetype dash = name.indexOf(QLatin1String(" - "));
                if (dash > 0) {
                    pending.artist = name.left(dash).trimmed();
                    pending.title = name.mid(dash + 3).trimmed();
                } else {
                    pending.title = name;
                }
            }
            continue;
        }
        if (line.startsWith(QLatin1Char('#'))) continue;
        pending.location = line.toString();
        pending.line = number;
        entries.push_back(std::move(pending));
        pending = Entry();
    }
    return entries;
}

QString relative_path_of(const QString& stream_url) {
    QString path = stream_url;
    if (path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        path = QUrl(path).path(QUrl::FullyEncoded);
    static const QString prefix = QStringLiteral("/stream/");
    if (!path.startsWith(prefix)) return QString();
    return QUrl::fromPercentEncoding(path.mid(prefix.size()).toUtf8());
}

ImportResult match(const std::vector<Entry>& entries, const std::vector<LibraryTrack>& tracks,
                   const QString& playlist_folder, const QString& music_folder) {
    QHash<QString, int> by_path;   // the file below the music folder
    QHash<QString, int> by_suffix; // lower-cased last two parts of that path; -1: not unique
    QHash<QString, int> by_name;   // lower-cased file name; -1: not unique
    QHash<QString, int> by_artist_title;
    QHash<QString, int> by_title; // -1: not unique
    const auto unique = [](QHash<QString, int>& map, const QString& key, int index) {
        const auto it = map.find(key);
        if (it == map.end())
            map.insert(key, index);
        else if (*it != index)
            *it = -1;
    };
    for (int i = 0; i < int(tracks.size()); ++i) {
        const QString relative = relative_path_of(tracks[size_t(i)].url);
        if (!relative.isEmpty()) {
            by_path.insert(relative, i);
            const QStringList parts = relative.toLower().split(QLatin1Char('/'));
            unique(by_name, parts.last(), i);
            if (parts.size() >= 2)
                unique(by_suffix, parts[parts.size() - 2] + QLatin1Char('/') + parts.last(), i);
        }
        by_artist_title.insert(key_of(tracks[size_t(i)].artist, tracks[size_t(i)].title), i);
        unique(by_title, folded(tracks[size_t(i)].title), i);
    }
    const QString root =
        music_folder.isEmpty() ? QString() : QDir::cleanPath(music_folder) + QLatin1Char('/');

    ImportResult result;
    for (const Entry& entry : entries) {
        int found = -1;
        const QString address_path = relative_path_of(entry.location.trimmed());
        if (!address_path.isEmpty()) found = by_path.value(address_path, -1);
        const QString path = path_of(entry.location, playlist_folder);
        if (found < 0 && !path.isEmpty()) {
            if (!root.isEmpty() && path.startsWith(root)) found = by_path.value(path.mid(root.size()), -1);
            // A playlist made on another machine names another music folder: its last parts
            // still name the file.
            if (found < 0) {
                const QStringList parts = path.toLower().split(QLatin1Char('/'), Qt::SkipEmptyParts);
                if (parts.size() >= 2)
                    found = by_suffix.value(parts[parts.size() - 2] + QLatin1Char('/') + parts.last(), -1);
                if (found < 0 && !parts.isEmpty()) found = by_name.value(parts.last(), -1);
            }
        }
        if (found < 0 && !entry.title.isEmpty()) {
            found = entry.artist.isEmpty() ? by_title.value(folded(entry.title), -1)
                                           : by_artist_title.value(key_of(entry.artist, entry.title), -1);
        }
        if (found >= 0)
            result.urls.append(tracks[size_t(found)].url);
        else
            result.unmatched.push_back(entry);
    }
    return result;
}

QByteArray write(const std::vector<ExportTrack>& tracks, const QString& playlist_folder,
                 const QString& music_folder) {
    QByteArray out = "#EXTM3U\n";
    const QDir folder(playlist_folder);
    for (const ExportTrack& track : tracks) {
        const QString relative = relative_path_of(track.url);
        if (relative.isEmpty()) continue;
        const qint64 seconds = track.duration_ms > 0 ? (track.duration_ms + 500) / 1000 : -1;
        QString name = track.title;
        if (!track.artist.isEmpty()) name = track.artist + QStringLiteral(" - ") + track.title;
        // A line break in a tag would end the line early and make the rest a location.
        name.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        out += "#EXTINF:" + QByteArray::number(seconds) + "," + name.toUtf8() + "\n";
        const QString path =
            music_folder.isEmpty()
                ? relative
                : folder.relativeFilePath(QDir::cleanPath(music_folder) + QLatin1Char('/') + relative);
        out += path.toUtf8() + "\n";
    }
    return out;
}

} // namespace tavrin::m3u
