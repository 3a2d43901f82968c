#!/usr/bin/env bash
# The bundle carries its own FFTW: no fftw symbol is exported, no libfftw3 is needed at run time,
# and the VST3 entry points are still exported.
set -euo pipefail

bundle="$1"
binary=$(find "$bundle/Contents" -name 'Tavrel.so' | head -n 1)
[[ -f "$binary" ]] || { echo "no Tavrel.so in $bundle"; exit 1; }

exported=$(nm -D --defined-only "$binary")
needed=$(readelf -d "$binary" | awk '/NEEDED/ { print $NF }')

if grep -i 'fftw' <<< "$exported"; then
    echo "FAIL: the bundle exports FFTW symbols (above)"
    exit 1
fi

if grep -i 'fftw' <<< "$needed"; then
    echo "FAIL: the bundle needs a shared FFTW at run time (above)"
    exit 1
fi

for entry in GetPluginFactory ModuleEntry ModuleExit; do
    if ! grep -qw "$entry" <<< "$exported"; then
        echo "FAIL: the bundle does not export $entry"
        exit 1
    fi
done

echo "private FFTW: no fftw symbol exported, needed libraries: $(tr '\n' ' ' <<< "$needed")"
