#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time, each on its
# seed corpus, with a memory cap.
set -euo pipefail
dir=$(cd "${1:-build-fuzz}" && pwd)
seconds=${2:-60}
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
status=0
for f in "$dir"/fuzz/fuzz_*; do
    [[ -x "$f" ]] || continue
    name=$(basename "$f")
    corpus="$dir/fuzz/corpus/$name"
    mkdir -p "$corpus"
    limits=(-rss_limit_mb=2048 -malloc_limit_mb=512)
    echo "== $name (${seconds}s)"
    (cd "$dir/fuzz" && VANTRY_FUZZ_SEED_DIR="$corpus" "$f" -max_total_time="$seconds" \
        "${limits[@]}" -print_final_stats=1 "$corpus" 2>&1 | tail -n 12) || status=1
done
exit $status
