/*
 * Turns a SubsonicElement tree into the body and content type of one API answer. For XML it copies
 * the tree into a pugixml document through to_xml and prints it unindented. For JSON, and for
 * JSONP, to_json builds an object, wraps it under the root's name and dumps it. XML drops most
 * control characters through xml_safe, while JSON keeps the text as given and replaces invalid
 * UTF-8. is_safe_callback checks a JSONP name before that name is written ahead of the JSON.
 */
#include "server/subsonic_answer.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace tavrin::server {
namespace {

// XML 1.0 has no place for most control characters, even escaped: a tag holding one would
// make the whole answer unreadable to the client, so they are left out.
std::string xml_safe(const std::string& text) {
    // Goes byte by byte, so bytes of 0x80 and above are kept and multi-byte UTF-8 passes through
    // whole; only bytes below 0x20, other than tab, newline and carriage return, are dropped.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
    }
    return out;
}

// Visitor that writes one attribute value of any of the element's value types into an attribute
// that has already been appended; only strings can hold control characters, so only they pass
// through xml_safe.
struct XmlValue {
    pugi::xml_attribute attribute;
    void operator()(const std::string& v) { attribute.set_value(xml_safe(v).c_str()); }
    void operator()(long long v) { attribute.set_value(v); }
    void operator()(bool v) { attribute.set_value(v ? "true" : "false"); }
    void operator()(double v) { attribute.set_value(v); }
};

// Writes attributes, then text, then number lists, then children, which is the order they appear
// in within the node; declared empty lists leave nothing in XML. Each number becomes its own
// repeated child element, e.g. versions {1} gives <versions>1</versions>.
void to_xml(const SubsonicElement& element, pugi::xml_node node) {
    for (const auto& [key, value] : element.attributes())
        std::visit(XmlValue{node.append_attribute(key.c_str())}, value);
    if (!element.text().empty()) node.text().set(xml_safe(element.text()).c_str());
    for (const auto& [name, values] : element.number_lists())
        for (const long long v : values)
            node.append_child(name.c_str()).text().set(v);
    for (const auto& c : element.children())
        to_xml(*c, node.append_child(c->name().c_str()));
}

// Attributes keep their types, so a bool becomes a JSON true or false. Each declared list starts
// as an empty array; repeated children with that name are then pushed into the same array, so a
// list with one item is still an array. A single child, or a later key with the same name,
// overwrites the earlier value.
nlohmann::json to_json(const SubsonicElement& element) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : element.attributes())
        std::visit([&out, &key](const auto& v) { out[key] = v; }, value);
    for (const auto& name : element.lists())
        out[name] = nlohmann::json::array();
    for (const auto& [name, values] : element.number_lists())
        out[name] = values;
    for (const auto& c : element.children()) {
        if (c->repeated()) {
            auto& list = out[c->name()];
            if (!list.is_array()) list = nlohmann::json::array();
            list.push_back(to_json(*c));
        } else {
            out[c->name()] = to_json(*c);
        }
    }
    if (element.has_text()) out["value"] = element.text();
    return out;
}

// pugixml's output sink: each chunk that doc.save writes is appended to the text, which becomes
// the answer body.
struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

bool is_identifier_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

} // namespace

SubsonicElement& SubsonicElement::set(std::string key, std::string value) {
    _attributes.emplace_back(std::move(key), Value(std::move(value)));
    return *this;
}
SubsonicElement& SubsonicElement::set(std::string key, long long value) {
    _attributes.emplace_back(std::move(key), Value(value));
    return *this;
}
SubsonicElement& SubsonicElement::set(std::string key, bool value) {
    _attributes.emplace_back(std::move(key), Value(value));
    return *this;
}
SubsonicElement& SubsonicElement::set(std::string key, double value) {
    _attributes.emplace_back(std::move(key), Value(value));
    return *this;
}

SubsonicElement& SubsonicElement::child(std::string name) {
    _children.push_back(std::make_unique<SubsonicElement>(std::move(name)));
    return *_children.back();
}

SubsonicElement& SubsonicElement::item(std::string name) {
    _children.push_back(std::make_unique<SubsonicElement>(std::move(name)));
    _children.back()->_repeated = true;
    return *_children.back();
}

void SubsonicElement::list(std::string name) {
    _lists.push_back(std::move(name));
}

// Splits the name at dots, and each part must start with a letter, '_' or '$', then go on with
// those or digits. For example "a.b_1" passes, while ".a", "a..b", "a." and "1a" fail; a name
// longer than 128 bytes also fails.
bool is_safe_callback(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    bool start = true;
    for (const char c : name) {
        if (c == '.') {
            if (start) return false;
            start = true;
            continue;
        }
        if (start ? !is_identifier_start(c) : !(is_identifier_start(c) || (c >= '0' && c <= '9')))
            return false;
        start = false;
    }
    // start is still true after a trailing dot, so a name ending in '.' is refused here.
    return !start;
}

SubsonicAnswerText write_subsonic_answer(const SubsonicElement& root, SubsonicFormat format,
                                         const std::string& callback) {
    if (format == SubsonicFormat::xml) {
        pugi::xml_document doc;
        auto declaration = doc.append_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "UTF-8";
        pugi::xml_node node = doc.append_child(root.name().c_str());
        to_xml(root, node);
        // Prepended after to_xml has added the root's own attributes, so xmlns comes first in the
        // root tag.
        node.prepend_attribute("xmlns") = "http://subsonic.org/restapi";
        StringWriter writer;
        // format_raw writes no indentation or line breaks, which keeps the body as small as the
        // tree allows.
        doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
        return {std::move(writer.text), "text/xml; charset=utf-8"};
    }
    nlohmann::json wrapped = nlohmann::json::object();
    wrapped[root.name()] = to_json(root);
    // Text from tags need not be valid UTF-8: replaced, never thrown on.
    std::string json = wrapped.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (format == SubsonicFormat::json) return {std::move(json), "application/json; charset=utf-8"};
    // JSONP wraps the same JSON text, e.g. callback "cb" gives cb({...});.
    return {callback + "(" + json + ");", "application/javascript; charset=utf-8"};
}

} // namespace tavrin::server
