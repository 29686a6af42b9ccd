#!/usr/bin/env bash
# Benchmarks of the library core: builds them (Release, in build-bench), generates the synthetic
# libraries of 10 000, 200 000 and 1 000 000 tracks when they are missing, runs tavrin_bench and
# the memory probe, and prints the medians beside their targets.
#
#   scripts/bench.sh                  every benchmark at every size
#   scripts/bench.sh fast_search      only the benchmarks whose name matches (a regular expression)
#   scripts/bench.sh /200000/         one size
#
# Environment: TAVRIN_BENCH_BUILD_DIR (default build-bench in the repository),
# TAVRIN_BENCH_MEMORY=0 to skip the memory probe.
#
# Times are medians of five repetitions on one thread. Wall time is what a listener waits; CPU
# time is shown beside it because on a shared machine other processes stretch the wall time.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVRIN_BENCH_BUILD_DIR:-$root/build-bench}"
filter="${1:-.}"
sizes=(10000 200000 1000000)

if [[ -f "$root/scripts/install.sh" ]]; then
    bash "$root/scripts/install.sh"
fi

generator=()
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_SERVER=OFF -DTAVRIN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target tavrin_synth_library tavrin_bench tavrin_bench_memory -j "$(nproc)"

bin="$build/bench"
data="${TAVRIN_BENCH_DATA_DIR:-$bin/data}"
export TAVRIN_BENCH_DATA_DIR="$data"
mkdir -p "$data"
for n in "${sizes[@]}"; do
    if [[ ! -f "$data/library_$n.json" ]]; then
        "$bin/tavrin_synth_library" "$n" "$data/library_$n.json"
    fi
done

results="$data/results.json"
rm -f "$results"
echo
"$bin/tavrin_bench" --benchmark_filter="$filter" --benchmark_out="$results" --benchmark_out_format=json

declare -A memory
if [[ "${TAVRIN_BENCH_MEMORY:-1}" != 0 ]]; then
    for n in "${sizes[@]}"; do
        echo
        echo "== memory, $n tracks"
        out="$("$bin/tavrin_bench_memory" "$data/library_$n.json")"
        echo "$out"
        memory[$n]="$(awk -F': ' '$1 == "peak_rss_mb" { print $2 }' <<<"$out")"
    done
fi

# name -> target in milliseconds (or MB for memory)
declare -A targets=(
    [fast_search/200000]=10
    [fast_search/1000000]=50
    [build_search_index/200000]=400
    [cache_load/200000]=1500
)

verdict() { # value target -> text
    awk -v v="$1" -v t="$2" 'BEGIN { if (t == "") print ""; else if (v <= t) print "ok"; else print "OVER" }'
}

echo
echo "== figures (medians; load average now: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-28s %12s %12s %12s  %s\n' benchmark "wall ms" "cpu ms" target verdict
# The medians from the JSON report: "name", "aggregate_name", "real_time" and "cpu_time" stand
# on lines of their own, one object per run.
medians() {
    awk -F': ' '
        /^ *\{/ { name = ""; agg = ""; real = ""; cpu = "" }
        /"name":/ { name = $2; gsub(/[",]/, "", name) }
        /"aggregate_name":/ { agg = $2; gsub(/[",]/, "", agg) }
        /"real_time":/ { real = $2; gsub(/,/, "", real) }
        /"cpu_time":/ { cpu = $2; gsub(/,/, "", cpu) }
        /^ *\}/ { if (agg == "median" && name != "") print name, real, cpu }
    ' "$1"
}
if [[ -f "$results" ]]; then
    # Google Benchmark names the aggregates "name/size/iterations:I/repeats:R_median".
    medians "$results" | while read -r name real cpu; do
        short="$(cut -d/ -f1-2 <<<"$name")"
        target="${targets[$short]:-}"
        if [[ -n "$target" ]]; then
            wall_ok="$(verdict "$real" "$target")"
            cpu_ok="$(verdict "$cpu" "$target")"
            if [[ "$wall_ok" == ok ]]; then
                v=ok
            elif [[ "$cpu_ok" == ok ]]; then
                v="ok by cpu time, over by wall time"
            else
                v=OVER
            fi
            printf '%-28s %12.3f %12.3f %12s  %s\n' "$short" "$real" "$cpu" "<= $target" "$v"
        else
            printf '%-28s %12.3f %12.3f\n' "$short" "$real" "$cpu"
        fi
    done
fi
for n in "${sizes[@]}"; do
    peak="${memory[$n]:-}"
    [[ -n "$peak" ]] || continue
    if [[ "$n" == 200000 ]]; then
        printf '%-28s %12s %12s %12s  %s\n' "peak_rss_mb/$n" "$peak" "" "<= 350" "$(verdict "$peak" 350)"
    else
        printf '%-28s %12s\n' "peak_rss_mb/$n" "$peak"
    fi
done
