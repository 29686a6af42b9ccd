// tavrin_bench: the library core at 10 000, 200 000 and 1 000 000 tracks.
//
//   scan_baseline/N       a naive search: match_score of the query and of each token against
//                         every entry's pre-folded full text (one query an iteration)
//   fast_search/N         the index's ranked search (one query an iteration, the mix cycled)
//   build_search_index/N  the search index and album-id map rebuilt from the loaded library
//   cache_load/N          cache file to searchable library: read, parse, sanitise, records,
//                         sort, index
//
// The libraries are generated once into the benchmarks' data folder and reused. Run a single
// size with --benchmark_filter='/200000'.

#include "bench_common.h"
#include "synth_library.h"

#include "core/text/display_text.h"
#include "core/text/search_folding.h"
#include "core/text/unicode_text.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>
#include <vector>

namespace tavrin::bench {

namespace {

struct Plan {
    std::uint64_t tracks;
    int scan_iterations; // multiples of the query mix, so every query weighs the same
    int search_iterations;
    int index_iterations;
    int load_iterations;
};

constexpr Plan PLANS[] = {
    {10000, 240, 1200, 20, 10},
    {200000, 24, 120, 3, 1},
    {1000000, 12, 36, 1, 1},
};
constexpr int REPETITIONS = 5;

QString fold(const QString& raw) {
    return raw.isEmpty() ? QString() : normalize_cyr(clean_title(raw));
}

void append_part(QString& text, const QString& part) {
    if (part.isEmpty()) return;
    if (!text.isEmpty()) text += QLatin1Char(' ');
    text += part;
}

// The library of one size, loaded once and shared by that size's benchmarks. Only one size is
// held at a time: the benchmarks run size by size, and a million tracks are not small.
struct Loaded {
    std::uint64_t tracks = 0;
    std::filesystem::path file;
    std::unique_ptr<LibraryManager> manager;
    std::vector<QString> scan_texts; // built on first use by scan_baseline
};

Loaded& loaded_library(std::uint64_t tracks) {
    static Loaded loaded;
    if (loaded.tracks != tracks || !loaded.manager) {
        loaded = Loaded{};
        loaded.file = ensure_synthetic_library(tracks);
        loaded.manager = load_cache_file(loaded.file);
        loaded.tracks = tracks;
    }
    return loaded;
}

bool usable(benchmark::State& state, const Loaded& loaded) {
    if (loaded.manager->library().empty()) {
        state.SkipWithError(("no library in " + loaded.file.string()).c_str());
        return false;
    }
    return true;
}

// The full text of every artist, album and track, folded once, with no grouping: what a
// search without an index would have to walk.
const std::vector<QString>& scan_texts(Loaded& loaded) {
    if (!loaded.scan_texts.empty()) return loaded.scan_texts;
    for (const auto& artist : loaded.manager->library()) {
        if (!artist || artist->artist.isEmpty()) continue;
        const QString name = fold(clean_artist_name(artist->artist));
        loaded.scan_texts.push_back(name);
        for (const auto& album : artist->albums) {
            const QString album_text = fold(album->title);
            if (!album_text.isEmpty()) {
                QString full = album_text;
                append_part(full, name);
                loaded.scan_texts.push_back(std::move(full));
            }
            for (const auto& track : album->tracks) {
                if (track->title.isEmpty()) continue;
                QString full = fold(track->title);
                append_part(full, album_text);
                append_part(full, name);
                loaded.scan_texts.push_back(std::move(full));
            }
        }
    }
    loaded.scan_texts.shrink_to_fit();
    return loaded.scan_texts;
}

void bm_scan_baseline(benchmark::State& state, std::uint64_t tracks) {
    Loaded& loaded = loaded_library(tracks);
    if (!usable(state, loaded)) return;
    const std::vector<QString>& texts = scan_texts(loaded);
    std::size_t next = 0;
    std::int64_t matched = 0;
    for (auto _ : state) {
        const QString q =
            normalize_cyr(strip_unicode_space(QString::fromUtf16(QUERY_MIX[next++ % QUERY_MIX.size()])));
        QStringList tokens;
        const QStringList words = q.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& w : words)
            if (w.toUcs4().size() >= 2) tokens.push_back(w);
        if (tokens.isEmpty() && !words.isEmpty()) tokens.push_back(words.front());
        std::int64_t hits = 0;
        for (const QString& text : texts) {
            int score = match_score(q, text);
            for (const QString& token : tokens)
                score += match_score(token, text);
            hits += score > 0;
        }
        benchmark::DoNotOptimize(hits);
        matched += hits;
    }
    state.counters["entries"] = static_cast<double>(texts.size());
    state.counters["matches"] =
        benchmark::Counter(static_cast<double>(matched), benchmark::Counter::kAvgIterations);
}

void bm_fast_search(benchmark::State& state, std::uint64_t tracks) {
    Loaded& loaded = loaded_library(tracks);
    if (!usable(state, loaded)) return;
    std::vector<QString> queries;
    for (const char16_t* q : QUERY_MIX)
        queries.push_back(QString::fromUtf16(q));
    std::size_t next = 0;
    std::int64_t results = 0;
    for (auto _ : state) {
        std::vector<SearchResult> found = loaded.manager->fast_search(queries[next++ % queries.size()]);
        results += static_cast<std::int64_t>(found.size());
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["results"] =
        benchmark::Counter(static_cast<double>(results), benchmark::Counter::kAvgIterations);
}

void bm_build_search_index(benchmark::State& state, std::uint64_t tracks) {
    Loaded& loaded = loaded_library(tracks);
    if (!usable(state, loaded)) return;
    for (auto _ : state)
        loaded.manager->build_search_index();
}

void bm_cache_load(benchmark::State& state, std::uint64_t tracks) {
    const std::filesystem::path file = ensure_synthetic_library(tracks);
    LoadPhases sum;
    for (auto _ : state) {
        LoadPhases phases;
        std::unique_ptr<LibraryManager> manager = load_cache_file(file, &phases);
        // Letting go of the loaded library is not part of loading it.
        state.PauseTiming();
        if (manager->library().empty()) state.SkipWithError(("no library in " + file.string()).c_str());
        manager.reset();
        state.ResumeTiming();
        sum.read_parse_sanitize += phases.read_parse_sanitize;
        sum.records += phases.records;
        sum.sort += phases.sort;
        sum.index += phases.index;
    }
    using benchmark::Counter;
    state.counters["read_parse_sanitize_ms"] = Counter(sum.read_parse_sanitize, Counter::kAvgIterations);
    state.counters["records_ms"] = Counter(sum.records, Counter::kAvgIterations);
    state.counters["sort_ms"] = Counter(sum.sort, Counter::kAvgIterations);
    state.counters["index_ms"] = Counter(sum.index, Counter::kAvgIterations);
}

// "fast_search/200000": every benchmark is named with its library size in tracks.
std::string bench_name(const char* base, std::uint64_t tracks) {
    std::string name = base;
    name += '/';
    name += std::to_string(tracks);
    return name;
}

void register_all() {
    for (const Plan& plan : PLANS) {
        const std::uint64_t tracks = plan.tracks;
        auto common = [](benchmark::internal::Benchmark* b, int iterations) {
            b->Unit(benchmark::kMillisecond)
                ->Iterations(iterations)
                ->Repetitions(REPETITIONS)
                ->ReportAggregatesOnly(true);
        };
        common(benchmark::RegisterBenchmark(bench_name("scan_baseline", tracks).c_str(), bm_scan_baseline,
                                            tracks),
               plan.scan_iterations);
        common(
            benchmark::RegisterBenchmark(bench_name("fast_search", tracks).c_str(), bm_fast_search, tracks),
            plan.search_iterations);
        common(benchmark::RegisterBenchmark(bench_name("build_search_index", tracks).c_str(),
                                            bm_build_search_index, tracks),
               plan.index_iterations);
        common(benchmark::RegisterBenchmark(bench_name("cache_load", tracks).c_str(), bm_cache_load, tracks),
               plan.load_iterations);
    }
}

} // namespace

} // namespace tavrin::bench

int main(int argc, char** argv) {
    tavrin::bench::register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
