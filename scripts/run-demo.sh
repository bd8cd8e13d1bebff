#!/usr/bin/env bash
# Plays the demo in a window when there is a display; otherwise renders it
# headless to out/vantry.mp4 (1024x768, 30 fps, with the music).
# usage: run-demo.sh [STAGE] [DEMO_FOLDER]  (the folder is played with --demo)
set -euo pipefail
stage=${1:-build/demo}
folder=()
if [[ -n "${2:-}" ]]; then
    folder=(--demo "$2")
fi
# A display the program can use: one named, and SDL not told to draw
# offscreen or nowhere.
case "${SDL_VIDEODRIVER:-}" in
offscreen | dummy) display= ;;
*) display="${DISPLAY:-}${WAYLAND_DISPLAY:-}" ;;
esac
if [[ -n "$display" ]]; then
    exec "$stage/vantry" "${folder[@]}"
fi
mkdir -p out
echo "There is no display here: rendering ${2:-the demo} to out/vantry.mp4 instead (1024x768, 30 fps)."
"$stage/vantry" "${folder[@]}" --capture out/vantry.mp4 --fps 30 --size 1024x768
echo
echo "The demo is in $(pwd)/out/vantry.mp4 (H.264 video with AAC music)."
echo "Watch it with any video player, for example: ffplay out/vantry.mp4  or  mpv out/vantry.mp4"
