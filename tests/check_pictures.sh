#!/usr/bin/env bash
# Runs a picture script and checks that every picture it writes has the expected size and is not
# blank. Usage: check_pictures.sh <script> <folder> <name>=<width>x<height> ...
set -euo pipefail

script="$1"; folder="$2"; shift 2
rm -rf "$folder"
mkdir -p "$(dirname "$folder")"
bash "$script" "$folder" > "$folder.log" 2>&1 || { cat "$folder.log"; echo "script failed"; exit 1; }

for expectation in "$@"; do
    name="${expectation%%=*}"
    size="${expectation#*=}"
    file="$folder/$name"
    [[ -f "$file" ]] || { echo "missing: $file"; exit 1; }
    read -r width height deviation colours < <(identify -format '%w %h %[fx:standard_deviation] %k\n' "$file" | head -n 1)
    echo "$name: ${width}x${height}, standard deviation $deviation, $colours colours"
    [[ "${width}x${height}" == "$size" ]] || { echo "$name should be $size"; exit 1; }
    awk -v d="$deviation" -v c="$colours" 'BEGIN { exit ! (d > 0.01 && c > 50) }' || { echo "$name looks blank"; exit 1; }
done
