#pragma once

// What the server keeps beside the accounts' player data, in the account database: when each
// album was first seen (the "newest" list), each account's plays (every listen in order, and
// per track the count and the last time, from the Tavrin client's listens and from Subsonic
// scrobbles) and its saved play queue. Rows of an account go with the account.

#include "server/sql_database.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin::server {

class SubsonicStore {
public:
    SubsonicStore() = default;
    ~SubsonicStore();
    SubsonicStore(const SubsonicStore&) = delete;
    SubsonicStore& operator=(const SubsonicStore&) = delete;

    // Prepares the tables in the account database (`db` outlives the store).
    bool open(SqlDatabase& db, std::string& error);
    static std::vector<SchemaStep> schema(SqlDialect dialect);

    // The time (seconds since the epoch) each album was first seen; albums never seen before
    // are stamped `now`.
    std::unordered_map<std::string, long long> first_seen(const std::vector<std::string>& album_ids,
                                                          long long now);

    struct Plays {
        long long count = 0;
        long long last = 0; // milliseconds since the epoch
    };
    // One listen: counted for the track and kept in the account's history.
    bool record_play(long long account_id, const std::string& song_id, long long when_ms);
    std::unordered_map<std::string, Plays> plays(long long account_id);
    struct Listen {
        std::string song;
        long long played_ms = 0;
    };
    // The account's listens, newest first, from `offset`; `total` gets how many there are.
    std::vector<Listen> history(long long account_id, long long offset, long long limit, long long& total);

    bool save_queue(long long account_id, const nlohmann::json& queue);
    std::optional<nlohmann::json> queue(long long account_id);

private:
    SqlDatabase* _db = nullptr;
};

} // namespace tavrin::server
