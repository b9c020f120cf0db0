#!/usr/bin/env bash
# Sets up and builds Quorvel, then runs the whole test suite (offscreen, with
# pseudo-terminals as serial devices: no display and no hardware needed), and then
# runs it again built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh "$@"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)")
scripts/test-sanitize.sh "$@"
