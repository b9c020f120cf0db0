#!/usr/bin/env bash
# Installs the Debian packages Quorvel needs that are missing, then configures and
# builds it in build/. Safe to run again: it installs and reconfigures only what is
# missing, and the build is incremental.
#   scripts/setup.sh [extra cmake -D options...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake g++ make pkgconf
    qt6-base-dev        # Qt Widgets, uic, the xcb and offscreen platforms
    fonts-nanum         # Hangul glyphs for the Korean labels
    googletest libgtest-dev libgmock-dev
    libudev-dev         # the port list (--list) from the device database
    umockdev libumockdev-dev # fake devices for the port list tests
    desktop-file-utils appstream groff-base # validators of the desktop files and the manual
    xvfb xdotool        # the real program on an X server of its own, driven by keys and clicks
    ser2net             # a serial port served over the network, for the remote port tests
    sredird socat       # another RFC 2217 server for those tests, inetd-style, run by socat
    python3-serial      # pyserial's RFC 2217 server (PortManager), the third one they run against
)
scripts/install-packages.sh "${packages[@]}"

options=("$@")
[ "${CI:-}" = true ] && options+=(-DQUORVEL_WERROR=ON)
build="${QUORVEL_BUILD_DIR:-build}" # scripts/test-sanitize.sh builds in build-asan/
if [ ! -f "$build/CMakeCache.txt" ] || ((${#options[@]})); then
    cmake -S . -B "$build" "${options[@]}"
fi
cmake --build "$build" -j"$(nproc)"
