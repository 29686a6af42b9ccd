#pragma once

// Synthetic libraries in the server's JSON format, for the benchmarks.
//
// The generator is deterministic: the same track count and seed give the same bytes on every
// machine and standard library (it draws from std::mt19937_64, whose sequence the standard
// fixes, through its own range and choice functions, never through std:: distributions).
// The file is written in the cache file's layout (two-space indentation, non-ASCII as is), so
// loading it costs what loading the real cache costs.
//
// What it holds, roughly: ten tracks an album and ten albums an artist; Latin and Cyrillic
// names built from word lists; leading indexes ("01 - ") on most track titles; the escape codes
// ("7c2", "7c4", ...) in a few names; about one album in ten listed a second time under another
// artist with the same "album_id"; lengths on most tracks; a few multi-disc albums.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

namespace tavrin::bench {

inline constexpr std::uint64_t DEFAULT_SEED = 0x7a5b21c0ffee2024ULL;

struct SynthStats {
    std::uint64_t artists = 0;
    std::uint64_t albums = 0;        // album records, shared copies included
    std::uint64_t shared_albums = 0; // copies of an album listed under a second artist
    std::uint64_t tracks = 0;        // track records, shared copies included
};

// Writes a library of exactly `tracks` track records (shared copies counted) to `out`.
SynthStats write_synthetic_library(std::ostream& out, std::uint64_t tracks,
                                   std::uint64_t seed = DEFAULT_SEED);

// Writes the library to `path` through a temporary file renamed into place, so a reader never
// sees half a file. Returns false when the file cannot be written.
bool write_synthetic_library_file(const std::filesystem::path& path, std::uint64_t tracks,
                                  std::uint64_t seed = DEFAULT_SEED, SynthStats* stats = nullptr);

// The folder where the benchmarks keep their generated libraries: $TAVRIN_BENCH_DATA_DIR when
// set, otherwise the folder fixed when the benchmarks were built.
std::filesystem::path bench_data_dir();

// "library_<tracks>.json" in bench_data_dir(); generated on first use and reused afterwards.
std::filesystem::path ensure_synthetic_library(std::uint64_t tracks);

} // namespace tavrin::bench
