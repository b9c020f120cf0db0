#!/usr/bin/env bash
# Builds Quorvel with AddressSanitizer (LeakSanitizer included) and
# UndefinedBehaviorSanitizer in build-asan/ and runs the whole test suite there; then
# builds the test programs whose code runs threads of its own (the port's reader and
# the window and log it hands chunks to, the settings file's writer) with ThreadSanitizer in build-tsan/ and runs
# them. Any report fails the run: every finding aborts the program, and a leak found
# at exit makes it exit non-zero. The compiler's sanitizer runtimes come with g++.
#   scripts/test-sanitize.sh [extra cmake -D options...]
set -euo pipefail
cd "$(dirname "$0")/.."
QUORVEL_BUILD_DIR=build-asan scripts/setup.sh -DQUORVEL_SANITIZE=ON "$@"
(cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)")

threaded=(port_test window_test fault_test sessionfiles_test reconnect_test remote_test settingsfile_test rfc2217_test servers_test)
options=(-DQUORVEL_TSAN=ON "$@")
[ "${CI:-}" = true ] && options+=(-DQUORVEL_WERROR=ON)
cmake -S . -B build-tsan "${options[@]}" >/dev/null
cmake --build build-tsan -j"$(nproc)" --target "${threaded[@]}"
pattern="^($(IFS='|'; echo "${threaded[*]}"))\$"
(cd build-tsan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" -R "$pattern")
