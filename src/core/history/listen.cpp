/*
 * Converts a Listen to and from the JSON kept in the queue files. Reading is lenient per field: a
 * missing or wrongly typed string becomes empty and a number becomes 0. Only the title and start
 * time decide whether the value is kept.
 */
#include "core/history/listen.h"

namespace tavrin {

namespace {

QString text_of(const Json& value, const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

qint64 number_of(const Json& value, const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

} // namespace

Json Listen::to_json() const {
    return {{"url", url.toStdString()},     {"title", title.toStdString()}, {"artist", artist.toStdString()},
            {"album", album.toStdString()}, {"duration_ms", duration_ms},   {"played_at", played_at_ms}};
}

std::optional<Listen> Listen::from_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    Listen listen{text_of(value, "url"),   text_of(value, "title"),         text_of(value, "artist"),
                  text_of(value, "album"), number_of(value, "duration_ms"), number_of(value, "played_at")};
    // Example: {"title":"x","played_at":0} is rejected, while a listen missing only its album
    // loads with an empty album.
    if (listen.title.isEmpty() || listen.played_at_ms <= 0) return std::nullopt;
    return listen;
}

} // namespace tavrin
