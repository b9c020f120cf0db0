#!/usr/bin/env bash
# Installs the package that scripts/package.sh built as a user installs it, starts the
# installed program (--version, and its window under a virtual X server), purges it,
# and checks that nothing it installed is left. It changes the machine it runs on:
# CI runs it on its throwaway machine.
#   scripts/package-install-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
debs=(build-deb/quorvel_*_"$(dpkg --print-architecture)".deb)
[ -f "${debs[0]}" ] || { echo "no package in build-deb/: run scripts/package.sh" >&2; exit 1; }
if dpkg-query -W -f='${Status}' quorvel 2>/dev/null | grep -q 'ok installed'; then
    echo "quorvel is installed already: this check would remove it" >&2
    exit 1
fi

scripts/install-packages.sh xvfb xauth x11-utils
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "./${debs[0]}"
# Its files, and its folders that no other package shares.
own=()
while IFS= read -r path; do
    if [ ! -d "$path" ] || [ "$(dpkg-query -S "$path" 2>/dev/null | sed 's/: .*//')" = quorvel ]; then
        own+=("$path")
    fi
done < <(dpkg-query -L quorvel)

sh debian/tests/window

DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -qq quorvel
left=()
for path in "${own[@]}"; do
    [ ! -e "$path" ] || left+=("$path")
done
if ((${#left[@]})); then
    printf 'left behind by the purge: %s\n' "${left[@]}" >&2
    exit 1
fi
echo "installed, started and purged: ${#own[@]} paths of quorvel gone"
