#pragma once

// One listen: a track heard long enough to count, and when it started, with what a listening
// service needs to know of it. Kept as JSON in the queues on disk.

#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace tavrin {

struct Listen {
    QString url; // the track's stream address, as the library writes it
    QString title;
    QString artist;
    QString album;
    qint64 duration_ms = 0;  // 0: unknown
    qint64 played_at_ms = 0; // when it started, milliseconds since 1970

    Json to_json() const;
    // Nothing for a value that is not a listen (no title or no start time).
    static std::optional<Listen> from_json(const Json& value);

    friend bool operator==(const Listen&, const Listen&) = default;
};

} // namespace tavrin
