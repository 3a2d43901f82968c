#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for a bounded time. Usage: fuzz.sh [seconds per target, default 60]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# ccache then finds earlier builds of the same sources in other clones too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
seconds="${1:-60}"
build="$root/build-fuzz"
juce_dir="$(bash "$root/scripts/fetch-juce.sh")"

launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

CC=clang CXX=clang++ cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1" "-DCMAKE_C_FLAGS_RELEASE=-O1" -DJUCE_DIR="$juce_dir" "${launcher[@]}"
cmake --build "$build" -j "$(nproc)"

for target in parse_analysis reply_envelope plugin_state; do
    corpus="$build/corpus-$target"
    mkdir -p "$corpus"
    cp -n "$root/tests/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
    echo "fuzzing $target for ${seconds}s"
    UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" ASAN_OPTIONS="detect_leaks=0" \
        "$build/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$build/" "$corpus" 2>&1 | tail -n 12
    [[ ${PIPESTATUS[0]} -eq 0 ]] || { echo "fuzzer $target found a failure; the input is in $build"; exit 1; }
done
