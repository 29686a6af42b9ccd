/*
 * Builds the account-record operations as JSON objects and lays them over a record. The builders
 * (like, unlike, follow, save, order, setting, replace) only package their arguments. apply reads
 * the "op" text and changes the record in place through set_membership and the list helpers. Those
 * helpers never edit the list they are given: they return a new array, and a member that is not an
 * array is treated as empty.
 */
#include "core/account_data/account_operations.h"

#include "core/library/library_manager.h"

#include <QStringList>

#include <algorithm>

namespace tavrin::account_ops {

namespace {

constexpr const char* ARTIST_PREFIX = "artist::";
constexpr const char* ALBUM_PREFIX = "album::";

// Looks up a member without throwing. A non-object or a missing key gives a reference to one
// shared null value, so callers can test its type straight away.
const Json& member(const Json& object, const char* key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// Any value that is not a string, including a missing one, counts as empty text. apply then finds
// no kind and does nothing.
std::string text_member(const Json& object, const char* key) {
    const Json& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The record's list under `key`, made a list when it is not one. The reference lasts until the
// record gains a member.
Json& list_in(Json& record, const char* key) {
    // record[key] inserts a null member when the key is missing, and the null is replaced by an
    // empty array. The record must already be an object, which apply makes sure of before any call
    // gets here.
    Json& list = record[key];
    if (!list.is_array()) list = Json::array();
    return list;
}

// The keys are sorted so that the same set always gives the same JSON array. QSet iteration order
// is unspecified.
Json keys_json(const QSet<QString>& keys) {
    QStringList sorted(keys.begin(), keys.end());
    sorted.sort();
    Json out = Json::array();
    for (const QString& key : sorted)
        out.push_back(key.toStdString());
    return out;
}

// Non-string and empty keys are skipped. A like or unlike whose keys are all empty therefore gives
// an empty set, and apply leaves the record as it is.
QSet<QString> keys_of(const Json& op) {
    QSet<QString> keys;
    const Json& list = member(op, "keys");
    if (list.is_array())
        for (const Json& key : list)
            if (key.is_string() && !key.get_ref<const std::string&>().empty())
                keys.insert(QString::fromStdString(key.get_ref<const std::string&>()));
    return keys;
}

// A follow or a save goes to the end of its list (unless there already) and to the front of
// the panel's order; taking it back removes it from both.
void set_membership(Json& record, const char* list_key, const std::string& value, const char* prefix,
                    bool on) {
    // An empty name or album key changes nothing at all, not even the panel order.
    if (value.empty()) return;
    // Both made first: the record keeps its members in a vector, so making one may move the
    // other.
    list_in(record, list_key);
    list_in(record, "follow_order");
    Json& list = record[list_key];
    Json& panel = record["follow_order"];
    const std::string order_key = prefix + value;
    // The key is taken out of the panel first, so a follow moves it to the front instead of adding
    // it twice. For example, following "X" with follow_order ["album::a||b", "artist::X"] gives
    // ["artist::X", "album::a||b"].
    panel = without(panel, order_key);
    if (on) {
        if (!contains_string(list, value)) list.push_back(value);
        panel = with_front(panel, order_key);
    } else {
        list = without(list, value);
    }
}

} // namespace

// The keys travel with the entry so that apply can remove earlier likes of the same track before
// putting this one in front.
Json like(Json entry, const QSet<QString>& keys) {
    return {{"op", "like"}, {"entry", std::move(entry)}, {"keys", keys_json(keys)}};
}

Json unlike(const QSet<QString>& keys) {
    return {{"op", "unlike"}, {"keys", keys_json(keys)}};
}

Json follow(const QString& artist, bool on) {
    return {{"op", on ? "follow" : "unfollow"}, {"artist", artist.toStdString()}};
}

Json save(const QString& album_key, bool on) {
    return {{"op", on ? "save" : "unsave"}, {"album", album_key.toStdString()}};
}

// Anything other than an array is sent as an empty order.
Json order(Json keys) {
    return {{"op", "order"}, {"order", keys.is_array() ? std::move(keys) : Json::array()}};
}

Json setting(const std::string& key, Json value) {
    return {{"op", "setting"}, {"key", key}, {"value", std::move(value)}};
}

Json replace(Json record) {
    return {{"op", "replace"}, {"record", record.is_object() ? std::move(record) : Json::object()}};
}

std::string setting_key(const Json& op) {
    return text_member(op, "op") == "setting" ? text_member(op, "key") : std::string();
}

// A like first drops every liked entry that like_keys_meet matches against the keys. Only then is
// the entry placed in front, so a repeated like of one track keeps a single entry. An entry that
// is neither an object nor a string is not added, but the removal still happens.
void apply(Json& record, const Json& op, const QString& server_url) {
    if (!record.is_object()) record = Json::object();
    const std::string kind = text_member(op, "op");
    if (kind == "like" || kind == "unlike") {
        const QSet<QString> keys = keys_of(op);
        if (keys.isEmpty()) return;
        Json& liked = list_in(record, "liked_tracks");
        liked = likes_without(liked, keys, server_url);
        if (kind == "like") {
            const Json& entry = member(op, "entry");
            if (entry.is_object() || entry.is_string()) liked = with_front(liked, entry);
        }
    } else if (kind == "follow" || kind == "unfollow") {
        set_membership(record, "subscriptions", text_member(op, "artist"), ARTIST_PREFIX, kind == "follow");
    } else if (kind == "save" || kind == "unsave") {
        set_membership(record, "album_subscriptions", text_member(op, "album"), ALBUM_PREFIX, kind == "save");
    } else if (kind == "order") {
        const Json& keys = member(op, "order");
        // The whole panel order is replaced, not merged.
        if (keys.is_array()) record["follow_order"] = keys;
    } else if (kind == "setting") {
        const std::string key = text_member(op, "key");
        // A value that is present but null still counts, and null is stored.
        if (key.empty() || !op.contains("value")) return;
        Json& settings = record["app_settings"];
        if (!settings.is_object()) settings = Json::object();
        settings[key] = op.at("value");
    } else if (kind == "replace") {
        const Json& whole = member(op, "record");
        // An empty object stands for no record and changes nothing. Otherwise the four lists are
        // overwritten, with missing ones becoming empty. app_settings is replaced only when it is
        // an object, and every other member of the record is kept.
        if (!whole.is_object() || whole.empty()) return;
        for (const char* key : {"liked_tracks", "subscriptions", "album_subscriptions", "follow_order"}) {
            const Json& list = member(whole, key);
            record[key] = list.is_array() ? list : Json::array();
        }
        const Json& settings = member(whole, "app_settings");
        if (settings.is_object()) record["app_settings"] = settings;
    }
}

// Operations are applied in array order, so a later follow or unfollow of the same artist wins. A
// non-array `ops` leaves the record as it is, apart from being made an object.
Json applied(Json record, const Json& ops, const QString& server_url) {
    if (!record.is_object()) record = Json::object();
    if (ops.is_array())
        for (const Json& op : ops)
            apply(record, op, server_url);
    return record;
}

// Only equal strings are dropped; values of other types are always kept.
Json without(const Json& list, const std::string& value) {
    Json out = Json::array();
    if (!list.is_array()) return out;
    out.get_ref<Json::array_t&>().reserve(list.size());
    for (const Json& element : list)
        if (!(element.is_string() && element.get_ref<const std::string&>() == value)) out.push_back(element);
    return out;
}

Json with_front(const Json& list, Json value) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve((list.is_array() ? list.size() : 0) + 1);
    out.push_back(std::move(value));
    if (list.is_array())
        for (const Json& element : list)
            out.push_back(element);
    return out;
}

bool contains_string(const Json& list, const std::string& value) {
    if (!list.is_array()) return false;
    return std::any_of(list.begin(), list.end(), [&](const Json& element) {
        return element.is_string() && element.get_ref<const std::string&>() == value;
    });
}

// Elements are kept in their order. `on_removed` is called for each dropped element in list order,
// and only when a callback was given.
Json likes_without(const Json& liked, const QSet<QString>& keys, const QString& server_url,
                   const std::function<void(const Json&)>& on_removed) {
    Json out = Json::array();
    if (!liked.is_array()) return out;
    out.get_ref<Json::array_t&>().reserve(liked.size());
    for (const Json& element : liked) {
        if (like_keys_meet(element, keys, server_url)) {
            if (on_removed) on_removed(element);
            continue;
        }
        out.push_back(element);
    }
    return out;
}

} // namespace tavrin::account_ops
