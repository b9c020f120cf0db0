#!/usr/bin/env bash
# Builds Quorvel with AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer in build-asan/ and runs the whole test suite there. Any
# report fails the run: every finding aborts the program, and a leak found at exit
# makes it exit non-zero. The compiler's sanitizer runtimes come with g++.
#   scripts/test-sanitize.sh [extra cmake -D options...]
set -euo pipefail
cd "$(dirname "$0")/.."
QUORVEL_BUILD_DIR=build-asan scripts/setup.sh -DQUORVEL_SANITIZE=ON "$@"
cd build-asan
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
