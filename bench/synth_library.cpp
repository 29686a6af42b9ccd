/*
 * Generates a deterministic synthetic music library as one JSON array of artist objects, each with
 * an optional cover and an array of album objects that hold titles, ids, covers, years, discs and
 * tracks. Generator drives the whole run: it takes every choice from one Rng seeded once, builds
 * each album as an Album value, and streams it through write_album into JsonOut, which buffers the
 * text and writes it to the stream in large chunks. The order of the Rng draws defines the output,
 * so adding, removing or reordering a draw changes every later byte for the same seed. Generator
 * also keeps its counts in SynthStats and a short queue of recent albums, so that some albums are
 * written a second time under another artist.
 */
#include "synth_library.h"

#include <array>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace tavrin::bench {

namespace {

// Uniform choices drawn straight from the engine. std::uniform_int_distribution is not used on
// purpose: its algorithm differs between standard libraries, and the files must not.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : _engine(seed) {}

    // 0 <= result < n (multiply-shift; the bias for our small n is far below one in 2^40).
    std::uint64_t below(std::uint64_t n) {
        // The 64-bit draw times n, taken in 128 bits, has its top 64 bits in [0, n). For example,
        // a draw of 2^63 with n = 1000 gives 500, and n = 0 always gives 0.
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(_engine()) * n) >> 64);
    }
    // Both bounds are included: between(5, 15) is 5 plus below(11), so it gives 5 through 15.
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
    // True with probability p/1000: per_mille(350) holds when the draw is 0..349, about 35 times
    // in a hundred.
    bool per_mille(std::uint64_t p) { return below(1000) < p; }

    // N comes from the array type, so the index is always in range and each item is equally
    // likely, up to the bias of below().
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& items) {
        return items[below(N)];
    }

private:
    std::mt19937_64 _engine;
};

constexpr std::array<std::string_view, 112> LATIN_WORDS = {
    "love",      "midnight", "train",    "last",     "summer",  "fire",    "ice",     "dream",     "city",
    "night",     "river",    "stone",    "heart",    "light",   "shadow",  "rain",    "blue",      "golden",
    "silver",    "wild",     "electric", "sweet",    "broken",  "lonely",  "highway", "ocean",     "desert",
    "mountain",  "winter",   "spring",   "autumn",   "morning", "evening", "star",    "moon",      "sun",
    "sky",       "cloud",    "storm",    "thunder",  "road",    "home",    "garden",  "window",    "mirror",
    "echo",      "ghost",    "angel",    "devil",    "king",    "queen",   "child",   "dancer",    "stranger",
    "lover",     "friend",   "time",     "memory",   "silence", "voice",   "song",    "ballad",    "blues",
    "rhythm",    "machine",  "paradise", "heaven",   "gravity", "velvet",  "crystal", "neon",      "radio",
    "satellite", "rocket",   "harbor",   "island",   "forest",  "wolf",    "raven",   "tiger",     "horses",
    "diamond",   "paper",    "glass",    "smoke",    "dust",    "gold",    "rose",    "violet",    "scarlet",
    "crimson",   "velocity", "northern", "southern", "eastern", "western", "burning", "falling",   "running",
    "dancing",   "dreaming", "waiting",  "calling",  "fading",  "forever", "tonight", "yesterday", "tomorrow",
    "again",     "alone",    "together", "don't"};

// Lower-case Cyrillic words; a few carry "ё" so that the search folding has work to do.
constexpr std::array<std::string_view, 96> CYRILLIC_WORDS = {
    "зима",    "белая",   "ночь",     "звёзды",   "над",       "городом", "лето",     "осень",   "весна",
    "река",    "море",    "небо",     "солнце",   "луна",      "ветер",   "дождь",    "снег",    "огонь",
    "вода",    "земля",   "дорога",   "дом",      "сердце",    "любовь",  "память",   "время",   "песня",
    "голос",   "тишина",  "утро",     "вечер",    "город",     "улица",   "окно",     "зеркало", "тень",
    "свет",    "мечта",   "сон",      "берег",    "лес",       "поле",    "птица",    "волк",    "ворон",
    "звезда",  "космос",  "ракета",   "радио",    "трамвай",   "поезд",   "вокзал",   "мост",    "туман",
    "гроза",   "лёд",     "мёд",      "ёлка",     "последний", "первый",  "синий",    "красный", "чёрный",
    "золотой", "далёкий", "тёплый",   "холодный", "старый",    "новый",   "живой",    "вечный",  "тихий",
    "летний",  "зимний",  "северный", "южный",    "мой",       "твой",    "наш",      "без",     "для",
    "под",     "после",   "всегда",   "никогда",  "снова",     "домой",   "навсегда", "танцы",   "блюз",
    "рок",     "вальс",   "марш",     "романс",   "баллада",   "ноктюрн"};

constexpr std::array<std::string_view, 40> LATIN_FIRST_NAMES = {
    "John",  "Paul",  "Anna",   "Maria", "David", "Laura",  "Peter", "Emma",  "Lucas", "Nina",
    "Oscar", "Sofia", "Victor", "Alice", "Frank", "Julia",  "Henry", "Clara", "Louis", "Irene",
    "Simon", "Eva",   "Tom",    "Rita",  "Max",   "Lena",   "Hugo",  "Ada",   "Leon",  "Mia",
    "Ray",   "Grace", "Neil",   "Kate",  "Otis",  "Billie", "Nick",  "Patti", "Jimi",  "Etta"};

constexpr std::array<std::string_view, 40> LATIN_SURNAMES = {
    "Smith",  "Brown",  "Taylor", "Wilson", "Moore",  "Clark",  "Lewis",   "Walker", "Young",   "King",
    "Wright", "Hill",   "Green",  "Baker",  "Carter", "Turner", "Parker",  "Evans",  "Collins", "Stewart",
    "Morris", "Murphy", "Cook",   "Rogers", "Cooper", "Reed",   "Bailey",  "Bell",   "Howard",  "Ward",
    "Cox",    "Diaz",   "Grant",  "Hudson", "Jordan", "Knight", "Lambert", "Marsh",  "Nolan",   "Quinn"};

constexpr std::array<std::string_view, 32> CYRILLIC_FIRST_NAMES = {
    "Алексей", "Мария",    "Иван",  "Анна",    "Сергей",   "Ольга",   "Дмитрий", "Елена",
    "Андрей",  "Татьяна",  "Павел", "Наталья", "Юрий",     "Ирина",   "Виктор",  "Алёна",
    "Михаил",  "Светлана", "Борис", "Вера",    "Григорий", "Надежда", "Фёдор",   "Людмила",
    "Егор",    "Дарья",    "Олег",  "Ксения",  "Роман",    "Полина",  "Артём",   "Жанна"};

constexpr std::array<std::string_view, 32> CYRILLIC_SURNAMES = {
    "Иванов",     "Петрова",   "Смирнов",  "Кузнецова", "Попов",    "Соколова", "Лебедев", "Козлова",
    "Новиков",    "Морозова",  "Волков",   "Алексеева", "Зайцев",   "Павлова",  "Семёнов", "Голубева",
    "Виноградов", "Богданова", "Воробьёв", "Фёдорова",  "Михайлов", "Белова",   "Тарасов", "Комарова",
    "Орлов",      "Киселёва",  "Макаров",  "Андреева",  "Ковалёв",  "Ильина",   "Гусев",   "Титова"};

constexpr std::array<std::string_view, 8> ALBUM_SUFFIXES = {
    " (Deluxe Edition)",    " (Live)",    " (Remastered)", " (Demo)", " [Bonus Tracks]", " (Live at Wembley)",
    " (Концертная запись)", " — Акустика"};

// Capitalises the first letter of a word: ASCII, or a two-byte Cyrillic letter in UTF-8.
std::string capitalised(std::string_view word) {
    std::string s(word);
    // An empty word stays empty. A first byte that is neither a lower-case ASCII letter nor one of
    // the Cyrillic cases below leaves the word unchanged.
    if (s.empty()) return s;
    auto c0 = static_cast<unsigned char>(s[0]);
    if (c0 >= 'a' && c0 <= 'z') {
        s[0] = static_cast<char>(c0 - 'a' + 'A');
    } else if (s.size() >= 2) {
        auto c1 = static_cast<unsigned char>(s[1]);
        if (c0 == 0xD0 && c1 >= 0xB0 && c1 <= 0xBF) { // а..п -> А..П
            s[1] = static_cast<char>(c1 - 0x20);
        } else if (c0 == 0xD1 && c1 >= 0x80 && c1 <= 0x8F) { // р..я -> Р..Я
            // In UTF-8 the capitals of р..я sit under lead byte 0xD0, so both bytes change: 0xD1
            // 0x80 becomes 0xD0 0xA0.
            s[0] = static_cast<char>(0xD0);
            s[1] = static_cast<char>(c1 + 0x20);
        } else if (c0 == 0xD1 && c1 == 0x91) { // ё -> Ё
            s[0] = static_cast<char>(0xD0);
            s[1] = static_cast<char>(0x81);
        }
    }
    return s;
}

// Takes exactly one draw, from either the Cyrillic list or the Latin one.
std::string_view word(Rng& rng, bool cyrillic) {
    return cyrillic ? rng.pick(CYRILLIC_WORDS) : rng.pick(LATIN_WORDS);
}

// A phrase of `count` words: Latin in title case, Cyrillic with the first word capitalised.
std::string phrase(Rng& rng, bool cyrillic, std::uint64_t count) {
    // Each word takes one draw. A count of 0 gives an empty string, and the words are joined by
    // single spaces with none at the end.
    std::string s;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i) s += ' ';
        std::string_view w = word(rng, cyrillic);
        s += (!cyrillic || i == 0) ? capitalised(w) : std::string(w);
    }
    return s;
}

// Names come from file names, so the characters a file name cannot hold arrive as escape
// codes. About `per_mille` names in a thousand get one.
std::string with_escape_codes(Rng& rng, std::string name, bool cyrillic, std::uint64_t per_mille) {
    // The per_mille draw is taken for every name, so it is always consumed even when no escape
    // code is added. Only when it hits does below(5) pick one of five forms.
    if (!rng.per_mille(per_mille)) return name;
    // Cases 0, 2 and 4 take one more word draw, so how many draws a name consumes depends on the
    // form chosen.
    switch (rng.below(5)) {
    case 0: // "AC/DC"
        return name + "7c2" + capitalised(word(rng, cyrillic));
    case 1: // a question
        return name + "7c4";
    case 2: // a subtitle after a colon
        return name + "7c6 " + capitalised(word(rng, cyrillic));
    case 3: // quoted
        return "7c3" + name + "7c3";
    default: // "A | B"
        return name + " 7c8 " + capitalised(word(rng, cyrillic));
    }
}

std::string artist_name(Rng& rng, bool cyrillic) {
    std::string name;
    // 450 per mille of artists get a first name and a surname from the lists of the chosen script.
    // The rest get a phrase of one to three words.
    if (rng.per_mille(450)) {
        name =
            cyrillic
                ? std::string(rng.pick(CYRILLIC_FIRST_NAMES)) + " " + std::string(rng.pick(CYRILLIC_SURNAMES))
                : std::string(rng.pick(LATIN_FIRST_NAMES)) + " " + std::string(rng.pick(LATIN_SURNAMES));
    } else {
        name = phrase(rng, cyrillic, rng.between(1, 3));
        // Only Latin phrase names can get the article, a quarter of them. Cyrillic names never do.
        if (!cyrillic && rng.per_mille(250)) name = "The " + name;
    }
    return with_escape_codes(rng, std::move(name), cyrillic, 30);
}

std::string two_digits(std::uint64_t n) {
    // Pads only numbers below 10: 7 gives "07", 12 gives "12", and 123 stays "123".
    std::string s = std::to_string(n);
    return n < 10 ? "0" + s : s;
}

// One field of a record as the server sends it; absent fields are not written at all.
struct Value {
    // absent and null differ only in member(), which skips an absent field. value() writes null
    // for both.
    enum class Kind { absent, null, integer, text } kind = Kind::absent;
    std::int64_t integer = 0;
    std::string text;

    static Value none() { return {}; }
    static Value null_value() { return {Kind::null, 0, {}}; }
    static Value of(std::int64_t v) { return {Kind::integer, v, {}}; }
    static Value of(std::string v) { return {Kind::text, 0, std::move(v)}; }
};

// Track uses a Value for duration so the field can be absent, null or a number. For artist_name
// and the disc numbers, an empty string or zero means "leave out", and write_album writes
// disc_track_number only together with disc_number.
struct Track {
    std::string title;
    std::string url;
    Value duration;
    std::string artist_name;       // empty: not written
    std::uint64_t disc_number = 0; // 0: not written
    std::uint64_t disc_track_number = 0;
};

struct Disc {
    std::uint64_t number;
    std::string title; // empty: not written
};

// discs is non-empty only for multi-disc albums and is then written before tracks. album_id, cover
// and year are Values so each can be left out.
struct Album {
    std::string title;
    Value album_id;
    Value cover;
    Value year;
    std::vector<Disc> discs;
    std::vector<Track> tracks;
};

// A streaming writer that lays the JSON out as the cache file does (two-space indentation,
// "key": value, empty containers as [] and {}), buffered so a million tracks write quickly.
class JsonOut {
public:
    // Reserves 1 MiB so the buffer rarely reallocates before _close flushes it. The destructor
    // flushes whatever is left.
    explicit JsonOut(std::ostream& out) : _out(out) { _buffer.reserve(1 << 20); }
    ~JsonOut() { flush(); }

    void begin_object() { _open('{'); }
    void end_object() { _close('}'); }
    void begin_array() { _open('['); }
    void end_array() { _close(']'); }

    void key(std::string_view k) {
        // A key follows the same rule as a value: a comma unless it is the first entry of its
        // object, then a new line indented two spaces per open container.
        if (!_first.back()) _buffer += ',';
        _first.back() = false;
        _newline();
        _string(k);
        _buffer += ": ";
        // Makes the next value go right after ": " with no comma and no new line. A begin_object
        // or begin_array written as the value clears the flag the same way, through _value_prefix.
        _after_key = true;
    }

    void value(const Value& v) {
        switch (v.kind) {
        case Value::Kind::absent:
        case Value::Kind::null:
            _value_prefix();
            _buffer += "null";
            break;
        case Value::Kind::integer:
            _value_prefix();
            _buffer += std::to_string(v.integer);
            break;
        case Value::Kind::text:
            value(std::string_view(v.text));
            break;
        }
    }
    void value(std::string_view s) {
        _value_prefix();
        _string(s);
    }
    void value(std::uint64_t n) {
        _value_prefix();
        _buffer += std::to_string(n);
    }

    // Writes "key": value unless the value is absent.
    void member(std::string_view k, const Value& v) {
        if (v.kind == Value::Kind::absent) return;
        key(k);
        value(v);
    }

    void flush() {
        _out.write(_buffer.data(), static_cast<std::streamsize>(_buffer.size()));
        _buffer.clear();
    }

private:
    void _open(char c) {
        _value_prefix();
        _buffer += c;
        _first.push_back(true);
    }
    void _close(char c) {
        // If the flag is still true, nothing was written inside, so the container closes as [] or
        // {} on the same line. Otherwise the closer goes on a new line indented for the parent,
        // because the stack is popped first.
        bool empty = _first.back();
        _first.pop_back();
        if (!empty) _newline();
        _buffer += c;
        // Flushing happens only when a container closes and the buffer is past 1 MiB minus 4096
        // bytes. The stream therefore gets large writes, and a long stretch between closes can
        // push the buffer beyond that size.
        if (_buffer.size() > (1 << 20) - 4096) flush();
    }
    // Example: begin_array, begin_object, key("a"), value(1), end_object, end_array gives "[", new
    // line, two spaces, "{", new line, four spaces, "\"a\": 1", new line, two spaces, "}", new
    // line, "]".
    void _value_prefix() {
        if (_after_key) {
            _after_key = false;
            return;
        }
        // A value written outside any container, such as the top-level array, gets neither a comma
        // nor a new line.
        if (_first.empty()) return;
        if (!_first.back()) _buffer += ',';
        _first.back() = false;
        _newline();
    }
    void _newline() {
        _buffer += '\n';
        _buffer.append(2 * _first.size(), ' ');
    }
    void _string(std::string_view s) {
        static constexpr char HEX[] = "0123456789abcdef";
        _buffer += '"';
        for (char ch : s) {
            auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"':
                _buffer += "\\\"";
                break;
            case '\\':
                _buffer += "\\\\";
                break;
            case '\n':
                _buffer += "\\n";
                break;
            case '\t':
                _buffer += "\\t";
                break;
            case '\r':
                _buffer += "\\r";
                break;
            default:
                if (c < 0x20) {
                    _buffer += "\\u00";
                    _buffer += HEX[c >> 4];
                    _buffer += HEX[c & 15];
                } else {
                    // Bytes from 0x80 up are copied as they are, so UTF-8 text such as Cyrillic
                    // stays unescaped, as in the cache file.
                    _buffer += ch;
                }
            }
        }
        _buffer += '"';
    }

    std::ostream& _out;
    std::string _buffer;
    std::vector<bool> _first; // per open container: nothing written in it yet
    bool _after_key = false;
};

void write_album(JsonOut& json, const Album& album) {
    // Keys always come in the same order: title; album_id, cover and year when present; discs only
    // for multi-disc albums; then tracks, which is written even when empty.
    json.begin_object();
    json.key("title");
    json.value(std::string_view(album.title));
    json.member("album_id", album.album_id);
    json.member("cover", album.cover);
    json.member("year", album.year);
    if (!album.discs.empty()) {
        json.key("discs");
        json.begin_array();
        for (const Disc& disc : album.discs) {
            json.begin_object();
            json.key("number");
            json.value(disc.number);
            if (!disc.title.empty()) {
                json.key("title");
                json.value(std::string_view(disc.title));
            }
            json.end_object();
        }
        json.end_array();
    }
    json.key("tracks");
    json.begin_array();
    for (const Track& track : album.tracks) {
        json.begin_object();
        json.key("title");
        json.value(std::string_view(track.title));
        json.key("url");
        json.value(std::string_view(track.url));
        json.member("duration", track.duration);
        if (!track.artist_name.empty()) {
            json.key("artist_name");
            json.value(std::string_view(track.artist_name));
        }
        // disc_number is 0 on single-disc albums, so the two disc fields are written together or
        // not at all.
        if (track.disc_number) {
            json.key("disc_number");
            json.value(track.disc_number);
            json.key("disc_track_number");
            json.value(track.disc_track_number);
        }
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

class Generator {
public:
    // The seed fixes the whole output: two Generators with the same seed and track count write the
    // same bytes.
    Generator(std::uint64_t seed) : _rng(seed) {}

    SynthStats write(std::ostream& out, std::uint64_t total_tracks) {
        JsonOut json(out);
        json.begin_array();
        std::uint64_t artist_index = 0;
        // Each album's track count is capped by the tracks still left, and a shared copy is used
        // only when it fits. The loop therefore ends with stats.tracks exactly equal to
        // total_tracks, and a total of 0 writes an empty array.
        while (_stats.tracks < total_tracks) {
            // Now and then an element that is not an artist: the loader must drop it.
            if (artist_index % 2000 == 1) {
                // Written before artists 1, 2001, 4001 and so on. It uses no draws and is not
                // counted in the stats.
                json.begin_object();
                json.key("artist");
                json.value(std::string_view("--- Сборники ---"));
                json.key("albums");
                json.begin_array();
                json.end_array();
                json.end_object();
            }
            _write_artist(json, artist_index++, total_tracks);
        }
        json.end_array();
        json.flush();
        return _stats;
    }

private:
    struct Original {
        std::uint64_t artist_index;
        std::string artist_name;
        std::shared_ptr<const Album> album;
    };

    void _write_artist(JsonOut& json, std::uint64_t index, std::uint64_t total_tracks) {
        // 350 per mille of artists are Cyrillic. The script chosen here also decides the script of
        // most of their album titles.
        bool cyrillic = _rng.per_mille(350);
        std::string name = artist_name(_rng, cyrillic);
        ++_stats.artists;

        json.begin_object();
        json.key("artist");
        json.value(std::string_view(name));
        // 800 per mille of artists get a cover path built from the artist's index. It does not use
        // the album serial.
        if (_rng.per_mille(800)) {
            json.key("cover");
            json.value(std::string_view("/covers/artists/" + std::to_string(index) + ".jpg"));
        }
        // A few artists come without any albums, written either way the server may do it.
        if (_rng.per_mille(5)) {
            // These artists, 5 per mille, get no "albums" key at all. The 10 per mille below get
            // an empty "albums" array instead.
            json.end_object();
            return;
        }
        json.key("albums");
        json.begin_array();
        // An artist gets 5 to 15 albums, but the loop stops early once the library has all its
        // tracks.
        std::uint64_t albums = _rng.per_mille(10) ? 0 : _rng.between(5, 15);
        for (std::uint64_t a = 0; a < albums && _stats.tracks < total_tracks; ++a) {
            std::uint64_t left = total_tracks - _stats.tracks;
            const Original* shared = nullptr;
            // Sharing is tried for 100 per mille of albums, once any album has been remembered.
            if (!_recent.empty() && _rng.per_mille(100)) {
                // A recent album of another artist; a few draws, as the artist's own are recent too.
                for (int attempt = 0; attempt < 4 && !shared; ++attempt) {
                    const Original& candidate = _recent[_rng.below(_recent.size())];
                    // A candidate is rejected if it belongs to the same artist or if its tracks
                    // would push the total past the target. After four rejected draws, a new album
                    // is made instead.
                    if (candidate.artist_index != index && candidate.album->tracks.size() <= left)
                        shared = &candidate;
                }
            }
            if (shared) {
                // The copy is written exactly as before, with the same album_id, title and track
                // URLs. It counts as a new album record in the stats but does not advance the
                // album serial.
                write_album(json, *shared->album);
                ++_stats.shared_albums;
                _stats.tracks += shared->album->tracks.size();
            } else {
                auto album = std::make_shared<Album>(_make_album(name, cyrillic, index, left));
                write_album(json, *album);
                _stats.tracks += album->tracks.size();
                // Albums whose album_id is written, as a number or as text (zero and empty text
                // included), become candidates. Albums without the field are never shared.
                if (album->album_id.kind == Value::Kind::integer ||
                    album->album_id.kind == Value::Kind::text) {
                    _recent.push_back({index, name, album});
                    // Only the last 64 such albums are kept, so a shared copy repeats an album
                    // written shortly before.
                    if (_recent.size() > 64) _recent.pop_front();
                }
            }
            ++_stats.albums;
        }
        json.end_array();
        json.end_object();
    }

    Album _make_album(const std::string& artist, bool artist_cyrillic, std::uint64_t artist_index,
                      std::uint64_t max_tracks) {
        Album album;
        // The serial counts only newly made albums, starting at 0. It feeds the ids, the cover
        // paths and the track folder.
        std::uint64_t serial = _album_serial++;
        // 900 per mille of albums use the artist's script; the rest use the other one.
        bool cyrillic = _rng.per_mille(900) ? artist_cyrillic : !artist_cyrillic;

        album.title = phrase(_rng, cyrillic, _rng.between(1, 3));
        if (_rng.per_mille(80)) album.title += _rng.pick(ALBUM_SUFFIXES);
        // The year prefix is applied after the suffix, so a title can read "1999 - Night River
        // (Live)".
        if (_rng.per_mille(60)) album.title = std::to_string(_rng.between(1965, 2024)) + " - " + album.title;
        album.title = with_escape_codes(_rng, std::move(album.title), cyrillic, 25);

        // Ids come as numbers or as text; a few albums have none, or an empty or zero one.
        std::uint64_t id_kind = _rng.below(1000);
        // Out of 1000 albums, about 450 get a numeric id, 500 a text id, 30 none, 10 an empty text
        // and 10 zero. With serial 7, the numeric id is 100007 and the text id "alb-1000007".
        if (id_kind < 450)
            album.album_id = Value::of(static_cast<std::int64_t>(100000 + serial));
        else if (id_kind < 950)
            album.album_id = Value::of("alb-" + std::to_string(1000000 + serial));
        else if (id_kind < 980)
            album.album_id = Value::none();
        else if (id_kind < 990)
            album.album_id = Value::of(std::string());
        else
            album.album_id = Value::of(std::int64_t{0});

        // 90 in 100 albums get a local cover path and 5 a full URL. The last 5 keep the default
        // absent Value, so no cover key is written.
        std::uint64_t cover_kind = _rng.below(100);
        if (cover_kind < 90)
            album.cover = Value::of("/covers/" + std::to_string(serial) + ".jpg");
        else if (cover_kind < 95)
            album.cover = Value::of("https://img.example.org/c/" + std::to_string(serial) + ".png");
        // 600 per mille of albums carry a year from 1965 to 2024; the rest write no year key.
        if (_rng.per_mille(600)) album.year = Value::of(static_cast<std::int64_t>(_rng.between(1965, 2024)));

        // 4 to 16 tracks, fewer only when max_tracks is smaller, so the last album may be short.
        // max_tracks is at least 1 because the caller checks that tracks remain.
        std::uint64_t count = std::min<std::uint64_t>(_rng.between(4, 16), max_tracks);
        std::uint64_t discs = 1;
        // Only albums of 8 or more tracks can be split, 30 per mille of them, and a quarter of
        // those into three discs. Each disc then gets a title 700 per mille of the time; an empty
        // title means no title key.
        if (count >= 8 && _rng.per_mille(30)) discs = _rng.per_mille(250) ? 3 : 2;
        if (discs > 1) {
            for (std::uint64_t d = 1; d <= discs; ++d)
                album.discs.push_back(
                    {d, _rng.per_mille(700) ? (cyrillic ? "Диск " : "CD ") + std::to_string(d) : ""});
        }

        // The folder holds the artist index and the album serial, and each URL starts with the
        // track's two-digit position, so URLs are unique within an album. A shared copy reuses the
        // original's URLs.
        std::string folder = "/music/" + std::to_string(artist_index) + "/" + std::to_string(serial) + "/";
        album.tracks.reserve(count);
        for (std::uint64_t t = 1; t <= count; ++t) {
            Track track;
            std::string plain = phrase(_rng, cyrillic, _rng.between(1, 4));
            plain = with_escape_codes(_rng, std::move(plain), cyrillic, 30);
            // 75 in 100 titles take the "01 - " form, 10 the "1. " form and 15 no index. The URL
            // always uses the "01 - " form of the plain name.
            std::uint64_t index_kind = _rng.below(100);
            if (index_kind < 75)
                track.title = two_digits(t) + " - " + plain;
            else if (index_kind < 85)
                track.title = std::to_string(t) + ". " + plain;
            else
                track.title = plain;
            track.url = folder + two_digits(t) + " - " + plain + ".mp3";

            // 88 in 100 tracks get a duration from 60000 to 480000, 6 none, 3 an explicit null and
            // 3 zero.
            std::uint64_t duration_kind = _rng.below(100);
            if (duration_kind < 88)
                track.duration = Value::of(static_cast<std::int64_t>(_rng.between(60000, 480000)));
            else if (duration_kind < 94)
                track.duration = Value::none();
            else if (duration_kind < 97)
                track.duration = Value::null_value();
            else
                track.duration = Value::of(std::int64_t{0});

            // 40 per mille of tracks name a featured artist. It is drawn as a full artist name,
            // with its own chance of escape codes.
            if (_rng.per_mille(40)) track.artist_name = artist + " feat. " + artist_name(_rng, cyrillic);
            if (discs > 1) {
                // Tracks go to discs in runs of ceil(count / discs). With 10 tracks on 3 discs
                // each run is 4: tracks 1-4 are disc 1, 5-8 disc 2, and 9-10 are tracks 1 and 2 of
                // disc 3.
                std::uint64_t per_disc = (count + discs - 1) / discs;
                track.disc_number = (t - 1) / per_disc + 1;
                track.disc_track_number = (t - 1) % per_disc + 1;
            }
            album.tracks.push_back(std::move(track));
        }
        return album;
    }

    Rng _rng;
    SynthStats _stats;
    std::uint64_t _album_serial = 0;
    std::deque<Original> _recent; // albums with an id, candidates for a shared copy
};

} // namespace

SynthStats write_synthetic_library(std::ostream& out, std::uint64_t tracks, std::uint64_t seed) {
    // A fresh Generator is made on each call, so the result depends only on tracks and seed, never
    // on earlier calls.
    return Generator(seed).write(out, tracks);
}

bool write_synthetic_library_file(const std::filesystem::path& path, std::uint64_t tracks, std::uint64_t seed,
                                  SynthStats* stats) {
    std::error_code ec;
    // A failure to create the folders is not reported here; it shows up when the file below cannot
    // be opened.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::path temporary = path;
    // The temporary name carries the process id, so two processes writing the same library do not
    // share a temporary file.
    temporary += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        SynthStats written = write_synthetic_library(out, tracks, seed);
        out.flush();
        // out.flush() pushes out the stream's own buffer, and the stream state then shows whether
        // any write failed. On failure the partial temporary file is removed.
        if (!out) {
            std::filesystem::remove(temporary, ec);
            return false;
        }
        // stats is set only after a successful write. The stream closes at the end of this block,
        // before the rename.
        if (stats) *stats = written;
    }
    // On POSIX, rename replaces an existing file at path in one step. If it fails, the temporary
    // file is removed and false is returned.
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

std::filesystem::path bench_data_dir() {
    // An empty value counts as unset, so the folder fixed at build time is used then.
    if (const char* dir = std::getenv("TAVRIN_BENCH_DATA_DIR"); dir && *dir) return dir;
    return TAVRIN_BENCH_DATA_DIR;
}

std::filesystem::path ensure_synthetic_library(std::uint64_t tracks) {
    std::filesystem::path path = bench_data_dir() / ("library_" + std::to_string(tracks) + ".json");
    std::error_code ec;
    // An existing file is reused whatever seed wrote it, and a failed exists check counts as
    // missing. The path is returned whether or not the write succeeded.
    if (!std::filesystem::exists(path, ec)) write_synthetic_library_file(path, tracks);
    return path;
}

} // namespace tavrin::bench
