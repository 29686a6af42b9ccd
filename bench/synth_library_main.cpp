// tavrin_synth_library N OUT.json [SEED]: writes a synthetic library of N tracks.

#include "synth_library.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Accepts decimal, or hexadecimal after 0x or 0X ("0x10" gives 16). "0x" alone is read as decimal
// and fails. Any leftover character, a sign, or a value too large for 64 bits makes it return
// false.
bool parse_number(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    int base = 10;
    if (text.size() > 2 && (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

// Exits with 2 on bad usage, including a track count of 0, and with 1 when the file cannot be
// written. Without a third argument, the seed is DEFAULT_SEED.
int main(int argc, char** argv) {
    std::uint64_t tracks = 0;
    std::uint64_t seed = tavrin::bench::DEFAULT_SEED;
    if (argc < 3 || argc > 4 || !parse_number(argv[1], tracks) || tracks == 0 ||
        (argc == 4 && !parse_number(argv[3], seed))) {
        std::fprintf(stderr, "usage: %s TRACKS OUT.json [SEED]\n", argv[0]);
        return 2;
    }
    tavrin::bench::SynthStats stats;
    if (!tavrin::bench::write_synthetic_library_file(argv[2], tracks, seed, &stats)) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    std::printf("%s: %llu artists, %llu albums (%llu shared copies), %llu tracks\n", argv[2],
                static_cast<unsigned long long>(stats.artists), static_cast<unsigned long long>(stats.albums),
                static_cast<unsigned long long>(stats.shared_albums),
                static_cast<unsigned long long>(stats.tracks));
    return 0;
}
