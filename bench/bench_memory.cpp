// tavrin_bench_memory CACHE.json [QUERY]: loads a cache file into a searchable library as the
// client does at start, runs one search, and prints the process's peak and current resident
// memory. One load a process, so the peak belongs to that load alone.

#include "bench_common.h"

#include <QString>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

namespace {

// A "VmXXX:   1234 kB" line of /proc/self/status, in megabytes; -1 when it cannot be read.
double status_mb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s CACHE.json [QUERY]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path file = argv[1];
    std::error_code ec;
    const auto file_size = std::filesystem::file_size(file, ec);
    if (ec) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    const double baseline_mb = status_mb("VmRSS");

    tavrin::bench::LoadPhases phases;
    auto manager = tavrin::bench::load_cache_file(file, &phases);
    const tavrin::bench::LibraryCounts counts = tavrin::bench::count_records(manager->library());
    if (counts.artists == 0) {
        std::fprintf(stderr, "no library in %s\n", argv[1]);
        return 1;
    }

    const QString query = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("Белая ночь");
    const auto start = std::chrono::steady_clock::now();
    const auto results = manager->fast_search(query);
    const double search_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    std::printf("file: %s\n", file.string().c_str());
    std::printf("file_mb: %.1f\n", static_cast<double>(file_size) / (1024.0 * 1024.0));
    std::printf(
        "library: %llu artists, %llu albums, %llu tracks\n", static_cast<unsigned long long>(counts.artists),
        static_cast<unsigned long long>(counts.albums), static_cast<unsigned long long>(counts.tracks));
    std::printf("load_ms: %.0f (read+parse %.0f, sort %.0f, index %.0f)\n", phases.total(), phases.read_parse,
                phases.sort, phases.index);
    std::printf("search: \"%s\" gave %zu results in %.1f ms\n", query.toUtf8().constData(), results.size(),
                search_ms);
    std::printf("baseline_rss_mb: %.1f\n", baseline_mb);
    std::printf("peak_rss_mb: %.1f\n", status_mb("VmHWM"));
    std::printf("rss_mb: %.1f\n", status_mb("VmRSS"));
    // How much of the resident set is heap the allocator kept after the file was freed, rather
    // than the library itself.
    malloc_trim(0);
    std::printf("rss_after_trim_mb: %.1f\n", status_mb("VmRSS"));
    return 0;
}
