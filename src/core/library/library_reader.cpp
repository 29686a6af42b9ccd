#include "core/library/library_reader.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

namespace tavrin::library_io {

namespace {

// Builds artist records from parse events. Artists, albums and tracks are built field by field
// as their keys arrive; the value of any other key (and of "album_id", "duration", "discs" and
// the like) is collected into a small JSON value and handed to read_key, the same function the
// document path uses, so both read every key alike. Only that one value is ever held as JSON.
class RecordBuilder {
public:
    ArtistList take() { return std::move(_artists); }

    bool null() { return value(Json(nullptr)); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return value(Json(v)); }
    bool string(Json::string_t& v) { return value(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return false; } // JSON text has no binary values

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& k) {
        if (_frames.back() == Frame::capture)
            _capture_key = std::move(k);
        else if (_frames.back() != Frame::skip)
            _key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    // What the innermost open object or array is.
    enum class Frame : std::uint8_t {
        library, // the top-level array
        artist,
        albums, // an artist's "albums" array
        album,
        tracks, // an album's "tracks" array
        track,
        capture, // a value being collected for read_key
        skip,    // an element that is not an object, and everything inside it
    };

    bool open(bool object) {
        if (_frames.size() >= std::size_t(MAX_JSON_DEPTH)) return false;
        if (_frames.empty()) {
            if (object) return false; // not an array: no library
            _frames.push_back(Frame::library);
            return true;
        }
        Frame next = Frame::skip;
        switch (_frames.back()) {
        case Frame::library:
            if (object) {
                _artist = std::make_shared<ArtistRecord>();
                next = Frame::artist;
            }
            break;
        case Frame::albums:
            if (object) {
                _album = std::make_shared<AlbumRecord>();
                next = Frame::album;
            }
            break;
        case Frame::tracks:
            if (object) {
                _track = std::make_shared<TrackRecord>();
                next = Frame::track;
            }
            break;
        case Frame::artist:
            if (!object && _key == "albums") {
                _artist->albums.clear(); // a repeated key replaces the first one's value
                next = Frame::albums;
            } else {
                next = begin_capture(object);
            }
            break;
        case Frame::album:
            if (!object && _key == "tracks") {
                _album->tracks.clear();
                next = Frame::tracks;
            } else {
                next = begin_capture(object);
            }
            break;
        case Frame::track:
            next = begin_capture(object);
            break;
        case Frame::capture:
            _open.push_back(put(object ? Json::object() : Json::array()));
            next = Frame::capture;
            break;
        case Frame::skip:
            break;
        }
        _frames.push_back(next);
        return true;
    }

    bool close() {
        const Frame done = _frames.back();
        _frames.pop_back();
        switch (done) {
        case Frame::artist:
            if (!_artist->artist.startsWith(QLatin1String("---"))) _artists.push_back(std::move(_artist));
            _artist.reset();
            break;
        case Frame::album:
            _artist->albums.push_back(std::move(_album));
            break;
        case Frame::track:
            _album->tracks.push_back(std::move(_track));
            break;
        case Frame::capture:
            _open.pop_back();
            if (_open.empty()) deliver(std::move(_captured));
            break;
        default:
            break;
        }
        return true;
    }

    bool value(Json&& v) {
        if (_frames.empty()) return false; // a lone value is no library
        if (_frames.back() == Frame::capture)
            put(std::move(v));
        else
            deliver(std::move(v)); // elements that are not objects are dropped there
        return true;
    }

    // The value of the key `_key` of the innermost record.
    void deliver(Json&& v) {
        switch (_frames.back()) {
        case Frame::artist:
            read_key(*_artist, _key, std::move(v));
            break;
        case Frame::album:
            read_key(*_album, _key, std::move(v));
            break;
        case Frame::track:
            read_key(*_track, _key, std::move(v));
            break;
        default:
            break;
        }
    }

    Frame begin_capture(bool object) {
        _captured = object ? Json::object() : Json::array();
        _open.assign(1, &_captured);
        return Frame::capture;
    }

    // Adds a value to the innermost open container of the collected value. The pointer stays
    // good while that value is open: its container only grows after it is closed.
    Json* put(Json&& v) {
        Json& container = *_open.back();
        if (container.is_array()) {
            auto& items = container.get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        Json& slot = container[_capture_key]; // a repeated key keeps its place, the last value wins
        slot = std::move(v);
        return &slot;
    }

    std::vector<Frame> _frames;
    ArtistList _artists;
    ArtistPtr _artist;
    AlbumPtr _album;
    TrackPtr _track;
    std::string _key;         // the innermost record's current key
    Json _captured;           // the value being collected
    std::vector<Json*> _open; // its open containers, innermost last
    std::string _capture_key; // the current key of the innermost open object in it
};

} // namespace

namespace {

// The records of one JSON array text, or nothing when the text is not valid JSON or nests too
// deep (an array whose elements are all dropped gives an empty list, not nothing).
std::optional<ArtistList> parse_array(std::string_view text) {
    try {
        RecordBuilder builder;
        if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false))
            return std::nullopt;
        return builder.take();
    } catch (...) {
        return std::nullopt; // out of memory on a hostile body: no library, as for any bad input
    }
}

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Splits the elements of a top-level array into `parts` runs of about equal size, cut at the
// commas between elements. Each run is returned without the array's brackets. Nothing when the
// text is not plainly an array of elements (the caller then parses it whole, which decides
// what such a text gives).
std::optional<std::vector<std::string_view>> split_array(std::string_view text, std::size_t parts) {
    std::size_t i = 0;
    while (i < text.size() && is_json_space(text[i]))
        ++i;
    if (i == text.size() || text[i] != '[') return std::nullopt;
    const std::size_t open = i;
    std::vector<std::size_t> cuts;
    const std::size_t step = text.size() / parts;
    int depth = 0;
    bool in_string = false;
    std::size_t close = std::string_view::npos;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) {
                close = i;
                break;
            }
        } else if (c == ',' && depth == 1 && cuts.size() + 1 < parts && i >= step * (cuts.size() + 1)) {
            cuts.push_back(i);
        }
    }
    if (close == std::string_view::npos || cuts.empty()) return std::nullopt;
    std::vector<std::string_view> runs;
    std::size_t begin = open + 1;
    cuts.push_back(close);
    for (const std::size_t cut : cuts) {
        const std::string_view run = text.substr(begin, cut - begin);
        // A blank run would hide a stray comma ("[,1]", "[1,]") that a whole parse refuses.
        if (std::all_of(run.begin(), run.end(), is_json_space)) return std::nullopt;
        runs.push_back(run);
        begin = cut + 1;
    }
    // Whatever follows the array is checked by parsing it with the last run.
    runs.back() = text.substr(runs.back().data() - text.data());
    return runs;
}

// Below this size a second thread costs more than it saves.
constexpr std::size_t PARALLEL_PARSE_BYTES = 4u << 20;

} // namespace

ArtistList parse_library(std::string_view text, unsigned threads) {
    if (threads == 0) {
        if (text.size() < PARALLEL_PARSE_BYTES) return parse_array(text).value_or(ArtistList{});
        threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    }
    const auto runs = threads > 1 ? split_array(text, threads) : std::nullopt;
    if (!runs) return parse_array(text).value_or(ArtistList{});

    // A large library is parsed in runs of whole artists on as many threads, each run as an
    // array of its own: records do not depend on one another, so the lists join in order.
    std::vector<std::optional<ArtistList>> parsed(runs->size());
    const auto parse_run = [&](std::size_t k) {
        std::string array;
        try {
            const std::string_view run = (*runs)[k];
            array.reserve(run.size() + 2);
            array.push_back('[');
            array.append(run);
            // The last run keeps the array's own closing bracket and what follows it.
            if (k + 1 < runs->size()) array.push_back(']');
        } catch (...) {
            return;
        }
        parsed[k] = parse_array(array);
    };
    std::vector<std::thread> workers;
    for (std::size_t k = 1; k < runs->size(); ++k)
        workers.emplace_back(parse_run, k);
    parse_run(0);
    for (auto& worker : workers)
        worker.join();
    ArtistList artists;
    for (auto& part : parsed) {
        if (!part) return {};
        artists.insert(artists.end(), std::make_move_iterator(part->begin()),
                       std::make_move_iterator(part->end()));
    }
    return artists;
}

void dump_library(const ArtistList& artists, const std::function<void(std::string_view)>& write) {
    bool first = true;
    std::string piece;
    for (const auto& artist : artists) {
        if (!artist) continue;
        piece.assign(first ? "[\n  " : ",\n  ");
        first = false;
        const std::string text =
            artist->to_json(RecordForm::as_loaded).dump(2, ' ', false, Json::error_handler_t::replace);
        // Each line one level deeper, inside the array. A dump escapes the line breaks inside
        // strings, so every '\n' in it ends a line.
        std::size_t from = 0;
        for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
            piece.append(text, from, nl + 1 - from);
            piece.append("  ");
        }
        piece.append(text, from);
        write(piece);
    }
    write(first ? "[]" : "\n]");
}

std::string library_text(const ArtistList& artists) {
    std::string out;
    dump_library(artists, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

} // namespace tavrin::library_io
