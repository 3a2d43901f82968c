#!/usr/bin/env bash
# Opens the editor in a real window on a virtual X display (Xvfb) with a test signal playing, and
# saves screenshots at the default (1050 x 680) and the minimum (900 x 560) size.
# Usage: scripts/screenshot-editor.sh [output folder, default screenshots/editor]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVREL_BUILD_DIR:-$root/build}"
out="$(realpath -m "${1:-$root/screenshots/editor}")"

cmake --build "$build" --target tavrel-tools -j "$(nproc)" > /dev/null
bash "$root/scripts/with-display.sh" \
    "$build/tools/tavrel-tools" window "$out"
