/*
 * Builds and checks the per-account player data record. kind_of sorts each record key into list,
 * object or any. normalized_player_data uses it, through default_for, to fill in absent keys, and
 * check_player_data_types uses it to validate the keys in a save request. check_player_data_sizes
 * limits four carried-through keys by their JSON length.
 */
#include "server/player_data.h"

namespace tavrin::server {
namespace {

enum class Kind { list, object, any };

Kind kind_of(std::string_view key) {
    if (key == "album_subscriptions" || key == "follow_order" || key == "subscriptions" ||
        key == "liked_tracks")
        return Kind::list;
    if (key == "last_played" || key == "app_settings") return Kind::object;
    return Kind::any;
}

// List keys default to [], object keys to {}, and every other key to null.
nlohmann::ordered_json default_for(std::string_view key) {
    switch (kind_of(key)) {
    case Kind::list:
        return nlohmann::ordered_json::array();
    case Kind::object:
        return nlohmann::ordered_json::object();
    case Kind::any:
        break;
    }
    return nullptr;
}

} // namespace

nlohmann::ordered_json default_player_data() {
    return normalized_player_data(nlohmann::ordered_json::object());
}

nlohmann::ordered_json normalized_player_data(const nlohmann::ordered_json& members) {
    auto record = nlohmann::ordered_json::object();
    for (const auto key : PLAYER_DATA_KEYS) {
        const std::string k(key);
        // A members value that is not an object yields the full default record.
        if (members.is_object() && members.contains(k))
            record[k] = members.at(k);
        else
            record[k] = default_for(key);
    }
    return record;
}

std::string check_player_data_types(const nlohmann::ordered_json& members) {
    for (const auto key : PLAYER_DATA_KEYS) {
        const std::string k(key);
        if (!members.contains(k)) continue;
        const auto& value = members.at(k);
        switch (kind_of(key)) {
        case Kind::list:
            if (!value.is_array()) return "\"" + k + "\" must be a list";
            break;
        case Kind::object:
            if (!value.is_object()) return "\"" + k + "\" must be an object";
            break;
        case Kind::any:
            break;
        }
    }
    return {};
}

// Each value is measured as its compact JSON text, quotes included, so the display name "Ann"
// counts 5 bytes. Invalid UTF-8 is replaced instead of throwing.
std::string check_player_data_sizes(const nlohmann::ordered_json& members) {
    const std::pair<const char*, size_t> limits[] = {
        {"avatar_data", MAX_AVATAR_DATA_BYTES},
        {"avatar_filename", MAX_SHORT_VALUE_BYTES},
        {"display_name", MAX_SHORT_VALUE_BYTES},
        {"last_played", MAX_LAST_PLAYED_BYTES},
    };
    for (const auto& [key, limit] : limits) {
        const auto it = members.find(key);
        if (it != members.end() &&
            it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() > limit)
            return "\"" + std::string(key) + "\" is too large (at most " + std::to_string(limit) + " bytes)";
    }
    return {};
}

} // namespace tavrin::server
