#pragma once

// What the listener did to the account's record since the server last confirmed it, kept as
// operations rather than as the lists they produced: a like or an unlike of a track (by its
// identity keys), a follow or a save and their undoing, a new order of the library panel, a
// synchronised setting. Laid over whatever record the server holds, they give this machine's
// changes without undoing another machine's: two machines that change different things both
// keep their change, and where both change the same thing the operation applied last wins.
//
// Every operation is idempotent (applying it twice gives what applying it once gave), so the
// local copy, which already shows them, may have them laid over it again.
//
// Operations are JSON objects, kept as they are in the local copy:
//   {"op": "like", "entry": {...the liked entry...}, "keys": [...]}
//   {"op": "unlike", "keys": [...]}
//   {"op": "follow" | "unfollow", "artist": "name"}
//   {"op": "save" | "unsave", "album": "artist||title"}
//   {"op": "order", "order": ["artist::name", "album::artist||title", ...]}
//   {"op": "setting", "key": "volume", "value": 40}
//   {"op": "replace", "record": {...}}   (a whole record: what older local copies marked as
//                                         unconfirmed, which knew no operations)
// An operation of another kind, or one missing its members, changes nothing.

#include "core/text/json_text.h"

#include <nlohmann/json.hpp>

#include <QSet>
#include <QString>

#include <functional>
#include <string>

namespace tavrin::account_ops {

Json like(Json entry, const QSet<QString>& keys);
Json unlike(const QSet<QString>& keys);
Json follow(const QString& artist, bool on);
Json save(const QString& album_key, bool on);
Json order(Json keys);
Json setting(const std::string& key, Json value);
Json replace(Json record);

// The setting an operation sets, or empty for any other operation.
std::string setting_key(const Json& op);

// Lays `op` over `record` (its liked_tracks, subscriptions, album_subscriptions, follow_order
// and app_settings; a member that is missing or of the wrong type counts as empty).
void apply(Json& record, const Json& op, const QString& server_url);
// `record` with every operation of `ops` laid over it in order.
Json applied(Json record, const Json& ops, const QString& server_url);

// `list` without any string equal to `value`.
Json without(const Json& list, const std::string& value);
// `value` first, then `list`.
Json with_front(const Json& list, Json value);
bool contains_string(const Json& list, const std::string& value);
// The liked entries that do not match `keys`; `on_removed` sees each one that does.
Json likes_without(const Json& liked, const QSet<QString>& keys, const QString& server_url,
                   const std::function<void(const Json&)>& on_removed = {});

} // namespace tavrin::account_ops
