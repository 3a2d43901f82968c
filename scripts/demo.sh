#!/usr/bin/env bash
# The whole plug-in at work without a DAW: a server of ours on loopback answers with a fixed
# structured reply (tools/demo-reply.json); the editor opens on a virtual X display with a test
# signal playing, a question is typed into the chat, and screenshots are saved while it waits and
# once the answer, its zones and the EQ buttons are shown, and once its EQ is applied.
# Usage: scripts/demo.sh [output folder, default screenshots/demo] [question]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVREL_BUILD_DIR:-$root/build}"
out="$(realpath -m "${1:-$root/screenshots/demo}")"
question="${2:-Why does my mix sound muddy?}"

cmake --build "$build" --target tavrel-tools -j "$(nproc)" > /dev/null
cd "$root"
bash "$root/scripts/with-display.sh" \
    "$build/tools/tavrel-tools" window "$out" --reply tools/demo-reply.json --ask "$question"
