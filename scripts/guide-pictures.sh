#!/usr/bin/env bash
# Makes the guide's pictures from real runs of a build: the editor panel
# (README, "Editing with the panel") is a frame of the test e2e_panel, which
# drives a -debug run of the starter demo with SDL mouse and key events.
#   scripts/guide-pictures.sh [BUILD]    (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
mkdir -p "$root/docs/pictures"
cd "$build/tests"
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy VANTRY_STAGE="$build/demo" VANTRY_SOURCE="$root" \
    VANTRY_PANEL_PICTURE="$root/docs/pictures/panel.png" \
    ./e2e_panel --gtest_filter='Panel.*' > /tmp/guide-pictures.$$.log 2>&1 ||
    { cat /tmp/guide-pictures.$$.log >&2; rm -f /tmp/guide-pictures.$$.log; exit 1; }
rm -f /tmp/guide-pictures.$$.log
echo "wrote docs/pictures/panel.png"
