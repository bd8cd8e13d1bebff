#!/usr/bin/env bash
# Makes docs/demo.png, the README's picture, from the demo itself: four
# frames of the default demo (the hall at 12 s, the valley at 30 s, the
# tunnel at 60 s, the finale at 80 s) rendered headless at 320x240 with
# --frames, laid out two by two and reduced to 256 colours with ffmpeg
# (about 200 KB). Run it from the source tree
# after `make`; it writes the same picture on any run, as rendered runs are
# exactly repeatable.
# usage: scripts/readme-picture.sh [STAGE]   (default build/demo)
set -euo pipefail
stage=${1:-build/demo}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=()
for t in 12000 30000 60000 80000; do
    SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy VANTRY_LOG=/dev/null \
        "$stage/vantry" --frames "$work/$t" --fps 1 --from "$t" --to "$t" --size 320x240 >/dev/null 2>&1
    frames+=(-i "$work/$t/$(printf 'frame-%08d.png' "$t")")
done
ffmpeg -v error -y "${frames[@]}" \
    -filter_complex "[0][1][2][3]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0,split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=dither=none" \
    -frames:v 1 "$work/demo.png"
mv "$work/demo.png" docs/demo.png
echo "wrote docs/demo.png"
