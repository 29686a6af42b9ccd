#pragma once

// What the benchmarks and the memory probe share: loading a cache file into a searchable
// library the way the client does at start, and the fixed query mix.

#include "core/library/library_manager.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace tavrin::bench {

// Time spent in each step of a load, in milliseconds.
struct LoadPhases {
    double read_parse = 0; // library_io::read_cache: read the file, parse it into sanitised records
    double sort = 0;       // library_io::sort_artists
    double index = 0;      // LibraryManager::set_library: the search index and album-id map
    double total() const { return read_parse + sort + index; }
};

// A manager that never talks to a server and never writes a cache file of the client's.
std::unique_ptr<LibraryManager> make_manager();

// Cache file to searchable library: read and parse into records, sort, index.
std::unique_ptr<LibraryManager> load_cache_file(const std::filesystem::path& path,
                                                LoadPhases* phases = nullptr);

struct LibraryCounts {
    std::uint64_t artists = 0;
    std::uint64_t albums = 0;
    std::uint64_t tracks = 0;
};
LibraryCounts count_records(const ArtistList& library);

// One-, two- and three-word queries, Latin and Cyrillic, hits and misses, and the one-letter
// query that typing starts with. Words come from the generator's lists, so the hits are real.
inline constexpr std::array<const char16_t*, 12> QUERY_MIX = {
    u"love",               // one Latin word, frequent
    u"Midnight Train",     // two Latin words
    u"the last summer",    // three Latin words
    u"зима",               // one Cyrillic word
    u"Белая ночь",         // two Cyrillic words
    u"звезды над городом", // three Cyrillic words; the library spells "звёзды"
    u"m",                  // one letter: nearly everything matches
    u"fire ночь",          // mixed scripts
    u"xqzvw",              // miss
    u"plugh frobnicate",   // two-word miss
    u"щука ёрш карась",    // three-word Cyrillic miss
    u"Anna Smith",         // a person's name
};

} // namespace tavrin::bench
