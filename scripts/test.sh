#!/usr/bin/env bash
# Runs the whole test suite: the unit and integration tests (ctest), the built bundle in JUCE's
# VST3 host and in a real DAW's scanner, the thread-safety test under ThreadSanitizer, the
# client and processor tests under AddressSanitizer, and the fuzzers for a bounded time.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# ccache then finds earlier builds of the same sources in other clones too.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
jobs="${TAVREL_JOBS:-$(nproc)}"
fuzz_seconds="${TAVREL_FUZZ_SECONDS:-60}"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"

bash "$root/scripts/deps.sh" --test
juce_dir="$(bash "$root/scripts/fetch-juce.sh")"

step() { printf '\n==== %s\n' "$*"; }

# Sanitizer builds: -O1 without debug information compiles the JUCE modules in a fraction of the
# time of -O2 -g, and ccache can share the objects between clones (debug information would tie
# them to the build folder). Reports still name the functions.
sanitizer_build=(-DCMAKE_BUILD_TYPE=Sanitize "-DCMAKE_C_FLAGS_SANITIZE=-O1" "-DCMAKE_CXX_FLAGS_SANITIZE=-O1")

# A locale with a decimal comma, compiled into the build folder, so the number-format tests can
# prove that the documents ignore the process's locale. Nothing is written outside the build.
locales="$root/build/locales"
if [[ ! -d "$locales/de_DE.UTF-8" ]]; then
    mkdir -p "$locales"
    localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" 2> /dev/null || true
fi
export LOCPATH="$locales"

step "Release build and tests"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DJUCE_DIR="$juce_dir" -DTAVREL_BUILD_TESTS=ON
cmake --build "$root/build" -j "$jobs"
# One test at a time: several tests open real windows on the one display.
(cd "$root/build" && ctest --output-on-failure --timeout 600)

step "ThreadSanitizer: audio thread against the message-thread users (EQ, restores, the stereo feed)"
cmake -S "$root" -B "$root/build-tsan" "${sanitizer_build[@]}" -DJUCE_DIR="$juce_dir" -DTAVREL_SANITIZE=thread
cmake --build "$root/build-tsan" --target tavrel_tests -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$root/build-tsan/tests/tavrel_tests" --gtest_filter='ThreadSafety.*:SuggestedEq.*:BoundedEq.*:ProcessorState.*:StereoTrace.*'

# This build analyses with the framework's FFT instead of FFTW, so the analyser's numeric tables
# run on both transforms.
step "AddressSanitizer and UndefinedBehaviorSanitizer: every unit and end-to-end test (framework FFT)"
cmake -S "$root" -B "$root/build-asan" "${sanitizer_build[@]}" -DJUCE_DIR="$juce_dir" -DTAVREL_SANITIZE=address -DTAVREL_USE_FFTW=OFF
cmake --build "$root/build-asan" --target tavrel_tests -j "$jobs"
ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
    "$root/build-asan/tests/tavrel_tests"

step "Fuzzing for ${fuzz_seconds} s per target"
bash "$root/scripts/fuzz.sh" "$fuzz_seconds"

printf '\nAll test stages passed.\n'
