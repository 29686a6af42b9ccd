#include "server/playlist_text.h"

#include "server/credentials.h"

namespace tavrin::server {

namespace {

// Counts the characters of UTF-8 text; nothing when it is not UTF-8 or holds a control
// character other than those allowed.
std::optional<size_t> count_characters(const std::string& text, bool allow_breaks) {
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t code = 0;
        if (byte < 0x80) {
            length = 1;
            code = byte;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            code = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            code = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            code = byte & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size()) return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        if (control && !(allow_breaks && (code == '\n' || code == '\t'))) return std::nullopt;
        ++count;
        i += length;
    }
    return count;
}

std::optional<std::string> checked(const std::string& text, std::string& error, const char* what, size_t most,
                                   bool allow_empty, bool allow_breaks) {
    std::string trimmed = trim_unicode_space(text);
    const auto count = count_characters(trimmed, allow_breaks);
    if (!count) {
        error = std::string("a ") + what + " may not hold control characters";
        return std::nullopt;
    }
    if (*count == 0 && !allow_empty) {
        error = std::string("a ") + what + " may not be empty";
        return std::nullopt;
    }
    if (*count > most) {
        error = std::string("a ") + what + " is at most " + std::to_string(most) + " characters";
        return std::nullopt;
    }
    return trimmed;
}

} // namespace

PlaylistStore::Track playlist_track(const SubsonicLibrary& library, size_t index) {
    const auto& song = library.songs[index];
    return {song.id,
            song.url,
            song.title,
            song.artist,
            song.album < library.albums.size() ? library.albums[song.album].name : std::string(),
            song.duration_ms};
}

std::optional<std::string> playlist_name(const std::string& text, std::string& error) {
    return checked(text, error, "playlist name", MAX_PLAYLIST_NAME_CHARS, false, false);
}

std::optional<std::string> playlist_comment(const std::string& text, std::string& error) {
    return checked(text, error, "playlist comment", MAX_PLAYLIST_COMMENT_CHARS, true, true);
}

} // namespace tavrin::server
