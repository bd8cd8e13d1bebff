#!/usr/bin/env bash
# Runs every benchmark program of a benchmark build.
set -euo pipefail
dir=$(cd "${1:-build-bench}" && pwd)
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
found=0
for b in "$dir"/bench/bench_*; do
    [[ -x "$b" ]] || continue
    found=1
    echo "== $(basename "$b")"
    (cd "$dir/bench" && "$b" --benchmark_counters_tabular=true)
done
[[ $found -eq 1 ]] || echo "no benchmarks built"
