#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, then runs each for a bounded time and
# prints its executions and findings. Exits 1 when anything was found.
#   fuzz/run.sh [-max_total_time=SECONDS] [TARGET...]     (default: 120 s, every target)
# Each target starts from its corpus in fuzz/corpus/TARGET; what it learns goes to
# build-fuzz/fuzz/work/TARGET/corpus, findings to build-fuzz/fuzz/work/TARGET/findings.
# A finding is replayed with: build-fuzz/fuzz/TARGET FILE
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=120
targets=()
for arg in "$@"; do
    case "$arg" in
        -max_total_time=*) seconds="${arg#*=}" ;;
        -*) echo "unknown option: $arg" >&2; exit 2 ;;
        *) targets+=("$arg") ;;
    esac
done
((${#targets[@]})) || targets=(fuzz_hexcodec fuzz_sendfilter fuzz_convert fuzz_codepage)

packages=(cmake make pkgconf qt6-base-dev clang libclang-rt-14-dev)
scripts/install-packages.sh "${packages[@]}"

if [ ! -f build-fuzz/CMakeCache.txt ]; then
    cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF
fi
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

status=0
summary=()
for target in "${targets[@]}"; do
    work="build-fuzz/fuzz/work/$target"
    mkdir -p "$work/corpus" "$work/findings"
    earlier=$(find "$work/findings" -type f | wc -l)
    echo "== $target: $seconds s"
    # libFuzzer stops at the first finding; -print_final_stats gives the executions.
    set +e
    "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -artifact_prefix="$work/findings/" "$work/corpus" "fuzz/corpus/$target" >"$work/log" 2>&1
    result=$?
    set -e
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
    findings=$(($(find "$work/findings" -type f | wc -l) - earlier))
    if ((result != 0 || findings != 0)); then
        status=1
        tail -n 40 "$work/log"
    fi
    summary+=("$(printf '%-16s %12s executions  %3d findings  exit %d' "$target" "${runs:-?}" "$findings" "$result")")
done
printf '%s\n' "${summary[@]}"
exit "$status"
