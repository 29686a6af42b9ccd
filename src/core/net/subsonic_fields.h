#pragma once

// Reading the Subsonic protocol's JSON leniently: servers differ in what they write (a number
// as text, one item where a list was meant, a member left out), and none of it may throw.

#include "core/net/http_client.h"
#include "core/text/json_text.h"

#include <QString>

#include <string>

namespace tavrin::subsonic {

inline net::Request request_with(const net::CancelPtr& cancel, double timeout_s) {
    net::Request request;
    request.timeout_s = timeout_s;
    request.cancel = cancel;
    return request;
}

// A member as text: a string, or a whole number written out; empty otherwise.
inline std::string text_of(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return {};
}

// A member as a whole number (a fraction cut, a number in text read); 0 otherwise.
inline long long number_of(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) return static_cast<long long>(it->get<double>());
    if (it->is_string()) return QString::fromStdString(it->get<std::string>()).toLongLong();
    return 0;
}

// A member, or null.
inline const Json& member(const Json& object, const char* key) {
    static const Json null;
    if (!object.is_object()) return null;
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

// A member that is a list, or an empty list.
inline const Json& list_of(const Json& object, const char* key) {
    static const Json empty = Json::array();
    const Json& value = member(object, key);
    return value.is_array() ? value : empty;
}

} // namespace tavrin::subsonic
