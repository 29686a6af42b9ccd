#pragma once

// The answers of the Subsonic API, built once as a tree and written as the client asks: XML
// (the default) through pugixml, or JSON through nlohmann::json, where every element that may
// repeat becomes an array even when it occurs once, and `f=jsonp` wraps the JSON in a call.
//
// pugixml writes the XML: it is small, has no dependency (the server links no Qt), escapes
// attribute values itself and is packaged by Debian; libxml2's writer would do the same at
// several times the code per element, tinyxml2 without UTF-8 guarantees we need anyway.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin::server {

inline constexpr const char* SUBSONIC_API_VERSION = "1.16.1";

class SubsonicElement {
public:
    using Value = std::variant<std::string, long long, bool, double>;

    explicit SubsonicElement(std::string name) : _name(std::move(name)) {}

    const std::string& name() const { return _name; }

    SubsonicElement& set(std::string key, std::string value);
    SubsonicElement& set(std::string key, const char* value) {
        return set(std::move(key), std::string(value));
    }
    SubsonicElement& set(std::string key, long long value);
    SubsonicElement& set(std::string key, int value) {
        return set(std::move(key), static_cast<long long>(value));
    }
    SubsonicElement& set(std::string key, bool value);
    SubsonicElement& set(std::string key, double value);

    // A child that occurs once (an object in JSON).
    SubsonicElement& child(std::string name);
    // A child that may repeat (an array in JSON, whatever their number).
    SubsonicElement& item(std::string name);
    // Declares a list that may stay empty: JSON shows it as an empty array.
    void list(std::string name);
    // A list of numbers: repeated elements holding one number each in XML, an array in JSON.
    void numbers(std::string name, std::vector<long long> values) {
        _numbers.emplace_back(std::move(name), std::move(values));
    }
    // Text content (XML only: JSON gives it as "value").
    // JSON gives it even when empty (lyrics' lines are).
    void text(std::string value) {
        _text = std::move(value);
        _has_text = true;
    }

    const std::vector<std::pair<std::string, Value>>& attributes() const { return _attributes; }
    // Children in order; each stays where it is while more are added.
    const std::vector<std::unique_ptr<SubsonicElement>>& children() const { return _children; }
    bool repeated() const { return _repeated; }
    const std::vector<std::string>& lists() const { return _lists; }
    const std::string& text() const { return _text; }
    bool has_text() const { return _has_text; }
    const std::vector<std::pair<std::string, std::vector<long long>>>& number_lists() const {
        return _numbers;
    }

private:
    std::string _name;
    std::vector<std::pair<std::string, Value>> _attributes;
    std::vector<std::unique_ptr<SubsonicElement>> _children;
    bool _repeated = false;
    std::vector<std::string> _lists;
    std::vector<std::pair<std::string, std::vector<long long>>> _numbers;
    std::string _text;
    bool _has_text = false;
};

enum class SubsonicFormat { xml, json, jsonp };

struct SubsonicAnswerText {
    std::string body;
    std::string content_type;
};

// `root` is the subsonic-response element with its payload; `callback` only for jsonp (checked
// by the caller with is_safe_callback).
SubsonicAnswerText write_subsonic_answer(const SubsonicElement& root, SubsonicFormat format,
                                         const std::string& callback);

// True for a JSONP callback that can only name a function: identifiers joined by dots.
bool is_safe_callback(std::string_view name);

} // namespace tavrin::server
