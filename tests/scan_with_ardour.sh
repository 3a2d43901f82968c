#!/usr/bin/env bash
# Runs a real DAW's VST3 scanner on the bundle and checks what it reports.
set -euo pipefail

scanner="$1"
bundle="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export LD_LIBRARY_PATH="$(dirname "$scanner")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export HOME="$work"

"$scanner" -f "$bundle" > "$work/scan.log" 2>&1 || { cat "$work/scan.log"; echo "scanner failed"; exit 1; }

cache=$(find "$work" -name '*.v3i' 2>/dev/null | head -n 1)
cat "$work/scan.log"
[[ -n "$cache" ]] || { echo "no scan result (.v3i) written"; exit 1; }
echo "--- $cache"
cat "$cache"

check() {
    if ! grep -q -- "$1" "$cache"; then
        echo "missing in scan result: $1"
        exit 1
    fi
}

check '<VST3Info'
check 'name="Tavrel"'
check 'vendor="Orvane"'
check 'category="Fx|Tools"'
check 'version="1.0.0"'
check 'sdk-version="VST 3.7.12"'
check 'url=""'
check 'email=""'
check 'n_inputs="2"'
check 'n_outputs="2"'
check 'n_midi_inputs="0"'
check 'n_midi_outputs="0"'
echo "ardour scanner: ok"
