#pragma once

// The per-account player data record: exactly ten keys, in a fixed order, each with a default.

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>

namespace tavrin::server {

inline constexpr std::array<std::string_view, 10> PLAYER_DATA_KEYS = {
    "album_subscriptions", "follow_order", "last_played",     "subscriptions", "liked_tracks",
    "app_settings",        "avatar_data",  "avatar_filename", "display_name",  "account_id",
};

// The most a stored record may take as JSON text, and the most each key that the server only
// carries through may take: enough for a small avatar picture and a name, not for a disk.
inline constexpr size_t MAX_PLAYER_DATA_BYTES = 8u * 1024u * 1024u;
inline constexpr size_t MAX_AVATAR_DATA_BYTES = 2u * 1024u * 1024u;
inline constexpr size_t MAX_LAST_PLAYED_BYTES = 64u * 1024u;
inline constexpr size_t MAX_SHORT_VALUE_BYTES = 1024u; // avatar_filename, display_name

nlohmann::ordered_json default_player_data();

// The record built from stored or received members: all ten keys in order, each taken
// unchanged when present (null included), otherwise its default; other members are dropped.
nlohmann::ordered_json normalized_player_data(const nlohmann::ordered_json& members);

// Checks the record keys present in a save request: the list keys must hold arrays and the
// object keys objects (the remaining keys take any value). Returns the error text, or empty.
std::string check_player_data_types(const nlohmann::ordered_json& members);

// Checks the sizes of the carried-through keys present in a save request (as JSON text).
// Returns the error text, or empty. ("account_id" is the server's and is ignored on save.)
std::string check_player_data_sizes(const nlohmann::ordered_json& members);

} // namespace tavrin::server
