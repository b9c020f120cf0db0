#!/usr/bin/env bash
# Sets up and builds Quorvel, then runs the whole test suite (offscreen, with
# pseudo-terminals as serial devices: no display and no hardware needed), and then
# runs it again built with AddressSanitizer and UndefinedBehaviorSanitizer; then
# builds the Debian package from HEAD, which runs the suite once more in a clean
# build of its own, and checks it with lintian (scripts/package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh "$@"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)")
scripts/test-sanitize.sh "$@"
scripts/package.sh
