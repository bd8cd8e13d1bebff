#!/usr/bin/env bash
# Installs the Debian packages vantry needs to build, test and render.
# Quick and silent when everything is already there.
set -euo pipefail

packages=(
    build-essential cmake pkg-config clang libclang-rt-14-dev
    libsdl2-dev libgl-dev libglu1-mesa-dev libegl-dev libgl1-mesa-dri
    libvorbis-dev libogg-dev libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libstb-dev
    libzstd-dev libimgui-dev libgtest-dev libbenchmark-dev ffmpeg xvfb xauth
    libfreetype-dev libharfbuzz-dev fonts-dejavu-core
    libassimp-dev libmeshoptimizer-dev assimp-testmodels
    libx11-dev libxtst-dev
    dpkg-dev file fakeroot lintian pandoc
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
        exit 0
    fi
    echo "vantry needs these Debian packages: ${missing[*]}" >&2
    echo "Install them as root with:" >&2
    echo "  apt-get update && ${cmd[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}" >&2
apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${cmd[@]}" >/dev/null
