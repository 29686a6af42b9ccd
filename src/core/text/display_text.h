#pragma once

// Display text of raw library names and titles, and lengths as minutes and seconds.

#include "core/text/json_text.h"

#include <QString>

#include <optional>

namespace tavrin {

// Shown wherever a title or a name is missing.
inline const QString UNKNOWN_TEXT = QStringLiteral("Неизвестно");

// Display text of a raw title: leading index ("01 - ") removed, escape codes ("7c2".."7c10")
// decoded; never empty ("Неизвестно" for a missing value). Null, false, 0, 0.0, "" and an empty
// list or object are missing; any other list or object is cleaned as its JSON text.
QString clean_title(const QString& title);
QString clean_title(const Json& title);

// Same rules as clean_title.
QString clean_artist_name(const QString& name);
QString clean_artist_name(const Json& name);

// Milliseconds as "m:ss" ("0:00" for absent, zero or negative).
QString format_duration(std::optional<qint64> milliseconds);

} // namespace tavrin
