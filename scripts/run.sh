#!/usr/bin/env bash
# Sets up and builds Quorvel, then starts it on its built-in loopback device.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/src/app/quorvel --loopback "$@"
