#!/usr/bin/env bash
# Builds the Debian package of the committed HEAD in build-deb/, from nothing of the
# working tree's builds: the upstream tarball is HEAD without debian/ (git archive),
# debian/ is HEAD's, and dpkg-buildpackage builds, tests (offscreen) and packages it
# in a folder of its own. Installs what the build needs that is missing, then checks
# the result with lintian (any error or warning fails) and checks the installed
# binary's hardening. Uncommitted changes are not in the package.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh dpkg-dev debhelper lintian git xz-utils binutils
# The build dependencies from debian/control, without their versions and profiles;
# dpkg-checkbuilddeps then says whether what apt installed is enough.
unmet=$({ dpkg-checkbuilddeps 2>&1 || true; } | sed -n 's/.*Unmet build dependencies: //p' | sed 's/([^)]*)//g; s/<[^>]*>//g')
# shellcheck disable=SC2086 # one word a package
[ -z "$unmet" ] || scripts/install-packages.sh $unmet
dpkg-checkbuilddeps

version=$(dpkg-parsechangelog -S Version)
upstream=${version%-*}
project=$(sed -n 's/^project(quorvel VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
if [ "$upstream" != "$project" ]; then
    echo "debian/changelog is at $upstream, CMakeLists.txt at $project" >&2
    exit 1
fi
[ -z "$(git status --porcelain --untracked-files=no)" ] || echo "note: uncommitted changes are not packaged"

out=build-deb
rm -rf "$out"
mkdir -p "$out"
git archive --format=tar --prefix="quorvel-$upstream/" HEAD -- . ':(exclude)debian' | xz -9 > "$out/quorvel_$upstream.orig.tar.xz"
tar -xf "$out/quorvel_$upstream.orig.tar.xz" -C "$out"
git archive --format=tar HEAD debian | tar -x -C "$out/quorvel-$upstream"

echo "Building quorvel $version in $out/ (log: $out/build.log)"
if ! (cd "$out/quorvel-$upstream" && dpkg-buildpackage -us -uc -j"$(nproc)") > "$out/build.log" 2>&1; then
    tail -n 200 "$out/build.log"
    echo "dpkg-buildpackage failed: $out/build.log" >&2
    exit 1
fi

arch=$(dpkg --print-architecture)
lintian --info --fail-on error,warning "$out/quorvel_${version}_$arch.changes"

# What lintian does not look at: the binary is linked with BIND_NOW, as a position-
# independent executable, and its symbols went into the debug package (the suite's
# install_test, run in the build, finds no library search path in it).
deb=$out/quorvel_${version}_$arch.deb
root=$out/deb-root
dpkg-deb -x "$deb" "$root"
dynamic=$(readelf -d "$root/usr/bin/quorvel")
fail() { echo "usr/bin/quorvel: $1" >&2; exit 1; }
grep -q 'FLAGS.*BIND_NOW' <<<"$dynamic" || fail "not linked with BIND_NOW"
grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "not a position-independent executable"
readelf -lW "$root/usr/bin/quorvel" | grep -q GNU_RELRO || fail "no read-only relocations"
! readelf -SW "$root/usr/bin/quorvel" | grep -q '\.debug_info' || fail "not stripped"
build_id=$(readelf -nW "$root/usr/bin/quorvel" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
# Not grep -q: its early exit would fail dpkg-deb on a broken pipe.
dpkg-deb -c "$out/quorvel-dbgsym_${version}_$arch.deb" | grep -F "/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" >/dev/null ||
    fail "its symbols (build id $build_id) are not in quorvel-dbgsym"

echo "$deb: $(stat -c %s "$deb") bytes, installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
dpkg-deb -c "$deb"
