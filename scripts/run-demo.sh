#!/usr/bin/env bash
# Plays the demo in a window when there is a display; otherwise explains how
# to render it headless.
set -euo pipefail
stage=${1:-build/demo}
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    exec "$stage/vantry" "${@:2}"
fi
echo "There is no display here, so the demo cannot play in a window."
echo "Render it to PNG files instead, for example:"
echo "  $stage/vantry --frames out/frames --fps 30"
