#!/usr/bin/env bash
# Renders the canvas in each of its four views and the meter card (normal and compact) to PNG
# files, from a fixed analysis document and a fixed answer with two zones.
# Usage: scripts/render-views.sh [output folder, default screenshots/views]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVREL_BUILD_DIR:-$root/build}"
out="$(realpath -m "${1:-$root/screenshots/views}")"

cmake --build "$build" --target tavrel-tools -j "$(nproc)" > /dev/null
"$build/tools/tavrel-tools" render-views "$out"
