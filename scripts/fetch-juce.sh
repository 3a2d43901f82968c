#!/usr/bin/env bash
# Fetches JUCE 8.0.6 as Debian 13's source package (with Debian's patches applied, which link
# the system's libjpeg, libpng and zlib) into a per-user cache, and prints the tree's path.
# Uses a private apt configuration: nothing is written into the system's apt sources.
set -euo pipefail

version="8.0.6+ds"
cache="${TAVREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrel}"
tree="$cache/juce-$version"

if [[ -f "$tree/CMakeLists.txt" && -f "$tree/.tavrel-complete" ]]; then
    echo "$tree"
    exit 0
fi

mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    if grep -q "debian-archive-keyring" "$f" && grep -qE '^Suites:.*\b(bookworm|trixie|sid|stable)\b' "$f"; then
        mirror=$(awk '/^URIs:/ { print $2; exit }' "$f")
        [[ -n "$mirror" ]] && break
    fi
done
if [[ -z "$mirror" && -f /etc/apt/sources.list ]]; then
    mirror=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
fi
if [[ -z "$mirror" ]]; then
    echo "fetch-juce: no Debian source is configured on this machine" >&2
    exit 1
fi

apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$cache/src"
printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s trixie main\n' "$mirror" > "$apt_dir/sources.list"

apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
    -o "Debug::NoLocking=1"
)

apt-get "${apt_opts[@]}" update -qq >&2
work=$(mktemp -d "$cache/src/fetch.XXXXXX")
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only "juce=$version-2" >&2 \
    || apt-get "${apt_opts[@]}" source --download-only juce >&2)

dsc=$(ls "$work"/juce_*.dsc | head -n 1)
rm -rf "$tree"
dpkg-source --no-check -x "$dsc" "$tree" >&2
touch "$tree/.tavrel-complete"
rm -rf "$work"
echo "$tree"
